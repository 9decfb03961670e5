// Comparison of texts in UTF-16 code-unit order.
#include <cstring>

#include "text/KEText.h"
#include "text/KEUTF16String.h"

using namespace ke_text;

namespace {

// Orders two texts by their UTF-16 code units, first trying to prove them equal from the forms
// they already hold. When that fails, both UTF-16 forms are derived, so a comparison can leave a
// new cached form in either text.
bool IsPlainASCII(const char* bytes) {
    for (; *bytes; ++bytes) {
        const auto b = uint8_t(*bytes);
        if (b < 0x20 || b > 0x7F) return false;
    }
    return true;
}

// Equal texts that can be told equal without a conversion.
bool EqualWithoutConversion(KEText a, KEText b) {
    if (a->unicode && b->unicode) {
        return a->unicodeBytes == b->unicodeBytes && memcmp(a->unicode, b->unicode, size_t(a->unicodeBytes)) == 0;
    }
    if (!a->unicode && !b->unicode && a->host && b->host) {
        // Bytes in different encodings are compared only when both strings pass IsPlainASCII.
        // False here means "not proven equal" and sends KETextCmp on to the full comparison.
        const bool comparable = a->hostEncoding == b->hostEncoding || (IsPlainASCII(a->host) && IsPlainASCII(b->host));
        return comparable && strcmp(a->host, b->host) == 0;
    }
    return false;
}

}  // namespace

int32_t KETextCmp(KEText a, KEText b) {
    Require(a);
    Require(b);
    if (a == b || EqualWithoutConversion(a, b)) return 0;
    EnsureUnicode(a);
    EnsureUnicode(b);
    return KEUTF16Strcmp(a->unicode, b->unicode);
}

int32_t KETextCompare(KEText a, KEText b) { return KETextCmp(a, b); }
