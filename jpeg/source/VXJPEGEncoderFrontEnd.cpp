// The encoder half of the codec's procedural face: one thin function per
// encoder operation; no exception leaves any of them.
#include <new>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGEncoder.h"
#include "jpeg/include/JPEGFrontEndSupport.h"
#include "jpeg/include/VXJPEG.h"

using VXJPEG::Impl::Guard;
using VXJPEG::Impl::JPEGAllocator;
using VXJPEG::Impl::JPEGEncoder;

// Gives callers a handle that owns one JPEGEncoder and forwards each operation to it. Creation
// checks the parameters, builds the encoder with its work operations and publishes the handle only
// on success; destruction deletes both. The forwarding calls go through WithEncoder, which refuses
// a null or empty handle and runs the call inside Guard, so they report through an int64_t code.
// Calls that take pixel rows first check that the description covers the components being coded.
struct VXJPEGEncoder : public JPEGAllocator {
    JPEGEncoder* impl = nullptr;

    ~VXJPEGEncoder() override { delete impl; }
};

namespace {

// The handle is tested before Guard is entered, so the lambdas passed in can dereference impl
// without a test of their own.
template <class Call>
int64_t WithEncoder(VXJPEGEncoder* encoder, Call&& call) noexcept {
    if (!encoder || !encoder->impl) return kVXJPEGErrBadArgument;
    return Guard([&] { return call(encoder->impl); });
}

// Components a colour type codes; 0 for a type the encoder does not take.
uint32_t ComponentsOf(JPEGImageDimensions dimensions, int32_t colorType) noexcept {
    switch (colorType) {
        case kJPEGColorRGB: return 3;
        case kJPEGColorGrey: return 1;
        case kJPEGColorCMYK: return 4;
        case kJPEGColorNative: {
            // For native colour the count travels in bits 32 to 39 of the dimensions: a 3 there
            // gives 3 components, while 0 or 5 gives 0, which UsableRows then refuses.
            const uint32_t n = uint8_t(dimensions >> 32);
            return n >= 1 && n <= 4 ? n : 0;
        }
        default: return 0;
    }
}

// A row description the converters can read: a plane for every component.
bool UsableRows(const JPEGStripeDestination& rows, uint32_t components) noexcept {
    // More planes than components are accepted, but only the first ones, up to the component
    // count, must be non-null. The upper limit of 4 is tested before planes is indexed.
    if (components == 0 || components > 4 || rows.pixelStep == 0 || rows.planeCount < components) return false;
    for (uint32_t i = 0; i < components; ++i)
        if (!rows.planes[i]) return false;
    return true;
}

}  // namespace

int64_t VXJPEGEncoderCreate(VXJPEGEncoder** out, VXJPEG::Impl::JPEGWriter writer,
                            VXJPEGEncoderParams params) noexcept {
    if (!out) return 0;
    // The level indexes the presets and the mode picks the frame: values
    // outside what they offer are refused before anything is made.
    if (!((params.level >= 0 && params.level <= 12) || params.level == 101) || params.mode < 0 || params.mode > 7)
        return kVXJPEGErrBadArgument;
    const int64_t result = Guard([&]() -> int64_t {
        auto* handle = new VXJPEGEncoder;
        try {
            // The work operations exist before the encoder does, so if its constructor throws, the
            // inner handler must destroy their context here. Once construction succeeds this
            // function no longer releases them.
            const VXJPEGWorkOps ops = VXJPEG::Impl::MakeWorkOps();
            try {
                handle->impl = new JPEGEncoder(writer, params, ops);
            } catch (...) {
                if (ops.destroy) ops.destroy(ops.context);
                throw;
            }
        } catch (...) {
            // impl is still null on this path, so deleting the handle frees only the handle
            // itself. Rethrowing lets Guard turn the failure into the returned code.
            delete handle;
            throw;
        }
        *out = handle;
        return 0;
    });
    // The handle is stored in *out as the last step, so a non-zero result means none was handed
    // over; the caller gets null rather than a stale pointer.
    if (result != 0) *out = nullptr;
    return result;
}

int64_t VXJPEGEncoderWriteSegment(VXJPEGEncoder* encoder, const uint8_t* payload, uint32_t packed) noexcept {
    return WithEncoder(encoder, [&](JPEGEncoder* impl) { return impl->WriteAPPSegment(payload, packed); });
}

