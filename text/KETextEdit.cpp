// Concatenation, search and replacement in texts.
#include <cstdarg>
#include <cstring>
#include <string.h>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"
#include "text/KETextOps.h"
#include "text/KEUTF16String.h"

using namespace ke_text;

namespace {

// A private copy of a text's units, zeroed when freed: a pattern or a
// replacement may be the very text being changed.
class UnitsCopy {
public:
    // A null text gives an empty copy, which is how a null replacement deletes its matches. The
    // UTF-16 form must already be derived: Units returns 0 for a text holding only host bytes, and
    // the copy would be empty.
    explicit UnitsCopy(KEText text) {
        count_ = text ? size_t(Units(text)) : 0;
        units_ = AllocUnits(count_);
        if (count_) memcpy(units_, text->unicode, count_ * sizeof(uint16_t));
    }
    ~UnitsCopy() { WipeFree(units_, (count_ + 1) * sizeof(uint16_t)); }
    UnitsCopy(const UnitsCopy&) = delete;
    UnitsCopy& operator=(const UnitsCopy&) = delete;

    const uint16_t* units() const { return units_; }
    size_t count() const { return count_; }

private:
    uint16_t* units_;
    size_t count_;
};

// Shortens a text's UTF-16 form in place to `length` units, zeroing the
// units it no longer uses.
void TruncateUnits(KEText text, size_t oldLength, size_t length) {
    // Going from 5 units to 3 clears units 3 and 4; unit 3 then holds the terminator and
    // unicodeBytes becomes 6.
    if (oldLength > length) explicit_bzero(text->unicode + length, (oldLength - length) * sizeof(uint16_t));
    text->unicode[length] = 0;
    text->unicodeBytes = int32_t(length * 2);
}

// Builds the longer result in a new buffer, counting the matches first so that it is allocated
// once at its exact size. The replacement must be longer than the pattern, as KETextReplace
// ensures, or the unsigned growth would wrap.
void ReplaceGrowing(KEText text, const UnitsCopy& pattern, const UnitsCopy& replacement) {
    const uint16_t* units = text->unicode;
    size_t matches = 0;
    // Stepping over the whole pattern keeps matches from overlapping: "aa" counts once in "aaa".
    // The copying loop must advance the same way, or the result would not fit the size computed
    // here.
    for (const uint16_t* at = units; (at = KEUTF16Strstr(at, pattern.units())); at += pattern.count()) ++matches;
    if (!matches) return;
    const size_t length = size_t(Units(text));
    const size_t growth = replacement.count() - pattern.count();
    // Dividing by the match count tests the limit without overflowing the product. The limit is
    // INT32_MAX / 2 units because unicodeBytes stores twice the unit count in an int32_t.
    if (growth > (size_t(INT32_MAX) / 2 - length) / matches) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    const size_t total = length + matches * growth;
    uint16_t* result = AllocUnits(total);
    size_t w = 0;
    const uint16_t* from = units;
    for (const uint16_t* at; (at = KEUTF16Strstr(from, pattern.units()));) {
        memcpy(result + w, from, size_t(at - from) * sizeof(uint16_t));
        w += size_t(at - from);
        memcpy(result + w, replacement.units(), replacement.count() * sizeof(uint16_t));
        w += replacement.count();
        from = at + pattern.count();
    }
    const size_t tail = length - size_t(from - units);
    memcpy(result + w, from, tail * sizeof(uint16_t));
    w += tail;
    result[w] = 0;
    // This frees the old buffer that units and from point into, so it has to follow the last copy.
    SetUnits(text, result, int32_t(w));
}

// Replacement no longer than the pattern: done in place, the text after
// each match moving down over what the match left free.
void ReplaceInPlace(KEText text, const UnitsCopy& pattern, const UnitsCopy& replacement) {
    DropHost(text);
    uint16_t* units = text->unicode;
    const size_t length = size_t(Units(text));
    size_t read = 0;
    size_t write = 0;
    // Since write never passes read, the units still to be searched and their terminator stay
    // intact. Replacing "bc" by "x" in "abcabc", the first match moves read to 3 and write to 2,
    // and the result is "axax".
    for (const uint16_t* at; (at = KEUTF16Strstr(units + read, pattern.units()));) {
        const size_t match = size_t(at - units);
        memmove(units + write, units + read, (match - read) * sizeof(uint16_t));
        write += match - read;
        memcpy(units + write, replacement.units(), replacement.count() * sizeof(uint16_t));
        write += replacement.count();
        read = match + pattern.count();
    }
    memmove(units + write, units + read, (length - read) * sizeof(uint16_t));
    TruncateUnits(text, length, write + (length - read));
}

}  // namespace

