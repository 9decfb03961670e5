// Zero-terminated UTF-16 strings in host byte order, and the code-unit
// comparisons the text operations share.
#pragma once

#include <cstddef>
#include <cstdint>

// Units before the first zero unit; 0 for null.
size_t KEUTF16Strlen(const uint16_t* string) noexcept;
uint16_t* KEUTF16Strcpy(uint16_t* destination, const uint16_t* source) noexcept;
uint16_t* KEUTF16Strcat(uint16_t* destination, const uint16_t* source) noexcept;
// Copies at most count units, stopping after a zero unit.
uint16_t* KEUTF16Strncpy(uint16_t* destination, const uint16_t* source, size_t count) noexcept;
// First occurrence of a zero-terminated pattern; an empty pattern matches at
// the start. Null when there is none.
const uint16_t* KEUTF16Strstr(const uint16_t* string, const uint16_t* pattern) noexcept;
// Unsigned code-unit order up to and including the first zero unit of a:
// the difference of the first unequal units, else 0.
int32_t KEUTF16Strcmp(const uint16_t* a, const uint16_t* b) noexcept;
// The same over at most count units.
int32_t KEUTF16Strncmp(const uint16_t* a, const uint16_t* b, size_t count) noexcept;

// Big-endian units read from and written to bytes.
inline uint16_t KEReadUTF16BE(const uint8_t* p) noexcept { return uint16_t((p[0] << 8) | p[1]); }
inline void KEWriteUTF16BE(uint8_t* p, uint16_t unit) noexcept {
    p[0] = uint8_t(unit >> 8);
    p[1] = uint8_t(unit);
}
