/*
 * Splits the bytes of a content stream into operators and operand values. Next looks at the first
 * character after white space and comments: it either hands over to ReadValue, which picks the
 * reader for that kind of value and calls itself for arrays and dictionaries, or reads a bare
 * word. All methods share the cursor p_, which moves forward up to end_, and each reader leaves it
 * just behind what it took. Malformed input is not repaired but raises through
 * PDEContentRaiseNotBuilt.
 */
#include "pde/content/PDEContentTokens.h"

#include <cstdlib>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

// Next starts at depth 0, so a value at depth 33 raises; this bounds the recursion of ReadValue.
constexpr int32_t kMaxDepth = 32;

bool IsSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool IsDelimiter(char c) noexcept {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
int32_t HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Must not return: ReadValue ends with this call and has no value to give after it.
void PDEContentRaiseNotBuilt() { KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED); }

// A comment is skipped up to its line end, which the next round then takes as white space.
void PDEContentTokens::SkipSpace() noexcept {
    while (p_ < end_) {
        if (IsSpace(*p_)) {
            ++p_;
        } else if (*p_ == '%') {
            while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
        } else {
            return;
        }
    }
}

void PDEContentTokens::ReadRegular(KE_basic_string<char>* out) {
    const char* start = p_;
    while (p_ < end_ && !IsSpace(*p_) && !IsDelimiter(*p_)) ++p_;
    out->assign(start, size_t(p_ - start));
}

// Returns false at the end of the data. op is overwritten for "true", "false" and "null" too, so
// callers must go by isOperator; for an operator, value is left untouched.
bool PDEContentTokens::Next(bool* isOperator, KE_basic_string<char>* op, CosObj* value) {
    SkipSpace();
    if (p_ >= end_) return false;
    const char c = *p_;
    if (c == '/' || c == '(' || c == '<' || c == '[' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        *isOperator = false;
        *value = ReadValue(0);
        return true;
    }
    // ReadRegular would stop at such a character at once, and Next would hand out empty operators
    // without ever moving on.
    if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') PDEContentRaiseNotBuilt();
    ReadRegular(op);
    if (*op == "true" || *op == "false") {
        *isOperator = false;
        *value = CosNewBoolean(doc_, false, *op == "true");
    } else if (*op == "null") {
        *isOperator = false;
        *value = CosNullObj();
    } else {
        *isOperator = true;
    }
    return true;
}

CosObj PDEContentTokens::ReadValue(int32_t depth) {
    if (depth > kMaxDepth) PDEContentRaiseNotBuilt();
    SkipSpace();
    if (p_ >= end_) PDEContentRaiseNotBuilt();
    const char c = *p_;
    if (c == '/') return ReadName();
    if (c == '(') return ReadLiteralString();
    if (c == '<' && p_ + 1 < end_ && p_[1] == '<') {
        p_ += 2;
        const CosObj dict = CosNewDict(doc_, false, 4);
        for (;;) {
            SkipSpace();
            if (p_ + 1 < end_ && p_[0] == '>' && p_[1] == '>') {
                p_ += 2;
                return dict;
            }
            if (p_ >= end_ || *p_ != '/') PDEContentRaiseNotBuilt();
            const CosObj key = ReadName();
            const CosObj item = ReadValue(depth + 1);
            // A null value is the same as a missing entry in PDF, so the key is dropped.
            if (!CosObjIsNull(item)) CosDictPut(dict, CosNameValue(key), item);
        }
    }
    if (c == '<') return ReadHexString();
    if (c == '[') {
        ++p_;
        const CosObj array = CosNewArray(doc_, false, 4);
        for (;;) {
            SkipSpace();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return array;
            }
            // If the closing bracket is missing, ReadValue raises at the end of the data, which
            // also ends this loop.
            CosArrayInsert(array, CosArrayLength(array), ReadValue(depth + 1));
        }
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return ReadNumber();
    KE_basic_string<char> word;
    // A stray closing delimiter gives an empty word, which matches nothing below: "<< /A >>"
    // raises here for want of a value.
    ReadRegular(&word);
    if (word == "true") return CosNewBoolean(doc_, false, true);
    if (word == "false") return CosNewBoolean(doc_, false, false);
    if (word == "null") return CosNullObj();
    // An operator (a reference's "R" included) where a value belongs.
    PDEContentRaiseNotBuilt();
}

