// The stream entries of the Cos table.
#include "cos/CosContainers.h"
#include "cos/CosErrors.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEErrorCode kErrPositionTooLarge = 0x400A0019;
// Decoded streams whose stored data is at most this long are inflated whole
// at their first read: readers nearly always read such streams to the end,
// and one call of the whole-buffer inflater is much faster than chunks of
// the incremental one. Longer streams stay incremental, so that a reader
// that stops early does not pay for the rest.
constexpr uint64_t kWholeDecodeLimit = uint64_t(1) << 20;

}  // namespace

CosObj CosStreamDict(CosObj stream) {
    CosObjectRec rec;
    return CosStreamBind(rec, stream)->Dict();
}

int64_t CosStreamLength64(CosObj stream) { return CosInteger64Value(CosDictGet(CosStreamDict(stream), kAtomLength)); }

int32_t CosStreamLength(CosObj stream) {
    const int64_t length = CosStreamLength64(stream);
    if (length < 0 || length > 0x7FFFFFFF) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return int32_t(length);
}

KEStm CosStreamOpen(CosObj stream, CosStreamOpenMode mode) {
    KEIOStmPtr opened;
    CosObjectRec rec;
    StreamBody* body = CosStreamBind(rec, stream);
    const bool decoded = mode == kCosStreamDecoded || mode == kCosStreamOwnDecoded;
    body->OpenData(opened, rec, mode, decoded && body->Source().length <= kWholeDecodeLimit);
    return KEIOStmGetKEStm(opened);
}

int64_t CosStreamDataPos64(CosObj stream) {
    CosObjectRec rec;
    return int64_t(CosStreamBind(rec, stream)->DataPos());
}

int32_t CosStreamDataPos(CosObj stream) {
    CosObjectRec rec;
    const uint64_t position = CosStreamBind(rec, stream)->DataPos();
    if (position > 0x7FFFFFFF) KERaiseFatal(kErrPositionTooLarge);
    return int32_t(position);
}
