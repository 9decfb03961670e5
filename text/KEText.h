// Text objects: a piece of text held as a host-order UTF-16 form and a
// host-encoded byte form, each derived from the other on demand and kept as
// a cache, with a language and a country code.
//
// Conversions never raise: unmappable characters become the PDFDocEncoding
// byte 0x95, ill-formed Unicode input is dropped, and a failed derivation
// gives an empty form. Every buffer a text frees is zeroed first, so a
// password held in a text does not linger in freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "include/KEText.h"

// The record a KEText handle points at.
struct _t_KEText {
    int32_t unicodeBytes;   // byte length of the UTF-16 form, without its terminator
    uint16_t* unicode;      // UTF-16 form in host byte order, zero-terminated; null when absent
    int32_t hostEncoding;   // encoding of the host form
    int32_t hostBytes;      // byte length of the host form, without its terminator
    char* host;             // host form, zero-terminated; null when absent
    uint16_t language;      // two ASCII letters, the first in the high byte; 0 = none
    uint16_t country;       // the same form; 0 = none
};

// Creation and destruction.
KEText KETextNew();
void KETextDestroy(KEText text) noexcept;
KEText KETextFromSizedUnicode(const void* bytes, KEUnicodeFormat format, int32_t length);
KEText KETextFromUnicode(const void* bytes, KEUnicodeFormat format);
KEText KETextFromSizedEncoded(const char* bytes, int32_t length, KEHostEncoding encoding);
KEText KETextFromEncoded(const char* bytes, KEHostEncoding encoding);
KEText KETextFromSizedScriptText(const char* bytes, int32_t length, KEScriptCode script);
KEText KETextFromScriptText(const char* bytes, KEScriptCode script);
KEText KETextFromSizedPDText(const char* bytes, int32_t length);
KEText KETextFromPDText(const char* bytes);

// Replacing the content of an existing text.
void KETextSetUnicode(KEText text, const void* bytes, KEUnicodeFormat format);
void KETextSetSizedUnicode(KEText text, const void* bytes, KEUnicodeFormat format, int32_t length);
void KETextSetPDText(KEText text, const char* bytes);
void KETextSetSizedPDText(KEText text, const char* bytes, int32_t length);
void KETextSetSizedEncoded(KEText text, const char* bytes, int32_t length, KEHostEncoding encoding);
void KETextSetEncoded(KEText text, const char* bytes, KEHostEncoding encoding);
void KETextSetSizedScriptText(KEText text, const char* bytes, int32_t length, KEScriptCode script);
void KETextSetScriptText(KEText text, const char* bytes, KEScriptCode script);

// Reading. Buffers returned by the Get operations belong to the text;
// the Copy operations return buffers the caller frees with KEMemFree.
const uint16_t* KETextGetUnicode(KEText text);
void* KETextGetUnicodeCopy(KEText text, KEUnicodeFormat format);
const char* KETextGetEncoded(KEText text, KEHostEncoding encoding);
char* KETextGetEncodedCopy(KEText text, KEHostEncoding encoding);
const char* KETextGetScriptText(KEText text, KEScriptCode script);
char* KETextGetScriptTextCopy(KEText text, KEScriptCode script);
void KETextGetEncodedToBuffer(KEText text, KEHostEncoding encoding, char* buffer, int32_t size);
char* KETextGetPDTextCopy(KEText text, int32_t* length);
uint16_t KETextGetLanguage(KEText text);
uint16_t KETextGetCountry(KEText text);
void KETextSetLanguage(KEText text, uint16_t language);
void KETextSetCountry(KEText text, uint16_t country);
KEHostEncoding KEScriptToHostEncoding(KEScriptCode script) noexcept;
KEScriptCode KEHostEncodingToScript(KEHostEncoding encoding) noexcept;

// Copying and comparing.
void KETextCopy(KEText destination, KEText source);
KEText KETextDup(KEText text);
int32_t KETextCmp(KEText a, KEText b);
int32_t KETextCompare(KEText a, KEText b);
void KETextWipe(KEText text) noexcept;
void KETextMakeEmpty(KEText text) noexcept;
bool KETextIsEmpty(KEText text);

// The UTF-16 buffer itself.
int32_t KETextGetUnicodeBytes(KEText text);
uint16_t* KETextDetachUnicode(KEText text, int32_t* length);
void KETextAttachUnicode(KEText text, uint16_t* buffer, int32_t length) noexcept;

// Owning pointer for a text under construction.
struct KETextDeleter {
    void operator()(KEText text) const noexcept { KETextDestroy(text); }
};
using KETextPtr = std::unique_ptr<_t_KEText, KETextDeleter>;

// Shared by the text operations.
namespace ke_text {

// Raises 0x40000003 for a null text.
void Require(const void* argument);
// Derives the UTF-16 form when it is absent.
void EnsureUnicode(KEText text);
// Zeroes, frees and forgets one form.
void DropUnicode(KEText text) noexcept;
void DropHost(KEText text) noexcept;
// Zeroes count bytes and frees the block (null is ignored).
void WipeFree(void* block, size_t count) noexcept;
// Moves the whole content of source (language and country included) into
// text, whose forms are dropped first, and destroys the source record.
void MoveInto(KEText text, KEText source) noexcept;
// Stores a new UTF-16 form (zero-terminated, `units` long), replacing both
// forms.
void SetUnits(KEText text, uint16_t* units, int32_t unitCount) noexcept;
// A zero-terminated buffer of count + 1 units from the raising allocator.
uint16_t* AllocUnits(size_t count);
// Units of a text's UTF-16 form (0 when it has none).
inline int32_t Units(KEText text) noexcept { return text->unicode ? text->unicodeBytes / 2 : 0; }

}  // namespace ke_text
