// Curve identifiers and their DER object identifiers.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLCurve.h"

namespace {

// 1.2.840.10045.3.0 (characteristic two) and 1.2.840.10045.3.1 (prime).
const uint8_t kX962TwoPrefix[9] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x00};
const uint8_t kX962PrimePrefix[9] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01};
// 1.3.132.0
const uint8_t kSecPrefix[6] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00};
// Last arc of the SEC 2 identifiers from 4123 on; 0: none.
const uint8_t kSecArcs[28] = {33, 34, 35, 1, 0, 15, 0, 26, 0, 27, 0, 16, 0, 17,
                              0,  36, 0,  37, 0, 38, 0, 39, 0, 0,  0, 0,  0, 0};
// 1.2.840.10045.1 followed by a zero byte.
const uint8_t kFieldTypeOID[7] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x00};

// With the 28 entries of kSecArcs these make 20 + 7 + 28 = 55 identifiers, 4096 to 4150, matching
// the range in the header and the size of CLCurveTable. A changed count shifts the later
// identifiers.
constexpr int32_t kX962TwoCount = 20, kX962PrimeCount = 7;
constexpr int32_t kX962PrimeFirst = kCLCurveIdFirst + kX962TwoCount;  // 4116
constexpr int32_t kSecFirst = kX962PrimeFirst + kX962PrimeCount;      // 4123

}  // namespace

int32_t CLCurveIdIsValid(int32_t id) noexcept { return id >= kCLCurveIdFirst && id <= kCLCurveIdLast; }

int32_t CLCurveRecordById(int32_t id, CLCurveRecord* out) noexcept {
    if (!CLCurveIdIsValid(id) || !out) return 1;
    const CLCurveRecord* record = CLCurveTable[id - kCLCurveIdFirst];
    // An identifier can be in range and still have no record; out is then left untouched.
    if (!record) return 1;
    *out = *record;
    return 0;
}

// Compares the full DER form, tag and length bytes included, and turns the last arc into an
// offset. Prime arc 7 gives 4116 - 1 + 7 = 4122; SEC arc 34 sits at index 1 and gives 4124.
int32_t CLCurveIdFromOID(CLByteString oid, int32_t* id, CLByteString* fieldTypeOID) noexcept {
    int32_t found = kCLCurveIdNone;
    if (oid.bytes && oid.length == 10) {
        const uint8_t k = oid.bytes[9];
        if (memcmp(oid.bytes, kX962TwoPrefix, 9) == 0 && k >= 1 && k <= kX962TwoCount)
            found = kCLCurveIdFirst - 1 + k;
        else if (memcmp(oid.bytes, kX962PrimePrefix, 9) == 0 && k >= 1 && k <= kX962PrimeCount)
            found = kX962PrimeFirst - 1 + k;
    } else if (oid.bytes && oid.length == 7 && memcmp(oid.bytes, kSecPrefix, 6) == 0) {
        for (int32_t i = 0; i < 28; ++i) {
            // Zero marks an identifier without an arc, so an input ending in 0 must not match such
            // an entry.
            if (kSecArcs[i] != 0 && kSecArcs[i] == oid.bytes[6]) {
                found = kSecFirst + i;
                break;
            }
        }
    }
    if (id) *id = found;
    if (found == kCLCurveIdNone) return 1;
    // Points at static bytes, which the caller must not free.
    if (fieldTypeOID) *fieldTypeOID = {kFieldTypeOID, sizeof kFieldTypeOID};
    return 0;
}

// Reverses CLCurveIdFromOID: 4122 gives prime arc 7, and 4125 gives SEC arc 35 from index 2.
CLStatus CLCurveOIDFromId(CLByteString* oid, int32_t id) noexcept {
    if (!oid || !CLCurveIdIsValid(id)) return 1;
    const uint8_t* prefix;
    uint32_t prefixLength;
    uint8_t last;
    if (id < kX962PrimeFirst) {
        prefix = kX962TwoPrefix, prefixLength = 9, last = uint8_t(id - kCLCurveIdFirst + 1);
    } else if (id < kSecFirst) {
        prefix = kX962PrimePrefix, prefixLength = 9, last = uint8_t(id - kX962PrimeFirst + 1);
    } else {
        last = kSecArcs[id - kSecFirst];
        // Decided before the allocation, so there is no block to release on this path.
        if (last == 0) return 1;
        prefix = kSecPrefix, prefixLength = 6;
    }
    auto* bytes = static_cast<uint8_t*>(CryptoGlueAlloc(prefixLength + 1));
    if (!bytes) return kCLErrNoMemory;
    memcpy(bytes, prefix, prefixLength);
    bytes[prefixLength] = last;
    *oid = {bytes, prefixLength + 1};
    return kCLOk;
}
