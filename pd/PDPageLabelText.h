// The text side of page-label numbering styles: numbers written in
// lower-case letters (a..z, then aa..zz, ...) and lower-case roman
// numerals, and the value of a letter, roman or decimal text.
#pragma once

#include <cstdint>

// Writes n in letters ('a' + (n - 1) mod 26, repeated ceil(n / 26) times)
// cut to size - 1 letters and terminated; the letters written. Nothing for
// n <= 0, no buffer or size <= 0.
int32_t PDPageLabelFormatLetters(int32_t n, char* buffer, int32_t size);
// Writes n as a lower-case roman numeral ("m" for each thousand), cut to
// size - 1 characters and terminated; the characters written. Nothing for
// n < 0, no buffer or size <= 0; 0 gives the empty text.
int32_t PDPageLabelFormatRoman(int32_t n, char* buffer, int32_t size);

// A text of one letter repeated; its value is the letter's place in the
// alphabet (either case) plus 26 for each repetition.
bool PDPageLabelTextIsLetters(const char* text, int32_t length);
int32_t PDPageLabelLettersValue(const char* text, int32_t length);
// A text of the roman digits C, D, I, L, M, V, X in either case; its value
// by the subtractive rule (a digit below the next one is taken from it and
// the pair counts once); -1 for any other byte, 0 for the empty text.
bool PDPageLabelTextIsRoman(const char* text, int32_t length);
int32_t PDPageLabelRomanValue(const char* text, int32_t length);
// A text of decimal digits; its value, -1 for any other byte. Values that
// do not fit in 31 bits read as the largest that does.
bool PDPageLabelTextIsDecimal(const char* text, int32_t length);
int32_t PDPageLabelDecimalValue(const char* text, int32_t length);
