// Stand-ins for the decoder stages that are built apart from the stripe
// driver: entropy decoding of scans, the inverse DCT, upsampling and pixel
// output. Until those stages are joined in, every one of them fails with
// the stripe error, so that a decode ends in an error and never hands out
// rows that were not decoded. This file goes when they are joined.
#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/JPEGStageFunctions.h"

namespace VXJPEG::Impl {

// Because this is noreturn, the value-returning members below need no return statement, and no
// caller ever sees a result from them.
[[noreturn]] static void NotJoined() { Throw(kVXJPEGErrStripe); }

// InverseDCTBlock picks among these four by a block's extent: below 2 the DC-only one, up to 3 the
// 2x2, up to 10 the 4x4, above that this one. Each must fail, since the data decides which is
// reached. On a pool lane RunBatchItems catches the throw and records the item, from which
// DecodeBatch can mark the stripe as failed.
void InverseDCT8x8(JPEGInt16*, const JPEGInt16*, int32_t, const int32_t*) { NotJoined(); }
void InverseDCT8x8Top4x4(JPEGInt16*, const JPEGInt16*, int32_t, const int32_t*) { NotJoined(); }
void InverseDCT8x8Top2x2(JPEGInt16*, const JPEGInt16*, int32_t, const int32_t*) { NotJoined(); }
void InverseDCT8x8DCOnly(JPEGInt16*, const JPEGInt16*, int32_t, const int32_t*) { NotJoined(); }

// DecodeBatch calls this inside its try block: on a throw it closes the batch, waits for the lanes
// it submitted and rethrows, so no lane is left waiting for strips that will not come.
template <class T>
int JPEGDecoder<T>::DecodeMCURow(JPEGInt16* const*, int32_t* const*, int32_t) {
    NotJoined();
}
template <class T>
int64_t JPEGDecoder<T>::DecodeBaselineScan(JPEGInt16* const*, int32_t) {
    NotJoined();
}
template <class T>
int64_t JPEGDecoder<T>::DecodeProgressiveScan(JPEGInt16* const*) {
    NotJoined();
}
template <class T>
bool JPEGDecoder<T>::CallBeginImage(uint16_t, uint16_t, int32_t) {
    NotJoined();
}
template <class T>
bool JPEGDecoder<T>::CallBeginStripe(JPEGStripeGeometry, int32_t) {
    NotJoined();
}
template <class T>
bool JPEGDecoder<T>::CallEndStripe(JPEGStripeGeometry, int32_t) {
    NotJoined();
}
template <class T>
void JPEGDecoder<T>::CallEndImage(int32_t) {
    NotJoined();
}
// Process gets here only when WriteHalfChromaStrip has returned false, and so after the strip's
// inverse DCT.
template <class T>
void JPEGDecoder<T>::UpsampleStrip(JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t) {
    NotJoined();
}
template <class T>
void JPEGDecoder<T>::WriteStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    NotJoined();
}
template <class T>
void JPEGDecoder<T>::ExtractDCStrip(const JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t) {
    NotJoined();
}
template <class T>
void JPEGDecoder<T>::WriteReducedStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t) {
    NotJoined();
}

#define VXJPEG_STAND_IN_MEMBERS(R)                                                                         \
    template int JPEGDecoder<R>::DecodeMCURow(JPEGInt16* const*, int32_t* const*, int32_t);               \
    template int64_t JPEGDecoder<R>::DecodeBaselineScan(JPEGInt16* const*, int32_t);                       \
    template int64_t JPEGDecoder<R>::DecodeProgressiveScan(JPEGInt16* const*);                             \
    template bool JPEGDecoder<R>::CallBeginImage(uint16_t, uint16_t, int32_t);                             \
    template bool JPEGDecoder<R>::CallBeginStripe(JPEGStripeGeometry, int32_t);                            \
    template bool JPEGDecoder<R>::CallEndStripe(JPEGStripeGeometry, int32_t);                              \
    template void JPEGDecoder<R>::CallEndImage(int32_t);                                                   \
    template void JPEGDecoder<R>::UpsampleStrip(JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t); \
    template void JPEGDecoder<R>::WriteStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t,        \
                                             int32_t);                                                    \
    template void JPEGDecoder<R>::ExtractDCStrip(const JPEGInt16* const*, JPEGInt16* const*, int32_t, int32_t); \
    template void JPEGDecoder<R>::WriteReducedStrip(JPEGInt16* const*, int32_t, int32_t, int32_t, int32_t);

VXJPEG_STAND_IN_MEMBERS(JPEGStreamReaderCache)
VXJPEG_STAND_IN_MEMBERS(JPEGStreamReader)

}  // namespace VXJPEG::Impl
