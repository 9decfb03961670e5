/*
 * Reads and writes single entries of an annotation's dictionary for callers who hold only the
 * annotation object. The text getters share two helpers: one copies bytes into a caller's buffer,
 * the other fills a KEText, and both look the string up on the object that PDAnnotResolvePopup
 * returns. Flags and the open state are read from the annotation itself. Setters validate first;
 * the rectangle and flag setters then request modification before they write, while the open state
 * is written under a guard for the document's dirty state. Nothing is kept between calls.
 */
#include "pd/PDAnnotRead.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "text/KEText.h"

namespace {

// The string under key of the annotation's text holder: its bytes and
// length, null when the entry is no string.
const char* HolderString(PDAnnot annot, KEAtom key, int32_t* length) {
    *length = 0;
    const CosObj value = CosDictGet(PDAnnotResolvePopup(annot), key);
    if (CosObjGetType(value) != kCosString) return nullptr;
    const char* bytes = CosStringValue(value, length);
    // Callers convert the length to size_t, where a negative value would become a huge copy.
    if (*length < 0) *length = 0;
    return bytes;
}

// Copies a text property into a caller's buffer. A buffer of no room is
// treated as no buffer: the length is answered and nothing written, so a
// size of 0 or less can never lead to a write before or past the buffer.
int32_t CopyText(PDAnnot annot, KEAtom key, char* buffer, int32_t size, bool zeroFill) {
    PDAnnotValidate(annot);
    int32_t length = 0;
    const char* bytes = HolderString(annot, key, &length);
    const bool room = buffer && size > 0;
    // Clears the whole buffer, so bytes after the copied text are zero and not left over from
    // earlier use.
    if (room && zeroFill) std::memset(buffer, 0, size_t(size));
    if (!bytes) {
        if (room) buffer[0] = 0;
        return 0;
    }
    if (!room) return length;
    // One byte is kept for the terminator. A string of 10 bytes with size 4 copies 3, puts the
    // zero at buffer[3] and answers 3; without a buffer the answer would be 10, so a caller needs
    // that length plus 1.
    const int32_t copied = std::min(length, size - 1);
    std::memcpy(buffer, bytes, size_t(copied));
    buffer[copied] = 0;
    return copied;
}

// The property as a PDF text string: read into a buffer two bytes longer
// than the string, so that a UTF-16 string ends at a zero unit.
void ReadText(PDAnnot annot, KEAtom key, KEText text) {
    PDAnnotValidate(annot);
    // Emptied before the lookup, so an entry that is missing or no string leaves an empty text,
    // not the previous one.
    KETextSetPDText(text, "");
    int32_t length = 0;
    const char* bytes = HolderString(annot, key, &length);
    if (!bytes) return;
    // KETextSetPDText gets no length and relies on the terminator. A 6-byte string gets an 8-byte
    // buffer whose last two bytes stay zero.
    KE_vector<char> buffer(size_t(length) + 2, 0);
    std::memcpy(buffer.data(), bytes, size_t(length));
    KETextSetPDText(text, buffer.data());
}

CosObj UncheckedAnnots(PDPage page) {
    const CosObj dict = page ? page->pageDict : CosNewNull();
    return CosDictGet(dict, kPDAtomAnnots);
}

}  // namespace

void PDModelEmptyEntry(PDAnnot, KEAtom) {}

void PDAnnotEmptyEntry(PDAnnot annot, KEAtom, void*) { PDAnnotCheckCosObj(annot); }

void PDAnnotUnsupportedEntry(PDAnnot, void*) { KERaiseFatal(1); }

KEAtom PDAnnotGetSubtype(PDAnnot annot) {
    PDAnnotValidate(annot);
    return PDAnnotReadSubtype(annot);
}

void PDAnnotSetRect(PDAnnot annot, const KEDoubleRect* rect) {
    PDAnnotValidate(annot);
    // Tested after validation, so a bad annotation is reported ahead of a null rectangle, and
    // before the modify request, so a bad call asks for nothing.
    if (!rect) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDAnnotRequireModify(annot);
    CosDictPutRect(CosObjGetDocRecord(annot), annot, kPDAtomRect, rect);
}

int32_t PDAnnotGetTitle(PDAnnot annot, char* buffer, int32_t size) {
    return CopyText(annot, kPDAtomT, buffer, size, false);
}

KEBool16 PDAnnotGetDate(PDAnnot annot, KETimeRec* date) { return PDAnnotReadDate(annot, date, kPDAtomM) ? 1 : 0; }

