/* Selectors of the "TamsSupport" table (version TAMSSUPPORT_HFT_VERSION). */
#ifndef SORVIK_TAMSSUPPORTHFT_H
#define SORVIK_TAMSSUPPORTHFT_H

#include "KEFileSys.h"
#include "KEGeometry.h"
#include "KEHFT.h"
#include "KEStm.h"
#include "KEText.h"
#include "KEUUID.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each value is the entry's place in the table and is fixed in the compiled code of every client
   that uses it. Giving a number to another entry would make such a client call a different
   function through the wrong prototype. Related entries can lie far apart: KEFileSetPos is 22 and
   KEFileSetPos64 is 103. */
enum {
    TamsSupportSel_KEMemAlloc = 1,
    TamsSupportSel_KEMemRealloc = 2,
    TamsSupportSel_KEMemFree = 3,
    TamsSupportSel_KEErrorGetString = 4,
    TamsSupportSel_KEErrorRegisterMessage = 5,
    TamsSupportSel_KEHFTServerNew = 6,
    TamsSupportSel_KEHFTServerDestroy = 7,
    TamsSupportSel_KEHFTNewWithCount = 8,
    TamsSupportSel_KEHFTDestroy = 9,
    TamsSupportSel_KEHFTReplaceEntry = 10,
    TamsSupportSel_KEHFTGetReplacedEntry = 11,
    TamsSupportSel_KECStringDup = 12,
    TamsSupportSel_KEFileSysGetDefault = 13,
    TamsSupportSel_KEFileSysDIPathFromPath = 14,
    TamsSupportSel_KEFileSysPathFromDIPath = 15,
    TamsSupportSel_KEFileSysCopyPathName = 16,
    TamsSupportSel_KEFileSysReleasePathName = 17,
    TamsSupportSel_KEFileSysOpenFile = 18,
    TamsSupportSel_KEFileSysRemoveFile = 19,
    TamsSupportSel_KEFileReopen = 20,
    TamsSupportSel_KEFileClose = 21,
    TamsSupportSel_KEFileSetPos = 22,
    TamsSupportSel_KEFileGetPos = 23,
    TamsSupportSel_KEFileSetEOF = 24,
    TamsSupportSel_KEFileGetEOF = 25,
    TamsSupportSel_KEFileRead = 26,
    TamsSupportSel_KEFileWrite = 27,
    TamsSupportSel_KEFileFlush = 28,
    TamsSupportSel_KEFileGetPathName = 29,
    TamsSupportSel_KEFileGetFileSys = 30,
    TamsSupportSel_KEHostTableGet = 31,
    TamsSupportSel_KEStmNewFileReader = 32,
    TamsSupportSel_KEStmNewMemoryReader = 33,
    TamsSupportSel_KEStmNewProcReader = 34,
    TamsSupportSel_KEStmRead = 35,
    TamsSupportSel_KEStmWrite = 36,
    TamsSupportSel_KEStmClose = 37,
    TamsSupportSel_KEFileSysUnregister = 38,
    TamsSupportSel_KEFileCacheNotify = 39,
    TamsSupportSel_KEFileSysRegister = 40,
    TamsSupportSel_KEFileSysFromName = 41,
    TamsSupportSel_KEFileFindByFileSysFile = 42,
    TamsSupportSel_KEFileGetFileSysFile = 43,
    TamsSupportSel_KEFileSysCreatePathName = 44,
    TamsSupportSel_KEFileSysCopyToFileSys = 45,
    TamsSupportSel_KEFileSetFlags = 46,
    TamsSupportSel_KEStmNewProcWriter = 47,
    TamsSupportSel_KEStmNewFileWriter = 48,
    TamsSupportSel_KEHFTIsValid = 49,
    TamsSupportSel_KEFileSysGetItemProps = 50,
    TamsSupportSel_KEFileSysFirstFolderItem = 51,
    TamsSupportSel_KEFileSysNextFolderItem = 52,
    TamsSupportSel_KEFileSysEndFolderIteration = 53,
    TamsSupportSel_KEFileSysGetParentPath = 54,
    TamsSupportSel_KEFileIsSameAsPath = 55,
    TamsSupportSel_KEFileSysGetFileName = 56,
    TamsSupportSel_KEFileSysGetTempPathName = 57,
    TamsSupportSel_KEFileSysGetFreeSpace = 58,
    TamsSupportSel_KEFileSysNotifySaved = 59,
    TamsSupportSel_KEFileRequestRanges = 60,
    TamsSupportSel_KEFileNoOp = 61,
    TamsSupportSel_KEFileSysURLFromPath = 62,
    TamsSupportSel_KEFileGetURL = 63,
    TamsSupportSel_KEFileSysCreateFolder = 64,
    TamsSupportSel_KEFileSysRemoveFolder = 65,
    TamsSupportSel_KEFileGetOpenMode = 66,
    TamsSupportSel_KEFileSysGetDisplayString = 67,
    TamsSupportSel_KEGetSecondsSinceEpoch = 68,
    TamsSupportSel_KEFileSysCallSlot336 = 69,
    TamsSupportSel_KEFileSysCallSlot344 = 70,
    TamsSupportSel_KEFileHardFlush = 71,
    TamsSupportSel_KEHFTReplaceEntryForExtension = 72,
    TamsSupportSel_KEHFTRemoveEntryReplacement = 73,
    TamsSupportSel_KEStmNewProcReaderEx = 74,
    TamsSupportSel_KEUUIDGenFromTime = 75,
    TamsSupportSel_KEUUIDGenFromName = 76,
    TamsSupportSel_KEUUIDFromHashV3 = 77,
    TamsSupportSel_KEUUIDFromCString = 78,
    TamsSupportSel_KEUUIDToCString = 79,
    TamsSupportSel_KEFileSysStubZero = 80,
    TamsSupportSel_KEFileSysGetPlatformPath = 81,
    TamsSupportSel_KEFileSysReleasePlatformPath = 82,
    TamsSupportSel_KEPlatformPathGetCString = 83,
    TamsSupportSel_KEPlatformStub84 = 84,
    TamsSupportSel_KEPlatformStub85 = 85,
    TamsSupportSel_KEPlatformStub86 = 86,
    TamsSupportSel_KEPlatformStub87 = 87,
    TamsSupportSel_KEPlatformStub88 = 88,
    TamsSupportSel_KEFileSysGetNameAsText = 89,
    TamsSupportSel_KEFileSysGetDisplayText = 90,
    TamsSupportSel_KEStmFlush = 91,
    TamsSupportSel_KEFileCacheQuery = 92,
    TamsSupportSel_KEFileCanTruncateAt = 93,
    TamsSupportSel_KEHFTGetVersion = 94,
    TamsSupportSel_KEHFTNew = 95,
    TamsSupportSel_KEFileSysDIPathTextFromPath = 96,
    TamsSupportSel_KEFileSysPathFromDIPathText = 97,
    TamsSupportSel_KEFileSysGetTempFileSys = 98,
    TamsSupportSel_KEFileSysSetTempFileSys = 99,
    TamsSupportSel_KERamFileSysGet = 100,
    TamsSupportSel_KEFileSysOpenFile64 = 101,
    TamsSupportSel_KEFileSysGetMaxFilePos = 102,
    TamsSupportSel_KEFileSetPos64 = 103,
    TamsSupportSel_KEFileGetPos64 = 104,
    TamsSupportSel_KEFileSetEOF64 = 105,
    TamsSupportSel_KEFileGetEOF64 = 106,
    TamsSupportSel_KERamFileSysSetMemoryLimit = 107,
    TamsSupportSel_KEFileSysGetNameAsTextEx = 108,
    TamsSupportSel_KEFileSysGetSecondaryDefault = 109,
    TamsSupportSel_KEErrorGetText = 110,
    TamsSupportSel_KEErrorRegisterMessageText = 111,
    TamsSupportSel_KEFileSysForPathType = 112,
    TamsSupportSel_KEFileSysIsDefault = 113,
    TamsSupportSel_KEFileSysGetFreeSpace64 = 114,
    TamsSupportSel_KEDoubleMatrixConcat = 115,
    TamsSupportSel_KEDoubleMatrixInvert = 116,
    TamsSupportSel_KEDoubleMatrixAccumulateDelta = 117,
    TamsSupportSel_KEDoubleMatrixTransformRect = 118,
    TamsSupportSel_KEFileNewView = 119,
    /* Equals the highest selector, not one past it, because numbering starts at 1. A loop over the
       selectors must include this value, and an array indexed directly by selector needs 120
       elements. The value is written out, so a new selector 120 means raising it by hand as well. */
    TamsSupportSel_Count = 119
};

