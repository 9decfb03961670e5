#include "cosfile/read/TokenQueue.h"

#include <utility>

#include "cosfile/read/CosParseErrors.h"
#include "support/KEExceptions.h"

TokenQueue::TokenQueue(const KEIOStmPtr& stream) : stream_(stream) {}

TokenQueue::TokenQueue(const KEIOStmPtr& stream, int64_t offset) { OpenAt(stream, offset); }

void TokenQueue::OpenAt(const KEIOStmPtr& stream, int64_t offset) {
    stream_ = stream;
    Seek(offset);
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
    const int64_t position = stream_->Tell();
    const uint32_t skipped = CosLexReadToken(stream_, skipComments & 0xFF, token);
    token->start = position + int64_t(skipped);
    token->end = stream_->Tell();
}

void TokenQueue::PushBack(const Token& token) { pushed_.push_back(token); }

void TokenQueue::PushBack(Token&& token) { pushed_.push_back(std::move(token)); }

int64_t TokenQueue::GetPos() {
    if (!pushed_.empty()) return pushed_.back().start;
    return stream_ ? stream_->Tell() : 0;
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
            PushBack(std::move(token));
            SkipObject(depth + 1);
        }
    }
    KERaiseFatal(kCosErrUnexpectedWord);
}
