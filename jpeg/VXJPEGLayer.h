// Start-up and shut-down of the JPEG codec's globals.
#pragma once

// True when the codec started.
bool VXJPEGLayerInit();
bool VXJPEGLayerTerm();

// For tests: make the next start-ups report failure.
void VXJPEGLayerSetFailForTesting(bool fail) noexcept;
