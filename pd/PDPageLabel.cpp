// Label dictionaries: making, checking and reading them, and comparing two.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPageTreeWalk.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPermissions.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// None passes as a style here, although a label without a number is written with no S at all.
bool IsStyle(KEAtom atom) {
    return atom == kPDAtomD || atom == kPDAtomR || atom == kPDAtomLowerR || atom == kPDAtomA ||
           atom == kPDAtomLowerA || atom == kPDAtomNone;
}

}  // namespace

// Each entry is checked only when it is there, so an empty dictionary is valid and reads as style
// None, no prefix and start 1. An St of 0 fails, as does one that is not an integer.
bool PDPageLabelIsValid(PDPageLabel label) {
    if (CosObjGetType(label) != kCosDict) return false;
    const CosObj type = CosDictGet(label, kPDAtomType);
    if (CosObjIsNonNull(type) && PDNameAtom(type) != kPDAtomPageLabel) return false;
    const CosObj style = CosDictGet(label, kPDAtomS);
    if (CosObjIsNonNull(style) && !IsStyle(PDNameAtom(style))) return false;
    const CosObj prefix = CosDictGet(label, kPDAtomP);
    if (CosObjIsNonNull(prefix) && CosObjGetType(prefix) != kCosString) return false;
    const CosObj start = CosDictGet(label, kPDAtomSt);
    if (CosObjIsNonNull(start)) {
        // A start past 32 bits could not be counted on from.
        if (CosObjGetType(start) != kCosInteger || !CosNumberFitsInt32(start)) return false;
        if (CosIntegerValue(start) <= 0) return false;
    }
    return true;
}

PDPageLabel PDPageLabelCheck(PDPageLabel label) {
    if (!PDPageLabelIsValid(label)) KERaiseFatal(kPDErrBadPageLabel);
    return label;
}

PDPageLabel PDPageLabelCheckCosObj(CosObj obj) { return PDPageLabelIsValid(obj) ? obj : CosNullObj(); }

PDPageLabel PDDocNewPageLabel(_t_PDDoc* doc, KEAtom style, const char* prefix, int32_t length, int32_t start) {
    PDDocRequirePermission(doc, 1, 4);
    if (length < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!IsStyle(style)) KERaiseFatal(kPDErrBadPageLabel);
    const CosObj label = CosNewDict(doc->cosDoc, 1, 3);
    const KEErrorCode code = KECatchRaise([&] {
        if (style != kPDAtomNone) {
            CosDictPut(label, kPDAtomS, CosNewName(doc->cosDoc, 0, style));
            // A start of 1 or less is left out and so reads back as 1; with style None the start
            // is not stored at all.
            if (start > 1) CosDictPut(label, kPDAtomSt, CosNewInteger(doc->cosDoc, 0, start));
        }
        if (prefix && length != 0) CosDictPut(label, kPDAtomP, CosNewString(doc->cosDoc, 0, prefix, length));
        PDPageLabelCheck(label);
    });
    if (code != 0) {
        // The label is indirect and has not been handed out yet, so a failure after its creation
        // has to destroy it here before the error goes on.
        CosObjDestroy(label);
        KERaiseFatal(code);
    }
    return label;
}

PDPageLabel PDPageLabelNew(_t_PDDoc* doc, KEAtom style, const char* prefix, int32_t length, int32_t start) {
    // Null and a length of 0 or less go on unchanged: there are no bytes to copy, and a negative
    // length still raises its error there.
    if (!prefix || length <= 0) return PDDocNewPageLabel(doc, style, prefix, length, start);
    // The vector outlives the call below, so the new label is built from bytes that do not depend
    // on any object of the document.
    const KE_vector<char> copy(prefix, prefix + length);
    return PDDocNewPageLabel(doc, style, copy.data(), length, start);
}

