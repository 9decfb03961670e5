#include "jpeg/VXJPEGLayer.h"

#include <atomic>

#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"
#include "support/KEMem.h"

namespace {

std::atomic<bool> g_failForTesting{false};

// The codec's memory comes from the library's allocator chain, which is
// safe to call from the codec's worker threads.
void* VXJPEGLayerAlloc(void*, size_t size, int32_t) { return KEMemAlloc(size); }
void VXJPEGLayerFree(void*, void* block, int32_t) { KEMemFree(block); }

}  // namespace

bool VXJPEGLayerInit() {
    if (g_failForTesting.load()) return false;
    return VXJPEGInit(nullptr, VXJPEGCreateThreadPool, {nullptr, VXJPEGLayerAlloc, VXJPEGLayerFree}) == 0;
}

bool VXJPEGLayerTerm() {
    VXJPEGTerm();
    return true;
}

void VXJPEGLayerSetFailForTesting(bool fail) noexcept { g_failForTesting = fail; }
