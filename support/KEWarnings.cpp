/*
 * Keeps a list of warning procedures for each thread and passes a sent warning to those whose mask
 * shares a bit with its category flags. The list hangs off the thread's globals record, so
 * registering, sending and freeing act on the calling thread alone. An entry is identified by
 * procedure and client data together, and its mask can change in place. Registration, removal and
 * the two mask functions are also offered to clients as a table, through a KELibraryServer record.
 */
#include "support/KEWarnings.h"

#include "support/KEExceptions.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KELibraryServer.h"
#include "support/KELifecycle.h"
#include "support/KEList.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"

namespace {

struct RegisteredWarningHandler {
    KEExternalWarningProc proc;
    uint32_t mask;
    void* clientData;
};

// Null when the thread has no globals record; callers check before they touch the slice.
KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

// The calling thread's handlers, ordered by (procedure, clientData) as
// addresses; made by the first registration, dropped with the last entry.
KEList* Handlers() {
    KEHFTSlice* slice = Slice();
    return slice ? static_cast<KEList*>(slice->warningHandlers) : nullptr;
}

// Compares the addresses as integers, since ordering unrelated pointers with < is not defined by
// the language. The mask takes no part, so changing it never moves an entry.
int16_t Compare(const RegisteredWarningHandler& a, const RegisteredWarningHandler& b) {
    const auto pa = reinterpret_cast<uintptr_t>(a.proc), pb = reinterpret_cast<uintptr_t>(b.proc);
    if (pa != pb) return pa < pb ? -1 : 1;
    const auto ca = reinterpret_cast<uintptr_t>(a.clientData), cb = reinterpret_cast<uintptr_t>(b.clientData);
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

int32_t Find(KEList* list, KEExternalWarningProc proc, void* clientData) {
    // The 0 only fills the mask field, which Compare ignores.
    const RegisteredWarningHandler key{proc, 0, clientData};
    for (int32_t i = 0; i < KEListGetCount(list); ++i)
        if (Compare(*static_cast<RegisteredWarningHandler*>(KEListGetItem(list, i)), key) == 0) return i;
    return -1;
}

// Add has already ruled out an equal entry. A thread without a slice has nowhere to keep the list,
// so this raises.
void Insert(RegisteredWarningHandler entry) {
    KEHFTSlice* slice = Slice();
    if (!slice) KERaiseFatal(KE_ERR_GENERAL);
    if (!slice->warningHandlers) slice->warningHandlers = KEListNew(4);
    KEList* list = Handlers();
    // The smart pointer owns the record until the list holds it; releasing it before the insertion
    // would leave it without an owner if that failed.
    KEMemPtr<RegisteredWarningHandler> record(
        static_cast<RegisteredWarningHandler*>(KEMemAllocOrRaise(sizeof(RegisteredWarningHandler))));
    *record = entry;
    KEListInsertSorted(
        list, record.get(),
        [](void* a, void* b, void*) -> int16_t {
            return Compare(*static_cast<RegisteredWarningHandler*>(a), *static_cast<RegisteredWarningHandler*>(b));
        },
        nullptr);
    record.release();
}

void FillWarnings(KEHFT table) {
    static const KEHFTRow kRows[] = {
        {1, KE_ENTRY(KEExternalWarningHandlerAdd)},
        {2, KE_ENTRY(KEExternalWarningHandlerRemove)},
        {3, KE_ENTRY(KEExternalWarningHandlerSetMask)},
        {4, KE_ENTRY(KEExternalWarningHandlerGetMask)},
    };
    // Adding a selector without its row, or a row without its selector, stops the build here.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == KEExternalWarningHandlerSel_Count);
    KEHFTSetRows(table, kRows, KEExternalWarningHandlerSel_Count, true);
}

// The member pointers select this table's server and table slots within the thread's slice.
KELibraryServer g_warnings = {"KEExternalWarningHandler",
                              {KEEXTERNALWARNINGHANDLER_HFT_VERSION, KEExternalWarningHandlerSel_Count, FillWarnings},
                              &KEHFTSlice::warningServer,
                              &KEHFTSlice::warningTable,
                              nullptr,
                              nullptr};
}  // namespace

void KEExternalWarningHandlerAdd(KEExternalWarningProc proc, uint32_t mask, void* clientData) {
    if (Find(Handlers(), proc, clientData) >= 0) return;  // the first mask stays
    Insert({proc, mask, clientData});
}

void KEExternalWarningHandlerRemove(KEExternalWarningProc proc, void* clientData) noexcept {
    KEList* list = Handlers();
    const int32_t index = Find(list, proc, clientData);
    if (index < 0) return;
    // The record is fetched before its slot goes, as the same index would afterwards name the
    // following entry.
    KEMemFree(KEListGetItem(list, index));
    KEListRemoveAt(list, index);
    // Destroys the list itself, so list must not be used after this; the next registration makes a
    // new one.
    if (KEListGetCount(list) == 0) KEExternalWarningHandlersFree();
}

void KEExternalWarningHandlerSetMask(KEExternalWarningProc proc, uint32_t mask, void* clientData) {
    KEList* list = Handlers();
    const int32_t index = Find(list, proc, clientData);
    if (index < 0) return;
    static_cast<RegisteredWarningHandler*>(KEListGetItem(list, index))->mask = mask;
}

// 0 stands both for an unregistered pair and for a handler whose mask is 0.
uint32_t KEExternalWarningHandlerGetMask(KEExternalWarningProc proc, void* clientData) noexcept {
    KEList* list = Handlers();
    const int32_t index = Find(list, proc, clientData);
    return index < 0 ? 0 : static_cast<RegisteredWarningHandler*>(KEListGetItem(list, index))->mask;
}

bool KEExternalWarningHandlersPresent() noexcept { return KEListGetCount(Handlers()) > 0; }

// One shared bit is enough: flags 0x6 match a mask of 0x4 but not one of 0x1.
bool KEExternalWarningHandlersMatch(uint32_t categoryFlags) noexcept {
    KEList* list = Handlers();
    for (int32_t i = 0; i < KEListGetCount(list); ++i)
        if (static_cast<RegisteredWarningHandler*>(KEListGetItem(list, i))->mask & categoryFlags) return true;
    return false;
}

void KEExternalWarningSend(uint32_t categoryFlags, uint32_t code, void* object, uint32_t objectNumber,
                           uint16_t generation, void* info) {
    KEList* list = Handlers();
    // A handler may remove itself or others: walk a snapshot.
    const int32_t count = KEListGetCount(list);
    // Returns before allocating, so a thread without handlers pays nothing for a warning.
    if (count == 0) return;
    KEMemPtr<RegisteredWarningHandler> snapshot(
        static_cast<RegisteredWarningHandler*>(KEMemAllocOrRaise(sizeof(RegisteredWarningHandler) * size_t(count))));
    // Whole entries are copied, not pointers, so a record freed during the walk is not read again.
    // Registrations and masks changed by a handler count from the next send.
    for (int32_t i = 0; i < count; ++i)
        snapshot.get()[i] = *static_cast<RegisteredWarningHandler*>(KEListGetItem(list, i));
    for (int32_t i = 0; i < count; ++i) {
        const RegisteredWarningHandler& handler = snapshot.get()[i];
        // The handler receives the full category flags, not just the bits that matched its mask.
        if (categoryFlags & handler.mask)
            handler.proc(categoryFlags, code, object, objectNumber, generation, info, handler.clientData);
    }
}

void KEExternalWarningHandlersFree() noexcept {
    KEHFTSlice* slice = Slice();
    if (!slice || !slice->warningHandlers) return;
    auto* list = static_cast<KEList*>(slice->warningHandlers);
    for (int32_t i = 0; i < KEListGetCount(list); ++i) KEMemFree(KEListGetItem(list, i));
    KEListDestroy(list);
    // Cleared so that Handlers() cannot return the destroyed list and a second call does nothing.
    slice->warningHandlers = nullptr;
}

void KEExternalWarningHFTServerCreate() {
    KELibraryServerCreate(g_warnings, KEExternalWarningHFTGet, KEExternalWarningHFTDestroy);
}

KEHFT KEExternalWarningHFTGet(KEHFTServer* server, uint32_t version, void*) {
    return KELibraryServerGet(g_warnings, server, version);
}

void KEExternalWarningHFTDestroy(KEHFTServer*, void*) { KELibraryServerDestroyTable(g_warnings); }
