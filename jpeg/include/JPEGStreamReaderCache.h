// The decoder's two byte readers over a VXJPEGReader: one with a 4096-byte
// buffer that the parsers look into, one that takes from the source only
// the bytes the decoder consumes.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {

class JPEGStreamReaderCache {
public:
    explicit JPEGStreamReaderCache(const VXJPEGReader& source) noexcept;
    JPEGStreamReaderCache(const JPEGStreamReaderCache&) = delete;
    JPEGStreamReaderCache& operator=(const JPEGStreamReaderCache&) = delete;

    void SetCapacity(uint32_t capacity) noexcept;
    void Skip(uint32_t n) noexcept;
    bool Read(uint8_t* dst, uint32_t n) noexcept;
    bool Ensure(uint32_t n) noexcept;
    void Release() noexcept;

    int32_t Available() const noexcept { return fBuffer ? int32_t(fBuffer + fValid - fCursor) : 0; }
    const uint8_t* Cursor() const noexcept { return fCursor; }
    uint8_t TakeByte() noexcept { return *fCursor++; }
    bool More() const noexcept { return fMore != 0; }
    uint32_t Capacity() const noexcept { return fCapacity; }

private:
    // Reads from the source until n bytes are in dst or it stops.
    bool ReadSource(uint8_t* dst, uint32_t n, uint32_t* got) noexcept;

    uint8_t* fBuffer = nullptr;
    uint8_t* fCursor = nullptr;
    void* fContext;
    bool (*fSkip)(void*, uint32_t);
    bool (*fRead)(void*, uint8_t*, uint32_t, uint32_t*);
    void (*fThird)(void*);

public:
    uint8_t fNibbleFlags[5] = {};

private:
    uint32_t fReserved[2] = {};
    uint32_t fCapacity = 0;
    int32_t fValid = 0;
    uint8_t fMore = 1;
};

class JPEGStreamReader {
public:
    explicit JPEGStreamReader(const VXJPEGReader& source) noexcept;

    // Next byte; throws -106 when the source fails.
    uint8_t GetNextByte();
    // Next byte without consuming it; after a 0xFF also holds the byte behind.
    uint8_t Peek();
    bool HasPeeked() const noexcept { return fPeeked != 0; }
    // The byte behind a peeked 0xFF (valid after Peek returned 0xFF).
    uint8_t PeekedSecond() const noexcept { return fPeek[1]; }
    // Reads n bytes (throws -106) and skips n bytes (throws -107).
    void ReadBytes(uint8_t* dst, uint32_t n);
    void SkipBytes(uint32_t n);
    // One byte into the look-ahead; false when the source has none.
    bool TryPeek() noexcept;

private:
    bool ReadOne(uint8_t* byte) noexcept;

    void* fContext;
    bool (*fSkip)(void*, uint32_t);
    bool (*fRead)(void*, uint8_t*, uint32_t, uint32_t*);
    void (*fThird)(void*);
    uint8_t fFlag = 0;
    uint32_t fPeeked = 0;
    uint8_t fPeek[2] = {};
};

}  // namespace VXJPEG::Impl
