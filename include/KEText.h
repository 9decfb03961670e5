/* Text objects: the library's string type wherever text crosses the
   boundary. A text is reached only through its handle. */
#ifndef SORVIK_KETEXT_H
#define SORVIK_KETEXT_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of a text object. */
typedef struct _t_KEText* KEText;

/* Encoding of a text's host form. 0 is the platform's own encoding: text
   written out as bytes in encoding 0 is UTF-8, any other value gives
   PDFDocEncoding; host bytes are always read as PDFDocEncoding. */
typedef int32_t KEHostEncoding;

/* Writing script; every script maps to host encoding 0. */
typedef int32_t KEScriptCode;

/* Unicode byte forms, without byte-order marks. Only the low 16 bits of a
   value are looked at. */
typedef int32_t KEUnicodeFormat;
enum {
    kKEUTF16BigEndian = 0,
    kKEUTF16HostEndian = 1,
    kKEUTF8 = 2,
    kKEUTF32BigEndian = 3,
    kKEUTF32HostEndian = 4
};

/* Normalisations of KETextNormalize. Only the low 16 bits of a value are
   looked at. */
typedef int32_t KETextNormalizeMode;
enum {
    kKETextNormalizeNone = 0,
    kKETextNormalizeLineBreaks = 1,
    kKETextNormalizeUpperCase = 2,
    kKETextNormalizeLowerCase = 3,
    kKETextNormalizeUnicode = 4,
    kKETextNormalizeUpperCaseKeepFormats = 5,
    kKETextNormalizeLowerCaseKeepFormats = 6,
    kKETextNormalizeRemoveAccelerators = 7,
    kKETextNormalizeFullWidthToASCII = 8,
    kKETextNormalizeLineBreaksToSpace = 9
};

#ifdef __cplusplus
}
#endif

#endif