CosObj PDEContentTokens::ReadNumber() {
    KE_basic_string<char> text;
    ReadRegular(&text);
    if (text.empty() || text.size() > 64) PDEContentRaiseNotBuilt();
    char* stop = nullptr;
    const double number = std::strtod(text.c_str(), &stop);
    // The whole token has to be a number: for "12abc" the conversion stops at the a, and the token
    // is refused.
    if (stop != text.c_str() + text.size()) PDEContentRaiseNotBuilt();
    // The range is checked first because casting a double that does not fit is undefined. "7"
    // gives an integer, "7.0" a real, and "3000000000" a real as well.
    if (text.find('.') == KE_basic_string<char>::npos && number >= -2147483648.0 && number <= 2147483647.0)
        return CosNewInteger(doc_, false, int32_t(number));
    return CosNewReal(doc_, false, number);
}

CosObj PDEContentTokens::ReadName() {
    ++p_;  // the slash
    KE_basic_string<char> text;
    while (p_ < end_ && !IsSpace(*p_) && !IsDelimiter(*p_)) {
        // "A#20B" gives 2 * 16 + 0 = 32, a space, between A and B. A '#' without two hex digits
        // after it is kept as it stands.
        if (*p_ == '#' && p_ + 2 < end_ && HexValue(p_[1]) >= 0 && HexValue(p_[2]) >= 0) {
            text.push_back(char(HexValue(p_[1]) * 16 + HexValue(p_[2])));
            p_ += 3;
        } else {
            text.push_back(*p_++);
        }
    }
    // A zero byte, as from "#00", would cut the name short when it is passed on through c_str.
    if (text.empty() || text.find('\0') != KE_basic_string<char>::npos) PDEContentRaiseNotBuilt();
    return CosNewName(doc_, false, KEAtomFromString(text.c_str()));
}

CosObj PDEContentTokens::ReadLiteralString() {
    ++p_;  // the parenthesis
    KE_basic_string<char> bytes;
    // Counts unclosed parentheses, so balanced ones belong to the string: "(a(b)c)" takes it
    // through 1, 2, 1, 0 and yields a(b)c.
    int32_t open = 1;
    for (;;) {
        if (p_ >= end_) PDEContentRaiseNotBuilt();
        char c = *p_++;
        if (c == '(') {
            ++open;
        } else if (c == ')') {
            if (--open == 0) break;
        } else if (c == '\\') {
            if (p_ >= end_) PDEContentRaiseNotBuilt();
            c = *p_++;
            switch (c) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                // A backslash before a line end joins the two lines: continue skips the push_back
                // below, and CR LF counts as one line end.
                case '\r':
                    if (p_ < end_ && *p_ == '\n') ++p_;
                    continue;
                case '\n': continue;
                default:
                    // Up to three octal digits: "\101" gives 64 + 0 + 1 = 65, the letter A, and
                    // "\777" gives 511, cut to 255. Any other character stands for itself, so "\("
                    // adds a parenthesis without changing open.
                    if (c >= '0' && c <= '7') {
                        int32_t code = c - '0';
                        for (int32_t i = 0; i < 2 && p_ < end_ && *p_ >= '0' && *p_ <= '7'; ++i)
                            code = code * 8 + (*p_++ - '0');
                        c = char(code & 0xFF);
                    }
                    break;
            }
        }
        bytes.push_back(c);
    }
    return CosNewString(doc_, false, bytes.data(), int32_t(bytes.size()));
}

CosObj PDEContentTokens::ReadHexString() {
    ++p_;  // the angle bracket
    KE_basic_string<char> bytes;
    // Holds the first digit of a pair; -1 means none is waiting, since 0 is a valid digit.
    int32_t high = -1;
    for (;;) {
        if (p_ >= end_) PDEContentRaiseNotBuilt();
        const char c = *p_++;
        if (c == '>') break;
        if (IsSpace(c)) continue;
        const int32_t digit = HexValue(c);
        if (digit < 0) PDEContentRaiseNotBuilt();
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(char(high * 16 + digit));
            high = -1;
        }
    }
    // An odd last digit counts as if a 0 followed: "<48656>" gives the bytes 48 65 60.
    if (high >= 0) bytes.push_back(char(high * 16));
    return CosNewString(doc_, false, bytes.data(), int32_t(bytes.size()));
}
