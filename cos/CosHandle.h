// The bit layout of CosObj handles: building and taking apart direct
// scalars and the handles of document objects, and the order of handles in
// maps and sets. Nothing here looks at a document.
#pragma once

#include <cstdint>
#include <cstring>

#include "include/CosObj.h"

static_assert(sizeof(CosObj) == 8, "a handle is one 64-bit value");

constexpr uint32_t kCosTagInteger = 0x08000000u;
constexpr uint32_t kCosTagInt64Stored = 0x0C000000u;
constexpr uint32_t kCosTagReal = 0x10000000u;
constexpr uint32_t kCosTagBoolean = 0x18000000u;
constexpr uint32_t kCosTagName = 0x20000000u;
constexpr uint32_t kCosTagDocObj = 0x80000000u;
constexpr uint32_t kCosTagIndirect = 0xC0000000u;
// A name payload with this bit (and not all bits) indexes the extended names.
constexpr uint32_t kCosExtendedNameBit = 0x40000000u;
// The number of entries of a thread's document table.
constexpr uint32_t kCosDocTableSize = 4096;

// Type codes used only in type checks.
constexpr int32_t kCosDictOrStream = 14;
constexpr int32_t kCosAnyType = 15;
// The type byte of a master whose object has not been read yet.
constexpr uint8_t kCosTypeNotLoaded = 15;

inline constexpr CosObj CosMakeObj(uint32_t tag, uint32_t payload) { return CosObj{tag, payload}; }
inline constexpr CosObj CosNullObj() { return CosObj{0, 0}; }
inline constexpr uint64_t CosObjRaw(CosObj obj) { return uint64_t(obj.tag) | (uint64_t(obj.payload) << 32); }
inline constexpr bool CosObjSame(CosObj a, CosObj b) { return a.tag == b.tag && a.payload == b.payload; }
inline constexpr bool CosObjIsZero(CosObj obj) { return obj.tag == 0 && obj.payload == 0; }

inline constexpr bool CosHandleIsDocObj(CosObj obj) { return (obj.tag & kCosTagDocObj) != 0; }
inline constexpr bool CosHandleIsIndirect(CosObj obj) { return (obj.tag & kCosTagIndirect) == kCosTagIndirect; }
inline constexpr bool CosHandleIsDirectComposite(CosObj obj) { return (obj.tag & kCosTagIndirect) == kCosTagDocObj; }
inline constexpr uint32_t CosHandleDocIndex(CosObj obj) { return (obj.tag >> 16) & 0x3FFFu; }
inline constexpr uint16_t CosHandleStamp(CosObj obj) { return uint16_t(obj.tag & 0xFFFFu); }
inline constexpr uint32_t CosHandleSlot(CosObj obj) { return obj.payload; }
inline constexpr CosObj CosMakeDocHandle(bool indirect, uint32_t docIndex, uint16_t stamp, uint32_t slot) {
    return CosObj{(indirect ? kCosTagIndirect : kCosTagDocObj) | ((docIndex & 0x3FFFu) << 16) | stamp, slot};
}

// The type bits of a direct scalar (tag bit 31 clear).
inline constexpr int32_t CosScalarTypeBits(CosObj obj) { return int32_t(obj.tag >> 27); }

// Integers: 58-bit two's complement inside the handle, else a store index.
constexpr int64_t kCosInlineIntMin = -(int64_t(1) << 57);
constexpr int64_t kCosInlineIntMax = (int64_t(1) << 57) - 1;
inline constexpr bool CosIntegerFitsInline(int64_t value) {
    return uint64_t(value) + (uint64_t(1) << 57) <= (uint64_t(1) << 58) - 1;
}
inline constexpr CosObj CosEncodeInlineInteger(int64_t value) {
    const uint64_t bits = uint64_t(value);
    return CosObj{kCosTagInteger | uint32_t((bits >> 32) & 0x03FFFFFFu), uint32_t(bits)};
}
inline constexpr bool CosIntegerIsStored(CosObj obj) { return (obj.tag & 0x04000000u) != 0; }
inline constexpr int64_t CosDecodeInlineInteger(CosObj obj) {
    uint64_t bits = (uint64_t(obj.tag & 0x03FFFFFFu) << 32) | obj.payload;
    if (bits & (uint64_t(1) << 57)) bits |= ~((uint64_t(1) << 58) - 1);
    return int64_t(bits);
}

// Reals: the double's lowest byte is dropped; the digit code is the
// number of significant digits minus 6, within 0..7.
inline uint8_t CosDirectRealDigitCode(uint32_t digits) {
    return digits <= 6 ? 0 : (digits >= 13 ? 7 : uint8_t(digits - 6));
}
inline CosObj CosEncodeDirectReal(double value, uint32_t digits) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return CosObj{kCosTagReal | (uint32_t(CosDirectRealDigitCode(digits)) << 24) | uint32_t(bits >> 40),
                  uint32_t(bits >> 8)};
}
inline double CosDecodeDirectReal(CosObj obj) {
    const uint64_t bits = (uint64_t(obj.tag & 0x00FFFFFFu) << 40) | (uint64_t(obj.payload) << 8);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}
inline constexpr uint8_t CosDirectRealDigits(CosObj obj) { return uint8_t(((obj.tag >> 24) & 7u) + 6); }

// Names: an atom, or an extended-name index.
inline constexpr bool CosNameWordIsExtended(uint32_t word) {
    return (word & kCosExtendedNameBit) != 0 && word != 0xFFFFFFFFu;
}

// The order of handles in maps and sets: tag word, then payload word.
struct CosObjLess {
    bool operator()(CosObj a, CosObj b) const noexcept {
        if (a.tag != b.tag) return a.tag < b.tag;
        return a.payload < b.payload;
    }
};
