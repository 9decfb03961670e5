/* Selectors of the "KEExtra" table (version KEEXTRA_HFT_VERSION): text
 objects, cabinets and file-system item properties. */
#ifndef SORVIK_KEEXTRAHFT_H
#define SORVIK_KEEXTRAHFT_H

#include "KEFileSys.h"
#include "KEStm.h"
#include "KEText.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the binary contract of a function table: a selector number names an entry, and a
   function pointer type gives the signature to call it with. The two are tied only by name,
   KEExtraSel_X to KEExtraXProc, so calling through the wrong type compiles without complaint and
   misreads the arguments. Text entries work on a KEText handle; cabinet entries take a KECab and
   mostly a key path that picks a value inside it. Values that carry a type code are read with the
   getter for that type. */
#define KEEXTRA_HFT_VERSION 0x90000u

/* Selectors are compiled into callers as plain numbers, so renumbering one makes existing callers
   reach a different entry. From 88 on, text, cabinet and file-system entries are mixed, so a
   number range does not identify a family. */
enum {
    KEExtraSel_KEScriptToHostEncoding = 1,
    KEExtraSel_KEHostEncodingToScript = 2,
    KEExtraSel_KETextNew = 3,
    KEExtraSel_KETextFromUnicode = 4,
    KEExtraSel_KETextFromSizedUnicode = 5,
    KEExtraSel_KETextFromEncoded = 6,
    KEExtraSel_KETextFromSizedEncoded = 7,
    KEExtraSel_KETextFromScriptText = 8,
    KEExtraSel_KETextFromSizedScriptText = 9,
    KEExtraSel_KETextFromPDText = 10,
    KEExtraSel_KETextFromSizedPDText = 11,
    KEExtraSel_KETextDestroy = 12,
    KEExtraSel_KETextSetUnicode = 13,
    KEExtraSel_KETextSetSizedUnicode = 14,
    KEExtraSel_KETextSetEncoded = 15,
    KEExtraSel_KETextSetSizedEncoded = 16,
    KEExtraSel_KETextSetScriptText = 17,
    KEExtraSel_KETextSetSizedScriptText = 18,
    KEExtraSel_KETextSetPDText = 19,
    KEExtraSel_KETextSetSizedPDText = 20,
    KEExtraSel_KETextGetUnicode = 21,
    KEExtraSel_KETextGetUnicodeCopy = 22,
    KEExtraSel_KETextGetEncoded = 23,
    KEExtraSel_KETextGetEncodedCopy = 24,
    KEExtraSel_KETextGetScriptText = 25,
    KEExtraSel_KETextGetScriptTextCopy = 26,
    KEExtraSel_KETextGetPDTextCopy = 27,
    KEExtraSel_KETextGetCountry = 28,
    KEExtraSel_KETextSetCountry = 29,
    KEExtraSel_KETextGetLanguage = 30,
    KEExtraSel_KETextSetLanguage = 31,
    KEExtraSel_KETextCat = 32,
    KEExtraSel_KETextCatMany = 33,
    KEExtraSel_KETextCopy = 34,
    KEExtraSel_KETextDup = 35,
    KEExtraSel_KETextCmp = 36,
    KEExtraSel_KETextReplace = 37,
    KEExtraSel_KETextReplaceCString = 38,
    KEExtraSel_KECabNew = 39,
    KEExtraSel_KECabFromEntryList = 40,
    KEExtraSel_KECabDestroy = 41,
    KEExtraSel_KECabNumKeys = 42,
    KEExtraSel_KECabKnown = 43,
    KEExtraSel_KECabGetType = 44,
    KEExtraSel_KECabEnum = 45,
    KEExtraSel_KECabRemove = 46,
    KEExtraSel_KECabGetBool = 47,
    KEExtraSel_KECabPutBool = 48,
    KEExtraSel_KECabGetInt = 49,
    KEExtraSel_KECabPutInt = 50,
    KEExtraSel_KECabGetAtom = 51,
    KEExtraSel_KECabPutAtom = 52,
    KEExtraSel_KECabGetDouble = 53,
    KEExtraSel_KECabPutDouble = 54,
    KEExtraSel_KECabGetPointer = 55,
    KEExtraSel_KECabDetachPointer = 56,
    KEExtraSel_KECabPutPointer = 57,
    KEExtraSel_KECabGetPointerDestroyProc = 58,
    KEExtraSel_KECabGetPointerType = 59,
    KEExtraSel_KECabPutCab = 60,
    KEExtraSel_KECabGetCab = 61,
    KEExtraSel_KECabDetachCab = 62,
    KEExtraSel_KECabGetString = 63,
    KEExtraSel_KECabGetStringCopy = 64,
    KEExtraSel_KECabDetachString = 65,
    KEExtraSel_KECabPutString = 66,
    KEExtraSel_KECabGetText = 67,
    KEExtraSel_KECabDetachText = 68,
    KEExtraSel_KECabPutText = 69,
    KEExtraSel_KECabGetBinary = 70,
    KEExtraSel_KECabGetBinaryCopy = 71,
    KEExtraSel_KECabDetachBinary = 72,
    KEExtraSel_KECabPutBinary = 73,
    KEExtraSel_KECabPutNull = 74,
    KEExtraSel_KECabMakeEmpty = 75,
    KEExtraSel_KECabDestroyEmptyCabs = 76,
    KEExtraSel_KECabCopy = 77,
    KEExtraSel_KECabDup = 78,
    KEExtraSel_KECabValueEqual = 79,
    KEExtraSel_KECabEqual = 80,
    KEExtraSel_KECabCombine = 81,
    KEExtraSel_KECabPutPathName = 82,
    KEExtraSel_KECabGetPathNameCopy = 83,
    KEExtraSel_KECabDetachPathName = 84,
    KEExtraSel_KECabWriteToStream = 85,
    KEExtraSel_KECabReadFromStream = 86,
    KEExtraSel_KECabRename = 87,
    KEExtraSel_KETextIsEmpty = 88,
    KEExtraSel_KETextNormalizeEndOfLine = 89,
    KEExtraSel_KETextFromInt32 = 90,
    KEExtraSel_KETextFromUns32 = 91,
    KEExtraSel_KETextMakeEmpty = 92,
    KEExtraSel_KETextReplaceChars = 93,
    KEExtraSel_KECabGetUns = 94,
    KEExtraSel_KECabPutUns = 95,
    KEExtraSel_KEFileSysGetItemPropsAsCab = 96,
    KEExtraSel_KEFileSysItemPropsFromCab = 97,
    KEExtraSel_KEFileSysItemPropsToCab = 98,
    KEExtraSel_KEFileSysCallPathCabProc = 99,
    KEExtraSel_KEFileSysPerformNamedOp = 100,
    KEExtraSel_KEUTF8Validate = 101,
    KEExtraSel_KETextCompare = 102,
    KEExtraSel_KECabEnumEntries = 103,
    KEExtraSel_KETextNormalize = 104,
    KEExtraSel_KECabGetInt64 = 105,
    KEExtraSel_KECabPutInt64 = 106,
    KEExtraSel_KECabGetUns64 = 107,
    KEExtraSel_KECabPutUns64 = 108,
    KEExtraSel_KETextWipe = 109,
    /* Equals the last selector, not one past it, because numbering starts at 1. An array indexed
       directly by selector needs KEExtraSel_Count + 1 elements; one indexed by selector - 1 needs
       109. It has to be raised together with any selector added after 109. */
    KEExtraSel_Count = 109
};

