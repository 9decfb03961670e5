// Helpers for the filter tests: sources that hand out their bytes in chunks
// of chosen sizes, sinks that collect what encoders write, readers that
// drain a decoder in different ways, and a spy stream that counts closes.
#pragma once

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/KEStm.h"
#include "filters/KEFilter.h"
#include "tests/LibraryFixture.h"

namespace filtertest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes RandomBytes(std::mt19937& rng, size_t n, int alphabet = 256) {
    Bytes out(n);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    for (auto& b : out) b = uint8_t(pick(rng));
    return out;
}

// Data with runs and repeats, which the compressing encoders work hard on.
inline Bytes PatternedBytes(std::mt19937& rng, size_t n) {
    Bytes out;
    out.reserve(n);
    std::uniform_int_distribution<int> kind(0, 3), len(1, 300), byte(0, 255);
    while (out.size() < n) {
        const int k = kind(rng);
        const size_t l = std::min<size_t>(size_t(len(rng)), n - out.size());
        if (k == 0) {
            out.insert(out.end(), l, uint8_t(byte(rng)));
        } else if (k == 1 && out.size() > 16) {
            const size_t from = std::uniform_int_distribution<size_t>(0, out.size() - 1)(rng);
            for (size_t i = 0; i < l; ++i) out.push_back(out[from + i % (out.size() - from)]);
        } else {
            for (size_t i = 0; i < l; ++i) out.push_back(uint8_t(byte(rng)));
        }
    }
    out.resize(n);
    return out;
}

// How a test source hands out its bytes: every fill delivers a chunk of
// chunkMin..chunkMax bytes (chosen by the source's own generator).
struct Chunking {
    int32_t chunkMin = 1 << 30;
    int32_t chunkMax = 1 << 30;
    uint32_t seed = 1;
};

inline Chunking Whole() { return {}; }
inline Chunking Chunks(int32_t lo, int32_t hi, uint32_t seed = 1) { return {lo, hi, seed}; }

// A "ClientProcStm" reader over a copy of data.
class ChunkedSource {
public:
    ChunkedSource(const Bytes& data, Chunking chunking)
        : data_(data), chunking_(chunking), rng_(chunking.seed) {
        stm_ = KEStmNewClientProc(&Proc, 0, this);
    }
    ~ChunkedSource() {
        if (stm_) KEStmClose(stm_);
    }
    KEStm stm() const { return stm_; }
    // The filter took the stream over (options 1) and closes it.
    KEStm Release() {
        KEStm s = stm_;
        stm_ = nullptr;
        return s;
    }
    // Bytes still readable: the unread part of the current chunk and the
    // chunks not yet handed out.
    Bytes Rest() {
        Bytes rest;
        int32_t c;
        while ((c = KEStmGetc(stm_)) >= 0) rest.push_back(uint8_t(c));
        return rest;
    }

private:
    static int32_t Proc(uint8_t** baseField, int32_t, int32_t final, void* clientData) {
        auto* self = static_cast<ChunkedSource*>(clientData);
        if (final || self->offset_ >= self->data_.size()) return 0;
        int32_t n = std::uniform_int_distribution<int32_t>(self->chunking_.chunkMin,
                                                           self->chunking_.chunkMax)(self->rng_);
        n = int32_t(std::min<size_t>(size_t(n), self->data_.size() - self->offset_));
        *baseField = self->data_.data() + self->offset_;
        self->offset_ += size_t(n);
        return n;
    }

    Bytes data_;
    Chunking chunking_;
    std::mt19937 rng_;
    size_t offset_ = 0;
    KEStm stm_ = nullptr;
};

// A "ClientProcStm" writer collecting everything; each buffer it offers has
// roomMin..roomMax bytes. With a limit, it fails once it holds that many.
class Sink {
public:
    explicit Sink(int32_t roomMin = 512, int32_t roomMax = 512, uint32_t seed = 1, size_t limit = SIZE_MAX)
        : roomMin_(roomMin), roomMax_(roomMax), rng_(seed), limit_(limit) {
        stm_ = KEStmNewClientProc(&Proc, 1, this);
    }
    ~Sink() {
        if (stm_) KEStmClose(stm_);
    }
    KEStm stm() const { return stm_; }
    KEStm Release() {
        KEStm s = stm_;
        stm_ = nullptr;
        return s;
    }
    // Closes the writer (handing over its last bytes) and returns them.
    const Bytes& Finish() {
        if (stm_) KEStmClose(Release());
        return data_;
    }
    const Bytes& data() const { return data_; }

private:
    static int32_t Proc(uint8_t** baseField, int32_t used, int32_t final, void* clientData) {
        auto* self = static_cast<Sink*>(clientData);
        if (used > 0) {
            if (self->data_.size() + size_t(used) > self->limit_) return -1;
            self->data_.insert(self->data_.end(), self->buffer_, self->buffer_ + used);
        }
        if (final) return 0;
        *baseField = self->buffer_;
        return std::uniform_int_distribution<int32_t>(self->roomMin_, self->roomMax_)(self->rng_);
    }

    int32_t roomMin_, roomMax_;
    std::mt19937 rng_;
    size_t limit_;
    uint8_t buffer_[4096];
    Bytes data_;
    KEStm stm_ = nullptr;
};

// How a test drains a decoder.
enum class ReadMode { kBytes, kBulk, kRandom };

