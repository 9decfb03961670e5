/*
 * Makes scalar objects and reads numbers and booleans back from them. A direct scalar is encoded
 * in the handle, except that an integer too wide for it goes to the document's integer store; an
 * indirect one is set in a new master. The entries taking a CosDoc check it and pass the record on
 * to their twins or to CosNewRealDigits. The number getters share ReadNumber, which keeps integers
 * and reals apart so that each getter decides how to convert.
 */
#include "cos/CosScalars.h"

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjectRec.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

namespace {

// isInteger says which of the two values counts; the other is 0. Integers are not folded into the
// double because it cannot hold them all: 9007199254740993 would come back as 9007199254740992.
struct Number {
    bool isInteger;
    int64_t integer;
    double real;
};

// The number an object holds: a scalar, or the value of its master.
Number ReadNumber(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) {
        switch (CosScalarTypeBits(obj)) {
            case kCosInteger:
                return {true,
                        CosIntegerIsStored(obj) ? CosGetGlobalInt64(obj.payload) : CosDecodeInlineInteger(obj), 0};
            case kCosReal:
                return {false, 0, CosDecodeDirectReal(obj)};
            default:
                KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
        }
    }
    // The holder keeps the master locked while it is read, so a spill pass cannot delete it
    // between the type test and the value.
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    switch (master->GetType()) {
        case kCosInteger:
            return {true, master->GetValue64(), 0};
        case kCosReal:
            return {false, 0, master->GetReal()};
        default:
            KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    }
}

}  // namespace

CosObj CosNewNull() { return CosNullObj(); }

CosObj CosNewInteger(_t_CosDoc* doc, KEBool16 indirect, int32_t value) {
    // The document is not looked at for a direct integer, so null is fine here; only the indirect
    // path requires one.
    if (!indirect) return CosEncodeInlineInteger(value);
    return CosNewIndirectScalar(CosDocRequire(doc), [value](ObjMaster& master) { master.SetInteger(value); });
}

CosObj CosNewInteger64(_t_CosDoc* doc, KEBool16 indirect, int64_t value) {
    // Asked for even when the value would fit inline, so whether the call raises does not depend
    // on the size of the number.
    if (!doc) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (indirect) return CosNewIndirectScalar(doc, [value](ObjMaster& master) { master.SetInteger(value); });
    if (CosIntegerFitsInline(value)) return CosEncodeInlineInteger(value);
    return CosMakeObj(kCosTagInt64Stored, doc->intStore.Intern(value));
}

CosObj CosNewBoolean(_t_CosDoc* doc, KEBool16 indirect, KEBool16 value) {
    // Any non-zero value is stored as 1, so direct true objects all have the same payload.
    if (!indirect) return CosMakeObj(kCosTagBoolean, value ? 1 : 0);
    return CosNewIndirectScalar(CosDocRequire(doc), [value](ObjMaster& master) { master.SetBoolean(value != 0); });
}

CosObj CosNewRealDigits(_t_CosDoc* doc, KEBool16 indirect, uint8_t digits, double value) {
    if (!indirect) return CosEncodeDirectReal(value, digits);
    return CosNewIndirectScalar(CosDocRequire(doc),
                                [digits, value](ObjMaster& master) { master.SetReal(digits, value); });
}

CosObj CosNewReal(_t_CosDoc* doc, KEBool16 indirect, double value) { return CosNewRealDigits(doc, indirect, 6, value); }

CosObj CosNewFloat(_t_CosDoc* doc, KEBool16 indirect, float value) {
    // Widening is exact but shows the float's error: 0.1f becomes about 0.1000000015. At 6
    // significant digits that is still 0.1.
    return CosNewRealDigits(doc, indirect, 6, double(value));
}

CosObj CosNewInteger(CosDoc doc, KEBool16 indirect, int32_t value) {
    return CosNewInteger(CosDocCheckOrNull(doc), indirect, value);
}

CosObj CosNewInteger64(CosDoc doc, KEBool16 indirect, int64_t value) {
    return CosNewInteger64(CosDocCheckOrNull(doc), indirect, value);
}

CosObj CosNewBoolean(CosDoc doc, KEBool16 indirect, KEBool16 value) {
    return CosNewBoolean(CosDocCheckOrNull(doc), indirect, value);
}

CosObj CosNewRealDigits(CosDoc doc, KEBool16 indirect, uint8_t digits, double value) {
    return CosNewRealDigits(CosDocCheckOrNull(doc), indirect, digits, value);
}

CosObj CosNewReal(CosDoc doc, KEBool16 indirect, double value) {
    return CosNewRealDigits(CosDocCheckOrNull(doc), indirect, 6, value);
}

CosObj CosNewFloat(CosDoc doc, KEBool16 indirect, float value) {
    return CosNewRealDigits(CosDocCheckOrNull(doc), indirect, 6, double(value));
}

// Accepts reals too and rounds them, so 2.0 reads as 2. An integer such as 3000000000 is a valid
// number but out of range here.
int32_t CosIntegerValue(CosObj obj) {
    const Number number = ReadNumber(obj);
    return number.isInteger ? KEConvI64ToI32(number.integer) : KEConvDoubleToI32Round(number.real);
}

int64_t CosInteger64Value(CosObj obj) {
    const Number number = ReadNumber(obj);
    return number.isInteger ? number.integer : KEConvDoubleToI64Round(number.real);
}

double CosFloatValue(CosObj obj) {
    const Number number = ReadNumber(obj);
    // Goes through float although it returns double, so 16777217 comes back as 16777216.
    // CosRealValue keeps the precision of a double.
    return double(number.isInteger ? KEConvI64ToFloat(number.integer) : KEConvDoubleToFloat(number.real));
}

double CosRealValue(CosObj obj) {
    const Number number = ReadNumber(obj);
    return number.isInteger ? double(number.integer) : number.real;
}

float CosFloatValue32(CosObj obj) { return KEConvDoubleToFloat(CosRealValue(obj)); }

KEBool16 CosBooleanValue(CosObj obj) {
    if (!CosHandleIsDocObj(obj)) {
        // There is no conversion from numbers: an integer 1 raises instead of reading as true.
        if (CosScalarTypeBits(obj) != kCosBoolean) KERaiseFatal(COS_ERR_EXPECTED_BOOLEAN);
        return obj.payload != 0 ? 1 : 0;
    }
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (master->GetType() != kCosBoolean) KERaiseFatal(COS_ERR_EXPECTED_BOOLEAN);
    return master->GetBoolean() ? 1 : 0;
}

KEBool16 CosNumberFitsInt32(CosObj obj) {
    const double value = CosRealValue(obj);
    // Compares the value before any rounding, so 2147483647.4 does not fit. An object that is no
    // number raises in CosRealValue rather than giving 0.
    return value >= -2147483648.0 && value <= 2147483647.0 ? 1 : 0;
}

KEBool16 CosNumberFitsFixed(CosObj obj) {
    const double value = CosRealValue(obj);
    return value >= -32768.0 && value <= 32768.0 ? 1 : 0;
}

int32_t CosIntegerValueNonNeg(CosObj obj) {
    const int32_t value = CosIntegerValue(obj);
    // The sign is tested after rounding: -0.4 becomes 0 and passes, while -1 raises.
    if (value < 0) KERaiseFatal(COS_ERR_NEGATIVE_VALUE);
    return value;
}