/* Prototypes of the text entries. */
typedef KEText (*KEExtraKETextNewProc)(void);
/* No length is passed, so the end of the text has to be found in the data itself; the sized form
   is the one for a buffer without a terminator. */
typedef KEText (*KEExtraKETextFromUnicodeProc)(const void* bytes, KEUnicodeFormat format);
typedef KEText (*KEExtraKETextFromSizedUnicodeProc)(const void* bytes, KEUnicodeFormat format, int32_t length);
typedef KEText (*KEExtraKETextFromEncodedProc)(const char* bytes, KEHostEncoding encoding);
/* The length precedes the encoding here but follows the format in KETextFromSizedUnicode. If both
   arguments convert to integers, a swap goes unnoticed by the compiler. */
typedef KEText (*KEExtraKETextFromSizedEncodedProc)(const char* bytes, int32_t length, KEHostEncoding encoding);
typedef KEText (*KEExtraKETextFromPDTextProc)(const char* bytes);
typedef KEText (*KEExtraKETextFromSizedPDTextProc)(const char* bytes, int32_t length);
typedef void (*KEExtraKETextDestroyProc)(KEText text);
typedef void (*KEExtraKETextSetUnicodeProc)(KEText text, const void* bytes, KEUnicodeFormat format);
/* The result is const and always in 16-bit units, with no format to choose. KETextGetUnicodeCopy
   returns void* instead, since the unit width there depends on the format asked for. */
