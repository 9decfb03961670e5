// The lexer's string readers: literal strings with their escapes and
// nested parentheses, and hexadecimal strings.
#include "cosfile/read/CosLexInternal.h"
#include "support/KEExceptions.h"

namespace {

// Works only for a hexadecimal digit, which the caller checks first: the low four bits of "A"
// (0x41) and "a" (0x61) are both 1, and adding 9 gives 10.
int32_t HexValue(int32_t c) noexcept { return c <= '9' ? c & 0x0F : (c & 0x0F) + 9; }

bool IsOctal(int32_t c) noexcept { return c >= '0' && c <= '7'; }

}  // namespace

// The opening "(" is already taken, so depth starts at 1. The text is stored only at the matching
// ")"; the end of data before it raises.
void CosLexReadLiteralString(KEIOStmRec* s, CosToken* token) {
    token->kind = kCosTokenString;
    CosLexChunk chunk;
    uint64_t depth = 1;
    // A byte read ahead that the loop has still to look at.
    int32_t pending = -2;
    for (;;) {
        // -2 means nothing is pending, since -1 is itself a result to hand on: the end of data met
        // while looking ahead raises here on the next turn.
        int32_t c = pending != -2 ? pending : CosLexGet(s);
        pending = -2;
        if (c < 0) KERaiseFatal(kCosErrUnterminatedString);
        switch (c) {
            case '(':
                ++depth;
                chunk.Put(c);
                break;
            case ')':
                // Balanced inner parentheses belong to the text, the outermost pair does not:
                // "(a(b)c)" gives a(b)c.
                if (--depth == 0) {
                    chunk.MoveTo(&token->text);
                    return;
                }
                chunk.Put(c);
                break;
            case '\r':
                // An end of line in the string is one line feed.
                chunk.Put('\n');
                c = CosLexGet(s);
                // The byte after a lone carriage return may be ")" or a backslash, so it goes back
                // through the switch instead of being stored.
                if (c != '\n') pending = c;
                break;
            case '\\': {
                c = CosLexGet(s);
                switch (c) {
                    case -1:
                        KERaiseFatal(kCosErrUnterminatedString);
                    case 'n':
                        chunk.Put('\n');
                        break;
                    case 'r':
                        chunk.Put('\r');
                        break;
                    case 't':
                        chunk.Put('\t');
                        break;
                    case 'b':
                        chunk.Put('\b');
                        break;
                    case 'f':
                        chunk.Put('\f');
                        break;
                    case '\r':
                        // A line continuation gives nothing.
                        c = CosLexGet(s);
                        if (c != '\n') pending = c;
                        break;
                    case '\n':
                        break;
                    default:
                        if (IsOctal(c)) {
                            int32_t value = c - '0';
                            // One to three digits: "\53x" gives 5 * 8 + 3 = 43, and the "x" is
                            // left pending as ordinary text.
                            for (int digits = 1; digits < 3; ++digits) {
                                c = CosLexGet(s);
                                if (!IsOctal(c)) {
                                    pending = c;
                                    break;
                                }
                                value = value * 8 + (c - '0');
                            }
                            // Three digits can exceed a byte: "\777" is 511 and is stored as 255.
                            chunk.Put(value & 0xFF);
                        } else {
                            // The backslash is dropped and the character kept, which is how an
                            // escaped parenthesis enters the text without changing depth.
                            chunk.Put(c);
                        }
                        break;
                }
                break;
            }
            default:
                chunk.Put(c);
                break;
        }
    }
}

void CosLexReadHexString(KEIOStmRec* s, CosToken* token) {
    int32_t c = CosLexGet(s);
    if (c == '<') {
        token->kind = kCosTokenWord;
        token->text.assign("<<");
        return;
    }
    token->kind = kCosTokenString;
    token->extra |= kCosTokenHexForm;
    CosLexChunk chunk;
    int32_t high = -1;
    // The first turn looks at the byte already read for the "<<" test, so "<>" gives an empty
    // string.
    for (;; c = CosLexGet(s)) {
        const uint8_t cls = CosCharClass(c);
        if (c >= 0 && (cls & kCosClassWhite)) continue;
        if (c == '>') break;
        if (c < 0 || !(cls & kCosClassHex)) KERaiseFatal(kCosErrBadHexString);
        if (high < 0) {
            high = HexValue(c);
        } else {
            chunk.Put((high << 4) | HexValue(c));
            high = -1;
        }
    }
    // An odd last digit counts as if followed by 0: "<487>" gives the bytes 0x48 and 0x70.
    if (high >= 0) chunk.Put(high << 4);
    chunk.MoveTo(&token->text);
}
