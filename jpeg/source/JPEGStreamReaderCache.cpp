/*
 * Hands the decoder bytes from the caller's read and skip functions through two readers that
 * differ in buffering and in how they report failure. The cached reader works on a block that
 * Ensure refills; Read and Skip use up that block first and then go straight to the source. It
 * answers with false and does not throw, and it delivers nothing until SetCapacity has given it a
 * buffer. The plain reader holds at most two peeked bytes, which must be used up before the source
 * is touched again, and it throws on failure except in TryPeek.
 */
#include "jpeg/include/JPEGStreamReaderCache.h"

#include <cstring>
#include <new>

namespace VXJPEG::Impl {

JPEGStreamReaderCache::JPEGStreamReaderCache(const VXJPEGReader& source) noexcept
    : fContext(source.context), fSkip(source.skip), fRead(source.read), fThird(source.third) {}

void JPEGStreamReaderCache::SetCapacity(uint32_t capacity) noexcept {
    fCapacity = capacity;
    if (capacity == 0 || fBuffer) return;
    try {
        // Widening before the addition keeps a capacity near the 32-bit limit from wrapping where
        // size_t is 64 bits.
        fBuffer = static_cast<uint8_t*>(Allocate(size_t(capacity) + 3, kAllocBuffer));
        fCursor = fBuffer;
    } catch (const std::bad_alloc&) {
        // Without a buffer every read and ensure fails.
        fBuffer = fCursor = nullptr;
    }
}

void JPEGStreamReaderCache::Release() noexcept {
    // The qualification is needed: inside the class, plain Release finds this member and hides the
    // allocator's function.
    VXJPEG::Impl::Release(fBuffer, kAllocBuffer);
    fBuffer = fCursor = nullptr;
    fValid = 0;
}

// Gathers short reads until n bytes are in, for example 4 and then 6 for n = 10. On failure *got
// still tells how many arrived.
bool JPEGStreamReaderCache::ReadSource(uint8_t* dst, uint32_t n, uint32_t* got) noexcept {
    *got = 0;
    if (!fRead) return false;
    while (*got < n) {
        uint32_t part = 0;
        const bool ok = fRead(fContext, dst + *got, n - *got, &part);
        // A source must not claim more than it was asked for; one that gives
        // nothing is at its end, whatever it answers.
        if (part > n - *got) part = n - *got;
        *got += part;
        if (!ok || part == 0) return false;
    }
    return true;
}

void JPEGStreamReaderCache::Skip(uint32_t n) noexcept {
    const int32_t available = Available();
    if (available < 0 || !fBuffer) return;
    if (n <= uint32_t(available)) {
        fCursor += n;
        return;
    }
    // The source already stands behind the last buffered byte, so only the remainder is skipped
    // there: with 10 bytes buffered, Skip(25) asks for 15.
    if (fSkip) fSkip(fContext, n - uint32_t(available));
    fValid = 0;
    fCursor = fBuffer;
}

bool JPEGStreamReaderCache::Read(uint8_t* dst, uint32_t n) noexcept {
    const int32_t available = Available();
    if (available < 0 || !fBuffer) return false;
    if (n <= uint32_t(available)) {
        std::memcpy(dst, fCursor, n);
        fCursor += n;
        return true;
    }
    std::memcpy(dst, fCursor, size_t(available));
    const uint32_t rest = n - uint32_t(available);
    uint32_t got = 0;
    const bool ok = ReadSource(dst + available, rest, &got);
    fValid = 0;
    fCursor = fBuffer;
    return ok && got == rest;
}

bool JPEGStreamReaderCache::Ensure(uint32_t n) noexcept {
    int32_t available = Available();
    if (available < 0 || !fBuffer) return false;
    if (uint32_t(available) >= n) return true;
    if (!fMore) return false;
    // Unread bytes move to the front to make room; the two ranges may overlap, hence memmove.
    if (available != 0) std::memmove(fBuffer, fCursor, size_t(available));
    while (uint32_t(available) < fCapacity) {
        uint32_t got = 0;
        const uint32_t room = fCapacity - uint32_t(available);
        const bool ok = fRead && fRead(fContext, fBuffer + available, room, &got);
        if (got > room) got = room;
        available += int32_t(got);
        if (!ok || got == 0) break;
    }
    fCursor = fBuffer;
    fValid = available;
    // A refill that falls short clears fMore, and later calls then fail without asking the source
    // again. n must therefore not exceed fCapacity. The bytes that did arrive stay readable.
    fMore = uint32_t(available) >= n ? 1 : 0;
    return fMore != 0;
}

JPEGStreamReader::JPEGStreamReader(const VXJPEGReader& source) noexcept
    : fContext(source.context), fSkip(source.skip), fRead(source.read), fThird(source.third) {}

bool JPEGStreamReader::ReadOne(uint8_t* byte) noexcept {
    uint32_t got = 0;
    return fRead && fRead(fContext, byte, 1, &got) && got == 1;
}

uint8_t JPEGStreamReader::GetNextByte() {
    if (fPeeked == 1) {
        fPeeked = 0;
        return fPeek[0];
    }
    if (fPeeked == 2) {
        const uint8_t byte = fPeek[0];
        fPeek[0] = fPeek[1];
        fPeeked = 1;
        return byte;
    }
    uint8_t byte = 0;
    if (!ReadOne(&byte)) Throw(kVXJPEGErrSourceRead);
    return byte;
}

uint8_t JPEGStreamReader::Peek() {
    if (fPeeked == 0) {
        if (!ReadOne(&fPeek[0])) Throw(kVXJPEGErrSourceRead);
        fPeeked = 1;
    }
    // 0xFF starts a JPEG marker or a stuffed byte, so its successor is fetched as well. This is a
    // separate test because TryPeek may have left a lone 0xFF.
    if (fPeek[0] == 0xFF && fPeeked == 1) {
        if (!ReadOne(&fPeek[1])) Throw(kVXJPEGErrSourceRead);
        fPeeked = 2;
    }
    return fPeek[0];
}

bool JPEGStreamReader::TryPeek() noexcept {
    if (fPeeked) return true;
    if (!ReadOne(&fPeek[0])) return false;
    fPeeked = 1;
    return true;
}

void JPEGStreamReader::ReadBytes(uint8_t* dst, uint32_t n) {
    while (n && fPeeked) {
        *dst++ = GetNextByte();
        --n;
    }
    while (n) {
        uint32_t got = 0;
        if (!fRead || !fRead(fContext, dst, n, &got) || got == 0) Throw(kVXJPEGErrSourceRead);
        // Capping got keeps n from wrapping below zero.
        if (got > n) got = n;
        dst += got;
        n -= got;
    }
}

void JPEGStreamReader::SkipBytes(uint32_t n) {
    while (n && fPeeked) {
        GetNextByte();
        --n;
    }
    if (n && (!fSkip || !fSkip(fContext, n))) Throw(kVXJPEGErrSourceSkip);
}

}  // namespace VXJPEG::Impl
