// Operand writers of the content emitter: numbers, matrices, names, strings
// and single characters in content-stream syntax, written to a PEStm. Each
// returns the number of bytes it wrote and holds a reference on the stream
// while writing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/KEGeometry.h"
#include "pde/content/PEStm.h"
#include "support/KEAtom.h"

// A matrix in single precision, fields in the order of KEDoubleMatrix.
struct PEFloatMatrix {
    float a, b, c, d, h, v;
};

// Numbers in fixed-point notation with `decimals` fraction digits (below 0
// means 2, above 16 means 16), rounded half up on the magnitude, trailing
// zeros and a bare point dropped, then one space. Any finite value is
// written: magnitudes from 2^63 up are whole numbers in double precision
// and are written as their exact digits without a fraction. NaN and the
// infinities raise KE_ERR_BAD_PARAMETER, as nothing in a content stream can
// stand for them.
uint64_t PEStmWriteReal(PEStm stm, int32_t decimals, double value);
uint64_t PEStmWriteFloat(PEStm stm, int32_t decimals, float value);
// Six numbers; an a or d exactly 1 is written "1 ", a b, c, h or v exactly 0
// (either sign) "0 ".
uint64_t PEStmWriteMatrix(PEStm stm, const KEDoubleMatrix* matrix, int32_t decimals);
// Six numbers without shortcuts.
uint64_t PEStmWriteFloatMatrix(PEStm stm, const PEFloatMatrix* matrix, int32_t decimals);
uint64_t PEStmWritePoint(PEStm stm, const KEDoublePoint* point, int32_t decimals);
// Decimal digits and one space; IntText writes the digits alone.
uint64_t PEStmWriteInt(PEStm stm, int32_t value);
uint64_t PEStmWriteIntText(PEStm stm, int32_t value);
// The bytes of a NUL-terminated string, unchanged.
uint64_t PEStmWriteCString(PEStm stm, const char* text);
// Two upper-case hex digits per byte, nothing between them; a length below
// 1 writes nothing.
uint64_t PEStmWriteHexBytes(PEStm stm, const uint8_t* bytes, int32_t length);
// "<", the hex digits, ">".
uint64_t PEStmWriteHexString(PEStm stm, const uint8_t* bytes, int32_t length);
// Names: every byte outside "!" to "~", every delimiter and "#" is written
// as "#" and two hex digits, so that a name always stays one token.
// Name writes "/" first, NameSpace also a space after, NameChars no "/".
uint64_t PEStmWriteName(PEStm stm, KEAtom atom);
uint64_t PEStmWriteNameSpace(PEStm stm, KEAtom atom);
uint64_t PEStmWriteNameChars(PEStm stm, KEAtom atom);
// "(", the escaped bytes, ")". Line feed, carriage return, parentheses and
// backslash are always escaped; unless raw, backspace, tab and form feed
// get their letter escapes and other bytes outside 32 to 127 octal ones.
// Lines are continued (backslash, carriage return) after 72 bytes.
uint64_t PEStmWriteLiteralString(PEStm stm, const uint8_t* bytes, int32_t length, bool raw);
// A backslash and three octal digits.
uint64_t PEStmWriteOctalEscape(PEStm stm, uint8_t byte);
uint64_t PEStmWriteByte(PEStm stm, uint8_t byte);
uint64_t PEStmWriteSpace(PEStm stm);
uint64_t PEStmWriteCR(PEStm stm);
uint64_t PEStmWriteNewline(PEStm stm);

// Formats one value into buffer (size bytes) through the bounded
// formatter; used with "%02X" to put a byte's two hex digits and a NUL
// into a 3-byte slot. Returns the formatted length.
int PEFormatHexByte(char* buffer, size_t size, const char* format, uint32_t value);
