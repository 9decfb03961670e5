#include "jpeg/VXJPEGLayer.h"

#include <atomic>

namespace {
std::atomic<bool> g_failForTesting{false};
}

// The codec has no process-wide state yet; it arrives with the codec itself.
bool VXJPEGLayerInit() { return !g_failForTesting.load(); }

bool VXJPEGLayerTerm() { return true; }

void VXJPEGLayerSetFailForTesting(bool fail) noexcept { g_failForTesting = fail; }
