// Name objects. A name is a 32-bit word: an atom, or, for a text that has
// no atom, 0x40000000 | the index of the text in the thread's store of
// extended names, on which each document that uses it holds a reference.
// Names a document makes from text never add atoms; the atom table grows
// only for texts a client hands in as names, keys or atoms.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEAtom.h"

struct _t_CosDoc;

// The name word for text in doc: its atom when the atom table holds the
// text, else the extended name, registered with doc. No atom is added.
uint32_t CosDocNameWordFromText(_t_CosDoc* doc, const char* text);
// The key record of a name word: the atom table's pair, or {kKEAtomNone,
// the stored text} for an extended name, which doc takes a reference on
// (when doc is given). A word that names no text raises 0x40010017.
NOV_NT_MT::CNOVStringAtom CosKeyOfNameWord(_t_CosDoc* doc, uint32_t word);
// The name word of a key record in doc (registering an extended name).
uint32_t CosNameWordOfKey(_t_CosDoc* doc, const NOV_NT_MT::CNOVStringAtom& key);
// The key record doc keeps for key: the same text as the document's own
// long-lived copy. A key without text raises 0x40000003.
NOV_NT_MT::CNOVStringAtom CosCanonicalNameKey(_t_CosDoc* doc, const NOV_NT_MT::CNOVStringAtom& key);
// The key record of an atom; an atom the table does not hold raises
// 0x40000003.
NOV_NT_MT::CNOVStringAtom CosKeyOfAtom(KEAtom atom);
// The key record of a client's text, interned as an atom (the text-key
// forms of the dictionary entries); null raises 0x40000003.
NOV_NT_MT::CNOVStringAtom CosKeyOfClientText(const char* text);

// The word of a name object: a scalar's payload or a name master's value.
// A name object whose object is gone raises 0x40010017; another type
// 0x20010012.
uint32_t CosNameWord(CosObj name);
// The text of a name object, or null when it has none (never raises for a
// name; other objects give null).
const char* CosNameTextOrNull(CosObj name) noexcept;

// Constructors (Cos#9, #94), each with its twin that takes the document
// record, and the library's own form from a key record.
CosObj CosNewName(CosDoc doc, KEBool16 indirect, KEAtom atom);
CosObj CosNewName(_t_CosDoc* doc, KEBool16 indirect, KEAtom atom);
CosObj CosNewNameFromString(CosDoc doc, KEBool16 indirect, const char* text);
CosObj CosNewNameFromString(_t_CosDoc* doc, KEBool16 indirect, const char* text);
// With no document the text is interned and a direct atom name returned.
CosObj CosNewNameFromKey(_t_CosDoc* doc, bool indirect, const NOV_NT_MT::CNOVStringAtom& key);

// Cos#18: the atom of a name (an extended name's text is interned). For
// the client: the library's own readers use CosNameAtomIfKnown.
KEAtom CosNameValue(CosObj name);
// The atom of a name without adding one: kKEAtomNone for a name that has
// none (no registered filter, key or constant is such a name). Raises as
// CosNameWord.
KEAtom CosNameAtomIfKnown(CosObj name);
// The key record of a name (no atom is added).
void CosNameGetKey(NOV_NT_MT::CNOVStringAtom* out, const CosObj* name);
// Cos#95: a copy of the name's text from KEMemAlloc, which the caller
// frees; its length through length when given.
char* CosNameCopyText(CosObj name, int32_t* length);
