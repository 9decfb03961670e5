// A small reader of content-stream syntax: operands as direct Cos objects
// of a document, and operators by name. White space and comments are
// skipped. Nesting of arrays and dictionaries is capped, and every token
// consumes input, so any input is read in bounded work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/CosHandle.h"
#include "support/KEContainers.h"

struct _t_CosDoc;

class PDEContentTokens {
public:
    PDEContentTokens(const char* data, size_t size, _t_CosDoc* doc) noexcept : p_(data), end_(data + size), doc_(doc) {}

    // The next token: false at the end of the data. An operator gives
    // isOperator and its text in op; an operand gives its value. Malformed
    // syntax raises 0x400B0007 (content this reader does not take).
    bool Next(bool* isOperator, KE_basic_string<char>* op, CosObj* value);

private:
    void SkipSpace() noexcept;
    CosObj ReadValue(int32_t depth);
    CosObj ReadNumber();
    CosObj ReadName();
    CosObj ReadLiteralString();
    CosObj ReadHexString();
    void ReadRegular(KE_basic_string<char>* out);

    const char* p_;
    const char* end_;
    _t_CosDoc* doc_;
};

// The raise of content this layer cannot read or write yet.
[[noreturn]] void PDEContentRaiseNotBuilt();