/* Prototypes of the entries served so far. */
typedef void* (*TamsSupportKEMemAllocProc)(size_t size);
/* The block is passed by value, so the caller's own pointer is not updated. Carry on with the
   returned address only. */
typedef void* (*TamsSupportKEMemReallocProc)(void* block, size_t size);
typedef void (*TamsSupportKEMemFreeProc)(void* block);
/* Both callbacks and clientData are fixed in this one call, so whatever clientData points to must
   stay valid for as long as either callback may use it. */
typedef KEHFTServer* (*TamsSupportKEHFTServerNewProc)(const char* name, KEHFTGetterProc getter,
                                                      KEHFTDestroyerProc destroyer, void* clientData);
typedef void (*TamsSupportKEHFTServerDestroyProc)(KEHFTServer* server);
/* Takes a bare entry count where KEHFTNew takes a descriptor. Both need a server, so
   KEHFTServerNew has to come first. */
typedef KEHFT (*TamsSupportKEHFTNewWithCountProc)(KEHFTServer* server, int32_t count);
typedef void (*TamsSupportKEHFTDestroyProc)(KEHFT table);
/* proc has the type KEHFTProc whatever the selector, so the compiler cannot check that it fits.
   The replacement must have exactly the signature of the entry it replaces, because callers go on
   using that entry's prototype. */
