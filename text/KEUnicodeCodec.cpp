/*
 * Turns UTF-8, UTF-16 and UTF-32 into code points one at a time, and code points back into UTF-8
 * or UTF-16. A decoder moves the caller's pos past what it consumed, also when it drops a
 * sequence, so a loop can go on after kDropped. It must stop at kEnd, because an incomplete last
 * unit leaves pos where it was.
 */
#include "text/KEUnicodeCodec.h"

#include <cstring>

namespace ke_unicode {

namespace {

bool IsHighSurrogate(uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDFFF; }

// Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
uint32_t JoinPair(uint32_t high, uint32_t low) noexcept { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Without bigEndian the unit is read in host order, so callers pass false only on a little-endian
// host. memcpy allows data at an odd address.
uint16_t ReadUnit(const uint8_t* p, bool bigEndian) noexcept {
    if (bigEndian) return uint16_t((p[0] << 8) | p[1]);
    uint16_t unit;
    memcpy(&unit, p, 2);
    return unit;
}

uint32_t ReadQuad(const uint8_t* p, bool bigEndian) noexcept {
    if (bigEndian) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

int32_t DecodeUTF32(const uint8_t* data, size_t length, size_t& pos, bool bigEndian) noexcept {
    // pos must not exceed length, or the unsigned difference would wrap; DecodeNext checks this
    // first.
    if (length - pos < 4) return kEnd;
    const uint32_t value = ReadQuad(data + pos, bigEndian);
    pos += 4;
    // Checked before the cast, so that no large value can turn into a negative result such as
    // kEnd.
    if (IsSurrogate(value) || value >= 0x110000) return kDropped;
    return int32_t(value);
}

}  // namespace

bool IsHostBigEndian() noexcept {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

int32_t DecodeUTF8(const uint8_t* data, size_t length, size_t& pos) noexcept {
    if (pos >= length) return kEnd;
    const uint8_t lead = data[pos++];
    if (lead < 0x80) return lead;
    size_t need;
    uint32_t cp, minimum;
    if (lead >= 0xC0 && lead <= 0xDF) {
        need = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        need = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return kDropped;  // a stray continuation byte or F8-FF: dropped alone
    }
    // The lead and the continuation bytes that follow it are consumed
    // together; a byte that is not a continuation starts the next sequence.
    size_t got = 1;
    while (got < need && pos < length && (data[pos] & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (data[pos++] & 0x3F);
        ++got;
    }
    if (got < need) return kDropped;
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Leads F5 to F7 pass the
    // range test above but end here, as their values exceed 0x10FFFF.
    if (cp < minimum || IsSurrogate(cp) || cp > 0x10FFFF) return kDropped;
    return int32_t(cp);
}

int32_t DecodeUTF16(const uint8_t* data, size_t length, size_t& pos, bool bigEndian) noexcept {
    if (pos > length || length - pos < 2) return kEnd;
    const uint16_t unit = ReadUnit(data + pos, bigEndian);
    pos += 2;
    if (IsHighSurrogate(unit)) {
        if (length - pos >= 2) {
            const uint16_t next = ReadUnit(data + pos, bigEndian);
            if (IsLowSurrogate(next)) {
                pos += 2;
                return int32_t(JoinPair(unit, next));
            }
        }
        // Only the high surrogate is consumed; the unit after it is decoded by the next call.
        return kDropped;
    }
    if (IsLowSurrogate(unit)) return kDropped;
    return unit;
}

int32_t DecodeNext(uint16_t format, const uint8_t* data, size_t length, size_t& pos) noexcept {
    if (pos >= length) return kEnd;
    const bool host = IsHostBigEndian();
    switch (format) {
        case kKEUTF16BigEndian: return DecodeUTF16(data, length, pos, true);
        case kKEUTF16HostEndian: return DecodeUTF16(data, length, pos, host);
        case kKEUTF8: return DecodeUTF8(data, length, pos);
        case kKEUTF32BigEndian: return DecodeUTF32(data, length, pos, true);
        case kKEUTF32HostEndian: return DecodeUTF32(data, length, pos, host);
        default: return kEnd;
    }
}

int32_t NextFromUnits(const uint16_t* units, size_t count, size_t& pos) noexcept {
    if (pos >= count) return kEnd;
    const uint16_t unit = units[pos++];
    if (IsHighSurrogate(unit)) {
        if (pos < count && IsLowSurrogate(units[pos])) return int32_t(JoinPair(unit, units[pos++]));
        return kDropped;
    }
    if (IsLowSurrogate(unit)) return kDropped;
    return unit;
}

// The limits must stay equal to those in EncodeUTF8, so that a buffer sized with this function
// fits what that one writes.
size_t UTF8Length(uint32_t cp) noexcept {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

size_t EncodeUTF8(uint32_t cp, uint8_t* out) noexcept {
    if (cp < 0x80) {
        out[0] = uint8_t(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = uint8_t(0xC0 | (cp >> 6));
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = uint8_t(0xE0 | (cp >> 12));
        out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (cp >> 18));
    out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (cp & 0x3F));
    return 4;
}

size_t EncodeUTF16(uint32_t cp, uint16_t* out) noexcept {
    if (cp < 0x10000) {
        out[0] = uint16_t(cp);
        return 1;
    }
    // For 0x1F600 the upper part is 0xF600 >> 10 = 0x3D, giving D83D. The low ten bits need no
    // subtraction, since 0x10000 has none of them set, and give DE00.
    out[0] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = uint16_t(0xDC00 + (cp & 0x3FF));
    return 2;
}

}  // namespace ke_unicode
