// The Cos value builder.
#include "cosfile/save/CosValueBuilder.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"

// The emptiness test is evaluated before the push, so it is true just for the outermost container.
void CosValueBuilder::BeginDict() { open_.push_back(CosNewDict(doc_, open_.empty(), 0)); }

void CosValueBuilder::BeginArray() { open_.push_back(CosNewArray(doc_, open_.empty(), 0)); }

CosType CosValueBuilder::TopType() const { return open_.empty() ? 0 : CosObjGetType(open_.back()); }

void CosValueBuilder::AddValue(CosObj value) {
    if (open_.empty()) {
        // With nothing open, a later value replaces an earlier result.
        result_ = value;
        return;
    }
    const CosObj top = open_.back();
    // The current length is the index past the last element: with three elements the value goes to
    // index 3.
    if (CosObjGetType(top) == kCosArray) CosArrayPut(top, CosArrayLength(top), value);
}

void CosValueBuilder::AddInteger(int32_t value) { AddValue(CosNewInteger(doc_, 0, value)); }

void CosValueBuilder::AddBoolean(uint8_t value) { AddValue(CosNewBoolean(doc_, 0, value)); }

void CosValueBuilder::AddName(KEAtom name) { AddValue(CosNewName(doc_, 0, name)); }

void CosValueBuilder::AddNameText(const char* text) { AddName(KEAtomFromString(text)); }

// Any kind but kFloat is read as int32_t, so callers must rule out other kinds first, and values
// must really point to the type that kind names.
CosObj CosValueBuilder::NewNumber(int32_t kind, const void* values, int32_t index) {
    if (kind == kFloat) return CosNewFloat(doc_, 0, static_cast<const float*>(values)[index]);
    return CosNewInteger(doc_, 0, static_cast<const int32_t*>(values)[index]);
}

void CosValueBuilder::PutNumber(KEAtom key, int32_t kind, const void* value) {
    if (kind != kFloat && kind != kInt32) return;
    PutValue(key, NewNumber(kind, value, 0));
}

void CosValueBuilder::PutInteger(KEAtom key, int32_t value) { PutValue(key, CosNewInteger(doc_, 0, value)); }

void CosValueBuilder::PutBoolean(KEAtom key, uint8_t value) { PutValue(key, CosNewBoolean(doc_, 0, value)); }

// The value has already been created by the time this check drops it, as when an array is
// innermost or nothing is open.
void CosValueBuilder::PutValue(KEAtom key, CosObj value) {
    if (TopType() != kCosDict) return;
    CosDictPut(open_.back(), key, value);
}

void CosValueBuilder::PutNumberArray(KEAtom key, int32_t kind, const void* values, int32_t count) {
    if (TopType() != kCosDict) return;
    const bool numbers = kind == kFloat || kind == kInt32;
    const CosObj array = CosNewArray(doc_, 0, numbers ? count : 0);
    // The array goes under its key before it is filled, so another kind still leaves an empty
    // array there.
    CosDictPut(open_.back(), key, array);
    if (!numbers) return;
    for (int32_t i = 0; i < count; ++i) CosArrayPut(array, i, NewNumber(kind, values, i));
}

void CosValueBuilder::PutWhiteBlackPoint(const float white[3], const float black[3]) {
    PutNumberArray(KEAtomFromString("WhitePoint"), kFloat, white, 3);
    // A NaN compares unequal to 0 and counts as a component given.
    if (black[0] != 0.0f && black[1] != 0.0f && black[2] != 0.0f)
        PutNumberArray(KEAtomFromString("BlackPoint"), kFloat, black, 3);
}

void CosValueBuilder::End() {
    if (open_.empty()) return;
    const CosObj done = open_.back();
    // Popped before AddValue runs, which looks at the top of the stack: otherwise an array would
    // be appended to itself. An End with nothing open leaves the result as it was.
    open_.pop_back();
    if (open_.empty())
        result_ = done;
    else
        AddValue(done);
}
