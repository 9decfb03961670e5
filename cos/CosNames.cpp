/*
 * Converts between name text, atoms and key records by way of the 32-bit name word. The
 * constructors reduce their input to a word, which a direct name carries as its handle's payload
 * and an indirect one in its master. The readers go the other way, from CosNameWord to
 * CosKeyOfNameWord, passing a null document so that reading a name takes no reference. Bad input
 * and dead objects raise; CosNameTextOrNull alone turns that into a null result.
 */
#include "cos/CosNames.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosGlobals.h"
#include "cos/CosNewObj.h"
#include "cos/CosStorage.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

// The atom table is asked first, so a text gets an extended word only while it has no atom. A text
// interned at store index 5, for example, gives 0x40000005.
uint32_t CosDocNameWordFromText(_t_CosDoc* doc, const char* text) {
    if (!text) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEAtom atom;
    if (KEAtomExistsForString(text, &atom)) return atom;
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom(text, kKEAtomNone);
    return doc->nameStore.Intern(key) | kCosExtendedNameBit;
}

NOV_NT_MT::CNOVStringAtom CosKeyOfNameWord(_t_CosDoc* doc, uint32_t word) {
    NOV_NT_MT::CNOVStringAtom key;
    if (!CosNameWordIsExtended(word)) {
        KEAtomGetStringAtom(&key, word);
        if (!key.name) KERaiseFatal(COS_ERR_OBJECT_GONE);
        return key;
    }
    const uint32_t index = word & ~kCosExtendedNameBit;
    const NOV_NT_MT::CNOVStringAtom* stored = CosGlobalsGet()->nameStore.Get(index);
    if (!stored) KERaiseFatal(COS_ERR_OBJECT_GONE);
    // The reference is taken only after the lookup has found the text, so a dead index raises
    // before the document records anything.
    if (doc) doc->nameStore.InternIndex(index);
    return *stored;
}

uint32_t CosNameWordOfKey(_t_CosDoc* doc, const NOV_NT_MT::CNOVStringAtom& key) {
    // This compares pointers, not characters: the atom is believed only when the record's text is
    // the atom table's own copy. An equal text in another buffer is looked up by its characters
    // instead.
    if (key.atom != kKEAtomNone && key.name && KEAtomGetString(KEAtom(key.atom)) == key.name) return KEAtom(key.atom);
    return CosDocNameWordFromText(doc, key.name);
}

NOV_NT_MT::CNOVStringAtom CosCanonicalNameKey(_t_CosDoc* doc, const NOV_NT_MT::CNOVStringAtom& key) {
    if (!key.name) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A key of an atom with the atom table's own text is canonical already.
    if (key.atom != kKEAtomNone && KEAtomGetString(KEAtom(key.atom)) == key.name) return key;
    // Going to a word and back swaps the caller's text pointer for the stored one, so the result
    // does not depend on how long the caller's buffer lives.
    return CosKeyOfNameWord(doc, CosNameWordOfKey(doc, key));
}

NOV_NT_MT::CNOVStringAtom CosKeyOfAtom(KEAtom atom) {
    NOV_NT_MT::CNOVStringAtom key;
    KEAtomGetStringAtom(&key, atom);
    if (!key.name) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return key;
}

NOV_NT_MT::CNOVStringAtom CosKeyOfClientText(const char* text) {
    if (!text) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromString(text);
    return key;
}

uint32_t CosNameWord(CosObj name) {
    if (!CosHandleIsDocObj(name)) {
        if (CosScalarTypeBits(name) != kCosName) KERaiseFatal(COS_ERR_EXPECTED_NAME);
        return name.payload;
    }
    ObjMasterHolder master;
    CosObjGetMaster(master, name);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (master->GetType() != kCosName) KERaiseFatal(COS_ERR_EXPECTED_NAME);
    return master->GetValue32();
}

// When either step raises, the assignment is never reached and text stays null. The pointer
// returned is the stored text itself, not a copy.
const char* CosNameTextOrNull(CosObj name) noexcept {
    const char* text = nullptr;
    KECatchRaise([&] { text = CosKeyOfNameWord(nullptr, CosNameWord(name)).name; });
    return text;
}

namespace {

CosObj NewNameFromWord(_t_CosDoc* doc, bool indirect, uint32_t word) {
    if (!indirect) return CosMakeObj(kCosTagName, word);
    return CosNewIndirectScalar(doc, [word](ObjMaster& master) { master.SetName(word); });
}

}  // namespace

CosObj CosNewName(_t_CosDoc* doc, KEBool16 indirect, KEAtom atom) {
    // A name needs text: an atom the table does not hold is refused.
    if (!KEAtomGetString(atom)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A direct name needs no storage, so a null document is accepted here and required only for an
    // indirect one.
    if (!indirect) return CosMakeObj(kCosTagName, atom);
    return NewNameFromWord(CosDocRequire(doc), true, atom);
}

CosObj CosNewName(CosDoc doc, KEBool16 indirect, KEAtom atom) {
    return CosNewName(CosDocCheckOrNull(doc), indirect, atom);
}

CosObj CosNewNameFromString(_t_CosDoc* doc, KEBool16 indirect, const char* text) {
    NOV_NT_MT::CNOVStringAtom key = CosKeyOfClientText(text);
    return CosNewNameFromKey(doc, indirect != 0, key);
}

CosObj CosNewNameFromString(CosDoc doc, KEBool16 indirect, const char* text) {
    return CosNewNameFromString(CosDocCheckOrNull(doc), indirect, text);
}

CosObj CosNewNameFromKey(_t_CosDoc* doc, bool indirect, const NOV_NT_MT::CNOVStringAtom& key) {
    if (!key.name) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!doc) return CosMakeObj(kCosTagName, KEAtomFromString(key.name));
    return NewNameFromWord(doc, indirect, CosNameWordOfKey(doc, key));
}

KEAtom CosNameValue(CosObj name) {
    const uint32_t word = CosNameWord(name);
    if (!CosNameWordIsExtended(word)) return word;
    return KEAtomFromString(CosKeyOfNameWord(nullptr, word).name);
}

// A name keeps its extended word even if its text gains an atom later, so the table is asked again
// by text.
KEAtom CosNameAtomIfKnown(CosObj name) {
    const uint32_t word = CosNameWord(name);
    if (!CosNameWordIsExtended(word)) return word;
    KEAtom atom = kKEAtomNone;
    if (!KEAtomExistsForString(CosKeyOfNameWord(nullptr, word).name, &atom)) return kKEAtomNone;
    return atom;
}

void CosNameGetKey(NOV_NT_MT::CNOVStringAtom* out, const CosObj* name) {
    *out = CosKeyOfNameWord(nullptr, CosNameWord(*name));
}

char* CosNameCopyText(CosObj name, int32_t* length) {
    const char* text = CosKeyOfNameWord(nullptr, CosNameWord(name)).name;
    const size_t size = strlen(text);
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(size + 1));
    // The terminator is copied too but not counted: "Type" takes 5 bytes and reports a length of
    // 4.
    memcpy(copy, text, size + 1);
    if (length) *length = int32_t(size);
    return copy;
}