typedef void (*TamsSupportKEHFTReplaceEntryProc)(KEHFT table, int32_t selector, KEHFTProc proc, int32_t flags);
/* The result is a KEHFTProc and has to be converted to the prototype of this selector before it is
   called. */
typedef KEHFTProc (*TamsSupportKEHFTGetReplacedEntryProc)(KEHFT table, int32_t selector, KEHFTProc proc);
typedef KEBool16 (*TamsSupportKEHFTIsValidProc)(KEHFT table);
/* owner stands before flags, so this is not the plain KEHFTReplaceEntry prototype with one
   argument appended. Mixing up the two would put flags where the owner is expected. */
typedef void (*TamsSupportKEHFTReplaceEntryForExtensionProc)(KEHFT table, int32_t selector, KEHFTProc proc,
                                                             KEExtension* owner, int32_t flags);
/* Takes the selector, proc and owner that KEHFTReplaceEntryForExtension was given, so an extension
   has to keep all three to undo its replacement. Nothing is returned to tell whether one was
   removed. */
typedef void (*TamsSupportKEHFTRemoveEntryReplacementProc)(KEHFT table, int32_t selector, KEHFTProc proc,
                                                           KEExtension* owner);
typedef uint32_t (*TamsSupportKEHFTGetVersionProc)(KEHFT table);
typedef KEHFT (*TamsSupportKEHFTNewProc)(KEHFTServer* server, const KEHFTDescriptor* descriptor);
/* The count is 64 bits wide. Storing it in an int32_t would overflow after 2147483647 seconds. */
typedef int64_t (*TamsSupportKEGetSecondsSinceEpochProc)(void);
/* The buffer is the caller's, and size is all the callee learns about its length, so it must be
   the real size. KEErrorGetText needs no size because it is given a text object. */
typedef char* (*TamsSupportKEErrorGetStringProc)(KEErrorCode code, char* buffer, int32_t size);
/* The code is the result, not a choice of the caller, so keep it: it is what KEErrorGetString
   later takes. */
