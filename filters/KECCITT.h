// CCITTFaxDecode and CCITTFaxEncode: Group 3 (one- and two-dimensional) and
// Group 4 fax coding of bilevel images, one row of packed pixels at a time
// (most significant bit first; with BlackIs1 0 white pixels are 1 bits).
#pragma once

#include <cstdint>

#include "filters/KEFilter.h"

struct KECCITTParams {
    uint16_t options;
    int32_t Rows;                    // 0: not given
    int32_t Columns;                 // pixels per row, 1 to kKECCITTMaxColumns
    int32_t K;                       // < 0 Group 4, 0 one-dimensional, > 0 mixed with a tag bit per row
    int16_t EncodedByteAlign;
    int16_t EndOfBlock;
    int16_t EndOfLine;
    int16_t BlackIs1;
    int32_t DamagedRowsBeforeError;
    int16_t Uncompressed;
};

// Bounds that keep a few parameter bytes from asking for huge buffers or
// row counts no image has.
inline constexpr int32_t kKECCITTMaxColumns = 1 << 20;
inline constexpr int32_t kKECCITTMaxRows = 1 << 24;

// The parameters an opener uses for a null record: 1728 columns, EndOfBlock
// set; the decoder also accepts uncompressed mode then.
KECCITTParams KECCITTDefaultParams(bool forDecoding) noexcept;

// Null when Columns or Rows are out of range or memory is short. params may
// be null.
KEStm KEFilterOpenCCITTFaxDecode(KEStm source, const KECCITTParams* params);
KEStm KEFilterOpenCCITTFaxEncode(KEStm destination, const KECCITTParams* params);