int64_t VXJPEGEncoderBegin(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType) noexcept {
    if (colorType == 0) return kVXJPEGErrBadArgument;
    return WithEncoder(encoder, [&](JPEGEncoder* impl) { return impl->Begin(dimensions, colorType); });
}

int64_t VXJPEGEncoderWriteRows(VXJPEGEncoder* encoder, JPEGStripeGeometry rows,
                               JPEGStripeDestination description) noexcept {
    return WithEncoder(encoder, [&](JPEGEncoder* impl) -> int64_t {
        // The count comes from the encoder's current state, because this call carries no colour
        // type of its own.
        if (!UsableRows(description, impl->fComponentCount)) return kVXJPEGErrBadArgument;
        return impl->WriteRows(rows, description);
    });
}

int64_t VXJPEGEncoderEncodeImage(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType,
                                 JPEGStripeDestination image) noexcept {
    if (colorType == 0) return kVXJPEGErrBadArgument;
    return WithEncoder(encoder, [&](JPEGEncoder* impl) -> int64_t {
        // Here the count is derived from the arguments, as the check runs before EncodeImage has
        // seen them. An unsupported colour type yields 0 components and is refused by the same
        // test.
        if (!UsableRows(image, ComponentsOf(dimensions, colorType))) return kVXJPEGErrBadArgument;
        return impl->EncodeImage(dimensions, colorType, image);
    });
}

int64_t VXJPEGEncoderEncodeFromProc(VXJPEGEncoder* encoder, JPEGImageDimensions dimensions, int32_t colorType,
                                    JPEGRowSource source) noexcept {
    if (colorType == 0) return kVXJPEGErrBadArgument;
    return WithEncoder(encoder,
                       [&](JPEGEncoder* impl) { return impl->EncodeFromSource(dimensions, colorType, source); });
}

int64_t VXJPEGEncoderWriteRawData(VXJPEGEncoder* encoder, const uint8_t* data, uint32_t length) noexcept {
    return WithEncoder(encoder, [&](JPEGEncoder* impl) { return impl->WriteRawData(data, length); });
}

int64_t VXJPEGEncoderSetOutputMode(VXJPEGEncoder* encoder, int32_t mode) noexcept {
    return WithEncoder(encoder, [&](JPEGEncoder* impl) -> int64_t {
        impl->SetOutputMode(uint32_t(mode));
        return 0;
    });
}

int64_t VXJPEGEncoderGetRowWindow(VXJPEGEncoder* encoder, JPEGStripeGeometry requested,
                                  JPEGStripeGeometry* out) noexcept {
    if (!out) return kVXJPEGErrBadArgument;
    return WithEncoder(encoder, [&](JPEGEncoder* impl) { return impl->QueryRows(requested, out); });
}

int64_t VXJPEGEncoderSetPreviewDestination(VXJPEGEncoder* encoder, JPEGStripeDestination destination) noexcept {
    return WithEncoder(encoder, [&](JPEGEncoder* impl) { return impl->SetPreviewOutput(destination); });
}

int64_t VXJPEGEncoderGetEstimatedSize(VXJPEGEncoder* encoder, uint32_t* out) noexcept {
    if (!out) return kVXJPEGErrBadArgument;
    return WithEncoder(encoder, [&](JPEGEncoder* impl) -> int64_t {
        *out = impl->GetEstimatedSize();
        return 0;
    });
}

int64_t VXJPEGEncoderDefaultParams(VXJPEGEncoderParams* params) noexcept {
    if (!params) return kVXJPEGErrBadArgument;
    // Level 8 and mode 0 lie within the ranges VXJPEGEncoderCreate accepts, so the defaults can be
    // passed on unchanged.
    params->level = 8;
    params->mode = 0;
    params->tableKind = 0;
    return 0;
}

void VXJPEGEncoderDestroy(VXJPEGEncoder* encoder) noexcept { delete encoder; }

// The pointer is borrowed: the handle still owns the encoder, and VXJPEGEncoderDestroy leaves it
// dangling.
JPEGEncoder* VXJPEGEncoderObject(VXJPEGEncoder* encoder) noexcept { return encoder ? encoder->impl : nullptr; }
