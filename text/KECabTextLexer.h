// The tokenizer of the cabinet text form: names, numbers, keywords,
// delimiters and strings read from a procedure-table stream.
#pragma once

#include <cstdint>
#include <cstring>

#include "include/KEStm.h"

namespace ke_cabtext {

enum TokenKind { kEnd = 0, kWord = 1, kInteger = 2, kString = 3, kReal = 4 };

struct Token {
    int kind = kEnd;
    int32_t integer = 0;
    double real = 0;
    char text[512] = {};  // a name keeps its '/'
    uint16_t length = 0;
};

// Raises 0x40000001, the code of every syntax error.
[[noreturn]] void Malformed();

// Bytes of a string value, grown 512 at a time from the library allocator.
class Bytes {
public:
    Bytes() = default;
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    void Append(uint8_t byte);
    int32_t Size() const { return used_; }
    uint8_t* Data() { return data_; }
    // Hands the buffer over (at least one byte long) and forgets it.
    uint8_t* Release();

private:
    uint8_t* data_ = nullptr;
    int32_t capacity_ = 0;
    int32_t used_ = 0;
};


// Reads tokens one at a time; every failure raises. The stream is left
// where reading stopped.
class Lexer {
public:
    explicit Lexer(KEStm stm) : stm_(stm) {}
    // Reads the next token; kind kEnd at the end of the data.
    void Next();
    const Token& token() const { return token_; }
    bool IsWord(const char* text) const { return token_.kind == kWord && std::strcmp(token_.text, text) == 0; }
    // A string value of any length: a literal or a hexadecimal string after
    // optional white space and comments; anything else raises.
    void ReadStringValue(Bytes& out);

private:
    int Get() { return KEStmGetc(stm_); }
    void Unget(int c);
    int SkipSpace();
    void ReadLiteral(Bytes& out);
    int Escape();
    void ReadHex(Bytes& out);
    void SetWord(const char* text);
    void Store(int byte);
    void ReadRegular(int c);
    void Classify();

    KEStm stm_;
    Token token_;
};

}  // namespace ke_cabtext
