// Normalisations of texts: line breaks, case, menu accelerator marks and
// full-width ASCII.
#include <algorithm>
#include <cstring>
#include <string.h>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "text/KECaseTables.h"
#include "text/KEText.h"
#include "text/KETextOps.h"
#include "text/KETextSlice.h"

using namespace ke_text;

namespace {

// Replaces each line break (CR LF, LF or CR) of the text: the first two by
// `first` and the last by `last`. A failing step is dropped and the text
// keeps what the earlier steps made of it.
void ReplaceLineBreaks(KEText text, _t_KEText* KETextSlice::*firstSlot, const char* first,
                       _t_KEText* KETextSlice::*lastSlot, const char* last) {
    // These own the two texts when the thread has no slice, so they must stay in scope until the
    // last replacement below is done.
    KETextPtr firstTemporary;
    KETextPtr lastTemporary;
    KEText firstText = nullptr;
    KEText lastText = nullptr;
    KECatchRaise([&] {
        firstText = KETextCachedText(firstSlot, first, firstTemporary);
        lastText = KETextCachedText(lastSlot, last, lastTemporary);
    });
    if (!firstText || !lastText) return;
    // CR LF goes first, or its two halves would count as two breaks. With CR as first and LF as
    // last, "a CR LF b LF c CR d" holds only CR after two steps, and the third turns each of them,
    // old or new, into LF.
    KECatchRaise([&] { KETextReplaceCString(text, "\r\n", firstText); });
    KECatchRaise([&] { KETextReplaceCString(text, "\n", firstText); });
    KECatchRaise([&] { KETextReplaceCString(text, "\r", lastText); });
}

bool IsASCIILetter(uint16_t u) { return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'); }

// "%NAME%": letters or underscores between two percent signs. Returns the
// length of the placeholder at i, or 0.
size_t PlaceholderLength(const uint16_t* u, size_t i, size_t n) {
    // The caller has already seen the percent sign at i. For "%A_B%" at 0, j stops at 4 and the
    // length is 5; "%%" has no name and gives 0.
    size_t j = i + 1;
    while (j < n && (IsASCIILetter(u[j]) || u[j] == '_')) ++j;
    return (j > i + 1 && j < n && u[j] == '%') ? j - i + 1 : 0;
}

// A printf conversion: flags (each at most once), digits, at most one length
// letter, then the conversion letter. Returns its length at i, or 0.
size_t SpecifierLength(const uint16_t* u, size_t i, size_t n) {
    // The dot counts as a flag, so "%-5.2f" passes as flag, digit, flag, digit and conversion
    // letter, and gives 6. Each flag's bit in flagsSeen is its position in kFlags.
    static const char kFlags[] = " #+-.";
    static const char kConversions[] = "CEGSXcdefginopsux";
    unsigned flagsSeen = 0;
    bool lengthSeen = false;
    for (size_t j = i + 1; j < n; ++j) {
        const uint16_t c = u[j];
        // strchr also finds the zero that ends its string, so a zero unit must be refused before
        // the searches below.
        if (c > 0x7F || c == 0) return 0;
        if (const char* flag = strchr(kFlags, int(c))) {
            const unsigned bit = 1u << (flag - kFlags);
            if (lengthSeen || (flagsSeen & bit)) return 0;
            flagsSeen |= bit;
        } else if (c >= '0' && c <= '9') {
            if (lengthSeen) return 0;
        } else if (c == 'h' || c == 'l' || c == 'L') {
            if (lengthSeen) return 0;
            lengthSeen = true;
        } else if (strchr(kConversions, int(c))) {
            return j - i + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// Maps in place, one unit to one unit, so the text's length stays as it is. With keepFormats,
// lower-casing "%NAME% HAS %d" gives "%NAME% has %d".
void MapCase(KEText text, bool keepFormats, uint16_t (*map)(uint16_t)) {
    uint16_t* u = text->unicode;
    const size_t n = size_t(Units(text));
    for (size_t i = 0; i < n;) {
        if (keepFormats && u[i] == '%') {
            // The placeholder is tried first: read as a conversion, "%count%" would end after "%c"
            // and the rest of the name would be mapped.
            size_t skip = PlaceholderLength(u, i, n);
            if (!skip) skip = SpecifierLength(u, i, n);
            if (skip) {
                i += skip;
                continue;
            }
        }
        if (map) u[i] = map(u[i]);
        ++i;
    }
}

void RemoveAccelerators(KEText text) {
    uint16_t* u = text->unicode;
    const size_t length = size_t(Units(text));
    size_t n = length;
    // The first "(&X)" group goes as a whole.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (u[i] == '(' && u[i + 1] == '&' && u[i + 2] != 0 && u[i + 3] == ')') {
            // "Open (&O)" has 9 units and the group starts at 5, so no units move and n becomes 5,
            // which leaves the space before the group. Language and country are reset only when
            // such a group is removed.
            memmove(u + i, u + i + 4, (n - i - 4) * sizeof(uint16_t));
            n -= 4;
            text->language = 0;
            text->country = 0;
            break;
        }
    }
    // "&&" stands for "&"; "& " stays; any other "&" marks an accelerator.
    size_t w = 0;
    // Compacts in place: w never passes r, so no unit is overwritten before it is read. "R&&D &X"
    // becomes "R&D X", and a lone "&" at the end is dropped.
    for (size_t r = 0; r < n;) {
        if (u[r] != '&') {
            u[w++] = u[r++];
        } else if (r + 1 < n && u[r + 1] == '&') {
            u[w++] = '&';
            r += 2;
        } else if (r + 1 < n && u[r + 1] == ' ') {
            u[w++] = '&';
            ++r;
        } else {
            ++r;
        }
    }
    // Clears the units left behind the shortened text, counted from the length before the group
    // was removed. The terminator then goes at w, which is one past the old content when nothing
    // was removed, so the buffer must have room for it.
    if (length > w) explicit_bzero(u + w, (length - w) * sizeof(uint16_t));
    u[w] = 0;
    text->unicodeBytes = int32_t(w * 2);
}

}  // namespace

uint16_t KETextUpperCaseUnit(uint16_t u) noexcept {
    if (u >= 'a' && u <= 'z') return uint16_t(u & ~0x20);
    // In this Latin-1 range the two cases differ by bit 0x20, so 0xE9 gives 0xC9. 0xF7 is the
    // division sign and has no case; 0xFF does not follow the pattern and is left to the table.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return uint16_t(u & ~0x20);
    if (u >= 0xFF41 && u <= 0xFF5A) return uint16_t(u - 0x20);
    if (u >= 0x00FF && u <= 0x24E9) {
        const KECasePair* end = kKEUpperCaseTable + kKEUpperCaseRows;
        // The binary search needs the table in ascending order of from. A unit without a row of
        // its own comes back unchanged.
        const KECasePair* row =
            std::lower_bound(kKEUpperCaseTable, end, u, [](const KECasePair& p, uint16_t v) { return p.from < v; });
        if (row != end && row->from == u) return row->to;
    }
    return u;
}

uint16_t KETextLowerCaseUnit(uint16_t u) noexcept {
    const KECasePair* end = kKELowerCaseTable + kKELowerCaseRows;
    const KECasePair* row =
        std::lower_bound(kKELowerCaseTable, end, u, [](const KECasePair& p, uint16_t v) { return p.from < v; });
    return (row != end && row->from == u) ? row->to : u;
}

void KETextNormalizeEndOfLine(KEText text) {
    Require(text);
    ReplaceLineBreaks(text, &KETextSlice::crText, "\r", &KETextSlice::lfText, "\n");
}

void KETextNormalize(KEText text, KETextNormalizeMode mode) {
    const auto m = uint16_t(mode);
    // The range check relies on the line-breaks-to-space mode having the highest value of the
    // modes.
    if (!text || m > kKETextNormalizeLineBreaksToSpace) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    switch (m) {
        case kKETextNormalizeNone: return;
        case kKETextNormalizeLineBreaks: KETextNormalizeEndOfLine(text); return;
        case kKETextNormalizeLineBreaksToSpace:
            ReplaceLineBreaks(text, &KETextSlice::spaceText, " ", &KETextSlice::spaceText, " ");
            return;
        default: break;
    }
    // The order matters: the UTF-16 form may have to be derived from the host form, which is
    // dropped next. The modes that returned above do not come here.
    EnsureUnicode(text);
    DropHost(text);
    switch (m) {
        case kKETextNormalizeUpperCase: MapCase(text, false, KETextUpperCaseUnit); break;
        case kKETextNormalizeLowerCase: MapCase(text, false, KETextLowerCaseUnit); break;
        case kKETextNormalizeUpperCaseKeepFormats: MapCase(text, true, KETextUpperCaseUnit); break;
        case kKETextNormalizeLowerCaseKeepFormats: MapCase(text, true, KETextLowerCaseUnit); break;
        case kKETextNormalizeRemoveAccelerators: RemoveAccelerators(text); break;
        case kKETextNormalizeFullWidthToASCII: {
            const int32_t n = Units(text);
            for (int32_t i = 0; i < n; ++i) {
                // Full-width forms lie 0xFEE0 above their ASCII characters: 0xFF21 becomes 0x41,
                // "A".
                if (text->unicode[i] >= 0xFF01 && text->unicode[i] <= 0xFF5E) text->unicode[i] -= 0xFEE0;
            }
            break;
        }
        default: break;  // mode 4: the characters stay as they are
    }
}