PDPageLabel PDPageLabelNewText(_t_PDDoc* doc, KEAtom style, KEText prefix, int32_t start) {
    if (!prefix || KETextIsEmpty(prefix)) return PDDocNewPageLabel(doc, style, nullptr, 0, start);
    // The text string goes in without its terminating zero bytes: readers
    // would show them, and they would keep equal prefixes from matching.
    int32_t length = 0;
    const KEMemPtr<char> bytes(KETextGetPDTextCopy(prefix, &length));
    return PDDocNewPageLabel(doc, style, bytes.get(), length, start);
}

KEAtom PDPageLabelGetStyle(PDPageLabel label) {
    if (!PDPageLabelIsValid(label)) return kPDAtomNone;
    const CosObj style = CosDictGet(label, kPDAtomS);
    return CosObjIsNull(style) ? kPDAtomNone : PDNameAtom(style);
}

const char* PDPageLabelGetPrefix(PDPageLabel label, int32_t* length) {
    if (length) *length = 0;
    if (!PDPageLabelIsValid(label)) return nullptr;
    const CosObj prefix = CosDictGet(label, kPDAtomP);
    if (CosObjIsNull(prefix)) return nullptr;
    int32_t count = 0;
    const char* bytes = CosStringValue(prefix, &count);
    // An empty string is reported like an absent one, so callers can test either the pointer or
    // the count.
    if (count <= 0) return nullptr;
    if (length) *length = count;
    return bytes;
}

void PDPageLabelGetPrefixText(PDPageLabel label, KEText text) {
    KETextMakeEmpty(text);
    int32_t length = 0;
    const char* bytes = PDPageLabelGetPrefix(label, &length);
    // The string's bytes carry no terminator: they are read by count.
    if (bytes) KETextSetSizedPDText(text, bytes, length);
}

int32_t PDPageLabelGetStart(PDPageLabel label) {
    if (!PDPageLabelIsValid(label)) return 1;
    const CosObj start = CosDictGet(label, kPDAtomSt);
    return CosObjIsNull(start) ? 1 : CosIntegerValue(start);
}

bool PDPageLabelEqualPrefix(PDPageLabel a, PDPageLabel b) {
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    const char* bytesA = PDPageLabelGetPrefix(a, &lengthA);
    const char* bytesB = PDPageLabelGetPrefix(b, &lengthB);
    // Two labels without a prefix match on length 0 alone; memcmp is not reached, as both pointers
    // are null then.
    return lengthA == lengthB && (lengthA == 0 || std::memcmp(bytesA, bytesB, size_t(lengthA)) == 0);
}

bool PDPageLabelSameStyleAndPrefix(PDPageLabel a, PDPageLabel b) {
    // Validity is tested first because the getters answer None, no prefix and 1 for an invalid
    // label, which would make it equal to a valid label without a number.
    return PDPageLabelIsValid(a) && PDPageLabelIsValid(b) && PDPageLabelGetStyle(a) == PDPageLabelGetStyle(b) &&
           PDPageLabelEqualPrefix(a, b);
}

bool PDPageLabelEqual(PDPageLabel a, PDPageLabel b) {
    return PDPageLabelSameStyleAndPrefix(a, b) && PDPageLabelGetStart(a) == PDPageLabelGetStart(b);
}

// Example: decimal from 1 at page 0 and a later decimal range at page 4 carry on when the later
// start is 5, as 1 + (4 - 0) = 5. With style None the starts are not compared, since no number is
// shown. The sum is taken in 64 bits because a start near the 32-bit limit plus the distance would
// overflow.
bool PDPageLabelContinues(PDPageLabel earlier, int64_t earlierFirst, PDPageLabel later, int64_t laterFirst) {
    if (!PDPageLabelSameStyleAndPrefix(earlier, later)) return false;
    if (PDPageLabelGetStyle(later) == kPDAtomNone) return true;
    return int64_t(PDPageLabelGetStart(later)) == int64_t(PDPageLabelGetStart(earlier)) + (laterFirst - earlierFirst);
}