typedef KEErrorCode (*TamsSupportKEErrorRegisterMessageProc)(int32_t severity, const char* message);
typedef void (*TamsSupportKEErrorGetTextProc)(KEErrorCode code, KEText text);
typedef KEErrorCode (*TamsSupportKEErrorRegisterMessageTextProc)(int32_t severity, KEText text, void* reserved);
/* The order of m1 and m2 matters, as matrix products do not commute. Moving x = 1 by 10 and then
   scaling by 2 gives 22, while scaling first gives 12. */
typedef void (*TamsSupportKEDoubleMatrixConcatProc)(KEDoubleMatrix* result, const KEDoubleMatrix* m1,
                                                    const KEDoubleMatrix* m2);
/* There is no status to report a matrix without an inverse. A caller that may hold one should test
   the determinant first: scales of 2 and 0 without skew give 2 * 0 - 0 * 0 = 0. */
typedef void (*TamsSupportKEDoubleMatrixInvertProc)(KEDoubleMatrix* result, const KEDoubleMatrix* m);
typedef void (*TamsSupportKEDoubleMatrixAccumulateDeltaProc)(KEDoublePoint* point, const KEDoubleMatrix* m,
                                                             const KEDoublePoint* vector);
typedef void (*TamsSupportKEDoubleMatrixTransformRectProc)(KEDoubleRect* destination, const KEDoubleMatrix* m,
                                                           const KEDoubleRect* source);

/* Prototypes of the file, file-system and host entries. */
typedef char* (*TamsSupportKECStringDupProc)(const char* string);
typedef KEFileSys (*TamsSupportKEFileSysGetDefaultProc)(void);
/* A text made relative to base names the same file again only when KEFileSysPathFromDIPath is
   given the same base. */
typedef char* (*TamsSupportKEFileSysDIPathFromPathProc)(KEFileSys fs, KEPathName path, KEPathName base);
typedef KEPathName (*TamsSupportKEFileSysPathFromDIPathProc)(KEFileSys fs, const char* text, KEPathName base);
typedef KEPathName (*TamsSupportKEFileSysCopyPathNameProc)(KEFileSys fs, KEPathName path);
/* A path name carries meaning only together with its file system, so code that stores a path has
   to remember fs as well in order to release it. */
typedef void (*TamsSupportKEFileSysReleasePathNameProc)(KEFileSys fs, KEPathName path);
/* The result is the error code and the opened file comes back through the last parameter, so check
   the code before using *file. */
typedef KEErrorCode (*TamsSupportKEFileSysOpenFileProc)(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* file);
typedef KEErrorCode (*TamsSupportKEFileSysRemoveFileProc)(KEFileSys fs, KEPathName path);
/* The handle goes in by value and only an error code comes back, so the caller keeps using the
   same KEFile in its new mode. */
typedef KEErrorCode (*TamsSupportKEFileReopenProc)(KEFile file, KEFileMode mode);
typedef KEErrorCode (*TamsSupportKEFileCloseProc)(KEFile file);
/* Reaches no further than 2147483647. A position of 3000000000 squeezed into this parameter would
   typically arrive as -1294967296, so larger files need KEFileSetPos64. */
typedef void (*TamsSupportKEFileSetPosProc)(KEFile file, int32_t position);
typedef int32_t (*TamsSupportKEFileGetPosProc)(KEFile file);
typedef void (*TamsSupportKEFileSetEOFProc)(KEFile file, int32_t size);
typedef int32_t (*TamsSupportKEFileGetEOFProc)(KEFile file);
/* One call can ask for at most 2147483647 bytes, so larger transfers need a loop. The result is an
   int32_t and not a KEErrorCode, so the test used after opening a file does not apply here. */
typedef int32_t (*TamsSupportKEFileReadProc)(KEFile file, void* buffer, int32_t count);
typedef int32_t (*TamsSupportKEFileWriteProc)(KEFile file, const void* buffer, int32_t count);
/* Returns nothing, so a failed flush cannot be noticed through this call. KEFileHardFlush returns
   a KEErrorCode. */
