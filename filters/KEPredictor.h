// Predictors of image rows, applied by the Flate and LZW filters to the
// bytes they decode (or are about to encode): the TIFF predictor (2), which
// stores each sample as its difference from the previous sample of the same
// colour, and the PNG predictors (10 to 15), which tag every row with a
// filter type and predict each byte from its left, upper and upper-left
// neighbours.
//
// The parameters come from untrusted files, so they are capped: at most
// kKEPredictorMaxColors colours, kKEPredictorMaxColumns columns and
// kKEPredictorMaxRowBytes bytes a row.
#pragma once

#include <cstdint>

#include "filters/KEFilter.h"

inline constexpr int32_t kKEPredictorMaxColors = 32;
inline constexpr int32_t kKEPredictorMaxColumns = 1 << 24;
inline constexpr int32_t kKEPredictorMaxRowBytes = 1 << 22;

struct KEPredictorState;

// Builds the predictor in one of the filter's owned blocks. extra is the
// largest chunk the filter will hand to KEPredictorApply. Null params mean
// no prediction. Null for parameters that are out of range or when memory
// is short.
KEPredictorState* KEPredictorNew(KEStm filter, const KEPredictorParams* params, int32_t extra);

// Whether the state predicts at all (Predictor above 1).
bool KEPredictorActive(const KEPredictorState* state) noexcept;

// Applies the predictor to *count bytes at *data: decoding, and the TIFF
// predictor, work in place; PNG encoding writes to the state's own output
// area and returns that as *data. *count becomes the bytes produced.
//
// 16-bit TIFF samples can straddle two chunks: the byte of an unfinished
// sample is kept in the state and put in front of the next chunk, so *data
// must have one writable byte in front of it and may come back one byte
// earlier. With final set the data ends with this chunk, and a trailing
// unfinished sample passes through unchanged.
//
// 0, or -1 when a decoded PNG row carries a tag above 4 (*count then holds
// the bytes produced before it).
int32_t KEPredictorApply(uint8_t** data, int32_t* count, KEPredictorState* state, bool final);
