// Operands of the content reader: the token source that crosses from one
// content stream to the next, inline arrays and dictionaries, the operand
// stack and its typed pops, and the conversion of an operand to a Cos value.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/content/PDEParseState.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrEmptyStack = 0x40100004;
constexpr KEErrorCode kErrNotNumber = 0x20010010;
constexpr KEErrorCode kErrNotArray = 0x2001000F;
constexpr KEErrorCode kErrNotName = 0x20010012;
constexpr KEErrorCode kErrOpenAtEnd = 0x20020018;
constexpr KEErrorCode kErrBadDictToken = 0x20020023;
constexpr KEErrorCode kErrBadWord = 0x2002002a;

CosObj RealToCos(_t_CosDoc* doc, double value) {
    // Cos reals are single precision: a value beyond that range would
    // become infinite and could not be written back.
    if (!(std::fabs(value) <= double(FLT_MAX))) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return CosNewFloat(doc, 0, float(value));
}

CosObj NameToCos(_t_CosDoc* doc, const KE_basic_string<char>& text) {
    // The text keeps its "/".
    return CosNewNameFromString(doc, 0, text.c_str() + 1);
}

CosObj ReadValue(_t_PDEState* state, uint32_t depth);

// The array whose "[" is the current token.
CosObj ReadArray(_t_PDEState* state, uint32_t depth) {
    const CosObj array = CosNewArray(state->Doc(), 0, 4);
    int32_t index = 0;
    for (;;) {
        state->NextToken();
        if (state->token.IsWord("]")) return array;
        const CosObj value = ReadValue(state, depth);
        CosArrayPut(array, index++, value);
    }
}

// The dictionary whose "<<" is the current token.
CosObj ReadDict(_t_PDEState* state, uint32_t depth) {
    const CosObj dict = CosNewDict(state->Doc(), 0, 4);
    KE_basic_string<char> key;
    for (;;) {
        state->NextToken();
        CosToken& token = state->token;
        if (token.kind == kCosTokenEnd) KERaiseFatal(kErrOpenAtEnd);
        if (token.kind != kCosTokenWord) KERaiseFatal(kErrBadDictToken);
        if (token.IsWord(">>")) return dict;
        if (!token.IsName()) KERaiseFatal(kErrBadDictToken);
        key.swap(token.text);
        state->NextToken();
        const CosObj value = ReadValue(state, depth);
        // A null value leaves the key out; a repeated key keeps the last.
        if (CosObjIsNull(value)) {
            KEAtom atom = 0;
            if (KEAtomExistsForString(key.c_str() + 1, &atom)) CosDictRemove(dict, atom);
        } else {
            CosDictPut(dict, KEAtomFromString(key.c_str() + 1), value);
        }
    }
}

// The value that begins with the current token, inside an inline array or
// dictionary nested depth deep.
CosObj ReadValue(_t_PDEState* state, uint32_t depth) {
    const CosToken& token = state->token;
    switch (token.kind) {
        case kCosTokenEnd: KERaiseFatal(kErrOpenAtEnd);
        case kCosTokenInteger: return CosNewInteger64(state->Doc(), 0, token.intValue);
        case kCosTokenReal: return RealToCos(state->Doc(), token.realValue);
        case kCosTokenString:
            return CosNewString(state->Doc(), 0, token.text.data(), int32_t(token.text.size()));
        default: break;
    }
    if (token.IsName()) return NameToCos(state->Doc(), token.text);
    if (token.IsWord("true")) return CosNewBoolean(state->Doc(), 0, 1);
    if (token.IsWord("false")) return CosNewBoolean(state->Doc(), 0, 0);
    if (token.IsWord("null")) return CosNullObj();
    const bool isArray = token.IsWord("[");
    if (!isArray && !token.IsWord("<<")) KERaiseFatal(kErrBadWord);
    // Hostile content could nest deep enough to exhaust the native stack.
    if (depth >= kPDEParseMaxOperandDepth) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    return isArray ? ReadArray(state, depth + 1) : ReadDict(state, depth + 1);
}

}  // namespace

