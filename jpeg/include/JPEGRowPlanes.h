// One set of one-MCU-row planes of an encoder's components, the room the
// forward DCT writes a row's blocks into: a second set lets the lanes work
// on the next row while the caller codes the last, and a ring of sets lets
// them run several rows ahead.
#pragma once

#include <new>

#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGThreadParams.h"

namespace VXJPEG::Impl {

struct JPEGRowPlanes : public JPEGAllocator {
    JPEGInt16* fStore[4] = {};
    JPEGInt16* fPlanes[4] = {};

    explicit JPEGRowPlanes(const JPEGEncoder& e) {
        try {
            for (uint32_t c = 0; c < e.fComponentCount; ++c) {
                uint64_t count = 0;
                if (!SizeProduct(uint64_t(e.fSampling[c].v) * 8u, uint64_t(e.fComponentStride[c]) + 32, MemoryLimit(),
                                 &count))
                    throw std::bad_alloc();
                fStore[c] = static_cast<JPEGInt16*>(Allocate(size_t(count) * sizeof(JPEGInt16), kAllocBuffer));
                fPlanes[c] = JPEGAlignedStart(fStore[c]);
            }
        } catch (...) {
            Free();
            throw;
        }
    }
    ~JPEGRowPlanes() override { Free(); }
    JPEGRowPlanes(const JPEGRowPlanes&) = delete;
    JPEGRowPlanes& operator=(const JPEGRowPlanes&) = delete;
    void Free() noexcept {
        for (auto*& p : fStore) {
            if (p) Release(p, kAllocBuffer);
            p = nullptr;
        }
    }
};

}  // namespace VXJPEG::Impl
