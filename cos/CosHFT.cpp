/*
 * Publishes the Cos functions as a table of entry points numbered by selector. CosHFTServerInit
 * creates one server for the process and records it for the thread; CosHFTGetter passes a request
 * to KEHFTGetOrBuild with kSpec, whose FillCos writes the entries. g_server and g_table are shared
 * by the whole process, while each thread's slice holds its own pointers to them. CosHFTServerTerm
 * undoes the set-up, and CosHFTDestroyer is the callback given to the server for releasing the
 * table.
 */
#include "cos/CosHFT.h"

#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosCryptBuffer.h"
#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveDriver.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"

namespace {

// Written only while the initialisation count is zero, by CosHFTServerInit and CosHFTServerTerm.
KEHFTServer* g_server = nullptr;
// Handed by address to KEHFTGetOrBuild and KEHFTDestroyShared; no code here assigns it directly.
KEHFT g_table = nullptr;

// Gives null when the thread has no globals, so callers must test the result before using it.
KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

// Fills the selectors that have no served function, so a call through one lands in
// KEHFTEntryNotImplemented and not in an unset pointer.
const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

// A served selector: the function with exactly the prototype clients call
// it through (constructors have a twin for the library's own callers).
#define COS_SERVE(procs, name)                                                                    \
    (procs)[CosSel_##name] = reinterpret_cast<KEHFTProc>(&KEEntry<static_cast<Cos##name##Proc>(&name)>::Call)

// Collects the raw pointers in a local array, then wraps and stores them in one loop, so unserved
// selectors take the same path as served ones. The static_cast in COS_SERVE picks the overload
// that matches the selector's Proc type, and a function whose prototype has drifted from that type
// fails to compile.
void FillCos(KEHFT table) {
    // Selectors start at 1, so the array has one extra place and index 0 is never copied to the
    // table.
    KEHFTProc procs[CosSel_Count + 1];
    // Must come before the COS_SERVE lines, which overwrite it selector by selector; a later fill
    // would erase them.
    for (KEHFTProc& proc : procs) proc = kNotBuilt;
    // The index comes from the selector constant, so the order of these lines does not affect the
    // table. The function is a template argument of KEEntry, which gives each selector an entry of
    // its own.
    COS_SERVE(procs, CosObjEqual);
    COS_SERVE(procs, CosObjGetType);
    COS_SERVE(procs, CosObjIsIndirect);
    COS_SERVE(procs, CosObjEnum);
    COS_SERVE(procs, CosObjGetDoc);
    COS_SERVE(procs, CosNewNull);
    COS_SERVE(procs, CosNewInteger);
    COS_SERVE(procs, CosNewBoolean);
    COS_SERVE(procs, CosNewName);
    COS_SERVE(procs, CosNewString);
    COS_SERVE(procs, CosNewArray);
    COS_SERVE(procs, CosNewDict);
    COS_SERVE(procs, CosObjDestroy);
    COS_SERVE(procs, CosIntegerValue);
    COS_SERVE(procs, CosFloatValue);
    COS_SERVE(procs, CosBooleanValue);
    COS_SERVE(procs, CosNameValue);
    COS_SERVE(procs, CosStringValue);
    COS_SERVE(procs, CosDictGet);
    COS_SERVE(procs, CosDictPut);
    COS_SERVE(procs, CosDictRemove);
    COS_SERVE(procs, CosDictKnown);
    COS_SERVE(procs, CosArrayGet);
    COS_SERVE(procs, CosArrayPut);
    COS_SERVE(procs, CosArrayInsert);
    COS_SERVE(procs, CosArrayRemoveObj);
    COS_SERVE(procs, CosArrayLength);
    COS_SERVE(procs, CosDocGetRoot);
    COS_SERVE(procs, CosDocGetInfoDict);
    COS_SERVE(procs, CosDocClose);
    COS_SERVE(procs, CosDocCreate);
    COS_SERVE(procs, CosDocOpen);
    COS_SERVE(procs, CosDocSetDirty);
    COS_SERVE(procs, CosDocSaveToFile);
    COS_SERVE(procs, CosDocSaveWithParams);
    COS_SERVE(procs, CosStringSetHex);
    COS_SERVE(procs, CosStringIsHex);
    COS_SERVE(procs, CosObjGetID);
    COS_SERVE(procs, CosObjCopy);
    COS_SERVE(procs, CosArrayRemoveAt);
    COS_SERVE(procs, CosDocEnumIndirectObjs);
    COS_SERVE(procs, CosDocEnumXrefEntries);
    COS_SERVE(procs, CosDocEnumXrefEntriesEx);
    COS_SERVE(procs, CosStringCopy);
    COS_SERVE(procs, CosStringCopyTo);
    COS_SERVE(procs, CosDocGetID);
    COS_SERVE(procs, CosObjCompare);
    COS_SERVE(procs, CosSetObjCacheBudget);
    COS_SERVE(procs, CosObjIsInByteRanges);
    COS_SERVE(procs, CosObjIsInCollection);
    COS_SERVE(procs, CosObjSetCompressible);
    COS_SERVE(procs, CosObjIsCompressible);
    COS_SERVE(procs, CosDocNewObjCollection);
    COS_SERVE(procs, CosObjCollectionIsNull);
    COS_SERVE(procs, CosObjGetCollection);
    COS_SERVE(procs, CosObjCollectionAddObj);
    COS_SERVE(procs, CosObjCollectionRemoveObj);
    COS_SERVE(procs, CosObjCollectionSize);
    COS_SERVE(procs, CosObjCollectionEqual);
    COS_SERVE(procs, CosObjCollectionEnum);
    COS_SERVE(procs, CosNewInteger64);
    COS_SERVE(procs, CosInteger64Value);
    COS_SERVE(procs, CosNewFloat);
    COS_SERVE(procs, CosFloatValue32);
    COS_SERVE(procs, CosDictGetByName);
    COS_SERVE(procs, CosDictKnownByName);
    COS_SERVE(procs, CosDictPutByName);
    COS_SERVE(procs, CosDictRemoveByName);
    COS_SERVE(procs, CosDictGetByString);
    COS_SERVE(procs, CosDictKnownByString);
    COS_SERVE(procs, CosDictPutByString);
    COS_SERVE(procs, CosDictRemoveByString);
    COS_SERVE(procs, CosDictSetWeakByString);
    COS_SERVE(procs, CosDictIsWeakByString);
    COS_SERVE(procs, CosArraySetWeak);
    COS_SERVE(procs, CosArrayIsWeak);
    COS_SERVE(procs, CosObjAcquire);
    COS_SERVE(procs, CosObjRelease);
    COS_SERVE(procs, CosNewNameFromString);
    COS_SERVE(procs, CosNameCopyText);
    COS_SERVE(procs, CosNumberFitsInt32);
    COS_SERVE(procs, CosNumberFitsFixed);
    COS_SERVE(procs, CosObjIsInByteRanges64);
    COS_SERVE(procs, CosNewReal);
    COS_SERVE(procs, CosNewRealDigits);
    COS_SERVE(procs, CosRealValue);
    COS_SERVE(procs, CosDocHasExtensions);
    COS_SERVE(procs, CosDocGetExtensionLevel);
    COS_SERVE(procs, CosDocSetExtensionLevel);
    COS_SERVE(procs, CosObjGetObjNum);
    COS_SERVE(procs, CosObjGetGeneration);
    COS_SERVE(procs, CosDocGetObjByNum);
    COS_SERVE(procs, CosDocHasXrefStream);
    COS_SERVE(procs, CosDocHasHybridXref);
    COS_SERVE(procs, CosNewStream);
    COS_SERVE(procs, CosNewStream64);
    COS_SERVE(procs, CosStreamDict);
    COS_SERVE(procs, CosStreamLength);
    COS_SERVE(procs, CosStreamLength64);
    COS_SERVE(procs, CosStreamOpen);
    COS_SERVE(procs, CosStreamDataPos);
    COS_SERVE(procs, CosStreamDataPos64);
    COS_SERVE(procs, CosEncryptData);
    COS_SERVE(procs, CosDecryptData);
    COS_SERVE(procs, CosCryptGetMaxVersion);
    COS_SERVE(procs, CosCryptGetKeyLengthForVersion);
    COS_SERVE(procs, CosCryptGetKeyLength);
    // The bound is inclusive: with a count of 3, entries 1, 2 and 3 would be set.
    for (int32_t selector = 1; selector <= CosSel_Count; ++selector)
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), procs[selector]), 0);
}

