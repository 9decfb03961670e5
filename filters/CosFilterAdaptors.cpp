// Decode parameters from Cos objects into the filters' parameter records.
#include "filters/CosFilterAdaptors.h"

#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "filters/CosFilterParams.h"
#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KEFlate.h"
#include "filters/KEFlateWhole.h"
#include "filters/KEIdentityFilter.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

// Turns the Cos parameters of a filter stage into the plain record its codec takes, then opens the
// codec over the given stream. For LZW and Flate the record starts with the defaults,
// CosFilterParamsRead hands each dictionary entry to a reader that overwrites the matching field,
// and the finished record goes to the filter's opener. The run-length encoder looks at the
// parameter object itself, and the other filters use no Cos parameters. Reading comes before
// opening, so a value that raises does so before any filter is opened.
constexpr KEAtom kAtomBitsPerComponent = 28;
// These numbers must equal the atoms of the key names, because the readers switch on what
// CosFilterNameAtom returns. A key that matches none of them falls to the default case and is
// ignored.
constexpr KEAtom kAtomColumns = 433;
constexpr KEAtom kAtomPredictor = 437;
constexpr KEAtom kAtomColors = 438;
constexpr KEAtom kAtomEarlyChange = 439;
constexpr KEAtom kAtomEffort = 444;

// Reads the Flate keys, checking each value as it comes; a value out of
// range stops the reading.
struct FlateReader {
    KEFlateParams record{};
    // Each checked key writes this flag afresh, so the reading has to stop at the first bad value;
    // otherwise a later good one would clear it.
    bool bad = false;

    bool operator()(KEAtom key, CosObj value) {
        KEPredictorParams& p = record.predictor;
        switch (key) {
            case kAtomPredictor:
                p.Predictor = CosIntegerValue(value);
                // In PDF, 1 is no prediction, 2 the TIFF predictor and 10 to 15 the PNG ones; 3 to
                // 9 are refused.
                bad = !(p.Predictor == 1 || p.Predictor == 2 || (p.Predictor >= 10 && p.Predictor <= 15));
                break;
            case kAtomColumns:
                p.Columns = CosIntegerValue(value);
                bad = p.Columns <= 0;
                break;
            case kAtomColors:
                p.Colors = CosIntegerValue(value);
                bad = p.Colors <= 0;
                break;
            case kAtomBitsPerComponent: {
                const int32_t bits = CosIntegerValue(value);
                p.BitsPerComponent = bits;
                bad = !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
                break;
            }
            case kAtomEffort:
                // Leaves the flag alone; it is still false here, since a bad value would have
                // ended the reading.
                record.Effort = CosIntegerValue(value);
                break;
            default:
                break;
        }
        // False ends the enumeration in CosFilterParamsRead.
        return !bad;
    }
};

// Sets the defaults before reading, because the reader touches only the keys that are present. A
// dictionary with just Columns 600 therefore keeps Predictor 1, Colors 1, 8 bits and Effort 6.
KEFlateParams FlateParams(uint16_t options, CosObj params) {
    FlateReader reader;
    reader.record.options = options;
    reader.record.predictor = {1, 1, 1, 8, nullptr};
    reader.record.Effort = 6;
    CosFilterParamsRead(params, reader);
    // The offending value is already in the record at this point, so the raise must come before
    // the record is returned.
    if (reader.bad) KERaiseFatal(kCosErrBadDecodeParams);
    return reader.record;
}

// Narrowing is the check made here: Columns 40000 raises because a signed 16-bit field ends at
// 32767. The reader itself never asks to stop, so an enumeration that does not raise visits all
// entries.
struct LZWReader {
    KELZWParams record{};

    bool operator()(KEAtom key, CosObj value) {
        KEPredictorParams& p = record.predictor;
        switch (key) {
            case kAtomPredictor: p.Predictor = KEConvI32ToI16(CosIntegerValue(value)); break;
            case kAtomColumns: p.Columns = KEConvI32ToI16(CosIntegerValue(value)); break;
            case kAtomColors: p.Colors = KEConvI32ToI16(CosIntegerValue(value)); break;
            case kAtomBitsPerComponent: p.BitsPerComponent = KEConvI32ToI16(CosIntegerValue(value)); break;
            case kAtomEarlyChange: record.EarlyChange = KEConvI32ToI16(CosIntegerValue(value)); break;
            default: break;
        }
        return true;
    }
};

KELZWParams LZWParams(uint16_t options, CosObj params) {
    LZWReader reader;
    reader.record.options = options;
    reader.record.predictor = {1, 1, 1, 8, nullptr};
    reader.record.EarlyChange = 1;
    // No key changes literalBits, so both LZW openers pass 8.
    reader.record.literalBits = 8;
    CosFilterParamsRead(params, reader);
    return reader.record;
}

}  // namespace

KEStm CosOpenASCIIHexDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    return KEFilterOpenASCIIHexDecode(stream, options);
}

KEStm CosOpenASCIIHexEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj, uint32_t) {
    // The record is a local, valid only for the duration of the open call; the same holds for the
    // other openers that pass one by address.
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

// Here the parameter is the integer itself, not a dictionary entry, so CosFilterParamsRead is not
// used. A null object keeps record length 0, while a dictionary makes the function return null
// without touching the stream.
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

// Reads its parameters through the same function as the ordinary decoder, so exchanging the two
// openers changes neither the defaults nor the values refused.
KEStm CosOpenFlateDecodeWholeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    const KEFlateParams record = FlateParams(options, params);
    return KEFilterOpenFlateDecodeWhole(stream, &record);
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
