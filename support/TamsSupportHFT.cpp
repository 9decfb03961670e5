// The "TamsSupport" table: the support layer's table for clients. Made from
// a list of rows in selector order; no entry can be replaced. Rows whose
// operation is not built yet keep the not-implemented procedure.
#include "support/TamsSupportHFT.h"

#include "include/TamsSupportHFT.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEClock.h"
#include "support/KEErrorMessages.h"
#include "support/KEMatrix.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"

namespace {

KEHFTServer* g_server = nullptr;
KEHFT g_table = nullptr;

struct Row {
    int32_t selector;
    KEHFTProc proc;
};

const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

void FillTamsSupport(KEHFT table) {
    static const Row kRows[] = {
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
        {12, kNotBuilt},  // KECStringDup
        {13, kNotBuilt},  // KEFileSysGetDefault
        {14, kNotBuilt},  // KEFileSysDIPathFromPath
        {15, kNotBuilt},  // KEFileSysPathFromDIPath
        {16, kNotBuilt},  // KEFileSysCopyPathName
        {17, kNotBuilt},  // KEFileSysReleasePathName
        {18, kNotBuilt},  // KEFileSysOpenFile
        {19, kNotBuilt},  // KEFileSysRemoveFile
        {20, kNotBuilt},  // KEFileReopen
        {21, kNotBuilt},  // KEFileClose
        {22, kNotBuilt},  // KEFileSetPos
        {23, kNotBuilt},  // KEFileGetPos
        {24, kNotBuilt},  // KEFileSetEOF
        {25, kNotBuilt},  // KEFileGetEOF
        {26, kNotBuilt},  // KEFileRead
        {27, kNotBuilt},  // KEFileWrite
        {28, kNotBuilt},  // KEFileFlush
        {29, kNotBuilt},  // KEFileGetPathName
        {30, kNotBuilt},  // KEFileGetFileSys
        {31, kNotBuilt},  // KEHostTableGet
        {32, kNotBuilt},  // KEStmNewFileReader
        {33, kNotBuilt},  // KEStmNewMemoryReader
        {34, kNotBuilt},  // KEStmNewProcReader
        {35, kNotBuilt},  // KEStmRead
        {36, kNotBuilt},  // KEStmWrite
        {37, kNotBuilt},  // KEStmClose
        {38, kNotBuilt},  // KEFileSysUnregister
        {39, kNotBuilt},  // KEFileCacheNotify
        {40, kNotBuilt},  // KEFileSysRegister
        {41, kNotBuilt},  // KEFileSysFromName
        {42, kNotBuilt},  // KEFileFindByFileSysFile
        {43, kNotBuilt},  // KEFileGetFileSysFile
        {44, kNotBuilt},  // KEFileSysCreatePathName
        {45, kNotBuilt},  // KEFileSysCopyToFileSys
        {46, kNotBuilt},  // KEFileSetFlags
        {47, kNotBuilt},  // KEStmNewProcWriter
        {48, kNotBuilt},  // KEStmNewFileWriter
        {49, KE_ENTRY(KEHFTIsValid)},  // KEHFTIsValid
        {50, kNotBuilt},  // KEFileSysGetItemProps
        {51, kNotBuilt},  // KEFileSysFirstFolderItem
        {52, kNotBuilt},  // KEFileSysNextFolderItem
        {53, kNotBuilt},  // KEFileSysEndFolderIteration
        {54, kNotBuilt},  // KEFileSysGetParentPath
        {55, kNotBuilt},  // KEFileIsSameAsPath
        {56, kNotBuilt},  // KEFileSysGetFileName
        {57, kNotBuilt},  // KEFileSysGetTempPathName
        {58, kNotBuilt},  // KEFileSysGetFreeSpace
        {59, kNotBuilt},  // KEFileSysNotifySaved
        {60, kNotBuilt},  // KEFileRequestRanges
        {61, kNotBuilt},  // KEFileNoOp
        {62, kNotBuilt},  // KEFileSysURLFromPath
        {63, kNotBuilt},  // KEFileGetURL
        {64, kNotBuilt},  // KEFileSysCreateFolder
        {65, kNotBuilt},  // KEFileSysRemoveFolder
        {66, kNotBuilt},  // KEFileGetOpenMode
        {67, kNotBuilt},  // KEFileSysGetDisplayString
        {68, KE_ENTRY(KEGetSecondsSinceEpoch)},  // KEGetSecondsSinceEpoch
        {69, kNotBuilt},  // KEFileSysCallSlot336
        {70, kNotBuilt},  // KEFileSysCallSlot344
        {71, kNotBuilt},  // KEFileHardFlush
        {72, KE_ENTRY(KEHFTReplaceEntryForExtension)},  // KEHFTReplaceEntryForExtension
        {73, KE_ENTRY(KEHFTRemoveEntryReplacement)},  // KEHFTRemoveEntryReplacement
        {74, kNotBuilt},  // KEStmNewProcReaderEx
        {75, kNotBuilt},  // KEUUIDGenFromTime
        {76, kNotBuilt},  // KEUUIDGenFromName
        {77, kNotBuilt},  // KEUUIDFromHashV3
        {78, kNotBuilt},  // KEUUIDFromCString
        {79, kNotBuilt},  // KEUUIDToCString
        {80, kNotBuilt},  // KEFileSysStubZero
        {81, kNotBuilt},  // KEFileSysGetPlatformPath
        {82, kNotBuilt},  // KEFileSysReleasePlatformPath
        {83, kNotBuilt},  // KEPlatformPathGetCString
        {84, kNotBuilt},  // KEPlatformStub84
        {85, kNotBuilt},  // KEPlatformStub85
        {86, kNotBuilt},  // KEPlatformStub86
        {87, kNotBuilt},  // KEPlatformStub87
        {88, kNotBuilt},  // KEPlatformStub88
        {89, kNotBuilt},  // KEFileSysGetNameAsText
        {90, kNotBuilt},  // KEFileSysGetDisplayText
        {91, kNotBuilt},  // KEStmFlush
        {92, kNotBuilt},  // KEFileCacheQuery
        {93, kNotBuilt},  // KEFileCanTruncateAt
        {94, KE_ENTRY(KEHFTGetVersion)},  // KEHFTGetVersion
        {95, KE_ENTRY(KEHFTNew)},  // KEHFTNew
        {96, kNotBuilt},  // KEFileSysDIPathTextFromPath
        {97, kNotBuilt},  // KEFileSysPathFromDIPathText
        {98, kNotBuilt},  // KEFileSysGetTempFileSys
        {99, kNotBuilt},  // KEFileSysSetTempFileSys
        {100, kNotBuilt},  // KERamFileSysGet
        {101, kNotBuilt},  // KEFileSysOpenFile64
        {102, kNotBuilt},  // KEFileSysGetMaxFilePos
        {103, kNotBuilt},  // KEFileSetPos64
        {104, kNotBuilt},  // KEFileGetPos64
        {105, kNotBuilt},  // KEFileSetEOF64
        {106, kNotBuilt},  // KEFileGetEOF64
        {107, kNotBuilt},  // KERamFileSysSetMemoryLimit
        {108, kNotBuilt},  // KEFileSysGetNameAsTextEx
        {109, kNotBuilt},  // KEFileSysGetSecondaryDefault
        {110, KE_ENTRY(KEErrorGetText)},  // KEErrorGetText
        {111, KE_ENTRY(KEErrorRegisterMessageText)},  // KEErrorRegisterMessageText
        {112, kNotBuilt},  // KEFileSysForPathType
        {113, kNotBuilt},  // KEFileSysIsDefault
        {114, kNotBuilt},  // KEFileSysGetFreeSpace64
        {115, KE_ENTRY(KEDoubleMatrixConcat)},  // KEDoubleMatrixConcat
        {116, KE_ENTRY(KEDoubleMatrixInvert)},  // KEDoubleMatrixInvert
        {117, KE_ENTRY(KEDoubleMatrixAccumulateDelta)},  // KEDoubleMatrixAccumulateDelta
        {118, KE_ENTRY(KEDoubleMatrixTransformRect)},  // KEDoubleMatrixTransformRect
        {119, kNotBuilt},  // KEFileNewView
    };
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == TamsSupportSel_Count);
    for (const Row& row : kRows) KEHFTSetEntry(table, row.selector, row.proc, 0);
}

const KEHFTTableSpec kSpec = {TAMSSUPPORT_HFT_VERSION, TamsSupportSel_Count, FillTamsSupport};

}  // namespace

void TamsSupportHFTServerCreate() {
    if (VornInitCountIsZero())
        g_server = KEHFTServerNew("TamsSupport", TamsSupportHFTGet, TamsSupportHFTDestroy, nullptr);
    if (KEHFTSlice* slice = Slice()) slice->tamsSupportServer = g_server;
}

void TamsSupportHFTServerTerm() {
    if (VornInitCountIsZero()) {
        KEHFTServerDestroy(g_server);
        g_server = nullptr;
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->tamsSupportServer = nullptr;
        slice->tamsSupportTable = nullptr;
    }
}

KEHFT TamsSupportHFTGet(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kSpec, &g_table, slice ? &slice->tamsSupportTable : nullptr);
}

void TamsSupportHFTDestroy(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_table, slice ? &slice->tamsSupportTable : nullptr);
}
