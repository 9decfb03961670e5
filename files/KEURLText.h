// URL text: a string kept both as percent-encoded bytes and as a decoded
// text object, each form made from the other on demand.
#pragma once

#include <cstdint>

#include "include/KEText.h"

struct KEByteBuf {
    int32_t length;  // of the encoded bytes
    char* bytes;     // owned, NUL-terminated, may be absent
    KEText text;     // owned, may be absent
};

KEByteBuf* KEByteBufNewEmpty();
// New records set as by the setters below (a null source leaves them
// empty).
KEByteBuf* KEByteBufNew(const char* bytes, int32_t length);
KEByteBuf* KEByteBufNewFromCString(const char* string);
KEByteBuf* KEByteBufNewFromText(KEText text);

// Setting one form discards the other. Null arguments do nothing.
void KEByteBufSetBytes(KEByteBuf* buffer, const char* bytes, int32_t length);
void KEByteBufSetCString(KEByteBuf* buffer, const char* string);
void KEByteBufSetText(KEByteBuf* buffer, KEText text);

// The encoded bytes (made from the text when missing), or null.
const char* KEByteBufGetBytes(KEByteBuf* buffer);
// A NUL-terminated copy of them from the library allocator, or null.
char* KEByteBufGetCopy(KEByteBuf* buffer);
// The decoded text (made from the bytes when missing), or null.
KEText KEByteBufGetText(KEByteBuf* buffer);
KEText KEByteBufGetTextCopy(KEByteBuf* buffer);
void KEByteBufFree(KEByteBuf* buffer);

// 0-15 for a hexadecimal digit, else -1; the digit ("0"-"9", "A"-"F") of
// 0-15, else -1.
int32_t KEHexDigitValue(int32_t c);
int32_t KEHexDigitChar(int32_t value);
