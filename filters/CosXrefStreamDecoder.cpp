#include "filters/CosXrefStreamDecoder.h"

#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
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

size_t WholeLimit(uint64_t length) {
    return length < kKEFlateWholeMaxInput ? size_t(length) : kKEFlateWholeMaxInput;
}

// One stage over below, closing below when it closes; null when the stage
// cannot be made (parameters out of range, or no memory).
KEStm OpenStage(const CosXrefFilterStage& stage, KEStm below, bool first, uint64_t length) {
    switch (stage.kind) {
        case CosXrefFilterKind::kFlate: {
            const KEFlateParams params{1, stage.predictor, 8};
            if (first && length > 0) return KEFilterOpenFlateDecodeWholeLimited(below, &params, WholeLimit(length));
            return KEFilterOpenFlateDecode(below, &params);
        }
        case CosXrefFilterKind::kLZW: {
            KELZWParams params{};
            params.options = 1;
            params.predictor = stage.predictor;
            params.EarlyChange = stage.earlyChange;
            params.literalBits = 8;
            return KEFilterOpenLZWDecode(below, &params);
        }
        case CosXrefFilterKind::kASCIIHex:
            return KEFilterOpenASCIIHexDecode(below, 1);
        case CosXrefFilterKind::kASCII85: {
            const KEFilterParams params{1};
            return KEFilterOpenASCII85Decode(below, &params);
        }
        case CosXrefFilterKind::kRunLength: {
            const KEFilterParams params{1};
            return KEFilterOpenRunLengthDecode(below, &params);
        }
    }
    return nullptr;
}

}  // namespace

KEIOStmPtr& CosOpenXrefStreamDecoder(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params) {
    return OpenDecoder(out, source, params, KEFilterOpenFlateDecode);
}

KEIOStmPtr& CosOpenXrefStreamDecoderWhole(KEIOStmPtr& out, const KEIOStmPtr& source, const KEFlateParams& params,
                                          uint64_t length) {
    const size_t limit = WholeLimit(length);
    return OpenDecoder(out, source, params, [limit](KEStm handle, const KEFlateParams* own) {
        return KEFilterOpenFlateDecodeWholeLimited(handle, own, limit);
    });
}

KEIOStmPtr& CosOpenXrefStreamChain(KEIOStmPtr& out, const KEIOStmPtr& source, const CosXrefFilterStage* stages,
                                   size_t count, uint64_t length) {
    if (count == 0) {
        out = source;
        return out;
    }
    KEStm top = KEIOStmGetKEStm(source);
    if (!top) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const KEErrorCode code = KECatchRaise([&] {
        for (size_t i = 0; i < count; ++i) {
            // A stage that is not made for want of memory is no fault of
            // its parameters.
            const KEMemFailureWatch memory;
            KEStm next = OpenStage(stages[i], top, i == 0, length);
            if (!next) KERaiseFatal(memory.Failed() ? KE_ERR_NO_MEMORY : kErrBadDecodeParams);
            top = next;
        }
        // A stage that is a stream object hands its handle's reference
        // over; a filter record gets a wrapper that closes the chain.
        const bool isObject = KEStmIsIOStm(top);
        KEIOStmFromKEStm(out, top, 0);
        if (isObject) out->Release();
    });
    if (code) {
        // Closing the top closes every stage below it, down to the handle
        // on the source.
        KECatchRaise([&] { KEStmClose(top); });
        KERaiseFatal(code);
    }
    return out;
}
