// The case tables of the text normalisations.
#pragma once

#include <cstddef>
#include <cstdint>

struct KECasePair {
    uint16_t from;
    uint16_t to;
};

// (lower, upper) pairs sorted by the lower value, U+00FF to U+24E9.
extern const KECasePair kKEUpperCaseTable[597];
// (upper, lower) pairs sorted by the upper value, U+0041 to U+FF3A.
extern const KECasePair kKELowerCaseTable[675];

constexpr size_t kKEUpperCaseRows = sizeof(kKEUpperCaseTable) / sizeof(kKEUpperCaseTable[0]);
constexpr size_t kKELowerCaseRows = sizeof(kKELowerCaseTable) / sizeof(kKELowerCaseTable[0]);