typedef const uint16_t* (*KEExtraKETextGetUnicodeProc)(KEText text);
typedef void* (*KEExtraKETextGetUnicodeCopyProc)(KEText text, KEUnicodeFormat format);
typedef const char* (*KEExtraKETextGetEncodedProc)(KEText text, KEHostEncoding encoding);
typedef char* (*KEExtraKETextGetEncodedCopyProc)(KEText text, KEHostEncoding encoding);
/* The length comes back through the pointer, so the caller need not search for a terminator. */
typedef char* (*KEExtraKETextGetPDTextCopyProc)(KEText text, int32_t* length);
typedef uint16_t (*KEExtraKETextGetLanguageProc)(KEText text);
typedef void (*KEExtraKETextSetLanguageProc)(KEText text, uint16_t language);
typedef void (*KEExtraKETextCatProc)(KEText destination, KEText source);
/* Arguments after destination are neither checked nor converted by the compiler. A null among them
   must be written as a KEText null, because a bare 0 is passed as an int, which can be narrower
   than a pointer. */
typedef void (*KEExtraKETextCatManyProc)(KEText destination, ...);
typedef void (*KEExtraKETextCopyProc)(KEText destination, KEText source);
typedef KEText (*KEExtraKETextDupProc)(KEText text);
typedef int32_t (*KEExtraKETextCmpProc)(KEText a, KEText b);
typedef void (*KEExtraKETextReplaceProc)(KEText text, KEText pattern, KEText replacement);
/* Boolean results are 16 bits wide. Calling through a type that returns int would read upper bits
   the entry need not have set. */
typedef KEBool16 (*KEExtraKETextIsEmptyProc)(KEText text);
typedef KEText (*KEExtraKETextFromInt32Proc)(int32_t value);
typedef void (*KEExtraKETextNormalizeProc)(KEText text, KETextNormalizeMode mode);
typedef KEBool16 (*KEExtraKEUTF8ValidateProc)(const void* bytes, int32_t length);
/* Has the same signature as KETextCmp, so using selector 36 where 102 is meant cannot be caught by
   the compiler. */
typedef int32_t (*KEExtraKETextCompareProc)(KEText a, KEText b);
typedef void (*KEExtraKETextWipeProc)(KEText text);

/* Cabinets: typed key/value trees addressed by key paths 'a:b:c'. */
typedef struct _t_KECab* KECab;

/* A fixed 32-bit type rather than the enum itself, so the width in calls and callbacks does not
   depend on how a compiler sizes enums. */
typedef int32_t KECabValueType;
/* Zero is a real type, bool, so it cannot serve as a marker for "no value". The integer types are
   1, 10, 11 and 12, which rules out a simple range test for them. Path names have no code of their
   own, although KECabPutPathName stores one under a key. */
enum {
    kKECabBool = 0,
    kKECabInt = 1,
    kKECabAtom = 2,
    kKECabDouble = 3,
    kKECabString = 4,
    kKECabText = 5,
    kKECabBinary = 6,
    kKECabPointer = 7,
    kKECabCab = 8,
    kKECabNull = 9,
    kKECabUns = 10,
    kKECabInt64 = 11,
    kKECabUns64 = 12
};

/* Modes of KECabCombine: what happens to the destination. */
enum {
    kKECabRemoveSourceKeys = 0,
    kKECabKeepSourceKeys = 1,
    kKECabRemoveEqualValues = 2,
    kKECabRemoveDifferentValues = 3,
    kKECabCopyAll = 4,
    kKECabCopyKnown = 5,
    kKECabCopyUnknown = 6,
    kKECabRemoveSourceNulls = 7
};

/* Matches the shape of the C library's free, which can therefore be passed directly for memory
   obtained from the same runtime's malloc. */
typedef void (*KECabPointerDestroyProc)(void* pointer);
/* The callback receives the key and type but not the value; it fetches that from cab with the
   getter for the type, for example KECabGetInt64 when type is 11. */
typedef KEBool16 (*KECabEnumProc)(KECab cab, const char* key, KECabValueType type, void* clientData);