typedef void (*TamsSupportKEFileFlushProc)(KEFile file);
typedef KEPathName (*TamsSupportKEFileGetPathNameProc)(KEFile file);
typedef KEFileSys (*TamsSupportKEFileGetFileSysProc)(KEFile file);
typedef int64_t (*TamsSupportKEHostTableGetProc)(int32_t index);
/* The first argument has to be passed even though it is named ignored. Leaving it out would move
   fs into the wrong position. */
typedef KEBool16 (*TamsSupportKEFileSysUnregisterProc)(intptr_t ignored, KEFileSys fs);
typedef int32_t (*TamsSupportKEFileCacheNotifyProc)(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                                                    intptr_t e);
typedef KEBool16 (*TamsSupportKEFileSysRegisterProc)(intptr_t ignored, KEFileSys fs);
typedef KEFileSys (*TamsSupportKEFileSysFromNameProc)(KEAtom name);
/* fsFile is a handle of one particular file system, which is why fs goes with it.
   KEFileGetFileSysFile is the reverse lookup and hands back both halves of the pair. */
typedef KEBool16 (*TamsSupportKEFileFindByFileSysFileProc)(KEFileSysFile fsFile, KEFileSys fs, KEFile* file);
typedef KEBool16 (*TamsSupportKEFileGetFileSysFileProc)(KEFile file, KEFileSysFile* fsFile, KEFileSys* fs);
/* data is untyped and only the type atom says what it points to, so the compiler cannot catch a
   mismatch between them. KEFileSysForPathType takes the same pair. */
typedef KEPathName (*TamsSupportKEFileSysCreatePathNameProc)(KEFileSys fs, KEAtom type, const void* data,
                                                            KEPathName path);
typedef KEPathName (*TamsSupportKEFileSysCopyToFileSysProc)(KEFileSys source, KEPathName path, KEFileSys target);
typedef uint32_t (*TamsSupportKEFileSetFlagsProc)(KEFile file, uint32_t flags, uint32_t mask);
typedef KEErrorCode (*TamsSupportKEFileSysGetItemPropsProc)(KEFileSys fs, KEPathName path, KEFileSysItemProps* props);
/* The first item is delivered by this very call, so a loop must handle it before asking
   KEFileSysNextFolderItem for another. The returned iterator goes to each later step and finally
   to KEFileSysEndFolderIteration, also when the loop stops early. */
typedef KEFolderIterator (*TamsSupportKEFileSysFirstFolderItemProc)(KEFileSys fs, KEPathName folder,
                                                                   KEFileSysItemProps* props, KEPathName* item);
typedef KEBool16 (*TamsSupportKEFileSysNextFolderItemProc)(KEFileSys fs, KEFolderIterator iterator,
                                                          KEFileSysItemProps* props, KEPathName* item);
typedef void (*TamsSupportKEFileSysEndFolderIterationProc)(KEFileSys fs, KEFolderIterator iterator);
typedef KEPathName (*TamsSupportKEFileSysGetParentPathProc)(KEFileSys fs, KEPathName path);
typedef KEBool16 (*TamsSupportKEFileIsSameAsPathProc)(KEFile file, KEPathName path, KEFileSys fs);
typedef KEErrorCode (*TamsSupportKEFileSysGetFileNameProc)(KEFileSys fs, KEPathName path, char* buffer, int32_t size);
typedef KEPathName (*TamsSupportKEFileSysGetTempPathNameProc)(KEFileSys fs, KEPathName folder);
/* A figure above 4294967295 does not fit the result. KEFileSysGetFreeSpace64 has room for it. */
typedef uint32_t (*TamsSupportKEFileSysGetFreeSpaceProc)(KEFileSys fs, KEPathName path);
typedef int32_t (*TamsSupportKEFileSysNotifySavedProc)(KEFileSys fs, KEPathName path);
typedef int32_t (*TamsSupportKEFileRequestRangesProc)(KEFile file, const BlockPair32* ranges, int32_t count);
typedef void (*TamsSupportKEFileNoOpProc)(void);
typedef char* (*TamsSupportKEFileSysURLFromPathProc)(KEFileSys fs, KEPathName path);
typedef char* (*TamsSupportKEFileGetURLProc)(KEFile file);
typedef KEErrorCode (*TamsSupportKEFileSysCreateFolderProc)(KEFileSys fs, KEPathName path, KEBool16 recursive);
typedef KEErrorCode (*TamsSupportKEFileSysRemoveFolderProc)(KEFileSys fs, KEPathName path);
typedef KEFileMode (*TamsSupportKEFileGetOpenModeProc)(KEFile file);
typedef char* (*TamsSupportKEFileSysGetDisplayStringProc)(KEFileSys fs, KEPathName path);
typedef void (*TamsSupportKEFileSysCallSlot336Proc)(KEFileSys fs, intptr_t word, uint32_t a, uint32_t b);
/* Here a and b are addresses to be written to, while KEFileSysCallSlot336 takes them as plain
   numbers. The two prototypes must not be swapped. */
