// Writers of an annotation's title, subject, dates, contents and border.
#include "pd/PDAnnotWrite.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDAnnot.h"
#include "pd/PDDate.h"
#include "pd/PDNames.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

// The most dash values a border holds.
constexpr int32_t kMaxDashes = 10;

// The checks every writer makes, in order: the annotation's document (a
// handle that is no document object raises 0x40010017), the entry check,
// the document-modify request. Returns the dictionary that holds the text
// properties.
CosObj BeginTextWrite(PDAnnot annot) {
    CosObjGetDoc(annot);
    PDAnnotValidate(annot);
    PDAnnotRequireModify(annot);
    return PDAnnotResolvePopup(annot);
}

// key of holder = the bytes, or removed without bytes.
void PutOrRemove(CosObj holder, KEAtom key, const char* bytes, int32_t length) {
    if (bytes && length > 0)
        CosDictPut(holder, key, CosNewString(CosObjGetDocRecord(holder), 0, bytes, length));
    else
        CosDictRemove(holder, key);
}

void SetTextKey(PDAnnot annot, KEAtom key, const char* bytes, int32_t length) {
    PutOrRemove(BeginTextWrite(annot), key, bytes, length);
}

// The text as the exact bytes of a PDF text string (no terminator), handed
// to write; a null or empty text gives no bytes.
template <class Write>
void WithPDText(KEText text, Write&& write) {
    if (!text || KETextIsEmpty(text)) {
        write(nullptr, 0);
        return;
    }
    int32_t length = 0;
    const KEMemPtr<char> bytes(KETextGetPDTextCopy(text, &length));
    write(bytes.get(), length);
}

}  // namespace

void PDAnnotSetTitle(PDAnnot annot, const char* bytes, int32_t length) {
    SetTextKey(annot, kPDAtomT, bytes, length);
}

void PDAnnotSetSubject(PDAnnot annot, const char* bytes, int32_t length) {
    SetTextKey(annot, kPDAtomSubj, bytes, length);
}

void PDAnnotSetDateKey(PDAnnot annot, const KETimeRec* date, KEAtom key) {
    const CosObj holder = BeginTextWrite(annot);
    if (!date) {
        CosDictRemove(holder, key);
        return;
    }
    char text[64] = {};
    PDTimeRecToDateString(date, text, int32_t(sizeof text));
    CosDictPut(holder, key, CosNewString(CosObjGetDocRecord(holder), 0, text, int32_t(std::strlen(text))));
}

void PDAnnotSetDate(PDAnnot annot, const KETimeRec* date) { PDAnnotSetDateKey(annot, date, kPDAtomM); }

void PDAnnotSetCreationDate(PDAnnot annot, const KETimeRec* date) {
    PDAnnotSetDateKey(annot, date, kPDAtomCreationDate);
}

void PDAnnotSetContents(PDAnnot annot, const char* bytes, int32_t length) {
    const CosObj holder = BeginTextWrite(annot);
    const bool some = bytes && length > 0;
    CosDictPut(holder, kPDAtomContents,
               CosNewString(CosObjGetDocRecord(holder), 0, some ? bytes : "", some ? length : 0));
    KETimeRec now{};
    KEGetLocalTimeRec(&now);
    PDAnnotSetDate(annot, &now);
}

void PDAnnotSetTitleText(PDAnnot annot, KEText text) {
    WithPDText(text, [&](const char* bytes, int32_t length) { PDAnnotSetTitle(annot, bytes, length); });
}

void PDAnnotSetContentsText(PDAnnot annot, KEText text) {
    WithPDText(text, [&](const char* bytes, int32_t length) { PDAnnotSetContents(annot, bytes, length); });
}

void PDAnnotSetBorder(PDAnnot annot, const PDAnnotBorderRec* border) {
    if (!border) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    const int32_t width = border->width;
    const bool dashed = border->dashArrayCount != 0;
    PDAnnotValidate(annot);
    _t_CosDoc* doc = CosObjGetDocRecord(annot);
    PDAnnotRequireModify(annot);
    // Checked before anything is written, so that a bad record leaves the
    // border as it was.
    if (border->dashArrayCount < 0) KERaise(COS_ERR_BAD_INDEX, nullptr);
    const int32_t dashes = std::min(border->dashArrayCount, kMaxDashes);
    auto dashArray = [&] {
        const CosObj array = CosNewArray(doc, 0, dashes);
        for (int32_t i = 0; i < dashes; ++i) CosArrayPut(array, i, CosNewReal(doc, 0, border->dashArray[i]));
        return array;
    };
    const CosObj outline = CosNewArray(doc, 0, dashed ? 4 : 3);
    CosArrayPut(outline, 0, CosNewInteger(doc, 0, 0));
    CosArrayPut(outline, 1, CosNewInteger(doc, 0, 0));
    CosArrayPut(outline, 2, CosNewInteger(doc, 0, width));
    if (dashed) CosArrayPut(outline, 3, dashArray());
    CosDictPut(annot, kPDAtomBorder, outline);

    const CosObj style = CosNewDict(doc, 0, 4);
    CosDictPut(style, kPDAtomType, CosNewName(doc, 0, kPDAtomBorder));
    CosDictPut(style, kPDAtomW, CosNewInteger(doc, 0, width));
    CosDictPut(style, kPDAtomS, CosNewName(doc, 0, dashed ? kPDAtomD : kPDAtomS));
    if (dashed) CosDictPut(style, kPDAtomD, dashArray());
    CosDictPut(annot, kPDAtomBS, style);
}
