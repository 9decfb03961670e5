// Finding pages by the label text a reader types: a label of one of the
// document's ranges when the page-label switch asks for it, else a plain
// 1-based page number, also written in parentheses.
#include <string>

#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageLabelFind.h"
#include "pd/PDPageLabelText.h"
#include "pd/PDPageTree.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

namespace {

// Bytes that are not ASCII letters pass either way, and so does an empty text; only a letter of
// the other case fails.
bool AllCase(const std::string& text, bool upper) {
    for (const char c : text)
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    return true;
}

// The number a range's style reads in text; -1 when the style does not
// read it.
int64_t NumberInStyle(KEAtom style, const std::string& text) {
    const char* bytes = text.data();
    const int32_t length = int32_t(text.size());
    if (style == kPDAtomR || style == kPDAtomLowerR) {
        // The roman readers take both cases, so the case is tested here: "iv" is no label of an
        // upper-case range, and "Iv" fits neither style.
        if (!AllCase(text, style == kPDAtomR) || !PDPageLabelTextIsRoman(bytes, length)) return -1;
        return PDPageLabelRomanValue(bytes, length);
    }
    if (style == kPDAtomA || style == kPDAtomLowerA) {
        if (!AllCase(text, style == kPDAtomA) || !PDPageLabelTextIsLetters(bytes, length)) return -1;
        return PDPageLabelLettersValue(bytes, length);
    }
    if (style == kPDAtomD) return PDPageLabelTextIsDecimal(bytes, length) ? PDPageLabelDecimalValue(bytes, length) : -1;
    // A range without numbering has only its prefix as label, so an empty rest reads as number 1
    // and any other rest fails.
    if (style == kPDAtomNone) return text.empty() ? 1 : -1;
    return 0;
}

// A prefix as it is compared: normalised, in UTF-8.
std::string NormalisedUtf8(const char* bytes, int32_t length) {
    // A missing prefix becomes the empty string, which every text starts with, leaving the whole
    // text for the style to read.
    if (!bytes || length <= 0) return std::string();
    KETextPtr text(KETextFromSizedPDText(bytes, length));
    KETextNormalize(text.get(), kKETextNormalizeFullWidthToASCII);
    KEMemPtr<char> utf8(static_cast<char*>(KETextGetUnicodeCopy(text.get(), kKEUTF8)));
    return utf8 ? std::string(utf8.get()) : std::string();
}

// Text of nothing but blanks comes back empty, since first runs up to last. The cast keeps bytes
// of multi-byte UTF-8 characters from reaching the test as negative values.
std::string Trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && KEisspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && KEisspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// A label text normalised, in UTF-8, trimmed; empty for a null text.
std::string Prepared(KEText text) {
    if (!text) return std::string();
    // Normalising changes a text in place, so it is done on a duplicate and the caller's text
    // stays as it was.
    KETextPtr copy(KETextDup(text));
    KETextNormalize(copy.get(), kKETextNormalizeFullWidthToASCII);
    KEMemPtr<char> utf8(static_cast<char*>(KETextGetUnicodeCopy(copy.get(), kKEUTF8)));
    return Trimmed(utf8 ? std::string(utf8.get()) : std::string());
}

// A plain 1-based page number, bare or in parentheses; -1 when the text is
// none or names no page of the document.
int32_t PlainPageNumber(_t_PDDoc* doc, std::string text) {
    // Only one pair of parentheses is taken off: "( 12 )" becomes "12", while "((3))" still holds
    // a parenthesis and fails the digit test.
    if (text.size() >= 3 && text.front() == '(' && text.back() == ')') text = Trimmed(text.substr(1, text.size() - 2));
    if (text.empty() || !PDPageLabelTextIsDecimal(text.data(), int32_t(text.size()))) return -1;
    // "0" gives -1 here and is turned away by the lower bound.
    const int64_t page = int64_t(PDPageLabelDecimalValue(text.data(), int32_t(text.size()))) - 1;
    return page >= 0 && page < PDDocCountPages(doc) ? int32_t(page) : -1;
}

}  // namespace