struct Decoded {
    Bytes bytes;
    uint8_t flags = 0;  // the decoder's flags when it stopped
    bool failed() const { return (flags & KE_STM_FLAG_ERROR) != 0; }
};

// Reads the decoder to its end (at most limit bytes).
inline Decoded ReadAll(KEStm decoder, ReadMode mode, uint32_t seed = 3, size_t limit = 1 << 26) {
    Decoded out;
    std::mt19937 rng(seed);
    for (;;) {
        if (out.bytes.size() > limit) break;
        const bool bytewise = mode == ReadMode::kBytes ||
                              (mode == ReadMode::kRandom && std::uniform_int_distribution<int>(0, 3)(rng) == 0);
        if (bytewise) {
            const int32_t c = KEStmGetc(decoder);
            if (c < 0) break;
            out.bytes.push_back(uint8_t(c));
        } else {
            const int32_t want = mode == ReadMode::kBulk ? 65536 : std::uniform_int_distribution<int32_t>(1, 5000)(rng);
            const size_t at = out.bytes.size();
            out.bytes.resize(at + size_t(want));
            const int32_t got = KEStmRead(out.bytes.data() + at, 1, want, decoder);
            out.bytes.resize(at + size_t(got > 0 ? got : 0));
            // A stream object reports its end at the read after a short one.
            if (got <= 0 || (got < want && (decoder->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR)))) break;
        }
    }
    out.flags = decoder->flags;
    return out;
}

// Writes data into an encoder in pieces of 1..maxPiece bytes (bytewise for
// pieces of 1), with an explicit flush now and then when flushes is set.
inline void WriteAll(KEStm encoder, const Bytes& data, uint32_t seed, int32_t maxPiece = 3000, bool flushes = false) {
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < data.size()) {
        int32_t piece = std::uniform_int_distribution<int32_t>(1, maxPiece)(rng);
        piece = int32_t(std::min<size_t>(size_t(piece), data.size() - at));
        if (piece == 1) {
            ASSERT_EQ(data[at], KEStmPutc(data[at], encoder));
        } else {
            ASSERT_EQ(piece, KEStmWrite(data.data() + at, 1, piece, encoder));
        }
        at += size_t(piece);
        if (flushes && std::uniform_int_distribution<int>(0, 9)(rng) == 0) ASSERT_EQ(0, KEStmFlush(encoder));
    }
}

// A stream with a table of its own: a reader over fixed bytes (whose unget
// can be made to fail), or a writer taking bytes one at a time; it counts
// the closes it receives and can be put in error.
class SpyStream {
public:
    static SpyStream* Reader(const Bytes& data, bool ungetFails = false) {
        auto* spy = new SpyStream(data, ungetFails, true);
        return spy;
    }
    static SpyStream* Writer() { return new SpyStream({}, false, false); }

    KEStm stm() { return &record_.rec; }
    int closes() const { return closes_; }
    const Bytes& written() const { return data_; }
    void Fail() { record_.rec.flags |= KE_STM_FLAG_ERROR; }

private:
    struct Record {
        _t_KEStmRec rec;
        SpyStream* owner;
    };

    SpyStream(const Bytes& data, bool ungetFails, bool reader) : data_(data), ungetFails_(ungetFails) {
        std::memset(&record_, 0, sizeof(record_));
        record_.owner = this;
        record_.rec.procs = &kProcs;
        record_.rec.flags = reader ? KE_STM_FLAG_READ : KE_STM_FLAG_WRITE;
    }

    static SpyStream* Of(KEStm stm) { return reinterpret_cast<Record*>(stm)->owner; }

    static int32_t Fill(KEStm stm) {
        SpyStream* self = Of(stm);
        if (self->offset_ >= self->data_.size()) {
            stm->flags |= KE_STM_FLAG_EOF;
            stm->count = 0;
            return -1;
        }
        // One byte per fill, nothing buffered.
        stm->count = 0;
        return self->data_[self->offset_++];
    }
    static int32_t Unget(int32_t byte, KEStm stm) {
        SpyStream* self = Of(stm);
        if (self->ungetFails_ || byte < 0 || self->offset_ == 0) return -1;
        --self->offset_;
        stm->flags &= ~KE_STM_FLAG_EOF;
        return byte;
    }
    static int32_t FlushByte(int32_t byte, KEStm stm) {
        if (stm->flags & KE_STM_FLAG_ERROR) return -1;
        Of(stm)->data_.push_back(uint8_t(byte));
        stm->count = 0;
        return byte & 0xFF;
    }
    static int32_t Flush(KEStm stm) { return (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0; }
    static int32_t Close(KEStm stm) {
        ++Of(stm)->closes_;
        return (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0;
    }

    static constexpr KEStmProcs kProcs = {
        Fill,  FlushByte, KEStmMemRead,    KEStmMemWrite,   Unget,           Flush,         Close,
        KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailSeek, KEStmFailNoArgs, KEStmNoWindow, "Spy",
    };

    Record record_;
    Bytes data_;
    size_t offset_ = 0;
    bool ungetFails_;
    int closes_ = 0;
};

// data compressed by zlib itself.
inline Bytes Deflated(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(Z_OK, compress2(out.data(), &size, data.data(), uLong(data.size()), 6));
    out.resize(size);
    return out;
}

}  // namespace filtertest
