// The "TamsSupport" table: the support layer's table for clients. Made from
// a list of rows in selector order; no entry can be replaced.
#include "support/TamsSupportHFT.h"

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileStream.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixHostServices.h"
#include "include/TamsSupportHFT.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KELibraryServer.h"
#include "support/KEClock.h"
#include "support/KEErrorMessages.h"
#include "support/KEMatrix.h"
#include "support/KEPlatform.h"
#include "support/KEMem.h"
#include "support/KEUUID.h"

namespace {

// Writes the whole table from the rows below. Nothing in this unit calls it directly: it is
// reached through the version record in g_tamsSupport. The function in a row is not always named
// like its selector: rows 35, 36, 37 and 91 install KEStmReadChecked, KEStmWriteChecked,
// KEStmCloseChecked and KEStmFlushChecked for the selectors KEStmRead, KEStmWrite, KEStmClose and
// KEStmFlush. Whoever changes what clients get from those selectors has to look at the Checked
// functions.
void FillTamsSupport(KEHFT table) {
    // Clients reach a function by its selector, so a row's number is part of the interface: giving
    // an existing number to another function would make clients call that one with the wrong
    // arguments. A new function therefore takes the next free number, 120, and
    // TamsSupportSel_Count grows with it. The 64-bit file functions follow this pattern, with
    // KEFileSetPos kept at 22 and KEFileSetPos64 standing apart at 103. The array is static and
    // constant, so it is not rebuilt on the stack when another table is filled.
    static const KEHFTRow kRows[] = {
        {1, KE_ENTRY(KEMemAlloc)},  // KEMemAlloc
        {2, KE_ENTRY(KEMemRealloc)},  // KEMemRealloc
        {3, KE_ENTRY(KEMemFree)},  // KEMemFree
        {4, KE_ENTRY(KEErrorGetString)},  // KEErrorGetString
        {5, KE_ENTRY(KEErrorRegisterMessage)},  // KEErrorRegisterMessage
        {6, KE_ENTRY(KEHFTServerNew)},  // KEHFTServerNew
        {7, KE_ENTRY(KEHFTServerDestroy)},  // KEHFTServerDestroy
        {8, KE_ENTRY(KEHFTNewWithCount)},  // KEHFTNewWithCount
        {9, KE_ENTRY(KEHFTDestroy)},  // KEHFTDestroy
        {10, KE_ENTRY(KEHFTReplaceEntry)},  // KEHFTReplaceEntry
        {11, KE_ENTRY(KEHFTGetReplacedEntry)},  // KEHFTGetReplacedEntry
        {12, KE_ENTRY(KECStringDup)},  // KECStringDup
        {13, KE_ENTRY(KEFileSysGetDefault)},  // KEFileSysGetDefault
        {14, KE_ENTRY(KEFileSysDIPathFromPath)},  // KEFileSysDIPathFromPath
        {15, KE_ENTRY(KEFileSysPathFromDIPath)},  // KEFileSysPathFromDIPath
        {16, KE_ENTRY(KEFileSysCopyPathName)},  // KEFileSysCopyPathName
        {17, KE_ENTRY(KEFileSysReleasePathName)},  // KEFileSysReleasePathName
        {18, KE_ENTRY(KEFileSysOpenFile)},  // KEFileSysOpenFile
        {19, KE_ENTRY(KEFileSysRemoveFile)},  // KEFileSysRemoveFile
        {20, KE_ENTRY(KEFileReopen)},  // KEFileReopen
        {21, KE_ENTRY(KEFileClose)},  // KEFileClose
        {22, KE_ENTRY(KEFileSetPos)},  // KEFileSetPos
        {23, KE_ENTRY(KEFileGetPos)},  // KEFileGetPos
        {24, KE_ENTRY(KEFileSetEOF)},  // KEFileSetEOF
        {25, KE_ENTRY(KEFileGetEOF)},  // KEFileGetEOF
        {26, KE_ENTRY(KEFileRead)},  // KEFileRead
        {27, KE_ENTRY(KEFileWrite)},  // KEFileWrite
        {28, KE_ENTRY(KEFileFlush)},  // KEFileFlush
        {29, KE_ENTRY(KEFileGetPathName)},  // KEFileGetPathName
        {30, KE_ENTRY(KEFileGetFileSys)},  // KEFileGetFileSys
        {31, KE_ENTRY(KEHostTableGet)},  // KEHostTableGet
        {32, KE_ENTRY(KEStmNewFileReader)},  // KEStmNewFileReader
        {33, KE_ENTRY(KEStmNewMemoryReader)},  // KEStmNewMemoryReader
        {34, KE_ENTRY(KEStmNewProcReader)},  // KEStmNewProcReader
        {35, KE_ENTRY(KEStmReadChecked)},  // KEStmRead
        {36, KE_ENTRY(KEStmWriteChecked)},  // KEStmWrite
        {37, KE_ENTRY(KEStmCloseChecked)},  // KEStmClose
        {38, KE_ENTRY(KEFileSysUnregister)},  // KEFileSysUnregister
        {39, KE_ENTRY(KEFileCacheNotify)},  // KEFileCacheNotify
        {40, KE_ENTRY(KEFileSysRegister)},  // KEFileSysRegister
        {41, KE_ENTRY(KEFileSysFromName)},  // KEFileSysFromName
        {42, KE_ENTRY(KEFileFindByFileSysFile)},  // KEFileFindByFileSysFile
        {43, KE_ENTRY(KEFileGetFileSysFile)},  // KEFileGetFileSysFile
        {44, KE_ENTRY(KEFileSysCreatePathName)},  // KEFileSysCreatePathName
        {45, KE_ENTRY(KEFileSysCopyToFileSys)},  // KEFileSysCopyToFileSys
        {46, KE_ENTRY(KEFileSetFlags)},  // KEFileSetFlags
        {47, KE_ENTRY(KEStmNewProcWriter)},  // KEStmNewProcWriter
        {48, KE_ENTRY(KEStmNewFileWriter)},  // KEStmNewFileWriter
        {49, KE_ENTRY(KEHFTIsValid)},  // KEHFTIsValid
        {50, KE_ENTRY(KEFileSysGetItemProps)},  // KEFileSysGetItemProps
        {51, KE_ENTRY(KEFileSysFirstFolderItem)},  // KEFileSysFirstFolderItem
        {52, KE_ENTRY(KEFileSysNextFolderItem)},  // KEFileSysNextFolderItem
        {53, KE_ENTRY(KEFileSysEndFolderIteration)},  // KEFileSysEndFolderIteration
        {54, KE_ENTRY(KEFileSysGetParentPath)},  // KEFileSysGetParentPath
        {55, KE_ENTRY(KEFileIsSameAsPath)},  // KEFileIsSameAsPath
        {56, KE_ENTRY(KEFileSysGetFileName)},  // KEFileSysGetFileName
        {57, KE_ENTRY(KEFileSysGetTempPathName)},  // KEFileSysGetTempPathName
        {58, KE_ENTRY(KEFileSysGetFreeSpace)},  // KEFileSysGetFreeSpace
        {59, KE_ENTRY(KEFileSysNotifySaved)},  // KEFileSysNotifySaved
        {60, KE_ENTRY(KEFileRequestRanges)},  // KEFileRequestRanges
        {61, KE_ENTRY(KEFileNoOp)},  // KEFileNoOp
        {62, KE_ENTRY(KEFileSysURLFromPath)},  // KEFileSysURLFromPath
        {63, KE_ENTRY(KEFileGetURL)},  // KEFileGetURL
        {64, KE_ENTRY(KEFileSysCreateFolder)},  // KEFileSysCreateFolder
        {65, KE_ENTRY(KEFileSysRemoveFolder)},  // KEFileSysRemoveFolder
        {66, KE_ENTRY(KEFileGetOpenMode)},  // KEFileGetOpenMode
        {67, KE_ENTRY(KEFileSysGetDisplayString)},  // KEFileSysGetDisplayString
        {68, KE_ENTRY(KEGetSecondsSinceEpoch)},  // KEGetSecondsSinceEpoch
        {69, KE_ENTRY(KEFileSysCallSlot336)},  // KEFileSysCallSlot336
        {70, KE_ENTRY(KEFileSysCallSlot344)},  // KEFileSysCallSlot344
        {71, KE_ENTRY(KEFileHardFlush)},  // KEFileHardFlush
        {72, KE_ENTRY(KEHFTReplaceEntryForExtension)},  // KEHFTReplaceEntryForExtension
        {73, KE_ENTRY(KEHFTRemoveEntryReplacement)},  // KEHFTRemoveEntryReplacement
        {74, KE_ENTRY(KEStmNewProcReaderEx)},  // KEStmNewProcReaderEx
        {75, KE_ENTRY(KEUUIDGenFromTime)},  // KEUUIDGenFromTime
        {76, KE_ENTRY(KEUUIDGenFromName)},  // KEUUIDGenFromName
        {77, KE_ENTRY(KEUUIDFromHashV3)},  // KEUUIDFromHashV3
        {78, KE_ENTRY(KEUUIDFromCString)},  // KEUUIDFromCString
        {79, KE_ENTRY(KEUUIDToCString)},  // KEUUIDToCString
        {80, KE_ENTRY(KEFileSysStubZero)},  // KEFileSysStubZero
        {81, KE_ENTRY(KEFileSysGetPlatformPath)},  // KEFileSysGetPlatformPath
        {82, KE_ENTRY(KEFileSysReleasePlatformPath)},  // KEFileSysReleasePlatformPath
        {83, KE_ENTRY(KEPlatformPathGetCString)},  // KEPlatformPathGetCString
        {84, KE_ENTRY(KEPlatformStub84)},  // KEPlatformStub84
        {85, KE_ENTRY(KEPlatformStub85)},  // KEPlatformStub85
        {86, KE_ENTRY(KEPlatformStub86)},  // KEPlatformStub86
        {87, KE_ENTRY(KEPlatformStub87)},  // KEPlatformStub87
        {88, KE_ENTRY(KEPlatformStub88)},  // KEPlatformStub88
        {89, KE_ENTRY(KEFileSysGetNameAsText)},  // KEFileSysGetNameAsText
        {90, KE_ENTRY(KEFileSysGetDisplayText)},  // KEFileSysGetDisplayText
        {91, KE_ENTRY(KEStmFlushChecked)},  // KEStmFlush
        {92, KE_ENTRY(KEFileCacheQuery)},  // KEFileCacheQuery
        {93, KE_ENTRY(KEFileCanTruncateAt)},  // KEFileCanTruncateAt
        {94, KE_ENTRY(KEHFTGetVersion)},  // KEHFTGetVersion
        {95, KE_ENTRY(KEHFTNew)},  // KEHFTNew
        {96, KE_ENTRY(KEFileSysDIPathTextFromPath)},  // KEFileSysDIPathTextFromPath
        {97, KE_ENTRY(KEFileSysPathFromDIPathText)},  // KEFileSysPathFromDIPathText
        {98, KE_ENTRY(KEFileSysGetTempFileSys)},  // KEFileSysGetTempFileSys
        {99, KE_ENTRY(KEFileSysSetTempFileSys)},  // KEFileSysSetTempFileSys
        {100, KE_ENTRY(KERamFileSysGet)},  // KERamFileSysGet
        {101, KE_ENTRY(KEFileSysOpenFile64)},  // KEFileSysOpenFile64
        {102, KE_ENTRY(KEFileSysGetMaxFilePos)},  // KEFileSysGetMaxFilePos
        {103, KE_ENTRY(KEFileSetPos64)},  // KEFileSetPos64
        {104, KE_ENTRY(KEFileGetPos64)},  // KEFileGetPos64
        {105, KE_ENTRY(KEFileSetEOF64)},  // KEFileSetEOF64
        {106, KE_ENTRY(KEFileGetEOF64)},  // KEFileGetEOF64
        {107, KE_ENTRY(KERamFileSysSetMemoryLimit)},  // KERamFileSysSetMemoryLimit
        {108, KE_ENTRY(KEFileSysGetNameAsTextEx)},  // KEFileSysGetNameAsTextEx
        {109, KE_ENTRY(KEFileSysGetSecondaryDefault)},  // KEFileSysGetSecondaryDefault
        {110, KE_ENTRY(KEErrorGetText)},  // KEErrorGetText
        {111, KE_ENTRY(KEErrorRegisterMessageText)},  // KEErrorRegisterMessageText
        {112, KE_ENTRY(KEFileSysForPathType)},  // KEFileSysForPathType
        {113, KE_ENTRY(KEFileSysIsDefault)},  // KEFileSysIsDefault
        {114, KE_ENTRY(KEFileSysGetFreeSpace64)},  // KEFileSysGetFreeSpace64
        {115, KE_ENTRY(KEDoubleMatrixConcat)},  // KEDoubleMatrixConcat
        {116, KE_ENTRY(KEDoubleMatrixInvert)},  // KEDoubleMatrixInvert
        {117, KE_ENTRY(KEDoubleMatrixAccumulateDelta)},  // KEDoubleMatrixAccumulateDelta
        {118, KE_ENTRY(KEDoubleMatrixTransformRect)},  // KEDoubleMatrixTransformRect
        {119, KE_ENTRY(KEFileNewView)},  // KEFileNewView
    };
    // Ties the list to the selector count, 119 at present. Each row carries its own number, so
    // deleting row 84 would not move row 85, but it would leave 118 rows and stop the build here.
    // Only the number of rows is compared: with 50 written twice and 51 missing the total would
    // still be 119, so the numbering itself has to be kept by hand.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == TamsSupportSel_Count);
    // The count passed here is the same constant that the assertion has just matched with the
    // array, so it cannot run past the last row. The final false differs from the warning table,
    // which passes true.
    KEHFTSetRows(table, kRows, TamsSupportSel_Count, false);
}

// Describes the table to the shared KELibraryServer functions, which is why the functions below
// are one line each. The inner braces hold the version, the selector count and the function that
// fills a table of that size, so the three have to change together. The two member pointers do not
// hold a server or a table; they say which fields of a KEHFTSlice belong to this one. That slice
// is part of a thread's globals, so this single record can serve several threads. The initialisers
// are positional and must keep the order of the structure's fields.
KELibraryServer g_tamsSupport = {"TamsSupport",
                                 {TAMSSUPPORT_HFT_VERSION, TamsSupportSel_Count, FillTamsSupport},
                                 &KEHFTSlice::tamsSupportServer,
                                 &KEHFTSlice::tamsSupportTable,
                                 nullptr,
                                 nullptr};

}  // namespace

// Hands over the two callbacks defined below. Each library table needs its own pair, because the
// callbacks are what names the record, here g_tamsSupport, to the shared code.
void TamsSupportHFTServerCreate() { KELibraryServerCreate(g_tamsSupport, TamsSupportHFTGet, TamsSupportHFTDestroy); }

// Concerns the server, whereas TamsSupportHFTDestroy drops only a table; the two are not
// interchangeable.
void TamsSupportHFTServerTerm() { KELibraryServerTerm(g_tamsSupport); }

// The server's callback for obtaining the table. The requested version goes on unchanged, so no
// version is accepted or refused here; KELibraryServerGet has the version record in g_tamsSupport
// to go by. The unnamed last parameter is there to fit the callback's signature and is not used.
KEHFT TamsSupportHFTGet(KEHFTServer* server, uint32_t version, void*) {
    return KELibraryServerGet(g_tamsSupport, server, version);
}

// Both arguments are ignored: the shared function is given only the record, whose member pointers
// lead to the slots. The parameters stay because the signature has to match what
// KELibraryServerCreate takes.
void TamsSupportHFTDestroy(KEHFTServer*, void*) { KELibraryServerDestroyTable(g_tamsSupport); }