int32_t PDDocFindPageByLabel(_t_PDDoc* doc, const char* text, int32_t length, int32_t startPage) {
    if (!text || length < 0) return -1;
    const std::string wanted(text, size_t(length));
    const int32_t count = PDDocCountPages(doc);
    int64_t answer = -1;
    int32_t first = -1;
    int32_t last = -1;
    PDPageLabel range = CosNullObj();
    // With the switch off, range stays null and the text goes to the plain-number branch below.
    if (PDGlobalGetPageLabelSwitch() != 0) range = PDDocGetPageLabelRange(doc, startPage, &first, &last);
    if (CosObjGetType(range) == kCosDict) {
        while (CosObjGetType(range) == kCosDict) {
            int32_t prefixLength = 0;
            const char* prefix = PDPageLabelGetPrefix(range, &prefixLength);
            const std::string own = NormalisedUtf8(prefix, prefixLength);
            // A text shorter than the prefix compares unequal, so the substr below never starts
            // past the end.
            if (wanted.compare(0, own.size(), own) == 0) {
                const int64_t number = NumberInStyle(PDPageLabelGetStyle(range), wanted.substr(own.size()));
                // In a range whose first page is 4 and whose numbering starts at 1, "iii" reads as
                // 3 and gives page 3 + 4 - 1 = 6.
                const int64_t page = number + first - PDPageLabelGetStart(range);
                // A number beyond last belongs to no page of this range, so the search goes on to
                // the next one. The startPage test matters in the first range looked at, which may
                // begin before startPage.
                if (number >= 0 && page >= first && page <= last && page >= startPage) {
                    answer = page;
                    break;
                }
            }
            if (last + 1 >= count) break;
            range = PDDocGetPageLabelRange(doc, last + 1, &first, &last);
        }
    } else if (!wanted.empty() && PDPageLabelTextIsDecimal(wanted.data(), length)) {
        answer = int64_t(PDPageLabelDecimalValue(wanted.data(), length)) - 1;
    }
    // This one test covers a text that matched nothing (-1), a plain "0", and numbers past the end
    // of the document.
    return answer >= count || answer < startPage ? -1 : int32_t(answer);
}

int32_t PDDocPageNumFromLabelText(_t_PDDoc* doc, KEText text) {
    PDDocValidate(doc);
    const std::string label = Prepared(text);
    if (label.empty()) return -1;
    // Labels win over plain numbers. With the switch on and four roman pages before a decimal
    // range starting at 1, "2" finds page 5; it would mean page 1 only if no label matched.
    const int32_t page = PDDocFindPageByLabel(doc, label.data(), int32_t(label.size()), 0);
    return page != -1 ? page : PlainPageNumber(doc, label);
}

int32_t PDDocPageNumFromLabelString(_t_PDDoc* doc, const char* bytes, int32_t length) {
    if (!bytes || length <= 0) return -1;
    KETextPtr text(KETextFromSizedEncoded(bytes, length, KEHostEncoding(0)));
    return PDDocPageNumFromLabelText(doc, text.get());
}

void PDDocPageRangeFromLabelText(_t_PDDoc* doc, KEText fromText, KEText toText, int32_t* first, int32_t* last) {
    PDDocValidate(doc);
    *first = *last = -1;
    const std::string from = Prepared(fromText);
    const std::string to = Prepared(toText);
    // Both results are already -1 at this point, so an empty end leaves no range.
    if (from.empty() || to.empty()) return;
    *first = PDDocFindPageByLabel(doc, from.data(), int32_t(from.size()), 0);
    *last = PDDocFindPageByLabel(doc, to.data(), int32_t(to.size()), *first > 0 ? *first : 0);
    // The plain reading replaces both ends together or not at all, so a label is never paired with
    // a plain number by this step. "(3)" and "(5)", matching no labels, give pages 2 and 4; in
    // reverse order they are not taken.
    if (*first != -1 && *last != -1) return;
    const int32_t plainFirst = PlainPageNumber(doc, from);
    const int32_t plainLast = PlainPageNumber(doc, to);
    if (plainFirst != -1 && plainLast != -1 && plainLast >= plainFirst) {
        *first = plainFirst;
        *last = plainLast;
    }
}
