#include "filters/CosXrefStreamDecoder.h"

#include "filters/KEFlate.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBadDecodeParams = 0x4001001F;

}  // namespace

KEIOStmPtr& CosOpenXrefStreamDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params) {
    // The filter reads through a handle of its own on the source; closing
    // the filter closes that handle, which leaves the source open.
    KEStm handle = KEIOStmGetKEStm(source);
    if (!handle) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEFlateParams own = params;
    own.options = 1;
    KEStm filter = KEFilterOpenFlateDecode(handle, &own);
    if (!filter) {
        KEStmClose(handle);
        KERaiseFatal(kErrBadDecodeParams);
    }
    try {
        KEIOStmFromKEStm(out, filter, 0);
    } catch (...) {
        KEStmClose(filter);
        throw;
    }
    return out;
}