#undef COS_SERVE

// CosSel_Count is also the bound of the loop in FillCos, so the declared size and the entries
// written agree.
const KEHFTTableSpec kSpec = {COS_HFT_VERSION, CosSel_Count, FillCos};

}  // namespace

void CosHFTServerInit() {
    // This must run before the first initialisation raises the count, or no server is created.
    if (VornInitCountIsZero()) g_server = KEHFTServerNew("Cos", CosHFTGetter, CosHFTDestroyer, nullptr);
    if (KEHFTSlice* slice = Slice()) slice->cosServer = g_server;
}

void CosHFTServerTerm() {
    // Here zero means that the count has already been lowered for the last termination. The second
    // test covers a server that does not exist.
    if (VornInitCountIsZero() && g_server) {
        KEHFTServerDestroy(g_server);
        g_server = nullptr;
    }
    if (KEHFTSlice* slice = Slice()) {
        slice->cosServer = nullptr;
        slice->cosTable = nullptr;
    }
}

KEHFT CosHFTGetter(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    // Without a slice there is nowhere to record the table for the thread, so null is passed in
    // place of its slot.
    return KEHFTGetOrBuild(server, version, kSpec, &g_table, slice ? &slice->cosTable : nullptr);
}

void CosHFTDestroyer(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    // Only the calling thread's slot is passed; another thread's cosTable is cleared by its own
    // CosHFTServerTerm.
    KEHFTDestroyShared(&g_table, slice ? &slice->cosTable : nullptr);
}
