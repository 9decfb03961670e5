/*
 * Wraps the JPEG decoder classes in plain noexcept functions that work on a VXJPEGDecoder handle.
 * A create call picks the reader type, builds the decoder with its own set of work operations and
 * stores it in the handle. Later calls reach it through WithDecoder, which turns a missing decoder
 * into an error code and runs the rest inside Guard. VXJPEGInit records the work-operations
 * factory that MakeWorkOps consults for each new decoder, so it belongs before the first create
 * call. The last part builds and configures the bare PreviewDecoder, which has no handle around
 * it.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "jpeg/include/EncodePreviewGenerator.h"
#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGColorConverter.h"
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGFrontEndSupport.h"
#include "jpeg/include/JPEGPixelWriters.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"

using VXJPEG::Impl::Allocate;
using VXJPEG::Impl::Guard;
using VXJPEG::Impl::MakeWorkOps;
using VXJPEG::Impl::JPEGAllocator;
using VXJPEG::Impl::JPEGDecoder;
using VXJPEG::Impl::JPEGDecoderBase;
using VXJPEG::Impl::JPEGStreamReader;
using VXJPEG::Impl::JPEGStreamReaderCache;
using VXJPEG::Impl::kAllocBuffer;
using VXJPEG::Impl::kAllocObject;
using VXJPEG::Impl::Release;

namespace VXJPEG::Impl {

// The bytes behind a memory decoder.
class JPEGStreamData : public JPEGAllocator {
public:
    // The bytes are borrowed, not copied: the caller's buffer must stay valid for as long as the
    // decoder reads from it.
    JPEGStreamData(const uint8_t* data, uint32_t size) : fData(data), fSize(size) {}

    // Skips all of count or nothing; a refused skip leaves the position where it was.
    static bool Skip(void* context, uint32_t count) {
        auto* self = static_cast<JPEGStreamData*>(context);
        // The sum is made in 64 bits because a 32-bit one could wrap: at position 10 of 100 bytes,
        // a count of 4294967295 would wrap to 9 and pass, whereas here it gives 4294967305 and is
        // refused.
        if (uint64_t(self->fPosition) + count > self->fSize) return false;
        self->fPosition += count;
        return true;
    }
    // Hands out at most 1024 bytes a call, so a short read does not mean the end. With 1500 bytes
    // and a length of 4096, three calls give 1024, 476 and then 0 with a false result.
    static bool Read(void* context, uint8_t* dst, uint32_t length, uint32_t* got) {
        auto* self = static_cast<JPEGStreamData*>(context);
        // This cannot go below zero, since Skip and Read both keep fPosition at or under fSize.
        uint32_t n = self->fSize - self->fPosition;
        if (n > length) n = length;
        if (n > 1024) n = 1024;
        // An empty stream may carry a null fData, which must not reach memcpy even for zero bytes.
        if (n) std::memcpy(dst, self->fData + self->fPosition, n);
        self->fPosition += n;
        if (got) *got = n;
        return n != 0;
    }

private:
    const uint8_t* fData;
    uint32_t fSize;
    uint32_t fPosition = 0;
};

}  // namespace VXJPEG::Impl

// The handle callers hold. It owns both members.
struct VXJPEGDecoder : public JPEGAllocator {
    JPEGDecoderBase* impl = nullptr;
    // Set for decoders created from memory; null when the caller supplied the reader.
    VXJPEG::Impl::JPEGStreamData* data = nullptr;

    // The decoder goes first because the reader it was given uses data as its context.
    ~VXJPEGDecoder() override {
        delete impl;
        delete data;
    }
};

namespace {

std::atomic<bool> gInitialised{false};
std::atomic<void*> gFactoryUser{nullptr};
// Stored after gFactoryUser and loaded before it, so a thread that sees a new factory also sees
// the user pointer stored with it.
std::atomic<VXJPEGWorkOpsFactory> gFactory{nullptr};

}  // namespace

// Starts from the inline operations and lets the factory, if there is one, change them. The result
// belongs to the receiver, which has to end it through destroy or pass it to a decoder.
VXJPEGWorkOps VXJPEG::Impl::MakeWorkOps() {
    VXJPEGWorkOps ops = kVXJPEGInlineWorkOps;
    if (auto factory = gFactory.load()) factory(&ops, gFactoryUser.load(), nullptr);
    return ops;
}

namespace {

// Either returns 0 with *out set or throws with *out untouched. On a throw, data still belongs to
// the caller; on success the handle owns it. The constructor receives lenient inverted, so 0
// becomes 1.
template <class Reader>
int64_t CreateDecoder(int16_t options, uint8_t lenient, JPEGWarningHandler* warnings, VXJPEGDecoder** out,
                      const VXJPEGReader& source, VXJPEG::Impl::JPEGStreamData* data) {
    using Decoder = JPEGDecoder<Reader>;
    const VXJPEGWorkOps ops = MakeWorkOps();
    void* memory = nullptr;
    try {
        // The work operations already exist at this point and no decoder owns them yet, so a
        // failed allocation has to end them here.
        memory = Allocate(sizeof(Decoder), kAllocObject);
    } catch (...) {
        if (ops.destroy) ops.destroy(ops.context);
        throw;
    }
    Decoder* decoder = nullptr;
    try {
        // The constructor ends the work operations itself when it fails.
        decoder = ::new (memory) Decoder(options, lenient ? 0 : 1, warnings, Decoder::kBuffered ? 1 : 0, source, ops);
    } catch (...) {
        // No object was completed, so only the raw memory is given back.
        Release(memory, kAllocObject);
        throw;
    }
    try {
        auto* handle = new VXJPEGDecoder;
        handle->impl = decoder;
        handle->data = data;
        *out = handle;
    } catch (...) {
        // The decoder is now a complete object, so it is deleted, which runs its destructor,
        // rather than merely released.
        delete decoder;
        throw;
    }
    return 0;
}

// Common entry for calls on a handle: call receives the decoder, known to be non-null, and its
// result is passed back through Guard.
template <class Call>
int64_t WithDecoder(VXJPEGDecoder* decoder, Call&& call) noexcept {
    if (!decoder || !decoder->impl) return kVXJPEGErrBadArgument;
    return Guard([&] { return call(decoder->impl); });
}

}  // namespace

// The tables are built on each call, but the factory and the allocator are taken only while the
// codec is not initialised. A second call before VXJPEGTerm returns 0 and ignores its arguments.
int64_t VXJPEGInit(void* factoryUser, VXJPEGWorkOpsFactory factory, VXJPEGAllocator allocator) noexcept {
    VXJPEGInitDecoderTables();
    VXJPEG::Impl::VXJPEGBuildColorTables();
    if (gInitialised.load()) return 0;
    gFactoryUser.store(factoryUser);
    gFactory.store(factory);
    VXJPEG::Impl::SetAllocator(allocator);
    gInitialised.store(true);
    return 0;
}

void VXJPEGTerm() noexcept {
    // The pools kept between codec objects end with the codec: their
    // threads are joined and their memory goes back to this allocator.
    VXJPEGEndStockedThreadPools();
    // Only the flag is cleared. Factory, user pointer and allocator stay in place until the next
    // VXJPEGInit replaces them.
    gInitialised.store(false);
}

bool VXJPEGIsInitialised() noexcept { return gInitialised.load(); }

// Gives the same options value that the preview decoder is built with.
int64_t VXJPEGDecoderDefaultOptions(int16_t* options) noexcept {
    if (!options) return kVXJPEGErrBadArgument;
    *options = 257;
    return 0;
}

// Reads through JPEGStreamReaderCache. The null data argument means the handle does not own the
// source's context, so destroying the handle does not delete it.
int64_t VXJPEGDecoderCreate(int16_t options, uint8_t lenient, JPEGWarningHandler* warnings, VXJPEGDecoder** out,
                            VXJPEGReader source) noexcept {
    if (!out) return kVXJPEGErrBadArgument;
    return Guard([&] { return CreateDecoder<JPEGStreamReaderCache>(options, lenient, warnings, out, source, nullptr); });
}

// Differs from VXJPEGDecoderCreate in the reader type alone, which also decides the kBuffered
// argument given to the constructor.
int64_t VXJPEGDecoderCreateUnbuffered(int16_t options, uint8_t lenient, JPEGWarningHandler* warnings,
                                      VXJPEGDecoder** out, VXJPEGReader source) noexcept {
    if (!out) return kVXJPEGErrBadArgument;
    return Guard([&] { return CreateDecoder<JPEGStreamReader>(options, lenient, warnings, out, source, nullptr); });
}

int64_t VXJPEGDecoderCreateFromMemory(const uint8_t* data, uint32_t size, int16_t options, uint8_t lenient,
                                      JPEGWarningHandler* warnings, VXJPEGDecoder** out) noexcept {
    // A null data pointer is accepted together with a size of 0, which makes an empty stream.
    if (!out || (!data && size)) return kVXJPEGErrBadArgument;
    return Guard([&] {
        auto* stream = new VXJPEG::Impl::JPEGStreamData(data, size);
        const VXJPEGReader source{stream, VXJPEG::Impl::JPEGStreamData::Skip, VXJPEG::Impl::JPEGStreamData::Read,
                                  nullptr};
        // CreateDecoder either succeeds, and the handle owns the stream, or throws, and it is
        // deleted here. It has no failing return that would leave the stream without an owner.
        try {
            return CreateDecoder<JPEGStreamReaderCache>(options, lenient, warnings, out, source, stream);
        } catch (...) {
            delete stream;
            throw;
        }
    });
}

int64_t VXJPEGDecoderReadHeader(VXJPEGDecoder* decoder, JPEGMarkerHandler* markers, JPEGHeaderInfo* header,
                                JPEGTablesInfo* tables, void*) noexcept {
    if (!header) return kVXJPEGErrBadArgument;
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->ReadHeader(header, markers, tables); });
}

int64_t VXJPEGDecoderReadHeaderOnly(VXJPEGDecoder* decoder, JPEGMarkerHandler* markers,
                                    JPEGHeaderInfo* header) noexcept {
    if (!header) return kVXJPEGErrBadArgument;
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->ReadHeader(header, markers, nullptr); });
}

int64_t VXJPEGDecoderSetStitchMode(VXJPEGDecoder* decoder, int32_t mode) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->SetStitchMode(mode); });
}

int64_t VXJPEGDecoderSetOutputColorSpace(VXJPEGDecoder* decoder, uint32_t space) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->SetOutputColorSpace(space); });
}

int64_t VXJPEGDecoderMoreLines(VXJPEGDecoder* decoder, uint8_t* out) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->HasMoreLines(out); });
}

int64_t VXJPEGDecoderGetStripeInfo(VXJPEGDecoder* decoder, JPEGStripeGeometry* out) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->GetStripeInfo(out); });
}

int64_t VXJPEGDecoderDecodeStripe(VXJPEGDecoder* decoder, JPEGStripeDestination destination) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->DecodeStripe(destination); });
}

int64_t VXJPEGDecoderDecodeWithCallbacks(VXJPEGDecoder* decoder, uint32_t space,
                                         JPEGStripeCallbacks callbacks) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) { return impl->DecodeWithCallbacks(space, callbacks); });
}

namespace {

// Stripe callback for decoding into one whole image: user points to the image's destination, and
// the answer is that destination moved to the stripe's first pixel.
bool PlanesForStripe(void* user, JPEGStripeGeometry geometry, JPEGStripeDestination* out) {
    const auto* whole = static_cast<const JPEGStripeDestination*>(user);
    *out = *whole;
    // With a rowStride of 3000, a pixelStep of 3, first row 16 and x offset 8, this is 48000 + 24
    // = 48024 bytes. The products are 64-bit because those of large images can pass 32 bits.
    const uint64_t offset = uint64_t(whole->rowStride) * JPEGGeometryFirstRow(geometry) +
                            uint64_t(whole->pixelStep) * JPEGGeometryXOffset(geometry);
    // The same offset goes to each plane, so the planes must share one stride and step. Null
    // planes stay null instead of becoming a bare offset.
    for (int i = 0; i < whole->planeCount && i < 4; ++i)
        if (out->planes[i]) out->planes[i] += offset;
    return true;
}

}  // namespace

int64_t VXJPEGDecoderDecodeImage(VXJPEGDecoder* decoder, uint32_t space, JPEGStripeDestination destination) noexcept {
    return WithDecoder(decoder, [&](JPEGDecoderBase* impl) -> int64_t {
        // The callbacks carry a non-const user pointer, so the destination is put in a buffer that
        // lives until DecodeWithCallbacks ends and is released on both ways out.
        auto* copy = static_cast<JPEGStripeDestination*>(Allocate(sizeof destination, kAllocBuffer));
        *copy = destination;
        const JPEGStripeCallbacks callbacks{copy, nullptr, PlanesForStripe, nullptr, nullptr};
        int64_t result = 0;
        try {
            result = impl->DecodeWithCallbacks(space, callbacks);
        } catch (...) {
            Release(copy, kAllocBuffer);
            throw;
        }
        Release(copy, kAllocBuffer);
        return result;
    });
}

// Errors are folded into 0, so 0 can mean no bytes left, no decoder or a failed query.
uint32_t VXJPEGDecoderBytesLeft(VXJPEGDecoder* decoder) noexcept {
    if (!decoder || !decoder->impl) return 0;
    const int64_t result = Guard([&] { return int64_t(decoder->impl->GetBytesAfterEOI()); });
    return result < 0 ? 0 : uint32_t(result);
}

void VXJPEGDecoderDestroy(VXJPEGDecoder* decoder) noexcept { delete decoder; }

// The pointer is lent: the handle keeps ownership, and the pointer dies with it.
JPEGDecoderBase* VXJPEGDecoderObject(VXJPEGDecoder* decoder) noexcept { return decoder ? decoder->impl : nullptr; }

// ---- The decoder behind the encoder's preview.

VXJPEG::Impl::PreviewDecoder* VXJPEGCreatePreviewDecoder() noexcept {
    using VXJPEG::Impl::PreviewDecoder;
    // Declared outside the try so that the outer catch can release it when the constructor throws.
    void* memory = nullptr;
    try {
        const VXJPEGWorkOps ops = MakeWorkOps();
        try {
            memory = Allocate(sizeof(PreviewDecoder), kAllocObject);
        } catch (...) {
            // Same duty as in CreateDecoder: no decoder owns the operations yet. The rethrow ends
            // in the outer catch, which answers null.
            if (ops.destroy) ops.destroy(ops.context);
            throw;
        }
        // The constructor ends the work operations itself when it fails.
        return ::new (memory) PreviewDecoder(257, 1, nullptr, 1, VXJPEGReader{nullptr, nullptr, nullptr, nullptr}, ops);
    } catch (...) {
        Release(memory, kAllocObject);
        return nullptr;
    }
}

// Without sixteenBit only the low byte of an entry counts: 300 becomes 44, while with it 300 stays
// 300. The table is marked present after all 64 entries are in.
void VXJPEGPreviewBuildQuantTable(VXJPEG::Impl::JPEGQuantTable* out, const int32_t* table,
                                  int32_t sixteenBit) noexcept {
    if (!out || !table) return;
    for (int p = 0; p < 64; ++p) {
        const uint32_t entry = sixteenBit ? uint32_t(table[p]) & 0xFFFF : uint32_t(table[p]) & 0xFF;
        VXJPEG::Impl::JPEGScaleQuantEntry(out, p, uint16_t(entry));
    }
    out->present = 1;
}

// Returns without touching the decoder when an argument is missing or count is above 4, the size
// of the local component array.
void VXJPEGPreviewSetFrame(VXJPEG::Impl::PreviewDecoder* decoder, uint16_t width, uint16_t height, uint8_t maxH,
                           uint8_t maxV, uint8_t count, int32_t space, const uint8_t* componentBytes,
                           const int32_t* const* tables, int32_t sixteenBit, uint8_t fill) noexcept {
    if (!decoder || !componentBytes || !tables || count > 4) return;
    VXJPEG::Impl::JPEGFrameComponent components[4] = {};
    for (uint8_t i = 0; i < count; ++i) {
        // componentBytes holds three bytes per component, of which the first two are used:
        // component 1 takes bytes 3 and 4. The index i also numbers the quantization table set
        // below, so each component has its own.
        components[i] = {i, componentBytes[3 * i], componentBytes[3 * i + 1], i};
        // Zeroed first, because a null tables[i] makes the build return early and the table is
        // then passed on with present still 0.
        VXJPEG::Impl::JPEGQuantTable quant{};
        VXJPEGPreviewBuildQuantTable(&quant, tables[i], sixteenBit);
        decoder->SetPreviewQuant(i, quant);
    }
    decoder->SetPreviewFrame(width, height, maxH, maxV, count, components);
    decoder->SetFillByte(fill);
    decoder->SetOutputColorSpace(uint32_t(space));
}

void VXJPEGPreviewSetDestination(VXJPEG::Impl::PreviewDecoder* decoder,
                                 const JPEGStripeDestination& destination) noexcept {
    if (decoder) decoder->SetDestination(destination);
}

// Only the low eight bits of app14 reach the decoder, so 256 arrives as 0.
void VXJPEGPreviewSetTransform(VXJPEG::Impl::PreviewDecoder* decoder, int32_t app14, int32_t transform) noexcept {
    if (decoder) decoder->SetColorTransform(uint8_t(app14), uint32_t(transform));
}

void VXJPEGPreviewDeleteDecoder(VXJPEG::Impl::PreviewDecoder* decoder) noexcept { delete decoder; }
