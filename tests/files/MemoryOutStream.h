// An output stream object collecting its bytes in memory, with a small
// buffer so that runs and single bytes cross buffer boundaries. It can be
// told to refuse every byte past a limit, with or without raising itself.
#pragma once

#include <cstdint>
#include <string>

#include "files/KEIOStm.h"

namespace memout {

class MemoryOutStream : public KEOStmRec {
public:
    // limit: bytes taken before it fails (-1: never); raises: whether its
    // own failure raises (the exception mask), as file writers do.
    explicit MemoryOutStream(int64_t limit = -1, bool raises = true) : KEOStmRec(1024), limit_(limit) {
        if (!raises) exceptionMask = 0;
    }
    int32_t FlushBuffer(int32_t byte) override {
        if (!Drain()) return -1;
        *cur++ = uint8_t(byte);
        --count;
        return byte & 0xFF;
    }
    KEIOStmPtr Flush() override {
        if (!Drain()) return Failed();
        return Self();
    }
    int64_t Tell() override { return int64_t(bytes_.size()) + (cur - base); }
    int32_t Mode() override { return kModeWrite; }

    // Everything written so far, buffered bytes included.
    std::string Bytes() const { return bytes_ + std::string(reinterpret_cast<const char*>(base), size_t(cur - base)); }

private:
    bool Drain() {
        const size_t n = size_t(cur - base);
        if (limit_ >= 0 && int64_t(bytes_.size() + n) > limit_) {
            SetState(kBad);
            return false;
        }
        bytes_.append(reinterpret_cast<const char*>(base), n);
        nextPos += int64_t(n);
        cur = base;
        count = bufferSize;
        return true;
    }

    int64_t limit_;
    std::string bytes_;
};

inline KEIOStmPtr New(int64_t limit = -1, bool raises = true) { return KEIOStmPtr(new MemoryOutStream(limit, raises)); }
inline std::string Bytes(const KEIOStmPtr& stream) { return static_cast<MemoryOutStream*>(stream.get())->Bytes(); }

}  // namespace memout
