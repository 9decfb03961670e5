// Tokens with their positions, and the queue that reads them from a stream
// and takes back tokens a reader looked ahead at ("12 0 R" and "12 0 obj"
// are told apart only at their third token).
#pragma once

#include <cstdint>

#include "cosfile/read/CosToken.h"
#include "files/KEIOStm.h"
#include "support/KEContainers.h"

// A token and where it lies in its stream.
class Token : public CosToken {
public:
    Token() noexcept = default;
    Token(const Token& other) = default;
    Token(Token&& other) noexcept = default;
    Token& operator=(const Token& other) = default;
    Token& operator=(Token&& other) noexcept = default;
    ~Token() override = default;

    // The offset of the token's first byte.
    int64_t start = 0;
    // The stream's offset after the token was read: just past it, or past
    // the one white-space byte that ended it.
    int64_t end = 0;
};

class TokenQueue {
public:
    // An empty queue over stream, holding a reference to it.
    explicit TokenQueue(const KEIOStmPtr& stream);
    // The same, with the stream moved to the absolute offset first.
    TokenQueue(const KEIOStmPtr& stream, int64_t offset);
    // Starts over on stream at the absolute offset, dropping the
    // pushed-back tokens.
    void OpenAt(const KEIOStmPtr& stream, int64_t offset);
    ~TokenQueue();
    TokenQueue(const TokenQueue&) = delete;
    TokenQueue& operator=(const TokenQueue&) = delete;

    // The next token: the front pushed-back token when there is one, else a
    // fresh one from the stream (comments skipped when the low byte of
    // skipComments is non-zero). At the end of the data the kind is 0.
    void NextToken(Token* token, int32_t skipComments);
    // Puts a copy of token in front: tokens pushed back come out in the
    // reverse order of pushing.
    void PushBack(const Token& token);
    void PushBack(Token&& token);
    // The start of the front pushed-back token, else the stream position.
    int64_t GetPos();
    bool IsEmpty() const noexcept { return pushed_.empty(); }
    void Clear() noexcept { pushed_.clear(); }
    // Moves the stream to the offset and drops the pushed-back tokens.
    void Seek(int64_t offset);

    // Reads past one direct object without building it; "R" is not
    // recognised. Raises as the object parser does.
    void SkipObject(int32_t depth);
    void SkipDirectObject() { SkipObject(0); }

    const KEIOStmPtr& GetStream() const noexcept { return stream_; }

private:
    // How the stream's position is read: the two readers most tokens come
    // from are told apart once, so that a token costs no virtual call.
    enum class TellKind : uint8_t { kVirtual, kBuffer, kFileRange };
    void NoteTellKind() noexcept;
    int64_t Position() const noexcept;

    // Pushed-back tokens, the front one last: a stack keeps its storage,
    // where a deque takes and frees a block as it is pushed and emptied.
    KE_vector<Token> pushed_;
    KEIOStmPtr stream_;
    TellKind tellKind_ = TellKind::kVirtual;
};
