// Conversions between host-encoded bytes, PDFDocEncoding and big-endian
// UTF-16. None of them raises; each reads only inside the length it is
// given.
#pragma once

#include <cstdint>

#include "include/KEText.h"

// Status of the host-byte conversions.
constexpr int32_t kKEConvertDone = 0;
constexpr int32_t kKEConvertShort = 2;     // the output was too small
constexpr int32_t kKEConvertReplaced = 3;  // characters were replaced (PDFDocEncoding output)

// Host bytes to UTF-16BE, and back. The result is the byte count produced,
// or needed when the output is null. Bytes are read as PDFDocEncoding in
// every encoding; UTF-16 is written as UTF-8 for encoding 0 and as
// PDFDocEncoding for any other.
int32_t KEHostBytesToUTF16BE(KEHostEncoding encoding, const uint8_t* bytes, int32_t length, uint8_t* output,
                             int32_t capacity, int32_t* status) noexcept;
int32_t KEUTF16BEToHostBytes(KEHostEncoding encoding, const uint8_t* utf16, int32_t length, uint8_t* output,
                             int32_t capacity, int32_t* status) noexcept;

// PDFDocEncoding bytes to UTF-16BE: the byte count, negated when it exceeds
// the capacity (units are written only while they fit). No terminator.
int32_t KEPDFDocToUTF16BE(const uint8_t* bytes, int32_t length, uint8_t* output, int32_t capacity) noexcept;
// UTF-16BE to PDFDocEncoding: the byte count, or minus the capacity when it
// was too small; a terminator follows when there is room. Unmappable
// characters become 0x95 and set *lossy.
int32_t KEUTF16BEToPDFDoc(const uint8_t* utf16, int32_t length, uint8_t* output, int32_t capacity,
                          bool* lossy) noexcept;
// One character each way. Unmappable: 0x95 and *unmappable set; U+0000: 0.
uint8_t KEUnicodeToPDFDocChar(uint16_t unit, bool* unmappable) noexcept;
// The character of a byte, or -2 for 0x93 ("fi"), -1 for 0x94 ("fl") and -3
// for the undefined codes 0x7F, 0x9F and 0xAD.
int32_t KEPDFDocCharToUnicode(uint8_t byte) noexcept;

// The code page of a host encoding: 0 for every encoding.
int32_t KEHostEncodingCodePage(KEHostEncoding encoding) noexcept;
