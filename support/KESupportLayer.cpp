// The support layer's share of a thread's start-up and shut-down, and the
// per-thread settings it keeps: host configuration entries, idle-procedure
// scheduling and error-text procedures.
#include "files/KEFileStatics.h"
#include "support/KEAtom.h"
#include "support/KEArrayHeaders.h"
#include "support/KEBlockPool.h"
#include "support/KEExceptions.h"
#include "support/KEExtensions.h"
#include "support/KELifecycle.h"
#include "support/KEList.h"
#include "support/KEMem.h"
#include "support/KEWarnings.h"
#include "support/TamsSupportHFT.h"
#include "text/KETextOps.h"

namespace {

// Allocated singly by KEHostConfigSet and freed by KESupportTerm. The value is not owned, even
// when it carries a pointer, as it does for kKEAtomProduct.
struct KEHostConfigEntry {
    KEAtom key;
    intptr_t value;
};

// Null while the thread has no globals; the procedure setters then do nothing, whereas
// KEHostConfigSet raises.
KESupportSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->support : nullptr;
}

KEHostConfigEntry* FindEntry(KEList* list, KEAtom key) {
    for (int32_t i = 0; i < KEListGetCount(list); ++i) {
        auto* entry = static_cast<KEHostConfigEntry*>(KEListGetItem(list, i));
        if (entry->key == key) return entry;
    }
    return nullptr;
}

// Pool, head and count are cleared together so that the slice reads as empty once the pool is
// gone.
void FreePurgeProcedures(KERuntimeSlice& runtime) {
    KEBlockPoolDestroy(runtime.purgePool);
    runtime.purgePool = nullptr;
    runtime.purgeHead = nullptr;
    runtime.purgeCount = 0;
}

}  // namespace

const char kKEProductName[] = "Orlix PDF Library";

// Returns -1 for an unknown key and for a thread without globals, so a stored -1 cannot be told
// apart from either.
intptr_t KEHostConfigGet(KEAtom key) {
    KESupportSlice* slice = Slice();
    KEHostConfigEntry* entry = slice ? FindEntry(slice->hostConfig, key) : nullptr;
    return entry ? entry->value : intptr_t(-1);
}

void KEHostConfigSet(KEAtom key, intptr_t value) {
    KESupportSlice* slice = Slice();
    if (!slice || !slice->hostConfig) KERaiseFatal(KE_ERR_GENERAL);
    if (KEHostConfigEntry* entry = FindEntry(slice->hostConfig, key)) {
        entry->value = value;
        return;
    }
    // KEMemPtr owns the entry until the append has returned; the release then leaves it to the
    // list, whose entries KESupportTerm frees.
    KEMemPtr<KEHostConfigEntry> entry(static_cast<KEHostConfigEntry*>(KEMemAllocOrRaise(sizeof(KEHostConfigEntry))));
    *entry = {key, value};
    KEListInsertAt(slice->hostConfig, kKEListAppend, entry.get());
    entry.release();
}

// Without a scheduler on this thread the request is dropped silently; KEIdleProcsAvailable lets a
// caller find out first.
void KEIdleProcSchedule(KEIdleProc proc, void* clientData, uint32_t interval) {
    KESupportSlice* slice = Slice();
    if (slice && slice->idleSchedule) slice->idleSchedule(proc, clientData, interval);
}

void KEIdleProcUnschedule(KEIdleProc proc, void* clientData) {
    KESupportSlice* slice = Slice();
    if (slice && slice->idleUnschedule) slice->idleUnschedule(proc, clientData);
}

bool KEIdleProcsAvailable() noexcept {
    KESupportSlice* slice = Slice();
    return slice && slice->idleSchedule && slice->idleUnschedule;
}

void KEIdleProcSchedulerSet(KEIdleScheduleProc proc) noexcept {
    if (KESupportSlice* slice = Slice()) slice->idleSchedule = proc;
}

void KEIdleProcUnschedulerSet(KEIdleUnscheduleProc proc) noexcept {
    if (KESupportSlice* slice = Slice()) slice->idleUnschedule = proc;
}

void KEErrorStringProcSet(KEErrorStringProc proc) noexcept {
    if (KESupportSlice* slice = Slice()) slice->errorString = proc;
}

void KEErrorTextProcSet(KEErrorTextProc proc) noexcept {
    if (KESupportSlice* slice = Slice()) slice->errorText = proc;
}

uint16_t KEThreadGetUUIDSwitch() noexcept {
    KESupportSlice* slice = Slice();
    return slice ? slice->fixedUUIDs : 0;
}

// The thread's globals must already exist, since slice is used unchecked. The list has to be made
// before the first KEHostConfigSet, which raises a fatal error without it.
void KESupportInit(uint16_t uuidSwitch) {
    KESupportSlice* slice = Slice();
    KEContainersInit();
    KEAtomTableInit();
    KEUnixFileSysInstall();
    slice->hostConfig = KEListNew(5);
    KEHostConfigSet(kKEAtomCanEdit, 1);
    KEHostConfigSet(kKEAtomProduct, reinterpret_cast<intptr_t>(kKEProductName));
    KEHostConfigSet(kKEAtomVariation, reinterpret_cast<intptr_t>(kKEProductName));
    KEHostExtensionInit();
    TamsSupportHFTServerCreate();
    KEExternalWarningHFTServerCreate();
    KEFileStaticsInit();
    slice->fixedUUIDs = uuidSwitch;
    // Set last, because KESupportTerm takes this flag as the sign that there is something to tear
    // down.
    slice->initialized = 1;
}

// Does nothing on a thread that was not initialised, and a second call returns at once because the
// flag is cleared at the end.
void KESupportTerm() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->support.initialized) return;
    KESupportSlice& slice = globals->support;
    TamsSupportHFTServerTerm();
    KEExtensionsTerm();
    KEExternalWarningHandlersFree();
    if (KEList* list = slice.hostConfig) {
        // The list holds only pointers, so the entries are freed one by one before it is
        // destroyed.
        for (int32_t i = 0; i < KEListGetCount(list); ++i) KEMemFree(KEListGetItem(list, i));
        KEListDestroy(list);
        slice.hostConfig = nullptr;
    }
    KEFileStaticsTerm();
    FreePurgeProcedures(globals->runtime);
    KETextCachesTerm();
    KEAtomTableTerm();
    // The list pool holds the records of KEListNew lists, so it goes only after hostConfig has
    // been destroyed above.
    KEListPoolTerm();
    KEArraysTerm();
    KEBlockPoolListReset();
    slice.initialized = 0;
}
