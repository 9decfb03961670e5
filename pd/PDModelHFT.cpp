/*
 * Builds the table of function pointers through which clients call the document layer, and reads
 * back the save entries in force. FillPDModel collects the functions in an array indexed by
 * selector, wraps each one and writes it into the table it is given. g_variants ties that fill
 * function to the per-thread slots where the server and the two tables are recorded, and the
 * create and destroy calls hand it to the shared variant-server code. CurrentEntry later looks
 * into the thread's main table, so a save function put there by a client is the one returned.
 */
#include "pd/PDModelHFT.h"

#include "include/PDModel.h"
#include "include/PDSecurity.h"
#include "pd/PDAction.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotCreate.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDAnnotWrite.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pd/PDDocOpen.h"
#include "pd/PDDocProps.h"
#include "pd/PDDocSave.h"
#include "pd/PDPage.h"
#include "pd/PDPageDelete.h"
#include "pd/PDPageInsert.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "pd/PDViewDest.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"

namespace {

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

// Stands in for selectors that have no function, so a client calling one reaches a real function
// and not a null pointer.
const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

// Fixes the entry's return type at int32_t, converting the result of KEGetHostEncoding if its own
// type differs.
int32_t GetHostEncoding() { return KEGetHostEncoding(); }

// A served selector: the function with exactly the prototype clients call
// it through.
#define PD_SERVE(procs, name) \
    (procs)[PDModelSel_##name] = reinterpret_cast<KEHFTProc>(&KEEntry<static_cast<PDModel##name##Proc>(&name)>::Call)

// Both variants hold the same entries; only the save entries may be
// replaced by a client.
void FillPDModel(KEHFT table) {
    // Selectors count from 1, so the array has one slot more than PDModelSel_Count and slot 0 is
    // never copied to the table.
    KEHFTProc procs[PDModelSel_Count + 1];
    // Every slot is filled first because the assignments below need not cover all selectors; one
    // left out then keeps kNotBuilt instead of an uninitialised pointer.
    for (KEHFTProc& proc : procs) proc = kNotBuilt;
    // Actions, and an annotation's action or destination.
    PD_SERVE(procs, PDActionNew);
    // Here the macro stores KEEntry<...>::Call for PDActionNewGoTo in slot
    // PDModelSel_PDActionNewGoTo. The static_cast to PDModelPDActionNewGoToProc picks the matching
    // overload and stops the build when no function has that prototype. That check matters because
    // the reinterpret_cast that follows would accept any function pointer. A new entry therefore
    // needs a selector, a Proc type and a function that share one name.
    PD_SERVE(procs, PDActionNewGoTo);
    PD_SERVE(procs, PDActionNewURI);
    PD_SERVE(procs, PDActionDestroy);
    PD_SERVE(procs, PDActionIsValid);
    PD_SERVE(procs, PDActionGetSubtype);
    PD_SERVE(procs, PDActionEqual);
    PD_SERVE(procs, PDActionGetDest);
    PD_SERVE(procs, PDActionCheckCosObj);
    PD_SERVE(procs, PDActionFromCosObj);
    PD_SERVE(procs, PDActionGetFileSpec);
    PD_SERVE(procs, PDAnnotSetActionOrDest);
    PD_SERVE(procs, PDAnnotGetActionOrDest);

    // Documents.
    PD_SERVE(procs, PDDocOpen);
    PD_SERVE(procs, PDDocOpenEx);
    PD_SERVE(procs, PDDocOpenFromFile);
    PD_SERVE(procs, PDDocClose);
    PD_SERVE(procs, PDDocAcquire);
    PD_SERVE(procs, PDDocRelease);
    PD_SERVE(procs, PDDocGetCosDoc);
    PD_SERVE(procs, PDDocGetFile);
    PD_SERVE(procs, PDDocFromCosDoc);
    PD_SERVE(procs, PDDocClearErrorLog);
    PD_SERVE(procs, PDDocPermRequest);
    // Security.
    PD_SERVE(procs, PDDocGetPermissionsForAuth);
    PD_SERVE(procs, PDDocGetSecurityData);
    PD_SERVE(procs, PDDocGetNewSecurityData);
    PD_SERVE(procs, PDDocNewSecurityData);
    PD_SERVE(procs, PDDocSetNewSecurityData);
    PD_SERVE(procs, PDDocSetNewCryptHandler);
    PD_SERVE(procs, PDDocGetNewCryptHandler);
    PD_SERVE(procs, PDDocGetNewCryptInfo);
    PD_SERVE(procs, PDDocGetNewCryptHandlerData);
    PD_SERVE(procs, PDDocGetPermissionWord);
    PD_SERVE(procs, PDRegisterCryptHandler);
    PD_SERVE(procs, PDRegisterCryptHandlerWithData);
    // Creation and saving.
    PD_SERVE(procs, PDDocCreate);
    PD_SERVE(procs, PDDocSave);
    PD_SERVE(procs, PDDocSaveWithParams);
    PD_SERVE(procs, PDDocSetInfoString);
    // Properties.
    PD_SERVE(procs, PDDocGetFlags);
    PD_SERVE(procs, PDDocSetFlags);
    PD_SERVE(procs, PDDocGetVersion);
    PD_SERVE(procs, PDDocGetPageMode);
    PD_SERVE(procs, PDDocSetPageMode);
    PD_SERVE(procs, PDDocGetID);
    PD_SERVE(procs, PDDocGetInfo);
    // Pages.
    PD_SERVE(procs, PDDocGetNumPages);
    PD_SERVE(procs, PDDocAcquirePage);
    PD_SERVE(procs, PDPageGetNumber);
    PD_SERVE(procs, PDPageRelease);
    PD_SERVE(procs, PDPageGetDoc);
    PD_SERVE(procs, PDPageGetCosObj);
    PD_SERVE(procs, PDPageObjGetPageNum);
    PD_SERVE(procs, PDPageGetRotate);
    PD_SERVE(procs, PDPageSetRotate);
    PD_SERVE(procs, PDPageGetMediaBox);
    PD_SERVE(procs, PDPageSetMediaBox);
    PD_SERVE(procs, PDPageGetResources);
    PD_SERVE(procs, PDDocCreatePage);
    PD_SERVE(procs, PDDocDeletePages);
    PD_SERVE(procs, PDDocInsertPages);
    // Annotations: handles, readers, colour and flags.
    PD_SERVE(procs, PDAnnotIsValid);
    PD_SERVE(procs, PDAnnotEqual);
    PD_SERVE(procs, PDAnnotCheckCosObj);
    PD_SERVE(procs, PDAnnotFromCosObj);
    PD_SERVE(procs, PDPageGetAnnot);
    PD_SERVE(procs, PDPageGetAnnotIndex);
    PD_SERVE(procs, PDPageGetNumAnnots);
    PD_SERVE(procs, PDModelEmptyEntry);
    PD_SERVE(procs, PDAnnotEmptyEntry);
    PD_SERVE(procs, PDAnnotGetSubtype);
    PD_SERVE(procs, PDAnnotUnsupportedEntry);
    PD_SERVE(procs, PDAnnotSetRect);
    PD_SERVE(procs, PDAnnotGetColor);
    PD_SERVE(procs, PDAnnotSetColor);
    PD_SERVE(procs, PDAnnotGetTitle);
    PD_SERVE(procs, PDAnnotGetDate);
    PD_SERVE(procs, PDAnnotGetBorder);
    PD_SERVE(procs, PDAnnotGetFlags);
    PD_SERVE(procs, PDAnnotSetFlags);

    // Destinations.
    PD_SERVE(procs, PDViewDestCreate);
    PD_SERVE(procs, PDViewDestDestroy);
    // Annotations: creation, page lists, title, date and border.
    PD_SERVE(procs, PDAnnotCreate);
    PD_SERVE(procs, PDPageCreateAnnot);
    PD_SERVE(procs, PDPageAddAnnot);
    PD_SERVE(procs, PDAnnotSetTitle);
    PD_SERVE(procs, PDAnnotSetDate);
    PD_SERVE(procs, PDAnnotSetBorder);
    PD_SERVE(procs, PDPageRemoveAnnot);

    // Set by hand because the local function's name differs from the selector's, so the macro
    // cannot form the pair. This entry therefore does not pass through KEEntry.
    procs[PDModelSel_KEGetHostEncoding] = reinterpret_cast<KEHFTProc>(&GetHostEncoding);
    // Runs to PDModelSel_Count inclusive, the last slot of procs.
    for (int32_t selector = 1; selector <= PDModelSel_Count; ++selector) {
        // Flag 1 marks an entry as replaceable, and the two save selectors alone get it. Making
        // another entry replaceable means adding its selector here, and code that must honour the
        // replacement has to read the table as PDModelCurrentSave does.
        const int32_t flags = selector == PDModelSel_PDDocSave || selector == PDModelSel_PDDocSaveWithParams ? 1 : 0;
        // The pointer stored is the one KEExtensionWrapProc returns, not procs[selector] itself;
        // the kNotBuilt slots go through the same wrapping.
        KEHFTSetEntry(table, selector, KEExtensionWrapProc(KEExtensionGetHost(), procs[selector]), flags);
    }
}

#undef PD_SERVE

// The two table slots at the end follow the order of the two variants above them: pdModelTable
// belongs to the first, pdModelTable2 to the second. Keep both lists in step, since CurrentEntry
// relies on pdModelTable being the main table.
KEHFTVariantServer g_variants = {"PDModel",
                                  {{PDMODEL_HFT_VERSION, PDModelSel_Count, FillPDModel},
                                   {PDMODEL_HFT_VERSION, PDModelSel_Count, FillPDModel}},
                                  &KEHFTSlice::pdModelServer,
                                  {&KEHFTSlice::pdModelTable, &KEHFTSlice::pdModelTable2}};

}  // namespace

// PDLayerInit calls this on every start-up, a second one on the same thread included.
void PDModelHFTCreate() { KEHFTVariantServerCreate(g_variants); }

// PDLayerTerm calls this first, while the thread's document record still exists.
void PDModelHFTDestroy() { KEHFTVariantServerDestroy(g_variants); }

namespace {

// Looks only and never builds a table: a thread without globals, or one that has not asked for the
// main table, gets null. The validity and entry checks must come before the indexing, which checks
// nothing itself.
KEHFTProc CurrentEntry(int32_t selector) {
    KEHFTSlice* slice = Slice();
    KEHFT table = slice ? slice->pdModelTable : nullptr;
    if (!table || !KEHFTIsValid(table) || !KEHFTHasEntry(table, selector)) return nullptr;
    return table[selector];
}

}  // namespace

// Read the entry anew for each save and do not keep it, as a client may replace it in between.
// Only the main table is consulted, and the caller must handle null.
PDModelPDDocSaveProc PDModelCurrentSave() {
    return reinterpret_cast<PDModelPDDocSaveProc>(CurrentEntry(PDModelSel_PDDocSave));
}

PDModelPDDocSaveWithParamsProc PDModelCurrentSaveWithParams() {
    return reinterpret_cast<PDModelPDDocSaveWithParamsProc>(CurrentEntry(PDModelSel_PDDocSaveWithParams));
}
