// Parameters of the image filters (CCITT fax, DCT, JBIG2 encoding) read
// from Cos objects. The openers open the library's filters. (JBIG2
// decoding, with its JBIG2Globals, opens in cos/CosJBIG2DecodeAdaptor.cpp.)
#include <array>

#include "cos/StreamBody.h"
#include "cos/CosContainers.h"
#include "cos/CosScalars.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/CosFilterParams.h"
#include "filters/KECCITT.h"
#include "filters/KEDCT.h"
#include "jbig2/KEJBIG2Filters.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

// Reads the parameters of the fax, DCT and JBIG2 stages into value structs, checks them and copies
// them into the codecs' records. Each struct starts with the defaults and is itself the reader
// that CosFilterParamsRead calls for each dictionary entry, so absent keys need no handling.
// Values stay in wide or signed types until the range checks have passed, and only then are they
// narrowed to the record's fields. The decode and encode openers of a format share one struct, so
// a key of the wrong kind or size can raise in either direction.
constexpr KEAtom kAtomWidth = 26;
// As in the other adaptors, these must equal the atoms of the key names. Columns (433) and Colors
// (438) are the same keys the Flate and LZW readers use, so a change there applies here too.
constexpr KEAtom kAtomHeight = 27;
constexpr KEAtom kAtomUncompressed = 429;
constexpr KEAtom kAtomK = 430;
constexpr KEAtom kAtomEndOfLine = 431;
constexpr KEAtom kAtomEncodedByteAlign = 432;
constexpr KEAtom kAtomColumns = 433;
constexpr KEAtom kAtomRows = 434;
constexpr KEAtom kAtomEndOfBlock = 435;
constexpr KEAtom kAtomBlackIs1 = 436;
constexpr KEAtom kAtomColors = 438;
constexpr KEAtom kAtomQFactor = 440;
constexpr KEAtom kAtomHSamples = 441;
constexpr KEAtom kAtomVSamples = 442;
constexpr KEAtom kAtomColorTransform = 443;
constexpr KEAtom kAtomJB2Quality = 446;
constexpr KEAtom kAtomInvertImage = 447;
constexpr KEAtom kAtomCompleteJB2File = 449;
constexpr KEAtom kAtomDoHalftoneCoding = 450;
constexpr KEAtom kAtomDamagedRowsBeforeError = 1888;

bool Flag(CosObj value) { return CosBooleanValue(value) != 0; }

// Values stored in unsigned 16-bit or 8-bit fields of the codecs' records.
void RequireUnsigned(int32_t value, int32_t max) {
    // Run this before a narrowing cast, which would otherwise wrap without notice: 65536 cast to
    // 16 bits becomes 0, and -1 becomes 65535.
    if (value < 0 || value > max) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
}

// The initial values are PDF's defaults for CCITTFaxDecode, among them the 1728-pixel fax line and
// an expected end-of-block pattern.
struct CCITTValues {
    int32_t K = 0;
    int32_t Columns = 1728;
    int32_t Rows = 0;
    bool EndOfLine = false;
    bool EncodedByteAlign = false;
    bool EndOfBlock = true;
    bool BlackIs1 = false;
    bool Uncompressed = false;
    int32_t DamagedRowsBeforeError = 0;

    // The filters' record; out-of-range Columns or Rows raise bad decode
    // parameters.
    KECCITTParams Record(uint16_t options) const {
        KECCITTParams p{};
        p.options = options;
        p.Rows = Rows;
        p.Columns = Columns;
        p.K = K;
        p.EncodedByteAlign = EncodedByteAlign ? 1 : 0;
        p.EndOfBlock = EndOfBlock ? 1 : 0;
        p.EndOfLine = EndOfLine ? 1 : 0;
        p.BlackIs1 = BlackIs1 ? 1 : 0;
        p.DamagedRowsBeforeError = DamagedRowsBeforeError;
        p.Uncompressed = Uncompressed ? 1 : 0;
        // Columns must be at least 1, but Rows may be 0, its default when the dictionary gives no
        // height. The check needs the final values, so it runs after the whole dictionary has been
        // read rather than key by key.
        if (Columns <= 0 || Columns > kKECCITTMaxColumns || Rows < 0 || Rows > kKECCITTMaxRows)
            KERaiseFatal(kCosErrBadDecodeParams);
        return p;
    }

