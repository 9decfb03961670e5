// The annotation handle and the checks every annotation entry shares: an
// annotation is a dictionary of a page's "Annots" array, valid when it has
// "Rect". The text properties of a Popup annotation ("T", "Subj", "M",
// "CreationDate", "Contents", "C") live in its parent.
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "support/KEAtom.h"

// Error raised for an object that is not an annotation dictionary.
constexpr KEErrorCode kPDErrBadAnnot = 0x20030009;
// Error of the lenient converted entries (actions, destinations, entries).
constexpr KEErrorCode kPDErrBadAction = 0x2003002E;

// A dictionary with "Rect". An error during the test gives false, or is
// raised again when the strict-error switch is on.
KEBool16 PDAnnotIsValid(PDAnnot annot);
// The entry check: raises 0x20030009 unless the object is a dictionary
// (lenient: an error of the type query itself becomes 0x20030009 too).
void PDAnnotValidate(PDAnnot annot);
// The object when valid, else the null object.
PDAnnot PDAnnotCheckCosObj(CosObj obj);
// The object when valid, else raises 0x20030009.
PDAnnot PDAnnotFromCosObj(CosObj obj);
// The dictionary holding the text properties: the "Parent" of a Popup whose
// parent is a dictionary, otherwise the annotation itself.
CosObj PDAnnotResolvePopup(PDAnnot annot);
// "Subtype" as an atom, -1 when absent or not a name; no entry check.
KEAtom PDAnnotReadSubtype(PDAnnot annot);

// Runs body; with the strict-error switch off any raise inside becomes
// `lenient`, with it on the caught code is raised again unchanged.
template <class Body>
void PDRunConverted(KEErrorCode lenient, Body&& body);

// --- implementation of the template -------------------------------------
#include "pd/PDGlobals.h"
#include "support/KEExceptions.h"

template <class Body>
void PDRunConverted(KEErrorCode lenient, Body&& body) {
    const KEErrorCode code = KECatchRaise(body);
    if (code != 0) KERaise(PDGlobalGetStrictErrors() ? code : lenient, nullptr);
}

// Cos equality after the entry check of a.
KEBool16 PDAnnotEqual(PDAnnot a, PDAnnot b);
// Reads the PDF date under key ("M" or "CreationDate") of the text holder:
// false when absent; a string has at most its first 63 bytes parsed; any
// other kind raises 0x20030009. A null out raises 0x40000003.
bool PDAnnotReadDate(PDAnnot annot, KETimeRec* out, KEAtom key);

// Edits of an annotation make the document-modify request on the
// annotation's document (none for a Cos document without one).
void PDAnnotRequireModify(CosObj annot);

// The page's "Annots": its length, 0 when the page dictionary is null,
// "Annots" absent or not an array.
int32_t PDPageGetNumAnnots(PDPage page);
// Element index of "Annots" (null out of range); a page without an
// "Annots" array raises the Cos type error.
PDAnnot PDPageGetAnnot(PDPage page, int32_t index);
// Position of annot in "Annots", -1 when absent or "Annots" is no array.
int32_t PDPageGetAnnotIndex(PDPage page, PDAnnot annot);
// Removes the annotation at index from "Annots" (and its "IRT"); an emptied
// "Annots" leaves the page. Marks the document's pages changed.
void PDPageRemoveAnnot(PDPage page, int32_t index);