/* One entry of KECabFromEntryList; an entry with a null key ends the list. */
typedef struct _t_KECabEntryRec {
    /* The list carries no count, so the null key is what stops the reader; without that last entry
       it runs past the array. An empty list is one entry with a null key. */
    const char* key;
    /* Holds a KECabValueType narrowed to 16 bits, which is enough for the codes 0 to 12. With
       8-byte pointers and usual alignment, two padding bytes follow and value sits at offset 12. */
    uint16_t type;
    /* Only 32 bits wide, so an integer such as 4294967296 does not fit in this field. */
    int32_t value;
    const void* bytes;
    double number;
} KECabEntryRec;

/* Prototypes of the cabinet entries. */
typedef KECab (*KEExtraKECabNewProc)(void);
typedef KECab (*KEExtraKECabFromEntryListProc)(const KECabEntryRec* entries);
typedef void (*KEExtraKECabDestroyProc)(KECab cab);
typedef uint32_t (*KEExtraKECabNumKeysProc)(KECab cab);
typedef KEBool16 (*KEExtraKECabKnownProc)(KECab cab, const char* key);
typedef KECabValueType (*KEExtraKECabGetTypeProc)(KECab cab, const char* key);
typedef void (*KEExtraKECabEnumProc)(KECab cab, KECabEnumProc proc, void* clientData);
/* Same signature as KECabEnum, under selector 103 instead of 45. Both return void, so whatever the
   callback finds has to be handed back through clientData. */
typedef void (*KEExtraKECabEnumEntriesProc)(KECab cab, KECabEnumProc proc, void* clientData);
typedef void (*KEExtraKECabRemoveProc)(KECab cab, const char* key);
typedef void (*KEExtraKECabRenameProc)(KECab cab, const char* oldKey, const char* newKey);
/* The default comes back through the same channel as a stored value. A result equal to the default
   therefore does not show whether the key exists; KECabKnown answers that. */
typedef KEBool16 (*KEExtraKECabGetBoolProc)(KECab cab, const char* key, KEBool16 defaultValue);
typedef void (*KEExtraKECabPutBoolProc)(KECab cab, const char* key, KEBool16 value);
typedef int32_t (*KEExtraKECabGetIntProc)(KECab cab, const char* key, int32_t defaultValue);
typedef void (*KEExtraKECabPutIntProc)(KECab cab, const char* key, int32_t value);
typedef uint32_t (*KEExtraKECabGetUnsProc)(KECab cab, const char* key, uint32_t defaultValue);
typedef void (*KEExtraKECabPutUnsProc)(KECab cab, const char* key, uint32_t value);
typedef int64_t (*KEExtraKECabGetInt64Proc)(KECab cab, const char* key, int64_t defaultValue);
/* A separate entry from KECabPutInt because that one takes 32 bits: 3000000000 exceeds its maximum
   of 2147483647 and would be changed by the conversion. */
typedef void (*KEExtraKECabPutInt64Proc)(KECab cab, const char* key, int64_t value);
typedef uint64_t (*KEExtraKECabGetUns64Proc)(KECab cab, const char* key, uint64_t defaultValue);
typedef void (*KEExtraKECabPutUns64Proc)(KECab cab, const char* key, uint64_t value);
typedef KEAtom (*KEExtraKECabGetAtomProc)(KECab cab, const char* key, KEAtom defaultValue);
typedef void (*KEExtraKECabPutAtomProc)(KECab cab, const char* key, KEAtom value);
typedef double (*KEExtraKECabGetDoubleProc)(KECab cab, const char* key, double defaultValue);
typedef void (*KEExtraKECabPutDoubleProc)(KECab cab, const char* key, double value);
typedef void (*KEExtraKECabPutNullProc)(KECab cab, const char* key);
typedef void* (*KEExtraKECabGetPointerProc)(KECab cab, const char* key, const char* typeName);
/* wasLast points to a 16-bit boolean. Passing the address of an int through a cast would leave
   half of that variable unwritten. */
typedef void* (*KEExtraKECabDetachPointerProc)(KECab cab, const char* key, const char* typeName, KEBool16* wasLast);
/* A void* says nothing about what it points to, so typeName is stored beside it and given again
   when the pointer is fetched. No size is passed either, so the cabinet cannot tell how many bytes
   lie behind the pointer. */
typedef void (*KEExtraKECabPutPointerProc)(KECab cab, const char* key, const char* typeName, void* pointer,
                                          KECabPointerDestroyProc destroyProc);
