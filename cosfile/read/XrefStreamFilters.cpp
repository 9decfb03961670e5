// The filters of a cross-reference stream, read from its dictionary into
// the stages of the decoding chain (filters/CosXrefStreamDecoder.h). Writers
// in the wild store these rows in any of the general-purpose filters the
// format has, and in arrays of them (ASCIIHex over Flate, say); image and
// crypt filters cannot hold them.
#include <cstring>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefStream.h"
#include "support/KEExceptions.h"

namespace {

// Longer chains than this are no encoding any writer makes.
constexpr uint32_t kMaxStages = 8;

bool ReadKind(const Obj& name, CosXrefFilterKind* kind) {
    if (name->Type() != kCosParseName) return false;
    const char* text = static_cast<const NameObject*>(name.get())->name.text.c_str();
    static const struct {
        const char* name;
        const char* abbreviation;
        CosXrefFilterKind kind;
    } kFilters[] = {
        {"FlateDecode", "Fl", CosXrefFilterKind::kFlate},
        {"LZWDecode", "LZW", CosXrefFilterKind::kLZW},
        {"ASCIIHexDecode", "AHx", CosXrefFilterKind::kASCIIHex},
        {"ASCII85Decode", "A85", CosXrefFilterKind::kASCII85},
        {"RunLengthDecode", "RL", CosXrefFilterKind::kRunLength},
    };
    for (const auto& filter : kFilters)
        if (std::strcmp(text, filter.name) == 0 || std::strcmp(text, filter.abbreviation) == 0) {
            *kind = filter.kind;
            return true;
        }
    return false;
}

// One parameter: an integer accepted by the rule, else 0x4001001F.
int32_t ParamValue(const DictObject* dict, const char* key, int32_t value, bool (*accepted)(int64_t)) {
    Obj found;
    if (!dict->Find(key, &found)) return value;
    if (found->Type() != kCosParseInteger || !accepted(found->GetInt64())) KERaiseFatal(kCosErrBadPredictor);
    return int32_t(found->GetInt64());
}

// A stage of kind with the parameters of params (a dictionary, or null
// for the defaults).
CosXrefFilterStage MakeStage(CosXrefFilterKind kind, const Obj& params) {
    CosXrefFilterStage stage{kind, KEPredictorParams{1, 1, 1, 8, nullptr}, 1};
    if (params->Type() == kCosParseNull) return stage;
    if (params->Type() != kCosParseDict) KERaiseFatal(kCosErrBadXrefStream);
    if (kind != CosXrefFilterKind::kFlate && kind != CosXrefFilterKind::kLZW) return stage;
    const auto* dict = static_cast<const DictObject*>(params.get());
    KEPredictorParams& p = stage.predictor;
    p.Predictor = ParamValue(dict, "Predictor", 1, [](int64_t v) { return v == 1 || v == 2 || (v >= 10 && v <= 15); });
    p.Columns = ParamValue(dict, "Columns", 1, [](int64_t v) { return v >= 1 && v <= INT32_MAX; });
    p.Colors = ParamValue(dict, "Colors", 1, [](int64_t v) { return v >= 1 && v <= INT32_MAX; });
    p.BitsPerComponent = ParamValue(dict, "BitsPerComponent", 8, [](int64_t v) {
        return v == 1 || v == 2 || v == 4 || v == 8 || v == 16;
    });
    if (kind == CosXrefFilterKind::kLZW)
        stage.earlyChange = int16_t(ParamValue(dict, "EarlyChange", 1, [](int64_t v) { return v == 0 || v == 1; }));
    return stage;
}

}  // namespace

KE_vector<CosXrefFilterStage> CosXrefStreamStages(const Obj& dict) {
    KE_vector<CosXrefFilterStage> stages;
    if (dict->Type() != kCosParseDict) return stages;
    const auto* entries = static_cast<const DictObject*>(dict.get());
    Obj filter;
    if (!entries->Find("Filter", &filter) && !entries->Find("F", &filter)) return stages;
    Obj params;
    if (!entries->Find("DecodeParms", &params)) entries->Find("DP", &params);
    if (filter->Type() == kCosParseNull) return stages;

    CosXrefFilterKind kind;
    if (filter->Type() != kCosParseArray) {
        if (!ReadKind(filter, &kind)) KERaiseFatal(kCosErrBadXrefStream);
        stages.push_back(MakeStage(kind, params));
        return stages;
    }
    const uint32_t count = filter->Count();
    if (count > kMaxStages) KERaiseFatal(kCosErrBadXrefStream);
    // The parameters of an array run parallel to it; a lone dictionary is
    // taken for a lone filter.
    const bool parallel = params->Type() == kCosParseArray;
    if (!parallel && params->Type() != kCosParseNull && !(count == 1 && params->Type() == kCosParseDict))
        KERaiseFatal(kCosErrBadXrefStream);
    stages.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadKind(filter->ArrayGet(i), &kind)) KERaiseFatal(kCosErrBadXrefStream);
        const Obj stageParams = parallel ? (i < params->Count() ? params->ArrayGet(i) : Obj()) : params;
        stages.push_back(MakeStage(kind, stageParams));
    }
    return stages;
}
