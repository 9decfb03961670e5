// Push mode of the encoder: rows handed over in any grouping, buffered until
// a whole MCU row is there, then coded with the pre-trained tables.
#include "jpeg/include/JPEGEncoder.h"

#if __has_include("jpeg/include/JPEGBufferedContentReader.h")
#include "jpeg/include/JPEGBufferedContentReader.h"
#define SORVIK_JPEG_HAS_ROW_READER 1
#endif

namespace VXJPEG::Impl {

// The rows go into the row reader first, then Encode runs on what is buffered; the reader persists
// between calls, so rows may come in any grouping.
int64_t JPEGEncoder::WriteRows(JPEGStripeGeometry rows, JPEGStripeDestination description) {
#ifdef SORVIK_JPEG_HAS_ROW_READER
    if (fWidth == 0) return kVXJPEGErrBadArgument;
    if (fRowsDone >= fHeight) return kVXJPEGErrWrite;
    if (JPEGGeometryWidth(rows) != fWidth) return kVXJPEGErrBadArgument;
    // Tables fitted to the image would need rows that have not come yet, so sampled tables give
    // way to the standard ones; fPushMode also keeps TransformMCURow from counting symbols.
    if (fOptions & (kEncStandardTables | kEncSampledTables)) {
        fOptions = (fOptions | kEncStandardTables) & ~kEncSampledTables;
        fPushMode = 1;
    }
    if (!fRowReader) {
        // Progressive and whole-image modes need every row at once, so the buffer spans the image
        // height instead of one MCU row.
        const bool whole = (fOptions & (kEncProgressiveMask | kEncWholeImage)) != 0;
        fRowReader = new JPEGBufferedContentReader(fWidth, whole ? fHeight : MCURowHeight(), fComponentCount);
    }
    const int64_t added = fRowReader->AddRows(rows, description);
    if (added != 0) return added;
    const int64_t result = Encode(fRowReader->MakeRowSource());
    // A callback stop is no error here: the caller simply goes on with more rows.
    return result == kVXJPEGErrCallback ? 0 : result;
#else
    (void)rows;
    (void)description;
    return kVXJPEGErrBadArgument;
#endif
}

int64_t JPEGEncoder::QueryRows(JPEGStripeGeometry rows, JPEGStripeGeometry* out) const {
    (void)rows;
    (void)out;
    return kVXJPEGErrBadArgument;
}

}  // namespace VXJPEG::Impl
