// Operations on the content of text objects: concatenation, search and
// replacement, line endings, case and other normalisations, script digits,
// XML escaping, numbers as text, and checks of Unicode byte strings.
//
// They work on the UTF-16 form (derived first when only the host form
// exists); every operation that changes a text drops its host form, except
// KETextReplaceChars, which changes both forms in step.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "include/KEErrors.h"
#include "include/KEText.h"

class KETextObj;

void KETextCat(KEText destination, KEText source);
// Appends each text of a null-ended list.
void KETextCatMany(KEText destination, ...);
void KETextCatManyV(KEText destination, va_list args);
// Replaces every occurrence of pattern; a null replacement deletes them.
// Matches never overlap and replaced text is not searched again.
void KETextReplace(KEText text, KEText pattern, KEText replacement);
void KETextReplaceCString(KEText text, const char* pattern, KEText replacement);
bool KETextContains(KEText text, KEText pattern);
// set: zero-terminated bytes in ascending order as signed values.
void KETextReplaceChars(KEText text, const char* set, char replacement);
void KETextNormalizeEndOfLine(KEText text);
void KETextNormalize(KEText text, KETextNormalizeMode mode);
// sourceZero and targetZero: the zero digit of a script (0x30 for ASCII).
void KETextConvertDigits(KEText text, uint32_t sourceZero, uint32_t targetZero);
void KETextEscapeXML(KEText destination, KEText source);
KEText KETextFromInt32(int32_t value);
KEText KETextFromUns32(uint32_t value);
void KETextObjAppendDouble(KETextObj& holder, bool fixed, int32_t digits, double value);
[[noreturn]] void KEErrorRaiseMessageText(int8_t severity, KEText text);
[[noreturn]] void KERaiseNumOverflow();

bool KEUTF8Validate(const void* bytes, int32_t length);
bool KEUTF16BEValidate(const void* bytes, int32_t length);
// Stores the recognised format (255 when none) when format is not null.
bool KEUnicodeDetectFormat(const void* bytes, int32_t length, KEUnicodeFormat* format);

// The text layer's per-thread caches: the texts the normalisations reuse
// and the message map. Released at the thread's last library termination.
void KETextCachesTerm() noexcept;

// Case mapping of one UTF-16 unit.
uint16_t KETextUpperCaseUnit(uint16_t unit) noexcept;
uint16_t KETextLowerCaseUnit(uint16_t unit) noexcept;
