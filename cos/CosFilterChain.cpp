// Filter chains: the filters a stream dictionary names, opened one over the
// other on a source stream, each stage closing the one below when it ends.
#include "cos/CosFilterChain.h"

#include <cstdint>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/CosFilterParams.h"
#include "filters/KEASCII85.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomF = 7;
constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomDecodeParms = 22;
constexpr KEAtom kAtomFFilter = 23;
constexpr KEAtom kAtomFDecodeParms = 25;
constexpr KEAtom kAtomDP = 46;
constexpr KEAtom kAtomJBIG2Decode = 601;
constexpr KEAtom kAtomCrypt = 602;

// No writer stacks more filters than this; every stage holds buffers (a
// Flate stage some tens of kilobytes), so a few bytes of "/Fl" repeated
// must not make a chain of thousands. A longer array raises the code of
// nesting too deep.
constexpr int32_t kMaxStages = 32;
constexpr KEErrorCode kCosErrTooManyStages = 0x4001000A;

// Filters whose codecs need the true data length: they cannot work with a
// hint that does not fit their 32 bits.
bool NeedsLengthHint(KEAtom name) { return name == kAtomJBIG2Decode || name == kAtomCrypt; }

// The counted stream over a chain's top stage. A stream object's handle
// hands its reference over; any other stream gets a wrapper that closes it
// (and so the whole chain) when the last reference goes.
void WrapTop(KEIOStmPtr& out, KEStm top) {
    const bool isObject = KEStmIsIOStm(top);
    KEIOStmFromKEStm(out, top, 0);
    if (isObject) out->Release();
}

bool IsEmptyArray(CosObj obj) { return CosObjGetType(obj) == kCosArray && CosArrayLength(obj) == 0; }

}  // namespace

CosFilterOpenProc CosFilterHandlerGetOpener(const CosFilterHandlerRec* handler, bool decode) {
    const CosFilterOpenProc open = handler ? (decode ? handler->openDecode : handler->openEncode) : nullptr;
    if (!open) KERaiseFatal(decode ? kCosErrNoDecodeFilter : kCosErrNoEncodeFilter);
    return open;
}

KEIOStmPtr& CosFilterChainOpen(KEIOStmPtr& out, _t_CosDoc* doc, CosObj filters, CosObj params, bool decode,
                               const KEIOStmPtr& source, int64_t lengthHint, bool whole) {
    const CosType type = CosObjGetType(filters);
    int32_t count = 0;
    if (type == kCosName)
        count = 1;
    else if (type == kCosArray)
        count = CosArrayLength(filters);
    if (count == 0) {
        if (!source) KERaiseFatal(KE_ERR_NO_MEMORY);
        out = source;
        return out;
    }
    if (count > kMaxStages) KERaiseFatal(kCosErrTooManyStages);
    // The parameters of a filter array run parallel to it.
    const bool paramsPerStage = type == kCosArray && !CosObjIsNull(params);
    if (paramsPerStage && CosObjGetType(params) != kCosArray) KERaiseFatal(COS_ERR_EXPECTED_ARRAY);
    const bool hintFits = lengthHint >= INT32_MIN && lengthHint <= INT32_MAX;
    // Openers are procedures of the registry, which clients fill too.
    const CosDoc handle = CosDocHandle(doc);

    KEStm top = KEIOStmGetKEStm(source);
    const KEErrorCode code = KECatchRaise([&] {
        for (int32_t i = 0; i < count; ++i) {
            const CosObj name = type == kCosName ? filters : CosArrayGet(filters, i);
            if (CosObjGetType(name) != kCosName) KERaiseFatal(COS_ERR_EXPECTED_NAME);
            CosObj stageParams = params;
            if (type == kCosArray) stageParams = paramsPerStage ? CosArrayGet(params, i) : CosNullObj();
            const KEAtom atom = CosFilterNameAtom(name);
            CosFilterOpenProc open = CosFilterHandlerGetOpener(CosFilterRegistryLookup(atom), decode);
            // Only the first stage reads data of a known, bounded size.
            if (whole && decode && i == 0 && open == CosOpenFlateDecodeFilter) open = CosOpenFlateDecodeWholeFilter;
            uint32_t hint = 0;
            if (!hintFits && NeedsLengthHint(atom)) KERaiseFatal(kCosErrLengthHintTooLarge);
            if (hintFits && decode) hint = uint32_t(int32_t(lengthHint));
            KEStm next = top ? open(handle, top, 1, stageParams, hint) : nullptr;
            if (!next) KERaiseFatal(KE_ERR_NO_MEMORY);
            top = next;
        }
        WrapTop(out, top);
    });
    if (code) {
        // Closing the top closes every stage below it, down to the source's
        // handle.
        if (top) KECatchRaise([&] { KEStmClose(top); });
        KERaiseFatal(code);
    }
    return out;
}

KEIOStmPtr& CosStreamOpenFilterChain(KEIOStmPtr& out, CosObj object, CosObj params, bool decode,
                                     const KEIOStmPtr& source, bool abbreviations, bool whole) {
    const CosType type = CosObjGetType(object);
    CosObj dict = object;
    if (type == kCosStream)
        dict = CosStreamDict(object);
    else if (type != kCosDict)
        KERaiseFatal(COS_ERR_EXPECTED_DICT);

    CosObj filters = CosDictGet(dict, kAtomFilter);
    if (CosObjIsNull(filters) && abbreviations) filters = CosDictGet(dict, kAtomF);
    if (CosObjIsNull(filters) || IsEmptyArray(filters)) {
        out = source;
        return out;
    }
    int64_t hint = 0;
    if (decode) {
        if (CosObjIsNull(params)) params = CosDictGet(dict, kAtomDecodeParms);
        if (CosObjIsNull(params)) params = CosDictGet(dict, kAtomDP);
        const CosObj length = CosDictGet(dict, kAtomLength);
        if (!CosObjIsNull(length)) hint = CosInteger64Value(length);
    }
    return CosFilterChainOpen(out, CosObjGetDocRecord(object), filters, params, decode, source, hint, whole);
}

KEIOStmPtr& CosStreamOpenFFilterChain(KEIOStmPtr& out, _t_CosDoc* doc, CosObj dict, const KEIOStmPtr& source,
                                      bool whole) {
    const CosObj filters = CosDictGet(dict, kAtomFFilter);
    if (CosObjIsNull(filters)) {
        out = source;
        return out;
    }
    const CosObj length = CosDictGet(dict, kAtomLength);
    if (CosObjIsNull(length)) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    const int64_t hint = CosInteger64Value(length);
    return CosFilterChainOpen(out, doc, filters, CosDictGet(dict, kAtomFDecodeParms), true, source, hint, whole);
}

KEStm CosFilterOpenASCII85DecodeStm(KEStm stream, uint16_t options) {
    return KEFilterOpenASCII85DecodeSimple(stream, options);
}