    bool operator()(KEAtom key, CosObj value) {
        switch (key) {
            case kAtomK: K = CosIntegerValue(value); break;
            case kAtomColumns: Columns = CosIntegerValue(value); break;
            case kAtomRows: Rows = CosIntegerValue(value); break;
            case kAtomEndOfLine: EndOfLine = Flag(value); break;
            case kAtomEncodedByteAlign: EncodedByteAlign = Flag(value); break;
            case kAtomEndOfBlock: EndOfBlock = Flag(value); break;
            case kAtomBlackIs1: BlackIs1 = Flag(value); break;
            case kAtomUncompressed: Uncompressed = Flag(value); break;
            case kAtomDamagedRowsBeforeError: DamagedRowsBeforeError = CosIntegerValue(value); break;
            default: break;
        }
        return true;
    }
};

// Up to four sampling factors, each narrowed to 16 bits.
struct Samples {
    // Factors the array does not supply stay 1, so [2 1] gives 2, 1, 1, 1.
    std::array<int16_t, 4> factors{1, 1, 1, 1};

    void Read(CosObj array) {
        const int32_t count = CosArrayLength(array);
        // Checked before the loop, since a fifth element would be written past the end of the
        // array.
        if (count > 4) KERaiseFatal(kCosErrTooManySamples);
        // Narrowing still lets a negative factor through, as the field is signed; the encode
        // opener applies the 0 to 255 limit its record needs.
        for (int32_t i = 0; i < count; ++i) factors[size_t(i)] = KEConvI32ToI16(CosIntegerValue(CosArrayGet(array, i)));
    }
};

// Serves both DCT openers. The decoder uses only ColorTransform, yet the other keys are read as
// well, so an HSamples array of five entries raises when decoding too.
struct DCTValues {
    int32_t Columns = 0;
    int32_t Rows = 0;
    int32_t Colors = 0;
    float QFactor = 0.76f;
    Samples HSamples;
    Samples VSamples;
    // -1 stands for an absent key, because decoding and encoding replace it with different
    // defaults.
    int32_t ColorTransform = -1;

    bool operator()(KEAtom key, CosObj value) {
        switch (key) {
            case kAtomColumns: Columns = CosIntegerValue(value); break;
            case kAtomRows: Rows = CosIntegerValue(value); break;
            case kAtomColors: Colors = CosIntegerValue(value); break;
            case kAtomQFactor: QFactor = CosFloatValue32(value); break;
            case kAtomHSamples: HSamples.Read(value); break;
            case kAtomVSamples: VSamples.Read(value); break;
            case kAtomColorTransform: ColorTransform = CosIntegerValue(value); break;
            default: break;
        }
        return true;
    }
};

struct JBIG2EncodeValues {
    int32_t Width = 0;
    int32_t Height = 0;
    // Kept as a full integer so that the opener can test the range before storing it in 16 bits.
    int32_t JB2Quality = 10;
    bool InvertImage = false;
    bool CompleteJB2File = false;
    bool DoHalftoneCoding = true;

    bool operator()(KEAtom key, CosObj value) {
        switch (key) {
            case kAtomWidth: Width = CosIntegerValue(value); break;
            case kAtomHeight: Height = CosIntegerValue(value); break;
            case kAtomJB2Quality: JB2Quality = CosIntegerValue(value); break;
            case kAtomInvertImage: InvertImage = Flag(value); break;
            case kAtomCompleteJB2File: CompleteJB2File = Flag(value); break;
            case kAtomDoHalftoneCoding: DoHalftoneCoding = Flag(value); break;
            default: break;
        }
        return true;
    }
};

}  // namespace

// Record checks the size limits, so bad Columns or Rows raise before the decoder is opened.
KEStm CosOpenCCITTFaxDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    CCITTValues values;
    CosFilterParamsRead(params, values);
    const KECCITTParams record = values.Record(options);
    return KEFilterOpenCCITTFaxDecode(stream, &record);
}

KEStm CosOpenCCITTFaxEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    CCITTValues values;
    CosFilterParamsRead(params, values);
    const KECCITTParams record = values.Record(options);
    return KEFilterOpenCCITTFaxEncode(stream, &record);
}

KEStm CosOpenDCTDecodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint) {
    DCTValues values;
    CosFilterParamsRead(params, values);
    // Absent, the decoder chooses the transform from the image.
    const int32_t transform = values.ColorTransform == -1 ? 0x3FFF : values.ColorTransform;
    // Tested after the default is put in, so the absent marker -1 passes as 0x3FFF while -2
    // raises.
    RequireUnsigned(transform, 0xFFFF);
    KEDCTDecodeParams record{};
    record.options = options;
    record.ColorTransform = uint16_t(transform);
    // Without a length the codec must not read past the JPEG data.
    return KEFilterOpenDCTDecode(stream, &record, nullptr, lengthHint == 0 ? 1 : 0);
}

// Gathers the image's size, colours, quality and sampling from the dictionary, since the encoder's
// input stream is given without them. Every value bound for an unsigned field is checked before
// the record is filled, apart from the sampling factors, which are checked as they are copied.
KEStm CosOpenDCTEncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    DCTValues values;
    CosFilterParamsRead(params, values);
    // Unlike the decoder, which leaves the choice to the image, the encoder needs a definite value
    // and takes 1 when the key is absent.
    const int32_t transform = values.ColorTransform == -1 ? 1 : values.ColorTransform;
    RequireUnsigned(values.Columns, 0xFFFF);
    RequireUnsigned(values.Rows, 0xFFFF);
    // Colors and the transform go into 8-bit fields, so their limit is 255 rather than 65535: 256
    // would be stored as 0.
    RequireUnsigned(values.Colors, 0xFF);
    RequireUnsigned(transform, 0xFF);
    KEDCTEncodeParams record{};
    record.options = options;
    record.QFactor = values.QFactor;
    record.Columns = uint16_t(values.Columns);
    record.Rows = uint16_t(values.Rows);
    record.Colors = uint8_t(values.Colors);
    record.ColorTransform = uint8_t(transform);
    record.Mode = 1;
    // Runs over all four factors even when the arrays were shorter or absent; the unset ones hold
    // 1 and pass the check.
    for (size_t i = 0; i < 4; ++i) {
        RequireUnsigned(values.HSamples.factors[i], 0xFF);
        RequireUnsigned(values.VSamples.factors[i], 0xFF);
        record.HSamples[i] = uint8_t(values.HSamples.factors[i]);
        record.VSamples[i] = uint8_t(values.VSamples.factors[i]);
    }
    record.WriteAPP14 = 1;
    record.WriteJFIF = 1;
    record.DensityUnits = 0;
    // Columns and Rows have passed their checks by now, so the densities take the already narrowed
    // values.
    record.XDensity = record.Columns;
    record.YDensity = record.Rows;
    return KEFilterOpenDCTEncode(stream, &record);
}

// Width and Height stay 0 when the dictionary does not give them; the other settings fall back to
// quality 10 and halftone coding on.
KEStm CosOpenJBIG2EncodeFilter(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    JBIG2EncodeValues values;
    CosFilterParamsRead(params, values);
    // After this check the value lies between 0 and 255, so the cast to int16_t below cannot
    // change it.
    RequireUnsigned(values.JB2Quality, 0xFF);
    KEJBIG2EncodeParams record;
    record.options = options;
    record.Width = values.Width;
    record.Height = values.Height;
    record.JB2Quality = int16_t(values.JB2Quality);
    record.InvertImage = values.InvertImage ? 1 : 0;
    record.CompleteJB2File = values.CompleteJB2File ? 1 : 0;
    record.DoHalftoneCoding = values.DoHalftoneCoding ? 1 : 0;
    return KEFilterOpenJBIG2Encode(stream, &record);
}