void KETextCat(KEText destination, KEText source) {
    if (!destination || !source) return;
    if (!destination->unicode && !destination->host) {
        KETextCopy(destination, source);
        return;
    }
    // Language and country are taken over as a pair; a destination that already has a language
    // keeps both of its own codes.
    if (destination->language == 0) {
        destination->language = source->language;
        destination->country = source->country;
    }
    // Derive before dropping: the host form may be the only one the destination has.
    EnsureUnicode(destination);
    DropHost(destination);
    EnsureUnicode(source);
    const size_t first = size_t(Units(destination));
    const size_t second = size_t(Units(source));
    // Both parts are copied before SetUnits frees anything, so a text can be appended to itself.
    uint16_t* units = AllocUnits(first + second);
    memcpy(units, destination->unicode, first * sizeof(uint16_t));
    memcpy(units + first, source->unicode, second * sizeof(uint16_t));
    units[first + second] = 0;
    SetUnits(destination, units, int32_t(first + second));
}

// The argument list must end with a null KEText, so a null source in the middle ends it early.
void KETextCatManyV(KEText destination, va_list args) {
    Require(destination);
    while (KEText text = va_arg(args, KEText)) KETextCat(destination, text);
}

void KETextCatMany(KEText destination, ...) {
    va_list args;
    va_start(args, destination);
    // A raise is caught here and repeated below, because va_end must run before the function is
    // left.
    const KEErrorCode code = KECatchRaise([&] { KETextCatManyV(destination, args); });
    va_end(args);
    if (code) KERaiseFatal(code);
}

void KETextReplace(KEText text, KEText pattern, KEText replacement) {
    Require(text);
    Require(pattern);
    if (KETextIsEmpty(pattern)) return;
    EnsureUnicode(text);
    EnsureUnicode(pattern);
    if (replacement) EnsureUnicode(replacement);
    const UnitsCopy patternUnits(pattern);
    // A host form with bytes in it can still convert to no units, and an empty pattern would give
    // the search loops nothing to advance by.
    if (!patternUnits.count()) return;
    const UnitsCopy replacementUnits(replacement);
    if (replacementUnits.count() > patternUnits.count()) {
        ReplaceGrowing(text, patternUnits, replacementUnits);
    } else {
        ReplaceInPlace(text, patternUnits, replacementUnits);
    }
}

void KETextReplaceCString(KEText text, const char* pattern, KEText replacement) {
    Require(text);
    Require(pattern);
    KETextPtr patternText(KETextFromScriptText(pattern, 0));
    KETextReplace(text, patternText.get(), replacement);
}

bool KETextContains(KEText text, KEText pattern) {
    Require(text);
    Require(pattern);
    if (KETextIsEmpty(text) || KETextIsEmpty(pattern)) return false;
    EnsureUnicode(text);
    EnsureUnicode(pattern);
    if (!Units(pattern)) return false;
    return KEUTF16Strstr(text->unicode, pattern->unicode) != nullptr;
}

// The set must be sorted in ascending order: its first and last characters bound the search, and
// the inner loop stops at the first larger entry. With ",." both characters are found; with ".,"
// the range runs from 0x2E down to 0x2C and nothing is replaced. Whichever forms exist are edited
// in place, and none is derived.
void KETextReplaceChars(KEText text, const char* set, char replacement) {
    Require(text);
    Require(set);
    const size_t n = strlen(set);
    if (!n) return;
    const auto first = int8_t(set[0]);
    const auto last = int8_t(set[n - 1]);
    if (text->host) {
        for (int32_t i = 0; i < text->hostBytes; ++i) {
            const auto c = int8_t(text->host[i]);
            if (c < first || c > last) continue;
            for (size_t k = 0; k < n && int8_t(set[k]) <= c; ++k) {
                if (int8_t(set[k]) == c) {
                    text->host[i] = replacement;
                    break;
                }
            }
        }
        // A zero replacement ends the text early: what follows it is cleared.
        const size_t kept = strlen(text->host);
        if (kept < size_t(text->hostBytes)) explicit_bzero(text->host + kept, size_t(text->hostBytes) - kept);
        text->hostBytes = int32_t(kept);
    }
    if (text->unicode && Units(text) > 0) {
        // Units compare unsigned against the set's bytes sign-extended.
        auto widen = [](char c) { return uint16_t(int16_t(int8_t(c))); };
        const uint16_t low = widen(set[0]);
        const uint16_t high = widen(set[n - 1]);
        const int32_t units = Units(text);
        for (int32_t i = 0; i < units; ++i) {
            const uint16_t unit = text->unicode[i];
            if (unit < low || unit > high) continue;
            for (size_t k = 0; k < n && widen(set[k]) <= unit; ++k) {
                if (widen(set[k]) == unit) {
                    text->unicode[i] = widen(replacement);
                    break;
                }
            }
        }
        // A zero replacement ends this form at its first zero unit, just as it ends the host form
        // above.
        TruncateUnits(text, size_t(units), KEUTF16Strlen(text->unicode));
    }
}
