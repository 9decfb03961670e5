#include "filters/CosXrefStreamDecoder.h"

#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "support/KEExceptions.h"
#include "support/KEMemFailures.h"

namespace {

constexpr KEErrorCode kErrBadDecodeParams = 0x4001001F;

// The filter reads through a handle of its own on the source; closing the
// filter closes that handle, which leaves the source open.
template <class Open>
KEIOStmPtr& OpenDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params, Open open) {
    KEStm handle = KEIOStmGetKEStm(source);
    if (!handle) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEFlateParams own = params;
    own.options = 1;
    const KEMemFailureWatch memory;
    KEStm filter = open(handle, &own);
    if (!filter) {
        KEStmClose(handle);
        KERaiseFatal(memory.Failed() ? KE_ERR_NO_MEMORY : kErrBadDecodeParams);
    }
    try {
        KEIOStmFromKEStm(out, filter, 0);
    } catch (...) {
        KEStmClose(filter);
        throw;
    }
    return out;
}

}  // namespace

KEIOStmPtr& CosOpenXrefStreamDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params) {
    return OpenDecoder(out, source, params, KEFilterOpenFlateDecode);
}

KEIOStmPtr& CosOpenXrefStreamDecoderWhole(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params,
                                          uint64_t length) {
    const size_t limit = length < kKEFlateWholeMaxInput ? size_t(length) : kKEFlateWholeMaxInput;
    return OpenDecoder(out, source, params, [limit](KEStm handle, const KEFlateParams* own) {
        return KEFilterOpenFlateDecodeWholeLimited(handle, own, limit);
    });
}
