// Strings, arrays and dictionaries through the Cos API: what each entry
// checks, which body operation it calls and when it marks the container
// modified. A handle whose object is gone raises 0x40010017 in all of them.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAtom.h"

struct _t_CosDoc;

// Constructors come as an entry that takes a client's document handle and
// a twin that takes the document record (no document raises 0x40000003).

// Strings.
CosObj CosNewString(CosDoc doc, KEBool16 indirect, const char* bytes, int32_t length);
CosObj CosNewString(_t_CosDoc* doc, KEBool16 indirect, const char* bytes, int32_t length);
// The string's own bytes: valid until the string changes or goes.
const char* CosStringValue(CosObj string, int32_t* length);
KEBool16 CosStringSetHex(CosObj string, KEBool16 hex);
KEBool16 CosStringIsHex(CosObj string);

// Arrays. A negative index or size raises 0x40010018 in every entry. At
// or past the end Put grows the array, Insert appends, Get reads null,
// IsWeak false and SetWeak marks nothing; RemoveAt, which has nothing to
// remove there, raises 0x40010018.
CosObj CosNewArray(CosDoc doc, KEBool16 indirect, int32_t room);
CosObj CosNewArray(_t_CosDoc* doc, KEBool16 indirect, int32_t room);
CosObj CosArrayGet(CosObj array, int32_t index);
int32_t CosArrayLength(CosObj array);
void CosArrayPut(CosObj array, int32_t index, CosObj value);
void CosArrayInsert(CosObj array, int32_t index, CosObj value);
void CosArrayRemoveObj(CosObj array, CosObj value);
void CosArrayRemoveAt(CosObj array, int32_t index);
int32_t CosArrayFind(CosObj array, CosObj value);
void CosArraySetLength(CosObj array, int32_t length);
void CosArraySetWeak(CosObj array, int32_t index, KEBool16 weak);
KEBool16 CosArrayIsWeak(CosObj array, int32_t index);

// Dictionaries, keyed by atom, by name object, by text (interned as an
// atom) or by key record.
CosObj CosNewDict(CosDoc doc, KEBool16 indirect, int32_t sizeHint);
CosObj CosNewDict(_t_CosDoc* doc, KEBool16 indirect, int32_t sizeHint);
CosObj CosDictGet(CosObj dict, KEAtom key);
KEBool16 CosDictKnown(CosObj dict, KEAtom key);
void CosDictPut(CosObj dict, KEAtom key, CosObj value);
void CosDictRemove(CosObj dict, KEAtom key);
void CosDictRemoveKey(CosObj dict, KEAtom key);
bool CosDictLookup(const CosObj* dict, KEAtom key, CosObj* value);
CosObj CosDictGetByName(CosObj dict, CosObj key);
KEBool16 CosDictKnownByName(CosObj dict, CosObj key);
void CosDictPutByName(CosObj dict, CosObj key, CosObj value);
void CosDictRemoveByName(CosObj dict, CosObj key);
CosObj CosDictGetByString(CosObj dict, const char* key);
KEBool16 CosDictKnownByString(CosObj dict, const char* key);
void CosDictPutByString(CosObj dict, const char* key, CosObj value);
void CosDictRemoveByString(CosObj dict, const char* key);
bool CosDictLookupByString(const CosObj* dict, const char* key, CosObj* value);
CosObj CosDictGetByKey(CosObj dict, const NOV_NT_MT::CNOVStringAtom& key);
bool CosDictKnownByKey(CosObj dict, const NOV_NT_MT::CNOVStringAtom& key);
void CosDictPutByKey(CosObj dict, const NOV_NT_MT::CNOVStringAtom& key, CosObj value);
void CosDictRemoveByKey(CosObj dict, const NOV_NT_MT::CNOVStringAtom& key);
bool CosDictLookupObj(const CosObj* dict, const NOV_NT_MT::CNOVStringAtom& key, CosObj* value);
int32_t CosDictCount(CosObj dict);
void CosDictSetWeakByString(CosObj dict, const char* key, KEBool16 weak);
KEBool16 CosDictIsWeakByString(CosObj dict, const char* key);
KEBool16 CosDictIsWeakByName(CosObj dict, CosObj key);

// Weak marks of a document.
bool CosDocHasWeakRefs(_t_CosDoc* doc);
// proc(value, clientData) with the current value of every marked entry:
// dictionaries in handle order (keys in their order), then arrays in
// handle order (indexes ascending). Containers that are gone are skipped.
using CosWeakRefProc = void (*)(CosObj value, void* clientData);
void CosDocEnumWeakRefs(_t_CosDoc* doc, CosWeakRefProc proc, void* clientData);
