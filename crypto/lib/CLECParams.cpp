// The elliptic-curve parameter info type: attaches one curve (named, or
// given explicitly) to a context, with the prime-curve operations and the
// scalar multiplication for prime fields.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLCurve.h"
#include "crypto/lib/CLECPoint.h"

namespace {

// Turns a caller's curve description into a CLECParams record attached to the context. The setter
// takes an explicit record or looks one up by identifier, copies its byte strings through the
// context's lists so that they don't depend on the caller's memory, and adds the result under the
// info type. A missing or zero-length string becomes a null, empty one. The engine created for
// this type has no operations of its own, only a class identity and a host.
CLStatus CopyString(CLContext* context, const CLByteString& from, CLByteString* to) noexcept {
    *to = {nullptr, 0};
    if (!from.bytes || from.length == 0) return kCLOk;  // copied as an empty string
    void* bytes = nullptr;
    if (CLStatus s = CLAllocCopy(CLListsOf(context), &bytes, from.bytes, from.length)) return s;
    *to = {static_cast<const uint8_t*>(bytes), from.length};
    return kCLOk;
}

void NoClass(CLEngine*) noexcept {}

const CLInfoTypeOps kECParamsOps = {CLECParamsSet, CLECParamsEngineCreate, CLInfoGetUnsupported};

}  // namespace

const CLInfoType CLInfoECParams = {&kECParamsOps, nullptr};

int32_t CLChooseECParams(const CLInfoType** out) noexcept {
    *out = &CLInfoECParams;
    return 0;
}

CLStatus CLECParamsSet(const CLInfoType* type, CLContext* context, const void* parameter) noexcept {
    const auto* given = static_cast<const CLCurveRecord*>(parameter);
    if (!given) return kCLErrBadData;
    CLCurveRecord source = *given;
    int32_t curveId = kCLCurveIdNone;
    // The fieldType member has two uses on input: a valid curve identifier there selects a stored
    // record, which replaces the caller's copy in source. Any other value means the record itself
    // describes the curve, and curveId stays at none.
    if (CLCurveIdIsValid(int32_t(given->fieldType))) {
        curveId = int32_t(given->fieldType);
        // Identifiers the library keeps no record for are not supported.
        if (CLCurveRecordById(curveId, &source) != 0) return kCLErrNotFound;
    }
    void* block = nullptr;
    if (CLStatus s = CLAlloc(CLListsOf(context), &block, sizeof(CLECParams))) return s;
    auto* params = static_cast<CLECParams*>(block);
    memset(params, 0, sizeof *params);
    CLCurveRecord& curve = params->curve;
    CLByteString CLCurveRecord::* const strings[] = {&CLCurveRecord::field, &CLCurveRecord::a,     &CLCurveRecord::b,
                                                    &CLCurveRecord::base,  &CLCurveRecord::order, &CLCurveRecord::cofactor};
    for (auto member : strings) {
        CLByteString copy;
        if (CLStatus s = CopyString(context, source.*member, &copy)) return s;
        curve.*member = copy;
    }
    curve.kind = source.kind;
    curve.fieldType = source.fieldType;
    curve.x962 = source.x962;
    curve.fieldBits = source.fieldBits;
    params->curveId = curveId;
    // For other field types both members keep the null from the memset above, so callers must test
    // them before use.
    if (curve.fieldType == kCLFieldPrime) {
        params->ops = &CLPrimeCurveOpsTable;
        params->scalarMultiply = CLECScalarMultiply;
    }
    return CLInfoListAdd(CLListsOf(context), type, params);
}

CLEngine* CLECParamsEngineCreate(const CLInfoType*, CLContext* context) noexcept {
    auto* engine = static_cast<CLEngine*>(CryptoGlueAlloc(sizeof(CLEngine)));
    if (!engine) return nullptr;
    memset(engine, 0, sizeof *engine);
    engine->classId = NoClass;
    // The engine points into the context, so it must not outlive it.
    engine->host = &context->host;
    return engine;
}
