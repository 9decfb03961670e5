// LZWDecode and LZWEncode: variable-width LZW codes with a clear code and
// an end-of-data code, codes of up to 12 bits, the EarlyChange rule, and an
// optional predictor. The parameter record also carries a literal width
// (2 to 8 bits, 0 meaning 8), the bit order and a preset dictionary.
//
// Preset dictionary: a big-endian 16-bit end code E, then 3-byte entries (a
// big-endian 16-bit prefix code and a character) defining the codes from
// the first free code up to E - 1.
#pragma once

#include "filters/KEFilter.h"

// Null params: EarlyChange 1, literal width 8, most significant bit first,
// no predictor, no dictionary. Null for parameters out of range or when
// memory is short.
KEStm KEFilterOpenLZWDecode(KEStm source, const KELZWParams* params);
KEStm KEFilterOpenLZWEncode(KEStm destination, const KELZWParams* params);
// The encoder with the defaults above.
KEStm KEFilterOpenLZWEncodeDefault(KEStm destination, uint16_t options);

// Shared by both filters.
inline constexpr int32_t kKELZWMaxCodes = 4096;
inline constexpr int32_t kKELZWMaxWidth = 12;

// The literal width the params ask for (0 means 8), or -1 outside 2..8.
int32_t KELZWLiteralBits(const KELZWParams* params) noexcept;
// Checks a preset dictionary for literal width bits: the end code must lie
// between the first free code and 4096, every prefix must be a literal or
// an earlier code, and every character a literal. The end code, or -1.
int32_t KELZWCheckDictionary(const uint8_t* dictionary, int32_t bits) noexcept;
