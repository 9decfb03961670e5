// Decode parameters from Cos objects into the filters' parameter records.
#include "filters/CosFilterAdaptors.h"

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFlate.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomBitsPerComponent = 28;
constexpr KEAtom kAtomColumns = 433;
constexpr KEAtom kAtomPredictor = 437;
constexpr KEAtom kAtomColors = 438;
constexpr KEAtom kAtomEarlyChange = 439;
constexpr KEAtom kAtomEffort = 444;

// The integer under key, or fallback when the dictionary has none (or a
// null value there).
int32_t IntegerOr(CosObj dict, KEAtom key, int32_t fallback) {
    if (CosObjIsNull(dict)) return fallback;
    const CosObj value = CosDictGet(dict, key);
    return CosObjIsNull(value) ? fallback : CosIntegerValue(value);
}

void Require(bool rule) {
    if (!rule) KERaiseFatal(kCosErrBadDecodeParams);
}

KEFlateParams FlateParams(uint16_t options, CosObj params) {
    KEFlateParams record{};
    record.options = options;
    record.predictor.Predictor = IntegerOr(params, kAtomPredictor, 1);
    record.predictor.Columns = IntegerOr(params, kAtomColumns, 1);
    record.predictor.Colors = IntegerOr(params, kAtomColors, 1);
    record.predictor.BitsPerComponent = IntegerOr(params, kAtomBitsPerComponent, 8);
    record.Effort = IntegerOr(params, kAtomEffort, 6);
    const int32_t predictor = record.predictor.Predictor;
    Require(predictor == 1 || predictor == 2 || (predictor >= 10 && predictor <= 15));
    Require(record.predictor.Columns > 0);
    Require(record.predictor.Colors > 0);
    const int32_t bits = record.predictor.BitsPerComponent;
    Require(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
    return record;
}

KELZWParams LZWParams(uint16_t options, CosObj params) {
    KELZWParams record{};
    record.options = options;
    record.predictor.Predictor = KEConvI32ToI16(IntegerOr(params, kAtomPredictor, 1));
    record.predictor.Columns = KEConvI32ToI16(IntegerOr(params, kAtomColumns, 1));
    record.predictor.Colors = KEConvI32ToI16(IntegerOr(params, kAtomColors, 1));
    record.predictor.BitsPerComponent = KEConvI32ToI16(IntegerOr(params, kAtomBitsPerComponent, 8));
    record.EarlyChange = KEConvI32ToI16(IntegerOr(params, kAtomEarlyChange, 1));
    record.literalBits = 8;
    return record;
}

}  // namespace

KEStm CosOpenASCIIHexDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    return KEFilterOpenASCIIHexDecode(stream, options);
}

KEStm CosOpenASCIIHexEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    const KEFilterEndMarkerParams record{options, 0};
    return KEFilterOpenASCIIHexEncode(stream, &record);
}

KEStm CosOpenASCII85DecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    const KEFilterParams record{options};
    return KEFilterOpenASCII85Decode(stream, &record);
}

KEStm CosOpenASCII85EncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    const KEFilterEndMarkerParams record{options, 0};
    return KEFilterOpenASCII85Encode(stream, &record);
}

KEStm CosOpenRunLengthDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    const KEFilterParams record{options};
    return KEFilterOpenRunLengthDecode(stream, &record);
}

KEStm CosOpenRunLengthEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    KERunLengthEncodeParams record{options, 0};
    const CosType type = CosObjGetType(params);
    if (type == kCosInteger)
        record.recordLength = CosIntegerValue(params);
    else if (type != kCosNull)
        return nullptr;
    return KEFilterOpenRunLengthEncode(stream, &record);
}

KEStm CosOpenLZWDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    const KELZWParams record = LZWParams(options, params);
    return KEFilterOpenLZWDecode(stream, &record);
}

KEStm CosOpenLZWEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    const KELZWParams record = LZWParams(options, params);
    return KEFilterOpenLZWEncode(stream, &record);
}

KEStm CosOpenFlateDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    const KEFlateParams record = FlateParams(options, params);
    return KEFilterOpenFlateDecode(stream, &record);
}

KEStm CosOpenFlateEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    const KEFlateParams record = FlateParams(options, params);
    return KEFilterOpenFlateEncode(stream, &record);
}

KEStm CosOpenIdentityDecodeFilter(KEStm stream, uint16_t value) {
    const KEFilterParams record{value};
    return KEFilterOpenIdentityDecode(stream, &record);
}

KEStm CosOpenIdentityEncodeFilter(KEStm stream, uint16_t value) {
    const KEFilterParams record{value};
    return KEFilterOpenIdentityEncode(stream, &record);
}
