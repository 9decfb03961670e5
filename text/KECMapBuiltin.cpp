// The built-in converters: identity (2-byte codes that are their own CIDs)
// and one-byte table (each byte mapped to a string of a 256-entry table).
#include <cstring>

#include "support/KEMem.h"
#include "text/KECMap.h"
#include "text/KECMapInternal.h"

namespace {

// Does no bounds check; callers make sure that length bytes remain.
void Consume(const uint8_t** cursor, int32_t* remaining, int32_t length) noexcept {
    *cursor += length;
    *remaining -= length;
}

// Identity. A single byte left at the end of the input is an unmapped
// 1-byte code: consumed, and nothing past it is read.
int32_t IdentityNext(KECMapConverter*, const uint8_t** cursor, int32_t* remaining, int32_t, KECMapCodeInfo* info) {
    *info = KECMapCodeInfo{};
    // At the end of the input the cursor stays put and the code length is 0, which tells the
    // caller that nothing was read although 1 is returned.
    if (*remaining <= 0) {
        info->kind = kKECMapCID;
        return 1;
    }
    const uint8_t* bytes = *cursor;
    if (*remaining == 1) {
        info->code = bytes[0];
        info->length = 1;
        info->kind = kKECMapNotdef;
        info->dest.number.byteCount = 2;
        Consume(cursor, remaining, 1);
        return 1;
    }
    // The first byte is the high one, so 0x12 0x34 gives 0x1234 as both code and CID.
    const uint32_t code = uint32_t(bytes[0]) << 8 | bytes[1];
    info->code = code;
    info->length = 2;
    info->kind = kKECMapCID;
    info->dest.number.value = code;
    info->dest.number.byteCount = 2;
    Consume(cursor, remaining, 2);
    return 1;
}

int32_t IdentityNextBytes(KECMapConverter*, const uint8_t** cursor, int32_t* remaining, uint8_t* output,
                          int32_t capacity, uint16_t* font) {
    if (font) *font = 0;
    // Without a usable output nothing is consumed, so a caller can ask for the size first and then
    // repeat the call for the same code.
    if (!output || capacity < 2 || *remaining <= 0) return 2;
    if (*remaining == 1) {
        // Unmapped: its value 0.
        output[0] = 0;
        output[1] = 0;
        Consume(cursor, remaining, 1);
        return 2;
    }
    // The CID equals the code and both are high byte first, so the input bytes are already the
    // output.
    std::memcpy(output, *cursor, 2);
    Consume(cursor, remaining, 2);
    return 2;
}

uint32_t IdentityNextCode(KECMapConverter*, const uint8_t** cursor, int32_t* remaining) {
    // An empty input also gives 0, the same as a real code 0; a caller tells them apart by
    // checking remaining beforehand.
    if (*remaining <= 0) return 0;
    const uint8_t* bytes = *cursor;
    if (*remaining == 1) {
        Consume(cursor, remaining, 1);
        return bytes[0];
    }
    Consume(cursor, remaining, 2);
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

int32_t IdentityCodeLength(KECMapConverter*, const uint8_t*, int32_t remaining) { return remaining == 1 ? 1 : 2; }

const KECMapConverterOps kIdentityOps = {IdentityNext, IdentityNextBytes, IdentityNextCode, IdentityCodeLength,
                                         ke_cmap::ReleaseConverter};

// One-byte table. A null table, or a null entry, leaves the byte unmapped.
int32_t TableNext(KECMapConverter* converter, const uint8_t** cursor, int32_t* remaining, int32_t,
                  KECMapCodeInfo* info) {
    *info = KECMapCodeInfo{};
    // Set before the empty check, so an exhausted input reports a string of length 0. The kind
    // becomes notdef only for a null entry in a table that is present.
    info->kind = kKECMapSharedString;
    if (*remaining <= 0) return 1;
    const uint8_t byte = **cursor;
    info->code = byte;
    info->length = 1;
    const char* string = converter->byteTable ? converter->byteTable[byte] : nullptr;
    if (string) {
        // Points straight at the table's zero-terminated string without copying it, so the table
        // must outlive the use of info.
        info->dest.string = reinterpret_cast<const uint8_t*>(string);
        info->stringLength = uint32_t(std::strlen(string));
    } else if (converter->byteTable) {
        info->kind = kKECMapNotdef;
    }
    Consume(cursor, remaining, 1);
    return 1;
}

int32_t TableNextBytes(KECMapConverter*, const uint8_t** cursor, int32_t* remaining, uint8_t* output,
                       int32_t capacity, uint16_t* font) {
    if (font) *font = 0;
    // Delivers the input byte itself and does not consult the table. When there is no room the
    // byte stays unread, and the size 1 is still returned.
    if (output && capacity >= 1 && *remaining > 0) {
        output[0] = **cursor;
        Consume(cursor, remaining, 1);
    }
    return 1;
}

uint32_t TableNextCode(KECMapConverter*, const uint8_t** cursor, int32_t* remaining) {
    if (*remaining <= 0) return 0;
    const uint8_t byte = **cursor;
    Consume(cursor, remaining, 1);
    return byte;
}

int32_t TableCodeLength(KECMapConverter*, const uint8_t*, int32_t) { return 1; }

const KECMapConverterOps kTableOps = {TableNext, TableNextBytes, TableNextCode, TableCodeLength,
                                      ke_cmap::ReleaseConverter};

KECMapConverter* NewBuiltin(const KECMapConverterOps* ops) {
    // The zeroed memory leaves pages null, which marks the converter as having no ranges to copy,
    // and uncache null, so that the last release destroys it. The one reference belongs to the
    // caller; a failed allocation raises instead of returning null.
    auto* converter = static_cast<KECMapConverter*>(KEMemCallocOrRaise(1, sizeof(KECMapConverter)));
    converter->ops = ops;
    converter->refCount = 1;
    return converter;
}

}  // namespace

KECMapConverter* KECMapIdentityConverterNew() { return NewBuiltin(&kIdentityOps); }

KECMapConverter* KECMapByteTableConverterNew(const char* const* table) {
    KECMapConverter* converter = NewBuiltin(&kTableOps);
    // Only the pointer is kept, and destroying the converter does not free the table, so its owner
    // must keep it alive. Being heap-owned, the converter is destroyed at its last release and not
    // handed to a cache.
    converter->byteTable = table;
    converter->heapOwned = 1;
    return converter;
}
