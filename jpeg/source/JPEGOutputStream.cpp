/*
 * Gathers output bytes in a buffer and passes them to a write callback, or merely counts them.
 * Flush clears fLength only after the callback accepts the pending bytes; a missing callback or a
 * refused write throws. WriteThrough sends a block without flushing first, so pending bytes must
 * be flushed before it to keep their order. The size estimator overrides both to add lengths to
 * fTotal.
 */
#include "jpeg/include/JPEGOutputStream.h"

namespace VXJPEG::Impl {

JPEGOutputStream::JPEGOutputStream(const JPEGWriter& writer)
    : fUser(writer.context), fWrite(writer.write), fFinish(writer.finish), fCapacity(kDefaultCapacity) {
    fBuffer = static_cast<uint8_t*>(Allocate(fCapacity, kAllocBuffer));
    fOwnsBuffer = 1;
}

JPEGOutputStream::JPEGOutputStream(uint8_t* buffer, uint32_t size) {
    if (size == 0) {
        fCapacity = kDefaultCapacity;
        fBuffer = static_cast<uint8_t*>(Allocate(fCapacity, kAllocBuffer));
    } else {
        fCapacity = size;
        fBuffer = buffer;
    }
    fOwnsBuffer = 1;
}

JPEGOutputStream::JPEGOutputStream(const JPEGOutputStream& other)
    : JPEGAllocator(other), fCapacity(other.fCapacity), fLength(other.fLength), fOwnsBuffer(other.fOwnsBuffer) {
    fBuffer = static_cast<uint8_t*>(Allocate(fCapacity ? fCapacity : 1, kAllocBuffer));
    // The buffer is new, so this stream owns it whatever the other's flag.
    fOwnsBuffer = 1;
}

JPEGOutputStream::~JPEGOutputStream() {
    if (fWrite) {
        // Flush can throw, and an exception leaving a destructor would end the program.
        try {
            Flush();
        } catch (...) {
        }
    }
    if (fOwnsBuffer) Release(fBuffer, kAllocBuffer);
}

void JPEGOutputStream::Flush() {
    if (fLength == 0) return;
    if (!fWrite || !fWrite(fUser, fBuffer, fLength, 0)) Throw(kVXJPEGErrWrite);
    fLength = 0;
}

void JPEGOutputStream::WriteThrough(const uint8_t* data, uint32_t length) {
    if (!fWrite || !fWrite(fUser, data, length, 0)) Throw(kVXJPEGErrWrite);
}

JPEGSizeEstimator::JPEGSizeEstimator() : JPEGOutputStream(nullptr, 0) {}

JPEGSizeEstimator::~JPEGSizeEstimator() {
    // Bytes still pending join the total, and the base destructor then finds nothing to flush.
    fTotal += fLength;
    fLength = 0;
}

void JPEGSizeEstimator::Flush() {
    fTotal += fLength;
    fLength = 0;
}

void JPEGSizeEstimator::WriteThrough(const uint8_t*, uint32_t length) { fTotal += length; }

}  // namespace VXJPEG::Impl
