/*
 * Binds a handle to a record and reads its value back as a number, name or boolean. Set first
 * clears the record, then either decodes a scalar held in the handle or takes the master of a
 * document object and copies its fields. Both paths leave the value as 64 raw bits in value_,
 * which the getters interpret according to type_. A getter therefore needs a Set before it, and it
 * raises when the bound type does not suit it. A spilled stream is bound without a master, so its
 * flag is kept in the record itself.
 */
#include "cos/CosObjectRec.h"

#include <cstring>

#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"

int64_t CosGetGlobalInt64(uint32_t index) {
    const long long* stored = CosGlobalsGet()->intStore.Get(index);
    if (!stored) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return *stored;
}

void CosObjectRec::BindSpilledStream(CosObj obj, _t_CosDoc* doc, bool xrefStm) noexcept {
    master_.Reset();
    type_ = kCosStream;
    indirect_ = 1;
    doc_ = doc;
    obj_ = obj;
    value_ = 0;
    digits_ = 6;
    spilledXrefStm_ = xrefStm;
}

bool CosObjectRec::IsXrefStm() const noexcept { return master_ ? master_->xrefStm != 0 : spilledXrefStm_; }

CosType CosObjectRec::Set(CosObj obj, int32_t expectedType) {
    // The record goes back to null before anything below can raise, so a failed Set leaves neither
    // the old object's lock nor its value behind.
    master_.Reset();
    spilledXrefStm_ = false;
    type_ = kCosNull;
    indirect_ = 0;
    doc_ = nullptr;
    obj_ = CosNullObj();
    value_ = 0;
    digits_ = 6;
    auto bindNull = [&]() -> CosType {
        if (expectedType != kCosAnyType) CosRaiseTypeErrorFatal(expectedType);
        return kCosNull;
    };
    if (!CosHandleIsDocObj(obj)) {
        const CosType type = CosScalarTypeBits(obj);
        if (type > kCosName) return bindNull();
        if (expectedType != kCosAnyType && expectedType != type) CosRaiseTypeErrorFatal(expectedType);
        type_ = type;
        obj_ = obj;
        if (type == kCosInteger) {
            value_ = uint64_t(CosIntegerIsStored(obj) ? CosGetGlobalInt64(obj.payload) : CosDecodeInlineInteger(obj));
        } else if (type == kCosReal) {
            const double real = CosDecodeDirectReal(obj);
            // The bits are copied, not converted, so that GetReal gets the same double back from
            // value_.
            memcpy(&value_, &real, sizeof real);
            digits_ = CosDirectRealDigits(obj);
        } else {
            value_ = obj.payload;
        }
        return type_;
    }
    CosObjGetMaster(master_, obj);
    if (!master_) {
        // A handle whose object is gone (freed, or its document closed).
        if (expectedType != kCosAnyType) KERaiseFatal(COS_ERR_OBJECT_GONE);
        return kCosNull;
    }
    const uint8_t type = master_->GetType();
    bool matches = expectedType == kCosAnyType || type == expectedType;
    // The combined type equals no real type, so the plain comparison above fails for it and the
    // two accepted types are tested here.
    if (expectedType == kCosDictOrStream) matches = type == kCosDict || type == kCosStream;
    if (!matches) {
        // The lock is dropped before the raise, so the record does not keep hold of an object it
        // refused.
        master_.Reset();
        CosRaiseTypeErrorFatal(expectedType);
    }
    type_ = type;
    indirect_ = master_->indirect;
    doc_ = master_->Doc();
    obj_ = obj;
    value_ = master_->value;
    digits_ = master_->digits;
    return type_;
}

double CosObjectRec::GetReal() const {
    if (type_ == kCosInteger) return double(int64_t(value_));
    if (type_ != kCosReal) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    double real;
    memcpy(&real, &value_, sizeof real);
    return real;
}

int64_t CosObjectRec::GetInt64() const {
    // Integers skip GetReal because a double is exact only up to 2^53: 9007199254740993 would come
    // back as 9007199254740992.
    if (type_ == kCosInteger) return int64_t(value_);
    if (type_ != kCosReal) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    return KEConvDoubleToI64Round(GetReal());
}

KEAtom CosObjectRec::GetNameAtom() const {
    if (type_ != kCosName) KERaiseFatal(COS_ERR_EXPECTED_NAME);
    const uint32_t word = uint32_t(value_);
    // A word that is not extended is already the atom; only an extended one needs its text fetched
    // and interned.
    if (!CosNameWordIsExtended(word)) return word;
    return KEAtomFromString(CosKeyOfNameWord(nullptr, word).name);
}

bool CosObjectRec::GetBool() const {
    if (type_ != kCosBoolean) KERaiseFatal(COS_ERR_EXPECTED_BOOLEAN);
    return value_ != 0;
}