/* Looks the procedure up by key, so a caller that means to detach the pointer and destroy it later
   should ask for this first, while the key still leads to it. */
typedef KECabPointerDestroyProc (*KEExtraKECabGetPointerDestroyProcProc)(KECab cab, const char* key);
typedef const char* (*KEExtraKECabGetPointerTypeProc)(KECab cab, const char* key);
typedef void (*KEExtraKECabPutCabProc)(KECab cab, const char* key, KECab value);
typedef KECab (*KEExtraKECabGetCabProc)(KECab cab, const char* key);
typedef KECab (*KEExtraKECabDetachCabProc)(KECab cab, const char* key);
/* The const result is for reading only; KECabGetStringCopy and KECabDetachString return char* that
   the caller may write to. */
typedef const char* (*KEExtraKECabGetStringProc)(KECab cab, const char* key);
typedef char* (*KEExtraKECabGetStringCopyProc)(KECab cab, const char* key);
typedef char* (*KEExtraKECabDetachStringProc)(KECab cab, const char* key);
/* Unlike key, value is not const: the signature gives no promise to leave the buffer alone, and a
   C++ caller cannot pass a string literal. */
typedef void (*KEExtraKECabPutStringProc)(KECab cab, const char* key, char* value);
typedef KEText (*KEExtraKECabGetTextProc)(KECab cab, const char* key);
typedef KEText (*KEExtraKECabDetachTextProc)(KECab cab, const char* key);
typedef void (*KEExtraKECabPutTextProc)(KECab cab, const char* key, KEText value);
/* Binary data has no terminator, so the size written through the pointer is the only sign of where
   it ends. */
typedef const void* (*KEExtraKECabGetBinaryProc)(KECab cab, const char* key, int32_t* size);
typedef void* (*KEExtraKECabGetBinaryCopyProc)(KECab cab, const char* key, int32_t* size);
typedef void* (*KEExtraKECabDetachBinaryProc)(KECab cab, const char* key, int32_t* size);
typedef void (*KEExtraKECabPutBinaryProc)(KECab cab, const char* key, void* bytes, int32_t size);
typedef void (*KEExtraKECabMakeEmptyProc)(KECab cab);
typedef void (*KEExtraKECabDestroyEmptyCabsProc)(KECab cab, KEBool16 recurse);
/* Source comes first here, while KETextCopy and KECabCombine take the destination first. Both
   arguments have the same type, so a swap compiles and overwrites the wrong cabinet. */
typedef void (*KEExtraKECabCopyProc)(KECab source, KECab destination);
typedef KECab (*KEExtraKECabDupProc)(KECab cab);
/* Each cabinet has its own key, so values stored under different names can be compared. */
typedef KEBool16 (*KEExtraKECabValueEqualProc)(KECab cab1, const char* key1, KECab cab2, const char* key2);
typedef KEBool16 (*KEExtraKECabEqualProc)(KECab cab1, KECab cab2);
/* Mode 0 is kKECabRemoveSourceKeys, so a zeroed mode argument selects a real operation rather than
   none. */
typedef void (*KEExtraKECabCombineProc)(KECab destination, KECab source, int32_t mode);
/* The cabinet's text form: written to a stream; read back as a new
   cabinet, or null when the text is malformed (nothing is raised). */
typedef void (*KEExtraKECabWriteToStreamProc)(KECab cab, KEStm stm);
/* A non-null result belongs to the caller, who ends it with KECabDestroy. An error handler does
   not notice malformed text, so the result has to be tested before use. */
typedef KECab (*KEExtraKECabReadFromStreamProc)(KEStm stm);
typedef void (*KEExtraKECabPutPathNameProc)(KECab cab, const char* key, KEFileSys fileSys, KEPathName path);
/* A path has meaning only within its file system, so the two come back as a pair. With a void
   return, those two outputs are all the caller has to judge the outcome by. */
typedef void (*KEExtraKECabGetPathNameCopyProc)(KECab cab, const char* key, KEFileSys* fileSys, KEPathName* path);
/* Shares its signature with KECabGetPathNameCopy, so only the selector, 84 against 83, decides
   whether the value is detached or copied. */
typedef void (*KEExtraKECabDetachPathNameProc)(KECab cab, const char* key, KEFileSys* fileSys, KEPathName* path);

#ifdef __cplusplus
}
#endif

#endif