typedef void (*TamsSupportKEFileSysCallSlot344Proc)(KEFileSys fs, intptr_t word, int32_t* a, int32_t* b);
typedef KEErrorCode (*TamsSupportKEFileHardFlushProc)(KEFile file);
/* uuid is untyped here, unlike in the other UUID entries, so the caller must make sure it points
   to room for a whole UUID of 16 bytes. Under VORN_INIT_FIXED_UUIDS the results are fixed and
   cannot serve as unique names. */
typedef int32_t (*TamsSupportKEUUIDGenFromTimeProc)(void* uuid);
typedef int32_t (*TamsSupportKEFileSysStubZeroProc)(void);
/* The record is written through the last parameter. Once obtained, it is given back by value to
   KEFileSysReleasePlatformPath, together with the same fs. */
typedef KEErrorCode (*TamsSupportKEFileSysGetPlatformPathProc)(KEFileSys fs, KEPathName path, KEAtom type,
                                                              KEPlatformPath* record);
typedef void (*TamsSupportKEFileSysReleasePlatformPathProc)(KEFileSys fs, KEPlatformPath record);
typedef KEErrorCode (*TamsSupportKEFileSysGetNameAsTextProc)(KEFileSys fs, KEPathName path, KEText text);
typedef KEErrorCode (*TamsSupportKEFileSysGetDisplayTextProc)(KEFileSys fs, KEPathName path, KEText text);
/* Has the parameters of KEFileCacheNotify but only an 8-bit result. Reading it through the other
   prototype could pick up bits the callee never set. */
typedef uint8_t (*TamsSupportKEFileCacheQueryProc)(KEFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
                                                   intptr_t e);
typedef int32_t (*TamsSupportKEFileCanTruncateAtProc)(KEFile file, intptr_t a, intptr_t b, void* c);
typedef KEErrorCode (*TamsSupportKEFileSysDIPathTextFromPathProc)(KEFileSys fs, KEPathName path, KEPathName base,
                                                                 KEText text);
typedef KEPathName (*TamsSupportKEFileSysPathFromDIPathTextProc)(KEFileSys fs, KEText text, KEPathName base);
typedef KEFileSys (*TamsSupportKEFileSysGetTempFileSysProc)(void);
/* The previous file system is not returned. Code that changes it for a while must call
   KEFileSysGetTempFileSys first to be able to restore it. */
typedef void (*TamsSupportKEFileSysSetTempFileSysProc)(KEFileSys fs);
/* The parameters equal those of KEFileSysOpenFile, so the compiler cannot notice a mix-up. Only
   the selector, 101 against 18, tells them apart. */
typedef KEErrorCode (*TamsSupportKEFileSysOpenFile64Proc)(KEFileSys fs, KEPathName path, KEFileMode mode,
                                                         KEFile* file);
/* The limit is unsigned while KEFileSetPos64 takes a signed position, so convert with care: a
   value above 2^63 - 1 does not fit there. */
