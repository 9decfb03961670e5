/*
 * Converts between Cos objects and plain rectangles, byte blocks and library strings. The
 * rectangle pair writes and reads one fixed order of four numbers, with RectCoordinate limiting
 * what is read. The string functions start from a pointer and a length, because the bytes may
 * include NULs, and differ in who owns the memory they return.
 */
#include "cos/CosObjHelpers.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr double kRectOutside = 2147483648.0;

// The cut-off depends on the type: integer 32768 reads as 2147483648.0, while real 32767.5 is
// returned unchanged. At the low end, integer -32768 is already outside, but real -32767.5 is not.
double RectCoordinate(CosObj element) {
    switch (CosObjGetType(element)) {
        case kCosInteger: {
            const int64_t value = CosInteger64Value(element);
            if (value < -32767) return -kRectOutside;
            if (value > 32767) return kRectOutside;
            return double(value);
        }
        case kCosReal: {
            const float value = CosFloatValue32(element);
            if (value <= -32768.0f) return -kRectOutside;
            if (value >= 32768.0f) return kRectOutside;
            return double(value);
        }
        default:
            KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    }
}

}  // namespace

void CosDictPutRect(_t_CosDoc* doc, CosObj dict, KEAtom key, const KEDoubleRect* rect) {
    if (!rect) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj array = CosNewArray(doc, 0, 4);
    const double values[4] = {rect->left, rect->bottom, rect->right, rect->top};
    // Each insert goes to the current end of the array, so the order of values is the stored
    // order.
    for (int32_t i = 0; i < 4; ++i) CosArrayInsert(array, i, CosNewRealDigits(doc, 0, 6, values[i]));
    CosDictPut(dict, key, array);
}

KEBool16 CosDictGetRect(CosObj dict, KEAtom key, KEDoubleRect* rect) {
    if (!rect) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *rect = KEDoubleRect{0.0, 0.0, 0.0, 0.0};
    const CosObj value = CosDictGet(dict, key);
    if (CosObjGetType(value) == kCosNull) return 0;
    if (CosArrayLength(value) != 4) KERaiseFatal(COS_ERR_OBJECT_GONE);
    // Elements are collected here first, so a raise on a later one leaves the caller's rectangle
    // zeroed, not half filled.
    double read[4];
    for (int32_t i = 0; i < 4; ++i) read[i] = RectCoordinate(CosArrayGet(value, i));
    rect->left = read[0];
    rect->bottom = read[1];
    rect->right = read[2];
    rect->top = read[3];
    return 1;
}

char* CosStringCopy(CosObj string, int32_t* length) {
    int32_t n = 0;
    const char* bytes = CosStringValue(string, &n);
    // The three spare zero bytes end the copy with NULs. A 5-byte string takes 8 bytes, and an
    // empty one still gets a block of 3 to free.
    char* copy = static_cast<char*>(KEMemCallocOrRaise(1, size_t(n) + 3));
    if (n > 0) std::memcpy(copy, bytes, size_t(n));
    if (length) *length = n;
    return copy;
}

char* CosStringCopyTo(CosObj string, char* buffer, int32_t size, int32_t* length) {
    if (size < 0 || !length) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    int32_t n = 0;
    const char* bytes = CosStringValue(string, &n);
    if (size > 0 && buffer) {
        std::memset(buffer, 0x88, size_t(size));
        // With size 8 and a 5-byte string, the last three bytes stay 0x88. With size 4, four bytes
        // are copied and the stored length 5 shows that the string was cut.
        const int32_t copied = n < size ? n : size;
        if (copied > 0) std::memcpy(buffer, bytes, size_t(copied));
    }
    *length = n;
    return buffer;
}

void KEBasicStringFromCosString(KE_basic_string<char>* out, CosObj string) {
    int32_t n = 0;
    const char* bytes = CosStringValue(string, &n);
    if (n > 0) {
        out->assign(bytes, size_t(n));
    } else {
        out->clear();
    }
}

const char* CosDictGetStringByName(CosObj obj, const char* key, int32_t* length) {
    // Set first, so that each early return reports a length of 0.
    if (length) *length = 0;
    if (!key || CosObjGetType(obj) != kCosDict) return nullptr;
    NOV_NT_MT::CNOVStringAtom record;
    record.InitFromNameAndAtom(key, kKEAtomNone);
    const CosObj value = CosDictGetByKey(obj, record);
    if (CosObjGetType(value) != kCosString) return nullptr;
    int32_t n = 0;
    const char* bytes = CosStringValue(value, &n);
    if (length) *length = n;
    return bytes;
}

void CosDictPutString(CosObj dict, const char* key, const char* bytes, int32_t length) {
    // The string is made in the document named by the dictionary's handle, so a direct scalar
    // passed as dict raises here.
    const CosObj string = CosNewString(CosObjGetDocRecord(dict), 0, bytes, length);
    CosDictPutByString(dict, key, string);
}
