// Reading a filter stage's parameters from Cos objects. A parameters
// dictionary hands its entries, in key order and without null values, to a
// reader that returns true to go on; any other object (null, a scalar, an
// array) hands over nothing, so the reader's defaults stay.
#pragma once

#include <cstdint>

#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "include/CosObj.h"
#include "support/KEAtom.h"

// The atom of a name object without adding one: a name with no atom gives
// kKEAtomNone, which no filter or key is registered under. Other objects
// raise 0x20010012.
inline KEAtom CosFilterNameAtom(CosObj name) {
    const uint32_t word = CosNameWord(name);
    if (!CosNameWordIsExtended(word)) return word;
    KEAtom atom = kKEAtomNone;
    const char* text = CosNameTextOrNull(name);
    if (!text || !KEAtomExistsForString(text, &atom)) return kKEAtomNone;
    return atom;
}

// Calls reader(key atom, value) for the entries of params until it returns
// false. Whatever the reader raises passes on.
template <class Reader>
void CosFilterParamsRead(CosObj params, Reader& reader) {
    if (CosObjGetType(params) != kCosDict) return;
    const CosObjEnumProc proc = [](CosObj key, CosObj value, void* data) -> KEBool16 {
        return (*static_cast<Reader*>(data))(CosFilterNameAtom(key), value) ? 1 : 0;
    };
    CosObjEnum(params, proc, &reader);
}