typedef uint64_t (*TamsSupportKEFileSysGetMaxFilePosProc)(KEFileSys fs);
typedef void (*TamsSupportKEFileSetPos64Proc)(KEFile file, int64_t position);
typedef int64_t (*TamsSupportKEFileGetPos64Proc)(KEFile file);
typedef void (*TamsSupportKEFileSetEOF64Proc)(KEFile file, int64_t size);
typedef int64_t (*TamsSupportKEFileGetEOF64Proc)(KEFile file);
typedef KEErrorCode (*TamsSupportKEFileSysGetNameAsTextExProc)(KEFileSys fs, KEPathName path, KEText text);
typedef KEFileSys (*TamsSupportKEFileSysGetSecondaryDefaultProc)(void);
typedef KEFileSys (*TamsSupportKEFileSysForPathTypeProc)(KEAtom type, const void* data);
typedef KEBool16 (*TamsSupportKEFileSysIsDefaultProc)(KEFileSys fs);
typedef uint64_t (*TamsSupportKEFileSysGetFreeSpace64Proc)(KEFileSys fs, KEPathName path);
typedef KEErrorCode (*TamsSupportKEFileNewViewProc)(KEFile file, int64_t length, KEFile* view);
typedef KEFileSys (*TamsSupportKERamFileSysGetProc)(void);
/* The RAM file system's memory budget in KiB (8 KiB per block); 0 to 7 remove
   the limit. */
typedef void (*TamsSupportKERamFileSysSetMemoryLimitProc)(int32_t kibibytes);

/* Prototypes of the stream, identifier and platform entries. */
typedef KEStm (*TamsSupportKEStmNewFileReaderProc)(KEFile file, uint16_t bufferSize);
typedef KEStm (*TamsSupportKEStmNewMemoryReaderProc)(const void* data, int32_t length);
typedef KEStm (*TamsSupportKEStmNewProcReaderProc)(KEStmReadProc readProc, void* clientData);
/* Size and count are separate, as in fread, and the stream comes last. Items of 4 bytes and a
   count of 10 ask for 40 bytes. */
typedef int32_t (*TamsSupportKEStmReadProc)(void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
typedef int32_t (*TamsSupportKEStmWriteProc)(const void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm);
typedef int32_t (*TamsSupportKEStmCloseProc)(KEStm stm);
typedef KEStm (*TamsSupportKEStmNewProcWriterProc)(KEStmWriteProc writeProc, KEStmDoneProc doneProc,
                                                   void* clientData);
/* bufferSize has 16 bits, so 65535 is the largest buffer and 65536 would arrive as 0. */
typedef KEStm (*TamsSupportKEStmNewFileWriterProc)(KEFile file, uint16_t bufferSize);
typedef KEStm (*TamsSupportKEStmNewProcReaderExProc)(const KEStmProcReaderRec* procs, void* clientData);
/* The name is counted, not terminated, so callers must agree on whether a final zero byte belongs
   to it: "abc" with length 3 and with length 4 are different names and give different UUIDs. */
typedef int32_t (*TamsSupportKEUUIDGenFromNameProc)(KEUUID* uuid, const KEUUID* nameSpace, const void* name,
                                                    uint32_t length);
/* No length goes with hash. A version 3 UUID is built from an MD5 digest, so 16 bytes must be
   readable there. */
typedef int32_t (*TamsSupportKEUUIDFromHashV3Proc)(KEUUID* uuid, const uint8_t* hash);
typedef int32_t (*TamsSupportKEUUIDFromCStringProc)(KEUUID* uuid, const char* string);
/* No buffer size is passed. The usual text form has 32 hex digits and 4 hyphens, so with the final
   zero the buffer needs at least 37 bytes. */
typedef void (*TamsSupportKEUUIDToCStringProc)(char* buffer, const KEUUID* uuid);
typedef const char* (*TamsSupportKEPlatformPathGetCStringProc)(KEPlatformPath record);
typedef void* (*TamsSupportKEPlatformStub84Proc)(void);
typedef void* (*TamsSupportKEPlatformStub85Proc)(void);
typedef void* (*TamsSupportKEPlatformStub86Proc)(void);
typedef void* (*TamsSupportKEPlatformStub87Proc)(void);
typedef void* (*TamsSupportKEPlatformStub88Proc)(void);
typedef int32_t (*TamsSupportKEStmFlushProc)(KEStm stm);

#ifdef __cplusplus
}
#endif

#endif
