// Name-based identifiers and the text form of identifiers.
#include "support/KEUUID.h"

#include <cstring>

#include "crypto/CryptoMD5.h"
#include "files/KEStmFormat.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"

namespace {

// Fills from the last byte backwards: 0x1234 in 2 bytes stores 0x34 at out[1], then 0x12 at
// out[0]. Bits above the requested bytes are dropped.
void PutBigEndian(uint8_t* out, uint32_t value, int32_t bytes) {
    for (int32_t i = bytes - 1; i >= 0; --i) {
        out[i] = uint8_t(value);
        value >>= 8;
    }
}

// The inverse of PutBigEndian; bytes must be at most 4, or the first ones are shifted out of the
// result.
uint32_t GetBigEndian(const uint8_t* in, int32_t bytes) {
    uint32_t value = 0;
    for (int32_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

int32_t KEUUIDFromHashV3(KEUUID* uuid, const uint8_t* hash) {
    if (!uuid || !hash) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Built aside and stored last, so hash may even point into *uuid.
    KEUUID result;
    result.time_low = GetBigEndian(hash, 4);
    result.time_mid = uint16_t(GetBigEndian(hash + 4, 2));
    // The top four bits become the version: hash bytes AB CD give 0xABCD, masked 0x0BCD, stored
    // 0x3BCD.
    result.time_hi_and_version = uint16_t((GetBigEndian(hash + 6, 2) & 0x0FFF) | 0x3000);
    // The top two bits become binary 10, so 0xFF turns into 0xBF.
    result.clock_seq_hi_and_reserved = uint8_t((hash[8] & 0x3F) | 0x80);
    result.clock_seq_low = hash[9];
    std::memcpy(result.node, hash + 10, 6);
    *uuid = result;
    return 1;
}

int32_t KEUUIDGenFromName(KEUUID* uuid, const KEUUID* nameSpace, const void* name, uint32_t length) {
    // A null name is accepted only with length 0; the digest then covers the namespace alone.
    if (!uuid || !nameSpace || (!name && length > 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The integer fields are laid out byte by byte, because hashing the record as it lies in
    // memory would make the result depend on the machine's byte order.
    uint8_t network[16];
    PutBigEndian(network, nameSpace->time_low, 4);
    PutBigEndian(network + 4, nameSpace->time_mid, 2);
    PutBigEndian(network + 6, nameSpace->time_hi_and_version, 2);
    network[8] = nameSpace->clock_seq_hi_and_reserved;
    network[9] = nameSpace->clock_seq_low;
    std::memcpy(network + 10, nameSpace->node, 6);
    CryptoMD5Context context;
    CryptoMD5Init(&context, true);
    CryptoMD5Update(&context, network, sizeof network);
    if (length > 0) CryptoMD5Update(&context, name, length);
    CryptoMD5Final(&context);
    return KEUUIDFromHashV3(uuid, context.digest);
}

int32_t KEUUIDFromCString(KEUUID* uuid, const char* string) {
    if (!uuid || !string) return 0;
    // Every field is scanned into a temporary as wide as its conversion;
    // the record changes only when the whole text was one identifier.
    int64_t timeLow = 0;
    int16_t fields[10] = {};
    char tail = 0;
    const int32_t converted =
        KEsscanf(string, "%08lx-%04hx-%04hx-%02hx%02hx-%02hx%02hx%02hx%02hx%02hx%02hx%c", &timeLow, &fields[0],
                 &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7], &fields[8],
                 &fields[9], &tail);
    // Eleven hexadecimal fields come before the %c, so 11 means that nothing followed them; one
    // extra character makes it 12, and a malformed text stops earlier.
    if (converted != 11) return 0;
    KEUUID result;
    result.time_low = uint32_t(timeLow);
    // The casts undo the signed temporaries: ffff is held as -1 and becomes 0xFFFF again.
    result.time_mid = uint16_t(fields[0]);
    result.time_hi_and_version = uint16_t(fields[1]);
    result.clock_seq_hi_and_reserved = uint8_t(fields[2]);
    result.clock_seq_low = uint8_t(fields[3]);
    for (int32_t i = 0; i < 6; ++i) result.node[i] = uint8_t(fields[4 + i]);
    *uuid = result;
    return 1;
}

void KEUUIDToCString(char* buffer, const KEUUID* uuid) {
    if (!buffer || !uuid) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Zero padding keeps each field at its full width, so a node byte of 5 prints as 05.
    KEsprintf(buffer, KE_UUID_STRING_SIZE, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->time_low,
              uint32_t(uuid->time_mid), uint32_t(uuid->time_hi_and_version), uint32_t(uuid->clock_seq_hi_and_reserved),
              uint32_t(uuid->clock_seq_low), uint32_t(uuid->node[0]), uint32_t(uuid->node[1]), uint32_t(uuid->node[2]),
              uint32_t(uuid->node[3]), uint32_t(uuid->node[4]), uint32_t(uuid->node[5]));
}
