// Writing a cabinet's text form.
#include <charconv>
#include <cmath>
#include <cstring>

#include "files/KEStm.h"
#include "include/KEFileSys.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"
#include "text/KECabText.h"
#include "text/KEText.h"

namespace {

void WriteBytes(KEStm stm, const void* bytes, size_t length) {
    if (length == 0) return;
    // Items of one byte make the returned count a byte count, so anything less than the full
    // length shows up as a short write.
    if (KEStmWrite(bytes, 1, int32_t(length), stm) != int32_t(length)) KERaise(KE_ERR_FILE_SHORT_WRITE, nullptr);
}

void Write(KEStm stm, const char* piece) { WriteBytes(stm, piece, std::strlen(piece)); }

void Put(KEStm stm, uint8_t byte) {
    if (KEStmPutc(byte, stm) != byte) KERaise(KE_ERR_FILE_SHORT_WRITE, nullptr);
}

// "(" bytes ")" with line ends, backslashes and parentheses escaped.
void WriteString(KEStm stm, const void* bytes, size_t length) {
    // The length alone decides where the string ends, so zero bytes pass through. Parentheses are
    // escaped even when balanced, which saves any pairing check: the bytes a, ( and line feed come
    // out as (a\(\n).
    Put(stm, '(');
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        switch (p[i]) {
            case '\r': Put(stm, '\\'), Put(stm, 'r'); break;
            case '\n': Put(stm, '\\'), Put(stm, 'n'); break;
            case '\\':
            case '(':
            case ')': Put(stm, '\\'), Put(stm, p[i]); break;
            default: Put(stm, p[i]); break;
        }
    }
    Put(stm, ')');
}

// The number sign is in the list because it introduces the escape itself. A zero byte would match
// the list's terminator in strchr, but the range test has already caught it.
bool NeedsHexInName(uint8_t c) { return c < 0x21 || c > 0x7E || std::strchr("#%()/<>[]{}", c) != nullptr; }

void WriteAtomName(KEStm stm, const char* name) {
    static const char kHex[] = "0123456789ABCDEF";
    // Read as unsigned bytes so that values above 0x7F give table indexes of 0 to 15 and not
    // negative ones. The name "A B" becomes A#20B.
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
        if (NeedsHexInName(*p)) {
            Put(stm, '#');
            Put(stm, uint8_t(kHex[*p >> 4]));
            Put(stm, uint8_t(kHex[*p & 0xF]));
        } else {
            Put(stm, *p);
        }
    }
}

// Refuses, before any byte is written, what the form cannot express: values
// without a text form and trees deeper than the cabinets' own limit.
void CheckWritable(KECab cab) {
    ke_cab::DepthGuard depth;
    for (const auto& [id, entry] : cab->entries) {
        // FormatDouble would raise for these as well, but only after earlier entries had reached
        // the stream.
        if (entry.type == kKECabDouble && !std::isfinite(entry.value.number))
            KERaise(KE_ERR_NUMERIC_OVERFLOW, nullptr);
        // WriteAtomName reads the string without a null test and relies on this check.
        if (entry.type == kKECabAtom && !KEAtomGetString(entry.value.atom)) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
        if (entry.type == kKECabCab) CheckWritable(entry.value.cab);
    }
}

void WriteEntries(KECab cab, KEStm stm, int level);

void WriteEntry(const char* key, const KECabEntry& entry, KEStm stm, int level) {
    // These kinds have no text form and are left out altogether.
    if (entry.type == kKECabPointer || entry.type == kKECabInt64 || entry.type == kKECabUns64) return;
    for (int i = 0; i < level; ++i) Put(stm, '\t');
    Put(stm, '/');
    Write(stm, key);
    // The slash belongs to the type tag, whose letter each case supplies. A whole entry reads:
    // /Size [/i 12]
    Write(stm, " [/");
    char number[ke_cabtext::kDoubleBufferSize];
    const auto& v = entry.value;
    switch (entry.type) {
        // Only the low 16 bits count: a stored 65536 is written as false.
        case kKECabBool: Write(stm, KEBool16(v.i32) ? "b true" : "b false"); break;
        case kKECabInt: {
            Write(stm, "i ");
            // to_chars adds no terminator, so the length comes from the end pointer. The buffer is
            // sized for doubles and has ample room for an integer's 11 characters at most.
            const auto r = std::to_chars(number, number + sizeof number, v.i32);
            WriteBytes(stm, number, size_t(r.ptr - number));
            break;
        }
        case kKECabUns: {
            Write(stm, "u ");
            const auto r = std::to_chars(number, number + sizeof number, v.u32);
            WriteBytes(stm, number, size_t(r.ptr - number));
            break;
        }
        case kKECabAtom:
            Write(stm, "a /");
            WriteAtomName(stm, KEAtomGetString(v.atom));
            break;
        case kKECabDouble:
            Write(stm, "d ");
            WriteBytes(stm, number, ke_cabtext::FormatDouble(v.number, number));
            break;
        case kKECabString:
            Write(stm, "s ");
            // The stored length includes the terminator, which is not written. The zero test keeps
            // the subtraction from going below zero.
            WriteString(stm, entry.buffer, entry.length ? entry.length - 1 : 0);
            break;
        case kKECabText: {
            Write(stm, "t ");
            // The holder frees the copy even if a write raises. A null copy is written as an empty
            // string.
            KEMemPtr<char> utf8(static_cast<char*>(KETextGetUnicodeCopy(v.text, kKEUTF8)));
            WriteString(stm, utf8.get(), utf8 ? std::strlen(utf8.get()) : 0);
            break;
        }
        case kKECabBinary:
            Write(stm, "r ");
            WriteString(stm, entry.buffer, entry.length);
            break;
        case kKECabCab:
            Write(stm, "c ");
            WriteEntries(v.cab, stm, level + 1);
            break;
        default: Write(stm, "n null"); break;
    }
    Write(stm, "]\n");
}

void WriteEntries(KECab cab, KEStm stm, int level) {
    Write(stm, "<<");
    // Entries follow the order OrderedKeys gives, not that of the container. An id with no entry
    // is skipped.
    for (uint32_t id : ke_cab::OrderedKeys(cab)) {
        auto it = cab->entries.find(id);
        if (it != cab->entries.end()) WriteEntry(ke_cab::KeyName(id), it->second, stm, level);
    }
    Write(stm, ">>");
}

}  // namespace

size_t ke_cabtext::FormatDouble(double value, char* buffer) {
    // Six decimals, as "%f" would give; the longest finite double needs 317
    // characters, so every finite value fits.
    const auto r = std::to_chars(buffer, buffer + kDoubleBufferSize - 1, value, std::chars_format::fixed, 6);
    // to_chars writes infinities and NaN as words without an error, hence the separate finite
    // test. The result does not depend on the locale: 2.5 gives 2.500000 and returns 8, while 1e-9
    // shrinks to 0.000000.
    if (r.ec != std::errc{} || !std::isfinite(value)) KERaise(KE_ERR_NUMERIC_OVERFLOW, nullptr);
    *r.ptr = 0;
    return size_t(r.ptr - buffer);
}

void KECabWriteToStream(KECab cab, KEStm stm) {
    ke_cab::Require(cab);
    ke_cab::Require(stm);
    // This must come before WriteEntries, so that a value the form cannot express leaves the
    // stream untouched. A short write later on can still leave part of the form behind.
    CheckWritable(cab);
    WriteEntries(cab, stm, 0);
}
