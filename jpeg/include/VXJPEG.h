// The JPEG codec's procedural face: start and end, decoder handles, and one
// thin function per decoder operation. No exception leaves any of them; a
// failure comes back as a negative VXJPEGError.
#pragma once

#include <cstdint>

#include "jpeg/include/VXJPEGTypes.h"

namespace VXJPEG::Impl {
class JPEGDecoderBase;
}

struct VXJPEGDecoder;

// Stores the pool factory and memory procedures unless the codec is already
// started; always 0.
int64_t VXJPEGInit(void* factoryUser, VXJPEGWorkOpsFactory factory, VXJPEGAllocator allocator) noexcept;
// Clears the started flag; nothing is freed.
void VXJPEGTerm() noexcept;
bool VXJPEGIsInitialised() noexcept;

// Cap on the bytes the codec holds at once (its objects and buffers);
// returns the previous cap.
uint64_t VXJPEGSetMemoryLimit(uint64_t bytes) noexcept;

int64_t VXJPEGDecoderDefaultOptions(int16_t* options) noexcept;
int64_t VXJPEGDecoderCreate(int16_t options, uint8_t lenient, JPEGWarningHandler* warnings, VXJPEGDecoder** out,
                            VXJPEGReader source) noexcept;
int64_t VXJPEGDecoderCreateUnbuffered(int16_t options, uint8_t lenient, JPEGWarningHandler* warnings,
                                      VXJPEGDecoder** out, VXJPEGReader source) noexcept;
int64_t VXJPEGDecoderCreateFromMemory(const uint8_t* data, uint32_t size, int16_t options, uint8_t lenient,
                                      JPEGWarningHandler* warnings, VXJPEGDecoder** out) noexcept;
int64_t VXJPEGDecoderReadHeader(VXJPEGDecoder* decoder, JPEGMarkerHandler* markers, JPEGHeaderInfo* header,
                                JPEGTablesInfo* tables, void* unused) noexcept;
int64_t VXJPEGDecoderReadHeaderOnly(VXJPEGDecoder* decoder, JPEGMarkerHandler* markers,
                                    JPEGHeaderInfo* header) noexcept;
int64_t VXJPEGDecoderSetStitchMode(VXJPEGDecoder* decoder, int32_t mode) noexcept;
int64_t VXJPEGDecoderSetOutputColorSpace(VXJPEGDecoder* decoder, uint32_t space) noexcept;
int64_t VXJPEGDecoderMoreLines(VXJPEGDecoder* decoder, uint8_t* out) noexcept;
int64_t VXJPEGDecoderGetStripeInfo(VXJPEGDecoder* decoder, JPEGStripeGeometry* out) noexcept;
int64_t VXJPEGDecoderDecodeStripe(VXJPEGDecoder* decoder, JPEGStripeDestination destination) noexcept;
int64_t VXJPEGDecoderDecodeWithCallbacks(VXJPEGDecoder* decoder, uint32_t space,
                                         JPEGStripeCallbacks callbacks) noexcept;
int64_t VXJPEGDecoderDecodeImage(VXJPEGDecoder* decoder, uint32_t space, JPEGStripeDestination destination) noexcept;
// Bytes of the source left after the image; 0 for a null handle.
uint32_t VXJPEGDecoderBytesLeft(VXJPEGDecoder* decoder) noexcept;
void VXJPEGDecoderDestroy(VXJPEGDecoder* decoder) noexcept;

// The decoder object behind a handle (null for a null handle).
VXJPEG::Impl::JPEGDecoderBase* VXJPEGDecoderObject(VXJPEGDecoder* decoder) noexcept;

// ---- Encoder handles. Every function taking a handle, except the destroy,
// answers -102 for a null handle.
namespace VXJPEG::Impl {
class JPEGEncoder;
}

struct VXJPEGEncoder;

int64_t VXJPEGEncoderCreate(VXJPEGEncoder** out, VXJPEG::Impl::JPEGWriter writer, VXJPEGEncoderParams params) noexcept;
// packed: APP number x 65536 + payload length.
int64_t VXJPEGEncoderWriteSegment(VXJPEGEncoder* encoder, const uint8_t* payload, uint32_t packed) noexcept;
int64_t VXJPEGEncoderBegin(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType) noexcept;
int64_t VXJPEGEncoderWriteRows(VXJPEGEncoder* encoder, JPEGStripeGeometry rows,
                               JPEGStripeDestination description) noexcept;
int64_t VXJPEGEncoderEncodeImage(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType,
                                 JPEGStripeDestination image) noexcept;
int64_t VXJPEGEncoderEncodeFromProc(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType,
                                    JPEGRowSource source) noexcept;
int64_t VXJPEGEncoderWriteRawData(VXJPEGEncoder* encoder, const uint8_t* data, uint32_t length) noexcept;
int64_t VXJPEGEncoderSetOutputMode(VXJPEGEncoder* encoder, int32_t mode) noexcept;
int64_t VXJPEGEncoderGetRowWindow(VXJPEGEncoder* encoder, JPEGStripeGeometry requested,
                                  JPEGStripeGeometry* out) noexcept;
int64_t VXJPEGEncoderSetPreviewDestination(VXJPEGEncoder* encoder, JPEGStripeDestination destination) noexcept;
int64_t VXJPEGEncoderGetEstimatedSize(VXJPEGEncoder* encoder, uint32_t* out) noexcept;
int64_t VXJPEGEncoderDefaultParams(VXJPEGEncoderParams* params) noexcept;
void VXJPEGEncoderDestroy(VXJPEGEncoder* encoder) noexcept;

int64_t VXJPEGRotateDefaultOptions(VXJPEG::Impl::JPEGRotateOptions* options) noexcept;
int64_t VXJPEGRotate(VXJPEGReader source, VXJPEG::Impl::JPEGWriter writer,
                     VXJPEG::Impl::JPEGRotateOptions options) noexcept;

// The encoder object behind a handle (null for a null handle).
VXJPEG::Impl::JPEGEncoder* VXJPEGEncoderObject(VXJPEGEncoder* encoder) noexcept;