int32_t PDAnnotGetFlags(PDAnnot annot) {
    PDAnnotValidate(annot);
    const CosObj flags = CosDictGet(annot, kPDAtomF);
    return CosObjIsNull(flags) ? 0 : CosIntegerValue(flags);
}

void PDAnnotSetFlags(PDAnnot annot, int32_t flags) {
    PDAnnotValidate(annot);
    PDAnnotRequireModify(annot);
    // PDAnnotGetFlags answers 0 for a missing entry, so removing it for 0 reads back the same.
    if (flags != 0)
        CosDictPut(annot, kPDAtomF, CosNewInteger(CosObjGetDocRecord(annot), 0, flags));
    else
        CosDictRemove(annot, kPDAtomF);
}

int32_t PDPageGetNumAnnotsUnchecked(PDPage page) { return PDPageGetNumAnnots(page); }

PDAnnot PDPageGetAnnotUnchecked(PDPage page, int32_t index) {
    const CosObj annots = UncheckedAnnots(page);
    // The bounds test comes first, so a bad index gives the null object and never reaches
    // CosArrayGet.
    if (index < 0 || index >= CosArrayLength(annots)) return CosNewNull();
    return CosArrayGet(annots, index);
}

int32_t PDAnnotGetSubject(PDAnnot annot, char* buffer, int32_t size) {
    return CopyText(annot, kPDAtomSubj, buffer, size, false);
}

int32_t PDAnnotGetContents(PDAnnot annot, char* buffer, int32_t size) {
    return CopyText(annot, kPDAtomContents, buffer, size, true);
}

// The null buffer makes this a length query with no copying; an empty string therefore counts as
// no contents.
KEBool16 PDAnnotHasContents(PDAnnot annot) { return PDAnnotGetContents(annot, nullptr, 0) > 0 ? 1 : 0; }

void PDAnnotGetTitleText(PDAnnot annot, KEText text) { ReadText(annot, kPDAtomT, text); }

void PDAnnotGetContentsText(PDAnnot annot, KEText text) { ReadText(annot, kPDAtomContents, text); }

KEBool16 PDAnnotGetCreationDate(PDAnnot annot, KETimeRec* date) {
    return PDAnnotReadDate(annot, date, kPDAtomCreationDate) ? 1 : 0;
}

KEBool16 PDAnnotGetOpen(PDAnnot annot) {
    PDAnnotValidate(annot);
    const CosObj open = CosDictGet(annot, kPDAtomOpen);
    return CosObjIsNull(open) ? 0 : (CosBooleanValue(open) ? 1 : 0);
}

void PDAnnotSetOpen(PDAnnot annot, KEBool16 open) {
    PDAnnotValidate(annot);
    const CosObj present = CosDictGet(annot, kPDAtomOpen);
    // Both sides are reduced to true or false, so an argument of 2 matches a stored true. A
    // missing entry is written even when open is 0.
    if (!CosObjIsNull(present) && (CosBooleanValue(present) != 0) == (open != 0)) return;
    _t_CosDoc* doc = CosObjGetDocRecord(annot);
    if (!doc) KERaiseFatal(kPDErrBadAnnot);
    // Must be constructed before the write and stay in scope until it is done.
    PDKeepDirtyState keep(doc);
    CosDictPut(annot, kPDAtomOpen, CosNewBoolean(doc, 0, open ? 1 : 0));
}

CosObj PDAnnotGetEntry(PDAnnot annot, KEAtom key) {
    CosObj entry = CosNewNull();
    PDRunConverted(kPDErrBadAction, [&] {
        if (key == KEAtomFromString("U")) {
            entry = CosDictGet(annot, kPDAtomDest);
            if (CosObjIsNull(entry)) entry = CosDictGet(annot, kPDAtomA);
        } else {
            entry = CosDictGet(annot, key);
        }
    });
    return entry;
}

KEBool16 PDAnnotHasEntry(PDAnnot annot, KEAtom key) {
    bool known = false;
    PDRunConverted(kPDErrBadAction, [&] {
        // Tests the same two entries that PDAnnotGetEntry falls back through, so both functions
        // agree on what "U" covers.
        if (key == KEAtomFromString("U"))
            known = CosDictKnown(annot, kPDAtomDest) || CosDictKnown(annot, kPDAtomA);
        else
            known = CosDictKnown(annot, key);
    });
    return known ? 1 : 0;
}
