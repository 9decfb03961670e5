// Image data: reading it decoded or as stored, and replacing it.
#include <climits>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEImage.h"
#include "support/KEExceptions.h"

using namespace pdeimage;

namespace {

constexpr KEErrorCode kShortData = 0x40100012;

// Reads exactly size bytes of stream into buffer; fewer raise.
void ReadAll(const KEIOStmPtr& stream, uint8_t* buffer, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const uint64_t want = size - done < (1u << 30) ? size - done : (1u << 30);
        stream->Read(buffer + done, static_cast<int32_t>(want));
        const int32_t got = stream->GetLastCount();
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    if (done < size) KERaiseFatal(kShortData);
}

// Reads exactly size bytes of a stream handle into buffer; fewer raise.
// The handle is closed in any case.
void ReadAllAndClose(KEStm stm, uint8_t* buffer, uint64_t size) {
    uint64_t done = 0;
    const KEErrorCode raised = KECatchRaise([&] {
        while (done < size) {
            const uint64_t want = size - done < (1u << 30) ? size - done : (1u << 30);
            const int32_t got = KEStmRead(buffer + done, 1, static_cast<int32_t>(want), stm);
            if (got <= 0) break;
            done += static_cast<uint64_t>(got);
        }
    });
    KEStmClose(stm);
    if (raised) KERaiseFatal(raised);
    if (done < size) KERaiseFatal(kShortData);
}

// A Cos image stream opened in the given mode.
KEStm OpenCosStream(CosObj stream, CosStreamOpenMode mode) {
    if (CosObjGetType(stream) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return CosStreamOpen(stream, mode);
}

}  // namespace

void _t_PDEImage::GetData(uint32_t flags, uint8_t* buffer) {
    if (!buffer) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (IsXObject()) {
        if (JPXTest()) PDEImageRaiseJPX();
        if (BitsPerComponent() > 8 && !(flags & PDE_IMAGE_DATA_ALLOW_DEEP)) PDERaiseUnsupported();
        const uint64_t size = DecodedSize();
        if (size > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        ReadAllAndClose(OpenCosStream(GetCosObj(), COS_STREAM_DECODED), buffer, size);
        return;
    }
    if (!store) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    uint64_t size = 0;
    const KEIOStmPtr stream = store->Open(&size);
    if (size > static_cast<uint64_t>(INT32_MAX)) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // A store whose source ran short holds less than the image needs.
    if (size < dataLength) KERaiseFatal(kShortData);
    // The client sized its buffer by the data length: never write past it.
    ReadAll(stream, buffer, dataLength);
}

KEStm _t_PDEImage::OpenDataStream(uint32_t flags) {
    if (!IsXObject()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool wantEncoded = (flags & PDE_IMAGE_DATA_WANT_ENCODED) != 0;
    if (store && ((imageFlags & kKeepsEncoded) != 0) == wantEncoded) return KEIOStmGetKEStm(store->Open());
    if (!wantEncoded && JPXTest()) PDEImageRaiseJPX();
    if (BitsPerComponent() > 8 && !(flags & PDE_IMAGE_DATA_ALLOW_DEEP)) return nullptr;
    return OpenCosStream(GetCosObj(), wantEncoded ? COS_STREAM_RAW_DECRYPTED : COS_STREAM_DECODED);
}

void _t_PDEImage::SetData(uint32_t flags, const uint8_t* bytes, uint32_t length) {
    if (!bytes) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint64_t size = (flags & PDE_IMAGE_DATA_WANT_ENCODED) ? length : DecodedSize();
    // The caller's bytes must hold the data: never read past them.
    if (size > length) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (store) {
        store = PDEMakeCounted<PDEDataStoreRec>(bytes, size, !IsXObject());
        // Encoded data has the length it was given; the encoded length the
        // image answers follows it, so that a buffer sized by that answer
        // holds what GetData writes.
        if (imageFlags & kKeepsEncoded) dataLength = static_cast<uint32_t>(size);
        return;
    }
    if (!IsXObject()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (size > static_cast<uint64_t>(INT32_MAX)) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    const KEStm reader = KEStmNewMemoryReader(bytes, static_cast<int32_t>(size));
    const KEErrorCode raised =
        KECatchRaise([&] { SetDataStream(flags & PDE_IMAGE_DATA_WANT_ENCODED, nullptr, reader); });
    KEStmClose(reader);
    if (raised) KERaiseFatal(raised);
}

void _t_PDEImage::SetDataStream(uint32_t flags, const PDEFilterArray* list, KEStm source) {
    if (!IsXObject() || !source) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (list && list->count > kPDEMaxFilters) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj stream = GetCosObj();
    if (CosObjGetType(stream) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj dict = CosStreamDict(stream);
    const bool encoded = (flags & PDE_IMAGE_DATA_WANT_ENCODED) != 0;
    CosObj encodeParms = CosNullObj();
    if (list) {
        CosDictRemove(dict, kFilter);
        CosDictRemove(dict, kDecodeParms);
        PDEImagePutFilters(dict, PDECosObjGetDoc(stream), list, false, &encodeParms);
    } else if (!encoded) {
        CosDictRemove(dict, kFilter);
        CosDictRemove(dict, kDecodeParms);
    }
    // The caller's stream is always copied: it may be closed after the call.
    KEIOStmPtr from;
    KEIOStmFromKEStm(from, source, 1);
    CosStreamSetDataFromStm(stream, from, -1, !encoded, dict, encodeParms, -1, false);
}

uint8_t* _t_PDEImage::GetDataPointer(uint64_t* length) {
    uint8_t* data = store ? store->GetMemory(length) : nullptr;
    if (!data) PDERaiseUnsupported();
    return data;
}
