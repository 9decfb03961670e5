/*
 * Serves tokens to parsers, taking pushed-back ones from a stack before asking the lexer for fresh
 * ones. Each fresh token is stamped with its start and end, measured around the lexer call by a
 * position reader chosen once for the stream. Whoever replaces stream_ must make that choice
 * again, as OpenAt does before it seeks. Seeking also drops the stack, since its tokens belong to
 * the old place. SkipObject steps over a whole object using only NextToken, PushBack and
 * recursion.
 */
#include "cosfile/read/TokenQueue.h"

#include <typeinfo>
#include <utility>

#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/ObjStmData.h"
#include "support/KEExceptions.h"

TokenQueue::TokenQueue(const KEIOStmPtr& stream) : stream_(stream) { NoteTellKind(); }

TokenQueue::TokenQueue(const KEIOStmPtr& stream, int64_t offset) { OpenAt(stream, offset); }

void TokenQueue::OpenAt(const KEIOStmPtr& stream, int64_t offset) {
    stream_ = stream;
    NoteTellKind();
    Seek(offset);
}

void TokenQueue::NoteTellKind() noexcept {
    // Only these exact classes: a class derived from them may count
    // positions its own way.
    KEIOStmRec* s = stream_.get();
    if (s && typeid(*s) == typeid(ObjStmDataStm))
        tellKind_ = TellKind::kBuffer;
    else if (s && typeid(*s) == typeid(CosFileIStmRec))
        tellKind_ = TellKind::kFileRange;
    else
        tellKind_ = TellKind::kVirtual;
}

int64_t TokenQueue::Position() const noexcept {
    switch (tellKind_) {
        case TellKind::kBuffer:
            return static_cast<const ObjStmDataStm*>(stream_.get())->BufferTell();
        case TellKind::kFileRange:
            // The qualified name calls this class's Tell without virtual dispatch, which is right
            // only because NoteTellKind matched the exact class.
            return static_cast<CosFileIStmRec*>(stream_.get())->CosFileIStmRec::Tell();
        default:
            return stream_->Tell();
    }
}

TokenQueue::~TokenQueue() = default;

void TokenQueue::NextToken(Token* token, int32_t skipComments) {
    if (!pushed_.empty()) {
        *token = std::move(pushed_.back());
        pushed_.pop_back();
        return;
    }
    if (!stream_) {
        token->kind = kCosTokenEnd;
        token->extra = 0;
        token->start = token->end = 0;
        return;
    }
    // Taken before the lexer moves the stream: at position 100 with two bytes skipped, the token
    // starts at 102.
    const int64_t position = Position();
    const uint32_t skipped = CosLexReadToken(stream_, skipComments & 0xFF, token);
    token->start = position + int64_t(skipped);
    token->end = Position();
}

void TokenQueue::PushBack(const Token& token) { pushed_.push_back(token); }

void TokenQueue::PushBack(Token&& token) { pushed_.push_back(std::move(token)); }

int64_t TokenQueue::GetPos() {
    if (!pushed_.empty()) return pushed_.back().start;
    return stream_ ? Position() : 0;
}

void TokenQueue::Seek(int64_t offset) {
    if (stream_) stream_->SeekTo(offset);
    pushed_.clear();
}

void TokenQueue::SkipObject(int32_t depth) {
    if (depth > kCosMaxParseDepth) KERaiseFatal(kCosErrTooDeep);
    Token token;
    NextToken(&token, 1);
    switch (token.kind) {
        case kCosTokenEnd:
            KERaiseFatal(kCosErrUnexpectedEnd);
        case kCosTokenInteger:
        case kCosTokenReal:
        case kCosTokenString:
            return;
        case kCosTokenWord:
            break;
        default:
            KERaiseFatal(kCosErrBadToken);
    }
    if (token.IsName() || token.IsWord("null") || token.IsWord("true") || token.IsWord("false")) return;
    if (token.IsWord("<<")) {
        for (;;) {
            NextToken(&token, 1);
            // Data that ends inside a dictionary is caught here too, so it raises the dictionary
            // error and not the unexpected-end one.
            if (token.kind != kCosTokenWord) KERaiseFatal(kCosErrBadDictEntry);
            if (token.IsWord(">>")) return;
            if (!token.IsName()) KERaiseFatal(kCosErrBadDictEntry);
            SkipObject(depth + 1);
        }
    }
    if (token.IsWord("[")) {
        for (;;) {
            NextToken(&token, 1);
            if (token.IsWord("]")) return;
            // The token just read is the first of an element, so it goes back for the recursive
            // call to read. An end-of-data token takes the same way, and the recursive call raises
            // for it, which ends the loop on a truncated array.
            PushBack(std::move(token));
            SkipObject(depth + 1);
        }
    }
    KERaiseFatal(kCosErrUnexpectedWord);
}
