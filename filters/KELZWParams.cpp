// Range checks of the LZW parameters, which can come from a caller's
// record: a wider literal or a longer dictionary would overrun the filters'
// code tables.
#include "filters/KELZW.h"

int32_t KELZWLiteralBits(const KELZWParams* params) noexcept {
    const int32_t bits = (params && params->literalBits != 0) ? params->literalBits : 8;
    return bits >= 2 && bits <= 8 ? bits : -1;
}

int32_t KELZWCheckDictionary(const uint8_t* dictionary, int32_t bits) noexcept {
    const int32_t clear = 1 << bits;
    const int32_t firstFree = clear + 2;
    const int32_t end = (dictionary[0] << 8) | dictionary[1];
    if (end < firstFree || end > kKELZWMaxCodes) return -1;
    const uint8_t* entry = dictionary + 2;
    for (int32_t code = firstFree; code < end; ++code, entry += 3) {
        const int32_t prefix = (entry[0] << 8) | entry[1];
        const bool literal = prefix < clear;
        if (!literal && (prefix < firstFree || prefix >= code)) return -1;
        if (entry[2] >= clear) return -1;
    }
    return end;
}
