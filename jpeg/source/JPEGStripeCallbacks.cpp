// The decoder's calls of its caller's stripe callbacks. In pull mode, or when
// a callback is missing, nothing is called and the answer is "go on".
#include "jpeg/include/JPEGDecoder.h"

namespace VXJPEG::Impl {

template <class T>
bool JPEGDecoder<T>::CallBeginImage(uint16_t rows, uint16_t width, int32_t pull) {
    if (pull || !fStripeCallbacks.begin) return true;
    return fStripeCallbacks.begin(fStripeCallbacks.user, rows, width, 0);
}

template <class T>
bool JPEGDecoder<T>::CallBeginStripe(JPEGStripeGeometry geometry, int32_t pull) {
    if (pull || !fStripeCallbacks.prepareStripe) return true;
    return fStripeCallbacks.prepareStripe(fStripeCallbacks.user, geometry, &fDestination);
}

template <class T>
bool JPEGDecoder<T>::CallEndStripe(JPEGStripeGeometry geometry, int32_t pull) {
    if (!pull && fStripeCallbacks.stripeDone)
        return fStripeCallbacks.stripeDone(fStripeCallbacks.user, geometry, fDestination);
    // Without a callback the destination moves on by the rows just written.
    const uint64_t step = uint64_t(JPEGGeometryRows(geometry)) * fDestination.rowStride;
    const int planes = fDestination.planeCount < 4 ? fDestination.planeCount : 4;
    for (int i = 0; i < planes; ++i)
        if (fDestination.planes[i]) fDestination.planes[i] += step;
    return true;
}

template <class T>
void JPEGDecoder<T>::CallEndImage(int32_t pull) {
    if (!pull && fStripeCallbacks.end) fStripeCallbacks.end(fStripeCallbacks.user, 0);
}

#define VXJPEG_CALLBACK_MEMBERS(R)                                                 \
    template bool JPEGDecoder<R>::CallBeginImage(uint16_t, uint16_t, int32_t);      \
    template bool JPEGDecoder<R>::CallBeginStripe(JPEGStripeGeometry, int32_t);     \
    template bool JPEGDecoder<R>::CallEndStripe(JPEGStripeGeometry, int32_t);       \
    template void JPEGDecoder<R>::CallEndImage(int32_t);

VXJPEG_CALLBACK_MEMBERS(JPEGStreamReaderCache)
VXJPEG_CALLBACK_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
