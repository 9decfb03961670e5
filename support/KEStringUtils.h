// Null-tolerant memory and string routines used instead of the bare runtime
// functions, string duplication, byte-pattern search, character classes and
// conversions between numbers and decimal text.
#pragma once

#include <cstddef>
#include <cstdint>

int KEmemcmp(const void* a, const void* b, size_t n) noexcept;
const void* KEmemchr(const void* buffer, int byte, size_t n) noexcept;
bool KEstreq(const char* a, const char* b) noexcept;
int KEstrncmp(const char* a, const char* b, size_t n) noexcept;
int KEstricmp(const char* a, const char* b) noexcept;
int KEstrnicmp(const char* a, const char* b, size_t n) noexcept;
const char* KEstrchr(const char* string, int character) noexcept;
const char* KEstrrchr(const char* string, int character) noexcept;
const char* KEstrstrSafe(const char* string, const char* pattern) noexcept;

// Copies from KEMemAlloc; a null string gives "". KEstrdup returns null when
// memory is out, KEstrdupOrFatal raises.
char* KEstrdup(const char* string);
char* KEstrdupOrFatal(const char* string);

int KEisspace(int c) noexcept;
int KEisalpha(int c) noexcept;
int KEisalnum(int c) noexcept;
int KEtolower(int c) noexcept;
bool KEisdigit(int c) noexcept;

const void* KEMemSearch(const void* buffer, size_t length, const void* pattern, size_t patternLength) noexcept;
const void* KEMemSearchBackward(const void* buffer, size_t length, const void* pattern, size_t patternLength) noexcept;

void KEIntToCString(int32_t value, char* buffer, size_t size);
void KEUIntToDecimal(uint32_t value, char* buffer, size_t size);
void KEInt16ToCString(int32_t value, char* buffer, size_t size);
void KEUInt16ToCString(uint32_t value, char* buffer, size_t size);
// White space, an optional sign (white space allowed after it), decimal
// digits accumulated in 32 bits that wrap; stores the value and returns the
// first byte not used (null for a null string).
const char* KEParseDecimalInt(const char* string, int32_t* value) noexcept;
int32_t KECStringToInt(const char* string) noexcept;
uint32_t KECStringToUInt(const char* string) noexcept;
int32_t KECStringToInt16(const char* string) noexcept;
uint32_t KECStringToUInt16(const char* string) noexcept;
// Writes value with `decimals` (at most 10) digits after the point; the
// buffer receives "" when the text does not fit or the value is not finite.
void KEDoubleToCString(char* buffer, size_t size, int32_t decimals, double value) noexcept;
double KECStringToDouble(const char* string) noexcept;
