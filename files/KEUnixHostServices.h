// Host services of the Unix platform layer: string duplication, the host
// value table, time-based identifiers, a decimal parser, a small random
// number source and a few helpers of the host encoding.
#pragma once

#include "support/KEStringUtils.h"

#include <cstdint>

#include "include/KETypes.h"

char* KECStringDup(const char* string);
int64_t KEHostTableGet(int32_t index);
// A version-1 identifier from the current time (16 bytes); returns 1.
int32_t KEUUIDGenFromTime(void* uuid);
int KERandShort();
void KERandSeed(int seed);
void KEDebugAssertPrint(uint16_t condition, const char* file, int32_t line);
// Upper-cases the bytes of string in place by the host encoding's case
// ranges.
void KEHostStringToUpper(char* string);
const char* KEPlaceholderText();
char* KEFileURLEscapingBlanks(const char* string);
