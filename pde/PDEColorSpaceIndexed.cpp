// The parameters of Indexed spaces (and the underlying space of a Pattern
// space): base family and components, high value and lookup table.
#include <cstdint>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomI = 42;
constexpr KEAtom kAtomIndexed = 392;
constexpr KEAtom kAtomPattern = 703;

constexpr KEErrorCode kWrongFamily = 0x40100001;
constexpr KEErrorCode kBadHiVal = 0x40100010;
constexpr KEErrorCode kBadTableSize = 0x40100011;

// Reads up to size bytes of a stream's decoded data into buffer; the
// stream is closed whatever happens.
int32_t ReadStreamTable(CosObj stream, uint8_t* buffer, int32_t size) {
    KEStm stm = CosStreamOpen(stream, COS_STREAM_DECODED);
    int32_t total = 0;
    const KEErrorCode code = KECatchRaise([&] {
        while (total < size) {
            const int32_t got = KEStmRead(buffer + total, 1, size - total, stm);
            if (got <= 0) break;
            total += got;
        }
    });
    KECatchRaise([&] { KEStmClose(stm); });
    if (code) KERaiseFatal(code);
    return total;
}

}  // namespace

void _t_PDEColorSpace::RequireIndexedOrPattern() const {
    if (family != kAtomI && family != kAtomIndexed && family != kAtomPattern) KERaiseFatal(kWrongFamily);
}

KEAtom _t_PDEColorSpace::GetBaseFamily() {
    RequireIndexedOrPattern();
    if (CosObjGetType(cosObj) != kCosArray) return kKEAtomNone;
    const CosObj base = CosArrayGet(cosObj, 1);
    switch (CosObjGetType(base)) {
        case kCosNull: return kKEAtomNone;
        case kCosArray: return PDEColorSpaceNormalizeFamily(CosNameValue(CosArrayGet(base, 0)));
        default: return PDEColorSpaceNormalizeFamily(CosNameValue(base));
    }
}

int32_t _t_PDEColorSpace::GetBaseNumComps() {
    RequireIndexedOrPattern();
    return PDEColorSpaceCountComps(CosArrayGet(cosObj, 1));
}

int32_t _t_PDEColorSpace::GetHiVal() {
    RequireIndexedOrPattern();
    const int32_t hival = CosIntegerValue(CosArrayGet(cosObj, 2));
    if (static_cast<uint32_t>(hival) > 255) KERaiseFatal(kBadHiVal);
    return hival;
}

int32_t _t_PDEColorSpace::GetLookupTable(uint8_t* buffer) {
    RequireIndexedOrPattern();
    // At most a few thousand million components times 256 entries: the
    // product is formed in 64 bits and must fit a table size.
    const int64_t comps = GetBaseNumComps();
    const int64_t hival = GetHiVal();
    const int64_t wanted = comps * (hival + 1);
    if (comps <= 0 || wanted > INT32_MAX) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const int32_t size = static_cast<int32_t>(wanted);

    const CosObj table = CosArrayGet(cosObj, 3);
    int32_t result = 0;
    if (CosObjGetType(table) == kCosString) {
        int32_t length = 0;
        const char* bytes = CosStringValue(table, &length);
        if (buffer && length > 0 && bytes) std::memcpy(buffer, bytes, size_t(length < size ? length : size));
        result = length;
    } else {
        // A stream table is read straight into the buffer: there must be one.
        if (!buffer) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        result = ReadStreamTable(table, buffer, size);
    }
    if (result != size) KERaiseFatal(kBadTableSize);
    return size;
}