namespace PEContRd {

CosObj Operand::ToCosObj(_t_CosDoc* doc) const {
    switch (kind) {
        case kOperandInteger: return CosNewInteger64(doc, 0, intValue);
        case kOperandReal: return RealToCos(doc, realValue);
        case kOperandBoolean: return CosNewBoolean(doc, 0, text == "true" ? 1 : 0);
        case kOperandName: return NameToCos(doc, text);
        case kOperandString: return CosNewString(doc, 0, text.data(), int32_t(text.size()));
        case kOperandDict:
        case kOperandArray: return object;
        default: return CosNullObj();
    }
}

void MakeOperand(Operand* out, _t_PDEState* state) {
    CosToken& token = state->token;
    out->object = CosNullObj();
    switch (token.kind) {
        case kCosTokenInteger:
            out->kind = kOperandInteger;
            out->intValue = token.intValue;
            return;
        case kCosTokenReal:
            out->kind = kOperandReal;
            out->realValue = token.realValue;
            return;
        case kCosTokenString:
            out->kind = kOperandString;
            out->text.swap(token.text);
            return;
        default: break;
    }
    if (token.IsName()) {
        out->kind = kOperandName;
        out->text.swap(token.text);
        return;
    }
    if (token.IsWord("true") || token.IsWord("false")) {
        out->kind = kOperandBoolean;
        out->text.swap(token.text);
        return;
    }
    // Arrays, dictionaries and everything ReadValue refuses.
    const bool isArray = token.IsWord("[");
    out->object = ReadValue(state, 0);
    out->kind = CosObjIsNull(out->object) ? kOperandNull : isArray ? kOperandArray : kOperandDict;
}

}  // namespace PEContRd

bool _t_PDEState::NextToken() {
    for (;;) {
        CosLexReadToken(stream, 1, &token);
        if (token.kind != kCosTokenEnd) return true;
        // A stream whose filters failed ended early: what was read is not
        // the whole content.
        if (stream && stream->DecodeFailed()) KERaiseFatal(kKEErrStmFailed);
        if (!NextStream()) return false;
    }
}

// Operand stack.

PEContRd::Operand& OpStack::Push() {
    if (used_ == slots_.size()) {
        if (used_ >= kPDEParseMaxOperands) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
        slots_.emplace_back();
    }
    return slots_[used_++];
}

const PEContRd::Operand& OpStack::Top() const {
    if (used_ == 0) KERaiseFatal(kErrEmptyStack);
    return slots_[used_ - 1];
}

const PEContRd::Operand& OpStack::Pop() {
    if (used_ == 0) KERaiseFatal(kErrEmptyStack);
    return slots_[--used_];
}

double OpStack::PopNumber() {
    const PEContRd::Operand& op = Pop();
    if (op.kind == PEContRd::kOperandInteger) return double(op.intValue);
    if (op.kind == PEContRd::kOperandReal) return op.realValue;
    KERaiseFatal(kErrNotNumber);
}

CosObj OpStack::PopArray() {
    const PEContRd::Operand& op = Pop();
    if (op.kind != PEContRd::kOperandArray) KERaiseFatal(kErrNotArray);
    return op.object;
}

void OpStack::PopName(KE_basic_string<char>* out) {
    const PEContRd::Operand& op = Pop();
    if (op.kind != PEContRd::kOperandName) KERaiseFatal(kErrNotName);
    out->assign(op.text, 1, KE_basic_string<char>::npos);
}

int32_t OpStack::PopInt32() {
    const PEContRd::Operand& op = Pop();
    if (op.kind == PEContRd::kOperandInteger) {
        if (op.intValue < INT32_MIN || op.intValue > INT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        return int32_t(op.intValue);
    }
    if (op.kind != PEContRd::kOperandReal) KERaiseFatal(kErrNotNumber);
    // Half away from zero; a value that rounds one past a limit clamps to it.
    const double rounded = std::round(op.realValue);
    if (!(rounded >= double(INT32_MIN) - 1.0 && rounded <= double(INT32_MAX) + 1.0))
        KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    if (rounded > double(INT32_MAX)) return INT32_MAX;
    if (rounded < double(INT32_MIN)) return INT32_MIN;
    return int32_t(rounded);
}
