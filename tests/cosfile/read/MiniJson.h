// A small JSON reader for test oracles: values as a tree, numbers kept as
// their text, strings decoded to UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace minijson {

// Parses a whole JSON text into a tree of values by recursive descent. A single cursor moves
// forward over the borrowed text, and the parsing methods share it, each leaving it just past what
// it accepted. Objects and arrays recurse into their children, which are built in place inside the
// parent. A failure at any depth comes back as false through each caller, and the output may then
// be partly filled. The tree owns its strings, so it does not depend on the source text.
struct Value {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    std::string text;  // a number's text or a string's UTF-8 bytes
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // Only objects fill members, so a lookup on another kind gives null. The pointer refers into
    // this value and lives no longer than it does.
    const Value* Find(const std::string& key) const {
        const auto found = members.find(key);
        return found == members.end() ? nullptr : &found->second;
    }
};

class Parser {
public:
    // Keeps a reference, not a copy: the text must outlive the parser.
    explicit Parser(const std::string& text) : s_(text) {}

    // False on malformed input.
    bool Parse(Value* out) {
        // The output should be a fresh Value, since null sets nothing and containers add to what
        // is there. The cursor is not rewound, so one parser serves one parse.
        if (!ParseValue(out, 0)) return false;
        Skip();
        // Anything but whitespace after the top-level value makes the parse fail.
        return i_ == s_.size();
    }

private:
    void Skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool Literal(const char* word) {
        const std::string w(word);
        // compare clamps the length at the end of the text, so a cut-off word such as "tru" is
        // just unequal and the cursor stays put for the next attempt.
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    // Encodes by range: 0xE9 needs two bytes, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
    static void PutUtf8(std::string* out, uint32_t cp) {
        if (cp < 0x80) {
            *out += char(cp);
        } else if (cp < 0x800) {
            *out += char(0xC0 | (cp >> 6));
            *out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += char(0xE0 | (cp >> 12));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        } else {
            *out += char(0xF0 | (cp >> 18));
            *out += char(0x80 | ((cp >> 12) & 0x3F));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(uint32_t* v) {
        if (i_ + 4 > s_.size()) return false;
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            *v <<= 4;
            if (c >= '0' && c <= '9') *v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') *v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') *v |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool ParseString(std::string* out) {
        if (s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            c = s_[i_++];
            switch (c) {
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'u': {
                    uint32_t cp;
                    if (!Hex4(&cp)) return false;
                    // Code points above 0xFFFF come as two escapes. For D83D DE00 the sum is
                    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        uint32_t low;
                        if (!Hex4(&low)) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    PutUtf8(out, cp);
                    break;
                }
                // Covers the quote, backslash and slash, which stand for themselves.
                default: *out += c; break;
            }
        }
        // Running out of text before the closing quote is an error.
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool ParseValue(Value* out, int depth) {
        // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
        // root is at depth 0.
        if (depth > 200) return false;
        Skip();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            out->kind = Value::kObject;
            ++i_;
            Skip();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            for (;;) {
                Skip();
                std::string key;
                if (i_ >= s_.size() || !ParseString(&key)) return false;
                Skip();
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                if (!ParseValue(&out->members[key], depth + 1)) return false;
                Skip();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') {
                    ++i_;
                    // Another key must follow, so "{"a":1,}" fails in ParseString at the brace.
                    continue;
                }
                if (s_[i_++] != '}') return false;
                return true;
            }
        }
        if (c == '[') {
            out->kind = Value::kArray;
            ++i_;
            Skip();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            for (;;) {
                out->items.emplace_back();
                // The pointer stays valid during the call because the child grows only its own
                // containers; this vector grows again only on the next round.
                if (!ParseValue(&out->items.back(), depth + 1)) return false;
                Skip();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_++] != ']') return false;
                return true;
            }
        }
        if (c == '"') {
            out->kind = Value::kString;
            return ParseString(&out->text);
        }
        if (Literal("true")) {
            out->kind = Value::kBool;
            out->boolean = true;
            return true;
        }
        if (Literal("false")) {
            out->kind = Value::kBool;
            return true;
        }
        // A default Value is already null.
        if (Literal("null")) return true;
        const size_t start = i_;
        while (i_ < s_.size() && std::string("+-0123456789.eE").find(s_[i_]) != std::string::npos) ++i_;
        // No number character here means no known value starts here; this also rejects "[1,]".
        if (i_ == start) return false;
        out->kind = Value::kNumber;
        out->text = s_.substr(start, i_ - start);
        return true;
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace minijson
