// Code-point level decoding and encoding of the Unicode byte forms. Every
// decoder reads strictly inside the length it is given and reports
// ill-formed input as a dropped sequence, never as a replacement character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/KEText.h"

namespace ke_unicode {

// Results of the decoders besides a code point.
constexpr int32_t kEnd = -1;      // no complete unit left
constexpr int32_t kDropped = -2;  // an ill-formed sequence was consumed

// The next code point of data[pos, length) in one of the five formats,
// advancing pos past what was consumed. The format must be 0 to 4.
int32_t DecodeNext(uint16_t format, const uint8_t* data, size_t length, size_t& pos) noexcept;
int32_t DecodeUTF8(const uint8_t* data, size_t length, size_t& pos) noexcept;
int32_t DecodeUTF16(const uint8_t* data, size_t length, size_t& pos, bool bigEndian) noexcept;

// The next code point of count host-order units, joining surrogate pairs;
// an unpaired surrogate gives kDropped, the end gives kEnd.
int32_t NextFromUnits(const uint16_t* units, size_t count, size_t& pos) noexcept;

// UTF-8 length of a code point and its bytes (out must hold 4).
size_t UTF8Length(uint32_t cp) noexcept;
size_t EncodeUTF8(uint32_t cp, uint8_t* out) noexcept;
// UTF-16 units of a code point (out must hold 2).
size_t EncodeUTF16(uint32_t cp, uint16_t* out) noexcept;

bool IsHostBigEndian() noexcept;
inline uint16_t Swap16(uint16_t v) noexcept { return uint16_t((v >> 8) | (v << 8)); }

}  // namespace ke_unicode
