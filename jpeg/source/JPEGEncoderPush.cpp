// Push mode of the encoder: rows handed over in any grouping, buffered until
// a whole MCU row is there, then coded with the pre-trained tables.
#include <algorithm>

#include "jpeg/include/JPEGBufferedContentReader.h"
#include "jpeg/include/JPEGEncoder.h"

namespace VXJPEG::Impl {

int64_t JPEGEncoder::WriteRows(JPEGStripeGeometry rows, JPEGStripeDestination description) {
    if (fWidth == 0) return kVXJPEGErrBadArgument;
    if (fRowsDone >= fHeight) return kVXJPEGErrWrite;
    if (JPEGGeometryWidth(rows) != fWidth) return kVXJPEGErrBadArgument;
    if (fOptions & (kEncStandardTables | kEncSampledTables)) {
        fOptions = (fOptions | kEncStandardTables) & ~kEncSampledTables;
        fPushMode = 1;
    }
    if (!fRowReader) {
        const bool whole = (fOptions & (kEncProgressiveMask | kEncWholeImage)) != 0;
        fRowReader = new JPEGBufferedContentReader(fWidth, whole ? fHeight : MCURowHeight(), fComponentCount);
    }
    const int64_t added = fRowReader->AddRows(rows, description);
    if (added != 0) return added;
    const int64_t result = Encode(fRowReader->MakeRowSource());
    return result == kVXJPEGErrCallback ? 0 : result;
}

int64_t JPEGEncoder::QueryRows(JPEGStripeGeometry rows, JPEGStripeGeometry* out) const {
    if (fHeight == 0) return kVXJPEGErrBadArgument;  // no image begun
    uint32_t next = 0, pending = 0, received = 0;
    if (fRowReader) {
        next = uint32_t(fRowReader->BaseRow()) + fRowReader->ServedRows();
        pending = uint32_t(fRowReader->BufferedRows()) - fRowReader->ServedRows();
        received = uint32_t(fRowReader->BaseRow()) + fRowReader->BufferedRows();
    }
    if (JPEGGeometryXOffset(rows) != 0 && JPEGGeometryFirstRow(rows) != received) return kVXJPEGErrBadArgument;
    const uint32_t count = JPEGGeometryRows(rows);
    uint32_t taken = pending + count;
    if (received + count < fHeight) {
        const uint32_t unit = MCURowHeight();
        taken = taken / unit * unit;
    }
    *out = JPEGMakeGeometry(uint16_t(next), 0, uint16_t(std::min<uint32_t>(taken, 0xFFFF)), fWidth);
    return 0;
}

}  // namespace VXJPEG::Impl
