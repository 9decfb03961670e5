// Records and codes shared by the JPEG codec's front end and its objects.
#pragma once

#include <cstddef>
#include <cstdint>

using VXJPEGError = int64_t;

// Result codes of the codec (0 is success).
enum : int64_t {
    kVXJPEGErrQuantShort = -1,
    kVXJPEGErrQuantSlot = -2,
    kVXJPEGErrHuffman = -3,
    kVXJPEGErrScanHeader = -4,
    kVXJPEGErrStripe = -5,
    kVXJPEGErrFrameHeader = -6,
    kVXJPEGErrNoScan = -7,
    kVXJPEGErrQuantPrecision = -8,
    kVXJPEGErrComponentCount = -9,
    kVXJPEGErrNoFrame = -11,
    kVXJPEGErrRotateGeometry = -101,
    kVXJPEGErrBadArgument = -102,
    kVXJPEGErrNoMemory = -103,
    kVXJPEGErrWrite = -105,
    kVXJPEGErrSourceRead = -106,
    kVXJPEGErrSourceSkip = -107,
    kVXJPEGErrScanBeforeFrame = -109,
    kVXJPEGErrScanBeforeQuant = -110,
    kVXJPEGErrScanBeforeHuffman = -111,
    kVXJPEGErrSampling = -112,
    kVXJPEGErrPreviewOff = -120,
    kVXJPEGErrOutputMode = -121,
    kVXJPEGErrBadData = -300,
    kVXJPEGErrDataEnded = -301,
    kVXJPEGErrCallback = -350,
    kVXJPEGErrThread = -351,
};

// The decoder's byte source. The third procedure is kept with the others
// and never called by the codec.
struct VXJPEGReader {
    void* context;
    bool (*skip)(void* context, uint32_t count);
    bool (*read)(void* context, uint8_t* dst, uint32_t length, uint32_t* got);
    void (*third)(void* context);
};

struct JPEGWarningHandler {
    void* user;
    bool (*callback)(void* user, int64_t code, JPEGWarningHandler* handler);
};

// What an APPn callback's begin may fill: a buffer for the payload.
struct JPEGMarkerRequest {
    uint8_t* buffer;
    uint16_t length;
    uint8_t n;
};

struct JPEGMarkerHandler {
    void* user;
    void (*begin)(void* user, uint8_t n, uint16_t length, JPEGMarkerRequest* request);
    void (*end)(void* user, uint8_t n, uint16_t length, uint8_t* buffer, bool complete);
};

struct JPEGHeaderInfo {
    uint16_t width;
    uint16_t height;
    uint8_t components;
    uint32_t colorSpace;
};

struct JPEGTablesInfo {
    uint16_t quant[4][64];
    uint8_t h[4];
    uint8_t v[4];
    uint8_t tq[4];
    uint8_t count;
    uint32_t frameType;
};

// Packed stripe geometry: bits 0-15 first row, 16-31 x offset, 32-47 rows,
// 48-63 width.
using JPEGStripeGeometry = uint64_t;

inline JPEGStripeGeometry JPEGMakeGeometry(uint16_t firstRow, uint16_t xOffset, uint16_t rows, uint16_t width) {
    return uint64_t(firstRow) | (uint64_t(xOffset) << 16) | (uint64_t(rows) << 32) | (uint64_t(width) << 48);
}
inline uint16_t JPEGGeometryFirstRow(JPEGStripeGeometry g) { return uint16_t(g); }
inline uint16_t JPEGGeometryXOffset(JPEGStripeGeometry g) { return uint16_t(g >> 16); }
inline uint16_t JPEGGeometryRows(JPEGStripeGeometry g) { return uint16_t(g >> 32); }
inline uint16_t JPEGGeometryWidth(JPEGStripeGeometry g) { return uint16_t(g >> 48); }

struct JPEGStripeDestination {
    uint8_t* planes[4];
    uint32_t pixelStep;
    uint32_t rowStride;
    uint8_t planeCount;
};

// Push-mode callbacks; a null procedure counts as answering true.
struct JPEGStripeCallbacks {
    void* user;
    bool (*begin)(void* user, uint16_t rowsPerStripe, uint16_t width, int32_t pull);
    bool (*prepareStripe)(void* user, JPEGStripeGeometry geometry, JPEGStripeDestination* out);
    bool (*stripeDone)(void* user, JPEGStripeGeometry geometry, JPEGStripeDestination destination);
    void (*end)(void* user, int32_t pull);
};

// Work operations through which a codec object reaches its lanes.
using VXJPEGWorkFunction = int64_t (*)(void* argument, uint32_t slot);

struct VXJPEGWorkOps {
    void* context;
    int32_t (*reserved)(void* context);
    void (*destroy)(void* context);
    int64_t (*submit)(void* context, void* argument, VXJPEGWorkFunction function);
    int32_t (*waitAll)(void* context);
    uint32_t (*start)(void* context);
};

using VXJPEGWorkOpsFactory = void (*)(VXJPEGWorkOps* out, void* user, void* argument);

// The codec's memory procedures; kind 0 is for objects, 1 for buffers.
struct VXJPEGAllocator {
    void* user;
    void* (*alloc)(void* user, size_t size, int32_t kind);
    void (*free)(void* user, void* block, int32_t kind);
};

// ---- Encoder records shared by the front end, the encoder and the DCTEncode
// filter.

namespace VXJPEG::Impl {
// The encoder's output: write hands over bytes (false: refused); finish is
// called once the image is complete.
struct JPEGWriter {
    void* context;
    bool (*write)(void* context, const uint8_t* data, uint32_t length, int32_t zero);
    void (*finish)(void* context);
};
}  // namespace VXJPEG::Impl

// Creation parameters of an encoder. level 0..12 picks a preset, 101 takes
// the caller's tables (zig-zag order, JPEGTablesInfo layout; the count byte
// is not read). mode: 0/1 baseline, 2 extended, 3..7 progressive. tableKind:
// 0/1 tables from a sampled first pass, 2 from the whole image, 3 standard.
struct VXJPEGEncoderParams {
    int32_t level;
    JPEGTablesInfo tables;
    int32_t mode;
    int32_t tableKind;
};

// Packed image dimensions: bits 0-15 width, 16-31 height, 32-39 component
// count.
using JPEGImageDimensions = uint64_t;

inline JPEGImageDimensions JPEGMakeDimensions(uint16_t width, uint16_t height, uint8_t components) {
    return uint64_t(width) | (uint64_t(height) << 16) | (uint64_t(components) << 32);
}

// Encoder colour types.
enum : int32_t {
    kJPEGColorRGB = 1,
    kJPEGColorGrey = 2,
    kJPEGColorCMYK = 4,
    kJPEGColorNative = 7,
};

// Packed row request of a row source: bits 0-15 first row, 32-47 rows,
// 48-63 image width.
using JPEGRowRequest = uint64_t;

// Pull-mode input of the encoder. start and end may be null; fetch fills
// the row description of the rows asked for.
struct JPEGRowSource {
    void* context;
    bool (*start)(void* context, uint16_t rowsPerMCURow, uint16_t width);
    bool (*fetch)(void* context, JPEGRowRequest request, JPEGStripeDestination* rows);
    void (*end)(void* context);
};

namespace VXJPEG::Impl {
struct JPEGRotateOptions {
    int32_t rotation;  // 0 none, 1 clockwise, 2 half turn, 3 anticlockwise
    VXJPEGEncoderParams params;
};
}  // namespace VXJPEG::Impl
