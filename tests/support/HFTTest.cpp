/*
 * Checks the tables of function pointers through which extensions call the library. A server has a
 * name and find procedures that hand out its tables; a table's entries are numbered from 1, and
 * each can carry a chain of replacements with flags and an owner. The first tests build small
 * tables and follow replacement, removal and destruction through those chains. Others look up the
 * built-in tables by name and version and compare their rows with the expected functions, since
 * callers rely on the numbers alone. The rest cover warning handlers, the first lookup from
 * several threads, and the host's extension record.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "include/TamsSupportHFT.h"
#include "support/KEAtom.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEMem.h"
#include "support/KEWarnings.h"
#include "support/KELifecycle.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileStream.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "files/KERamFileSys.h"
#include "files/KEUnixHostServices.h"
#include "support/KELibraryServer.h"
#include "support/KEClock.h"
#include "support/KEErrorMessages.h"
#include "support/KEMatrix.h"
#include "support/KEPlatform.h"
#include "support/KEUUID.h"
#include "tests/LibraryFixture.h"

namespace {

using HFTTest = LibraryTest;

// The differing results keep these three from being merged into one function by a linker that
// folds identical code. The tests tell them apart by address.
int ProcA() { return 1; }
int ProcB() { return 2; }
int ProcC() { return 3; }
// Tables hold one common procedure type, so a real caller has to cast an entry back to its true
// signature before calling it.
KEHFTProc P(int (*proc)()) { return reinterpret_cast<KEHFTProc>(proc); }
const KEHFTProc kNotImplemented = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

// The find procedure always answers null, so tables of such a server are reached through the
// pointers the tests keep, not by name.
KEHFTServer* NewServer(const char* name) {
    return KEHFTServerNew(name, [](KEHFTServer*, uint32_t, void*) -> KEHFT { return nullptr; }, nullptr, nullptr);
}

// A made-up address that serves purely as an owner's identity. No extension lives there, so it
// must not be dereferenced.
KEExtension* const kOwnerX = reinterpret_cast<KEExtension*>(0x10);

}  // namespace

TEST_F(HFTTest, DescriptorRules) {
    KEHFTServer* server = NewServer("DescriptorRules");
    const KEHFTProc initial[3] = {P(ProcA), P(ProcB), P(ProcC)};
    // The first number says how much of the descriptor counts. At 16 the procedure list is ignored
    // although it is filled in; the 24 used further down brings it in.
    KEHFTDescriptor ignored{16, 3, 0x10000, 0, initial};
    KEHFT table = KEHFTNew(server, &ignored);
    // Selectors begin at 1, and an entry that was given no procedure holds the one that raises
    // "not implemented" instead of null.
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(kNotImplemented, table[s]);
    EXPECT_EQ(0x10000u, KEHFTGetVersion(table));
    KEHFTDescriptor used{24, 3, 0x20000, 0, initial};
    KEHFT second = KEHFTNew(server, &used);
    EXPECT_EQ(P(ProcB), second[2]);
    EXPECT_EQ(KE_HFT_ENTRY_REPLACEABLE, KEHFTEntryIsReplaceable(second, 2));
    // A size of 11 is too short for a descriptor. It is refused just like a null descriptor or a
    // negative count.
    KEHFTDescriptor tooShort{11, 3, 0, 0, nullptr};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEHFTNew(server, &tooShort); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEHFTNew(server, nullptr); }));
    KEHFTDescriptor negative{24, -1, 0, 0, nullptr};
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEHFTNew(server, &negative); }));
    // A table made from a bare count has no version of its own and reports the highest possible
    // value.
    EXPECT_EQ(0xFFFFFFFFu, KEHFTGetVersion(KEHFTNewWithCount(server, 2)));
    EXPECT_TRUE(KEHFTHasEntry(second, 3));
    EXPECT_FALSE(KEHFTHasEntry(second, 4));
    EXPECT_FALSE(KEHFTHasEntry(nullptr, 1));
}

TEST_F(HFTTest, ReplacementChainsAndRestore) {
    KEHFT table = KEHFTNewWithCount(NewServer("Chains"), 3);
    // Builds the chain that the next checks walk: C on top, then B placed for an owner, then A,
    // and the "not implemented" procedure at the bottom.
    KEHFTSetEntry(table, 2, P(ProcA), KE_HFT_ENTRY_REPLACEABLE);
    KEHFTReplaceEntryForExtension(table, 2, P(ProcB), kOwnerX, KE_HFT_ENTRY_REPLACEABLE);
    KEHFTReplaceEntry(table, 2, P(ProcC), KE_HFT_ENTRY_REPLACEABLE);
    EXPECT_EQ(P(ProcC), table[2]);
    EXPECT_TRUE(KEHFTEntryHasOlderReplacements(table, 2));
    // The lookup takes the procedure that is asking and returns the next older one. This is how a
    // replacement finds what to call on to, even when it is no longer on top itself. Nothing lies
    // below the bottom entry, so asking for that gives null.
    EXPECT_EQ(P(ProcB), KEHFTGetReplacedEntry(table, 2, P(ProcC)));
    EXPECT_EQ(P(ProcA), KEHFTGetReplacedEntry(table, 2, P(ProcB)));
    EXPECT_EQ(kNotImplemented, KEHFTGetReplacedEntry(table, 2, P(ProcA)));
    EXPECT_EQ(nullptr, KEHFTGetReplacedEntry(table, 2, kNotImplemented));
    // Removing the middle procedure leaves the newest current.
    KEHFTRemoveEntryReplacement(table, 2, P(ProcB), nullptr);
    // The removal passed a null owner, yet it took out B, which had been placed for kOwnerX. The
    // chain is now C, then A.
    EXPECT_EQ(P(ProcC), table[2]);
    EXPECT_EQ(P(ProcA), KEHFTGetReplacedEntry(table, 2, P(ProcC)));
    // Removing the current one restores the previous procedure, flags and owner.
    KEHFTSetEntry(table, 1, P(ProcA), 0);
    // Flags of 0 lock the entry: B becomes current, and a further replacement raises until B is
    // removed again.
    KEHFTReplaceEntryForExtension(table, 2, P(ProcB), kOwnerX, 0);
    EXPECT_EQ(0, KEHFTEntryIsReplaceable(table, 2));
    EXPECT_EQ(KE_ERR_HFT_NOT_REPLACEABLE, KECatchRaise([&] { KEHFTReplaceEntry(table, 2, P(ProcA), 1); }));
    // The lock stops replacement but not removal, so an owner can still withdraw its own
    // procedure. C comes back with the replaceable flag and the null owner it had before.
    KEHFTRemoveEntryReplacement(table, 2, P(ProcB), kOwnerX);
    EXPECT_EQ(P(ProcC), table[2]);
    EXPECT_EQ(KE_HFT_ENTRY_REPLACEABLE, KEHFTEntryIsReplaceable(table, 2));
    // The header's entries count from 0, so selector 2 is found at index 1.
    EXPECT_EQ(nullptr, KEHFTGetHeader(table)->entries[1].owner);
    // Out of range selectors: replace raises, the others do nothing.
    for (int32_t selector : {0, 4, -1, 0x7fffffff}) {
        // The table has three entries, so 4 is the first selector past the end. Replacing there
        // raises the same code as for a locked entry.
        EXPECT_EQ(KE_ERR_HFT_NOT_REPLACEABLE, KECatchRaise([&] { KEHFTReplaceEntry(table, selector, P(ProcA), 1); }));
        EXPECT_EQ(nullptr, KEHFTGetReplacedEntry(table, selector, P(ProcA)));
        KEHFTRemoveEntryReplacement(table, selector, P(ProcA), nullptr);
        EXPECT_EQ(0, KEHFTEntryIsReplaceable(table, selector));
    }
}

TEST_F(HFTTest, ExtensionReplacementsAreRemovedTogether) {
    KEHFT table = KEHFTNewWithCount(NewServer("Owners"), 2);
    KEExtension* const other = reinterpret_cast<KEExtension*>(0x20);
    KEHFTSetEntry(table, 1, P(ProcA), 1);
    KEHFTReplaceEntryForExtension(table, 1, P(ProcB), kOwnerX, 1);
    KEHFTReplaceEntryForExtension(table, 1, P(ProcC), other, 1);
    KEHFTReplaceEntryForExtension(table, 2, P(ProcB), kOwnerX, 1);
    // In entry 1 the owner's B sits between A and C and is cut out of the middle, so C stays
    // current and now leads to A. In entry 2 B was the sole replacement, so the entry falls back
    // to "not implemented".
    KEHFTRemoveExtensionReplacements(table, kOwnerX);
    EXPECT_EQ(P(ProcC), table[1]);
    EXPECT_EQ(P(ProcA), KEHFTGetReplacedEntry(table, 1, P(ProcC)));
    EXPECT_EQ(kNotImplemented, table[2]);
}

TEST_F(HFTTest, DestroyedTableStaysCallableAndRaisesNotImplemented) {
    KEHFT table = KEHFTNewWithCount(NewServer("Destroyed"), 2);
    KEHFTSetEntry(table, 1, P(ProcA), 1);
    // Callers may still hold the table pointer after this, so its entries must stay readable. They
    // are all set back to the raising procedure, and a late call ends in an error code instead of
    // a jump to a stale address.
    KEHFTDestroy(table);
    EXPECT_FALSE(KEHFTIsValid(table));
    EXPECT_EQ(0xFFFFFFFFu, KEHFTGetVersion(table));
    EXPECT_EQ(kNotImplemented, table[1]);
    EXPECT_EQ(KE_ERR_HFT_NOT_IMPLEMENTED, KECatchRaise([&] { table[1](); }));
    // The destroyed table refuses new procedures too, with the code used for locked entries.
    EXPECT_EQ(KE_ERR_HFT_NOT_REPLACEABLE, KECatchRaise([&] { KEHFTReplaceEntry(table, 1, P(ProcB), 1); }));
}

namespace {
// A server keeping a pair of tables with the same selectors.
struct Pair {
    KEHFT main = nullptr, twin = nullptr;
};
// Both find procedures read the pair at the time of the lookup, so its tables can be filled in
// after the server exists.
KEHFT PairMain(KEHFTServer*, uint32_t, void* data) { return static_cast<Pair*>(data)->main; }
KEHFT PairTwin(KEHFTServer*, uint32_t, void* data) { return static_cast<Pair*>(data)->twin; }
}  // namespace

TEST_F(HFTTest, TwinTablesChangeAlike) {
    Pair pair;
    // The server is created while both tables are still null, because creating a table needs its
    // server. The pair is a local, so it has to outlive the server, which is destroyed at the end
    // of the test.
    KEHFTServer* server = KEHFTServerNewEx("PairServer", PairMain, nullptr, PairTwin, nullptr, &pair);
    pair.main = KEHFTNewWithCount(server, 2);
    pair.twin = KEHFTNewWithCount(server, 2);
    // Made on the second table but expected in both. The next replacement goes the other way,
    // through the main table, so the link is checked in both directions.
    KEHFTReplaceEntry(pair.twin, 1, P(ProcA), 1);
    EXPECT_EQ(P(ProcA), pair.main[1]);
    EXPECT_EQ(P(ProcA), pair.twin[1]);
    KEHFTReplaceEntry(pair.main, 1, P(ProcB), 1);
    EXPECT_EQ(P(ProcB), pair.twin[1]);
    // Both chains hold B over A at this point, so one removal must bring A back in the two tables
    // alike.
    KEHFTRemoveEntryReplacement(pair.main, 1, P(ProcB), nullptr);
    EXPECT_EQ(P(ProcA), pair.main[1]);
    EXPECT_EQ(P(ProcA), pair.twin[1]);
    EXPECT_EQ(pair.twin, KEHFTFindByNameSecond(KEAtomFromString("PairServer"), 0));
    KEHFTServerDestroy(server);
    // Destroying the server also removes its name, so the lookup finds nothing instead of calling
    // into the pair.
    EXPECT_EQ(nullptr, KEHFTFindByName(KEAtomFromString("PairServer"), 0));
}

TEST_F(HFTTest, CoreAndTamsSupportRowsAreTheRightOperations) {
    KEHFT core = KEHFTFindByName(KEAtomFromString("Core"), CORE_HFT_VERSION);
    ASSERT_NE(nullptr, core);
    // Rows are compared by address, so each function must be wrapped in the same macro here as in
    // the table itself.
    const KEHFTProc coreRows[] = {
        KE_RAW_ENTRY(KEExceptionRaise),   KE_RAW_ENTRY(KEExceptionPushHandler), KE_RAW_ENTRY(KEExceptionPopHandler),
        KE_RAW_ENTRY(KEExceptionGetErrorCode), KE_ENTRY(KEAtomFromString),     core[6],
        KE_ENTRY(KEAtomGetString),        KE_ENTRY(KEExtensionWrapProc),        KE_ENTRY(KEExtensionReleaseProc),
        KE_ENTRY(KEHFTFindByName),        KE_ENTRY(KEHostConfigGet),            KE_ENTRY(KEExtensionEnum),
        KE_ENTRY(KEExtensionGetName),     KE_ENTRY(KEExtensionGetId),
    };
    // The list counts from 0 and selectors from 1, hence the shift by one.
    for (int32_t s = 1; s <= 14; ++s) EXPECT_EQ(coreRows[s - 1], core[s]) << "Core selector " << s;

    KEHFT tams = KEHFTFindByName(KEAtomFromString("TamsSupport"), TAMSSUPPORT_HFT_VERSION);
    ASSERT_NE(nullptr, tams);
    // A row added or dropped changes this number. Callers compiled against the selector numbers
    // depend on existing rows keeping their places.
    EXPECT_EQ(119, KEHFTGetHeader(tams)->count);
    // Every row, as the selector list gives it.
    const std::pair<int32_t, KEHFTProc> live[] = {
        {1, KE_ENTRY(KEMemAlloc)},
        {2, KE_ENTRY(KEMemRealloc)},
        {3, KE_ENTRY(KEMemFree)},
        {4, KE_ENTRY(KEErrorGetString)},
        {5, KE_ENTRY(KEErrorRegisterMessage)},
        {6, KE_ENTRY(KEHFTServerNew)},
        {7, KE_ENTRY(KEHFTServerDestroy)},
        {8, KE_ENTRY(KEHFTNewWithCount)},
        {9, KE_ENTRY(KEHFTDestroy)},
        {10, KE_ENTRY(KEHFTReplaceEntry)},
        {11, KE_ENTRY(KEHFTGetReplacedEntry)},
        {12, KE_ENTRY(KECStringDup)},
        {13, KE_ENTRY(KEFileSysGetDefault)},
        {14, KE_ENTRY(KEFileSysDIPathFromPath)},
        {15, KE_ENTRY(KEFileSysPathFromDIPath)},
        {16, KE_ENTRY(KEFileSysCopyPathName)},
        {17, KE_ENTRY(KEFileSysReleasePathName)},
        {18, KE_ENTRY(KEFileSysOpenFile)},
        {19, KE_ENTRY(KEFileSysRemoveFile)},
        {20, KE_ENTRY(KEFileReopen)},
        {21, KE_ENTRY(KEFileClose)},
        {22, KE_ENTRY(KEFileSetPos)},
        {23, KE_ENTRY(KEFileGetPos)},
        {24, KE_ENTRY(KEFileSetEOF)},
        {25, KE_ENTRY(KEFileGetEOF)},
        {26, KE_ENTRY(KEFileRead)},
        {27, KE_ENTRY(KEFileWrite)},
        {28, KE_ENTRY(KEFileFlush)},
        {29, KE_ENTRY(KEFileGetPathName)},
        {30, KE_ENTRY(KEFileGetFileSys)},
        {31, KE_ENTRY(KEHostTableGet)},
        {32, KE_ENTRY(KEStmNewFileReader)},
        {33, KE_ENTRY(KEStmNewMemoryReader)},
        {34, KE_ENTRY(KEStmNewProcReader)},
        {35, KE_ENTRY(KEStmReadChecked)},
        {36, KE_ENTRY(KEStmWriteChecked)},
        {37, KE_ENTRY(KEStmCloseChecked)},
        {38, KE_ENTRY(KEFileSysUnregister)},
        {39, KE_ENTRY(KEFileCacheNotify)},
        {40, KE_ENTRY(KEFileSysRegister)},
        {41, KE_ENTRY(KEFileSysFromName)},
        {42, KE_ENTRY(KEFileFindByFileSysFile)},
        {43, KE_ENTRY(KEFileGetFileSysFile)},
        {44, KE_ENTRY(KEFileSysCreatePathName)},
        {45, KE_ENTRY(KEFileSysCopyToFileSys)},
        {46, KE_ENTRY(KEFileSetFlags)},
        {47, KE_ENTRY(KEStmNewProcWriter)},
        {48, KE_ENTRY(KEStmNewFileWriter)},
        {49, KE_ENTRY(KEHFTIsValid)},
        {50, KE_ENTRY(KEFileSysGetItemProps)},
        {51, KE_ENTRY(KEFileSysFirstFolderItem)},
        {52, KE_ENTRY(KEFileSysNextFolderItem)},
        {53, KE_ENTRY(KEFileSysEndFolderIteration)},
        {54, KE_ENTRY(KEFileSysGetParentPath)},
        {55, KE_ENTRY(KEFileIsSameAsPath)},
        {56, KE_ENTRY(KEFileSysGetFileName)},
        {57, KE_ENTRY(KEFileSysGetTempPathName)},
        {58, KE_ENTRY(KEFileSysGetFreeSpace)},
        {59, KE_ENTRY(KEFileSysNotifySaved)},
        {60, KE_ENTRY(KEFileRequestRanges)},
        {61, KE_ENTRY(KEFileNoOp)},
        {62, KE_ENTRY(KEFileSysURLFromPath)},
        {63, KE_ENTRY(KEFileGetURL)},
        {64, KE_ENTRY(KEFileSysCreateFolder)},
        {65, KE_ENTRY(KEFileSysRemoveFolder)},
        {66, KE_ENTRY(KEFileGetOpenMode)},
        {67, KE_ENTRY(KEFileSysGetDisplayString)},
        {68, KE_ENTRY(KEGetSecondsSinceEpoch)},
        {69, KE_ENTRY(KEFileSysCallSlot336)},
        {70, KE_ENTRY(KEFileSysCallSlot344)},
        {71, KE_ENTRY(KEFileHardFlush)},
        {72, KE_ENTRY(KEHFTReplaceEntryForExtension)},
        {73, KE_ENTRY(KEHFTRemoveEntryReplacement)},
        {74, KE_ENTRY(KEStmNewProcReaderEx)},
        {75, KE_ENTRY(KEUUIDGenFromTime)},
        {76, KE_ENTRY(KEUUIDGenFromName)},
        {77, KE_ENTRY(KEUUIDFromHashV3)},
        {78, KE_ENTRY(KEUUIDFromCString)},
        {79, KE_ENTRY(KEUUIDToCString)},
        {80, KE_ENTRY(KEFileSysStubZero)},
        {81, KE_ENTRY(KEFileSysGetPlatformPath)},
        {82, KE_ENTRY(KEFileSysReleasePlatformPath)},
        {83, KE_ENTRY(KEPlatformPathGetCString)},
        {84, KE_ENTRY(KEPlatformStub84)},
        {85, KE_ENTRY(KEPlatformStub85)},
        {86, KE_ENTRY(KEPlatformStub86)},
        {87, KE_ENTRY(KEPlatformStub87)},
        {88, KE_ENTRY(KEPlatformStub88)},
        {89, KE_ENTRY(KEFileSysGetNameAsText)},
        {90, KE_ENTRY(KEFileSysGetDisplayText)},
        {91, KE_ENTRY(KEStmFlushChecked)},
        {92, KE_ENTRY(KEFileCacheQuery)},
        {93, KE_ENTRY(KEFileCanTruncateAt)},
        {94, KE_ENTRY(KEHFTGetVersion)},
        {95, KE_ENTRY(KEHFTNew)},
        {96, KE_ENTRY(KEFileSysDIPathTextFromPath)},
        {97, KE_ENTRY(KEFileSysPathFromDIPathText)},
        {98, KE_ENTRY(KEFileSysGetTempFileSys)},
        {99, KE_ENTRY(KEFileSysSetTempFileSys)},
        {100, KE_ENTRY(KERamFileSysGet)},
        {101, KE_ENTRY(KEFileSysOpenFile64)},
        {102, KE_ENTRY(KEFileSysGetMaxFilePos)},
        {103, KE_ENTRY(KEFileSetPos64)},
        {104, KE_ENTRY(KEFileGetPos64)},
        {105, KE_ENTRY(KEFileSetEOF64)},
        {106, KE_ENTRY(KEFileGetEOF64)},
        {107, KE_ENTRY(KERamFileSysSetMemoryLimit)},
        {108, KE_ENTRY(KEFileSysGetNameAsTextEx)},
        {109, KE_ENTRY(KEFileSysGetSecondaryDefault)},
        {110, KE_ENTRY(KEErrorGetText)},
        {111, KE_ENTRY(KEErrorRegisterMessageText)},
        {112, KE_ENTRY(KEFileSysForPathType)},
        {113, KE_ENTRY(KEFileSysIsDefault)},
        {114, KE_ENTRY(KEFileSysGetFreeSpace64)},
        {115, KE_ENTRY(KEDoubleMatrixConcat)},
        {116, KE_ENTRY(KEDoubleMatrixInvert)},
        {117, KE_ENTRY(KEDoubleMatrixAccumulateDelta)},
        {118, KE_ENTRY(KEDoubleMatrixTransformRect)},
        {119, KE_ENTRY(KEFileNewView)},
    };
    // Ties the list to the selector count, so a new selector without a row here fails to compile
    // instead of going untested.
    static_assert(sizeof(live) / sizeof(live[0]) == TamsSupportSel_Count);
    for (const auto& [selector, proc] : live) EXPECT_EQ(proc, tams[selector]) << "TamsSupport selector " << selector;
}

TEST_F(HFTTest, WarningTableRowsAreTheRightOperations) {
    KEHFT table = KEHFTFindByName(KEAtomFromString("KEExternalWarningHandler"), KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(KE_ENTRY(KEExternalWarningHandlerAdd), table[1]);
    EXPECT_EQ(KE_ENTRY(KEExternalWarningHandlerRemove), table[2]);
    EXPECT_EQ(KE_ENTRY(KEExternalWarningHandlerSetMask), table[3]);
    EXPECT_EQ(KE_ENTRY(KEExternalWarningHandlerGetMask), table[4]);
}

TEST_F(HFTTest, WarningsReachHandlersByMaskInAddressOrder) {
    struct Seen {
        std::vector<std::pair<uintptr_t, uint32_t>> calls;
    } seen;
    // The handler has to be a plain function, so it can't capture the local record. It finds it
    // through this static pointer, which is set anew on every run because the record is a local.
    static Seen* current;
    current = &seen;
    auto handler = [](uint32_t flags, uint32_t code, void*, uint32_t, uint16_t, void*, void* data) {
        // Packs both numbers into one for easy comparison: flags 3 and code 7 give 3007. The data
        // pointer identifies which registration was called.
        current->calls.emplace_back(reinterpret_cast<uintptr_t>(data), flags * 1000 + code);
    };
    void* const low = reinterpret_cast<void*>(0x100);
    void* const high = reinterpret_cast<void*>(0x200);
    EXPECT_FALSE(KEExternalWarningHandlersPresent());
    // The higher address is registered first, so a delivery that starts with the lower one shows
    // that order goes by address, not by time of registration.
    KEExternalWarningHandlerAdd(handler, 0x2, high);
    KEExternalWarningHandlerAdd(handler, 0x2, low);
    KEExternalWarningHandlerAdd(handler, 0x8, low);  // already registered: the mask stays
    // A registration is identified by handler and data together. Adding the same pair again with
    // 0x8 therefore leaves the first mask of 0x2 in force.
    EXPECT_EQ(0x2u, KEExternalWarningHandlerGetMask(handler, low));
    // One shared bit is enough: 0x3 and 0x2 overlap, so both registrations are called. The 0x8 of
    // the next warning overlaps neither mask, which leaves two calls in all.
    KEExternalWarningSend(0x3, 7, nullptr, 0, 0, nullptr);
    KEExternalWarningSend(0x8, 8, nullptr, 0, 0, nullptr);
    ASSERT_EQ(2u, seen.calls.size());
    EXPECT_EQ(std::make_pair(uintptr_t(0x100), 3007u), seen.calls[0]);
    EXPECT_EQ(std::make_pair(uintptr_t(0x200), 3007u), seen.calls[1]);
    // This replaces the mask instead of adding to it, and does so for the lower registration
    // alone. The other keeps 0x2, so the 0x8 warning sent further down arrives once.
    KEExternalWarningHandlerSetMask(handler, 0x8, low);
    EXPECT_TRUE(KEExternalWarningHandlersMatch(0x8));
    EXPECT_FALSE(KEExternalWarningHandlersMatch(0x4));
    seen.calls.clear();
    KEExternalWarningSend(0x8, 9, nullptr, 0, 0, nullptr);
    ASSERT_EQ(1u, seen.calls.size());
    KEExternalWarningHandlerRemove(handler, low);
    KEExternalWarningHandlerRemove(handler, high);
    EXPECT_FALSE(KEExternalWarningHandlersPresent());
    // A pair that is no longer registered reports an empty mask and raises nothing.
    EXPECT_EQ(0u, KEExternalWarningHandlerGetMask(handler, low));
}

TEST_F(HFTTest, RaisingHandlerStopsDelivery) {
    static int calls;
    // The counter is static because the handler can't capture, so it must be cleared here in case
    // the test runs more than once in a process.
    calls = 0;
    auto raising = [](uint32_t, uint32_t, void*, uint32_t, uint16_t, void*, void*) {
        ++calls;
        KERaiseFatal(0x400A0001);
    };
    KEExternalWarningHandlerAdd(raising, 1, reinterpret_cast<void*>(1));
    KEExternalWarningHandlerAdd(raising, 1, reinterpret_cast<void*>(2));
    // The raise passes straight out through the send to the caller, so the second registration,
    // though its mask matches, is not reached.
    EXPECT_EQ(0x400A0001, KECatchRaise([] { KEExternalWarningSend(1, 0, nullptr, 0, 0, nullptr); }));
    EXPECT_EQ(1, calls);
    // Handlers outlive the test unless they are removed, and a warning sent later would raise
    // again.
    KEExternalWarningHandlerRemove(raising, reinterpret_cast<void*>(1));
    KEExternalWarningHandlerRemove(raising, reinterpret_cast<void*>(2));
}

TEST(HFTRace, TwoThreadsAskingFirstGetOneTable) {
    // Whether the threads collide depends on timing, so the test runs many rounds. Each round
    // starts the library and shuts it down again, so that the lookups meet a fresh start.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(0, VornInit(nullptr));
        KEHFT seen[4] = {};
        std::vector<std::thread> threads;
        // Each thread initialises itself first and then waits until all four have arrived, which
        // makes the lookups fall as close together as possible.
        std::atomic<int> ready{0};
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                VornInit(nullptr);
                ++ready;
                while (ready < 4) std::this_thread::yield();
                // Each thread writes its own slot, so the array needs no lock. The slots are read
                // after the joins.
                seen[i] = KEHFTFindByName(KEAtomFromString("TamsSupport"), TAMSSUPPORT_HFT_VERSION);
                VornTerm();
            });
        }
        for (auto& thread : threads) thread.join();
        for (KEHFT table : seen) EXPECT_EQ(seen[0], table);
        // A later lookup on the main thread must give the same table, which shows that no second
        // one took its place.
        EXPECT_EQ(seen[0], KEHFTFindByName(KEAtomFromString("TamsSupport"), TAMSSUPPORT_HFT_VERSION));
        VornTerm();
    }
}

TEST_F(HFTTest, HostExtensionRecord) {
    KEExtension* host = KEExtensionGetHost();
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(-1, KEExtensionGetId(host));
    KEHFTProc proc = P(ProcA);
    // For the host, wrapping changes nothing and returns the procedure it was given.
    EXPECT_EQ(proc, KEExtensionWrapProc(host, proc));
    struct Case {
        int32_t size;
        const char* text;
        int32_t length;
    };
    // A size of 3 leaves room for two letters and the terminator, and the result is the number of
    // letters written. A size of 1 holds the terminator alone and gives 0. With a size of 0 or
    // less nothing is written, and the result is the full length, 4.
    for (const Case& c : {Case{16, "Host", 4}, Case{3, "Ho", 2}, Case{1, "", 0}, Case{0, "zzzz", 4},
                          Case{-5, "zzzz", 4}}) {
        char buffer[16];
        memset(buffer, 0, sizeof(buffer));
        // The letters show whether the call wrote anything, and the zeros after them keep the
        // untouched buffer a valid string.
        memcpy(buffer, "zzzz", 4);
        EXPECT_EQ(c.length, KEExtensionGetName(host, buffer, c.size)) << c.size;
        EXPECT_STREQ(c.text, buffer) << c.size;
    }
    // A null buffer also asks for the full length, whatever size comes with it, so a caller can
    // measure first and allocate afterwards.
    EXPECT_EQ(4, KEExtensionGetName(host, nullptr, 16));
    // The host's name already has its loader, so a second registration under it is refused.
    EXPECT_EQ(KE_ERR_DUPLICATE_LOADER, KECatchRaise([] { KEExtensionLoaderRegister(kKEAtomHost, nullptr); }));
}
