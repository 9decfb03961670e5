#include "cos/CosJBIG2DecodeAdaptor.h"

#include "cos/CosContainers.h"
#include "cos/CosJBIG2GlobalsCache.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "filters/CosFilterAdaptors.h"
#include "jbig2/KEJBIG2Filters.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomJBIG2Globals = 445;

// Opening a JBIG2Globals stream opens its own filters; a globals stream that
// is itself JBIG2-coded (perhaps naming itself as its globals) would nest
// without end, so globals are not opened inside the opening of globals.
thread_local int tGlobalsDepth = 0;

}  // namespace

KEStm CosOpenJBIG2DecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint) {
    KEJBIG2DecodeParams record;
    record.options = options;
    record.dataLength = int32_t(lengthHint);
    if (CosObjGetType(params) == kCosDict) {
        const CosObj globals = CosDictGet(params, kAtomJBIG2Globals);
        if (CosObjGetType(globals) == kCosStream) {
            if (tGlobalsDepth > 0) KERaiseFatal(kCosErrBadDecodeParams);
            // Segments the thread decoded before from this stream, as it is
            // now, spare reading it again; without them the filter reads it.
            CosJBIG2GlobalsEntry* entry = CosJBIG2GlobalsCacheFindOrAdd(globals);
            if (!CosJBIG2GlobalsEntryFilled(entry)) {
                ++tGlobalsDepth;
                const KEErrorCode code =
                    KECatchRaise([&] { record.globals = CosStreamOpen(globals, kCosStreamDecoded); });
                --tGlobalsDepth;
                if (code) {
                    CosJBIG2GlobalsEntryRelease(entry);
                    KERaiseFatal(code);
                }
            }
            if (entry) {
                record.keeper = &kCosJBIG2GlobalsKeeper;
                record.keeperEntry = entry;
            }
            record.globalsDoc = doc;
            record.globalsPresent = 1;
        }
    }
    return KEFilterOpenJBIG2Decode(stream, &record);
}
