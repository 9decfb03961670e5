// Moving rectangles, strings and texts between Cos objects and plain
// values.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/KEGeometry.h"
#include "support/KEContainers.h"

struct _t_CosDoc;

// Stores [left bottom right top] under key as a direct array of four
// direct reals (6 digits).
void CosDictPutRect(_t_CosDoc* doc, CosObj dict, KEAtom key, const KEDoubleRect* rect);
// Reads the rectangle under key: 0 (and a zeroed rectangle) when the value
// is null. Integers beyond +-32767 and reals from +-32768 on read as
// +-2147483648.0. A value that is no array raises 0x2001000F, an array of
// other than four elements 0x40010017, an element that is no number
// 0x20010010, a real beyond the float range 0x4000000C.
KEBool16 CosDictGetRect(CosObj dict, KEAtom key, KEDoubleRect* rect);

// Cos#56: a copy of the string's bytes in a zero-filled block of length + 3
// bytes from the library allocator, which the caller frees; its length
// through length when given.
char* CosStringCopy(CosObj string, int32_t* length);
// Cos#57: with a positive size and a buffer, fills the buffer with 0x88 and
// copies min(size, length) bytes to its start (no NUL); stores the string's
// full length in every case and returns the buffer. A negative size or no
// length pointer raises 0x40000003.
char* CosStringCopyTo(CosObj string, char* buffer, int32_t size, int32_t* length);
// The string's bytes as a library string.
void KEBasicStringFromCosString(KE_basic_string<char>* out, CosObj string);

// The bytes of the string under key (not copied: valid until the string
// changes or its body leaves memory) and their length; null and 0 when obj
// is no dictionary, the key is absent or its value no string. No atom is
// added for the key.
const char* CosDictGetStringByName(CosObj obj, const char* key, int32_t* length);
// Stores a new direct string of the dictionary's document under key.
void CosDictPutString(CosObj dict, const char* key, const char* bytes, int32_t length);
