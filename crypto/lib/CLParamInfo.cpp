// The random-generator parameter info types. The settings they carry belong
// to a generator the library does not contain, so after validation they
// answer 535 rather than write into the state of the generator the context
// runs; a setting that changes nothing answers 0.
#include "crypto/lib/CLParamInfo.h"

namespace {

CLStatus SetRandomParams(const CLInfoType*, CLContext* context, const void* parameter) noexcept {
    const auto* p = static_cast<const CLRandomParams*>(parameter);
    if (!p || p->strength > 256 || p->modeA > kCLModeUnchanged || p->modeB > kCLModeUnchanged ||
        p->inputLength > 1023 || (!p->input && p->inputLength))
        return kCLErrBadData;
    if (!context->engine) return kCLErrNotInitialized;
    if (p->modeA == kCLModeUnchanged && p->modeB == kCLModeUnchanged && p->inputLength == 0) return kCLOk;
    return kCLErrNotFound;
}

CLStatus SetRandomLimits(const CLInfoType*, CLContext* context, const void* parameter) noexcept {
    const auto* p = static_cast<const CLRandomLimits*>(parameter);
    if (!p || p->limit > 512 || p->level > 3) return kCLErrBadData;
    if (!context->engine) return kCLErrNoAlgorithm;
    if (p->limit == 0 && p->level == 3) return kCLOk;
    return kCLErrNotFound;
}

// Applying the type keeps the engine the context has.
CLEngine* KeepEngine(const CLInfoType*, CLContext* context) noexcept { return context->engine; }

const CLInfoTypeOps kRandomParamsOps = {SetRandomParams, KeepEngine, CLInfoGetUnsupported};
const CLInfoTypeOps kRandomLimitsOps = {SetRandomLimits, KeepEngine, CLInfoGetUnsupported};

}  // namespace

const CLInfoType CLInfoRandomParams = {&kRandomParamsOps, nullptr};
const CLInfoType CLInfoRandomLimits = {&kRandomLimitsOps, nullptr};

int32_t CLChooseRandomParams(const CLInfoType** out) noexcept {
    *out = &CLInfoRandomParams;
    return 0;
}

int32_t CLChooseRandomLimits(const CLInfoType** out) noexcept {
    *out = &CLInfoRandomLimits;
    return 0;
}

int32_t CLInfoTypeIsAdmitted(const CLContext*, const CLInfoType* type) noexcept {
    return type == &CLInfoRandomParams || type == &CLInfoRandomLimits;
}
