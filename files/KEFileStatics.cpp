// Life of the per-thread file registry and the lookup of file-system
// interfaces.
#include "files/KEFileStatics.h"

#include <memory>

#include "files/KEFileCache.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysInterface.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"

namespace {

// Period of the registry's idle procedure.
constexpr uint32_t kIdlePeriod = 6;

// Scheduled with the registry as its client data, so it must be unscheduled before the registry is
// deleted.
void FileStaticsIdle(void* clientData) {
    auto* statics = static_cast<KEFileStatics*>(clientData);
    // A cache may leave the list from its idle hook: walk a copy.
    KE_vector<FileCache*> caches(statics->caches.begin(), statics->caches.end());
    for (FileCache* cache : caches) cache->Idle();
}

// idleProc records the outcome: null means nothing is scheduled. KEFileSysGetInterface reads that
// as a reason to try again, and KEFileStaticsTerm as nothing to unschedule.
void ScheduleIdle(KEFileStatics* statics) {
    if (KEIdleProcsAvailable()) {
        KEIdleProcSchedule(&FileStaticsIdle, statics, kIdlePeriod);
        statics->idleProc = &FileStaticsIdle;
    } else {
        statics->idleProc = nullptr;
    }
}

}  // namespace

// Looks without creating, and returns null for a thread without globals or registry. The noexcept
// functions here use it because KEFileStaticsGet can raise and allocate.
KEFileStatics* KEFileStaticsFind() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? globals->files.statics : nullptr;
}

KEFileStatics* KEFileStaticsGet() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    if (!globals->files.statics) {
        // The registry itself comes from the general heap; its containers
        // from the library allocator.
        auto* statics = new KEFileStatics;
        statics->owner = pthread_self();
        // Both cursors start at the end of the still empty list, so they are valid iterators
        // before a descriptor is added.
        statics->cursor = statics->descriptors.end();
        statics->reverseCursor = statics->descriptors.rend();
        globals->files.statics = statics;
    }
    return globals->files.statics;
}

void KEFileSysSetDefault(_t_KEFileSysRec* record) {
    KEFileStatics* statics = KEFileStaticsGet();
    if (record == statics->defaultFileSys) return;
    KEFSFileSysNameProc name = KE_FS_PROC(record, procFileSysName);
    if (!name) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    const KEAtom atom = name();
    // Whatever can raise happens before the registry is changed: if the name or the new interface
    // cannot be had, the old default stays whole.
    std::unique_ptr<KEFileSysInterface> iface(new KEFileSysInterface(record));
    statics->defaultFileSys = record;
    statics->defaultName = atom;
    delete statics->defaultInterface;
    statics->defaultInterface = iface.release();
}

void KEFileSysSetSecondaryDefault(_t_KEFileSysRec* record) { KEFileStaticsGet()->secondaryDefault = record; }

void KEUnixFileSysInstall() {
    KEFileSysSetDefault(KEUnixFileSysGet());
    KEFileSysSetSecondaryDefault(nullptr);
}

void KEFileStaticsInit() { ScheduleIdle(KEFileStaticsGet()); }

// Undoes the registry in order of need, and does nothing when there is none, so a second call is
// harmless.
void KEFileStaticsTerm() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->files.statics) return;
    KEFileStatics* statics = globals->files.statics;
    KEFileForgetDescriptors(statics);
    // The folder's path is disposed of through the default interface, so this has to precede the
    // deletion of that interface. A raise is caught so that the rest of the teardown still runs.
    if (statics->tempFolder && statics->defaultInterface) {
        KEPathName folder = statics->tempFolder;
        statics->tempFolder = nullptr;
        KECatchRaise([&] { statics->defaultInterface->disposePath(folder); });
    }
    for (auto& entry : statics->interfaces) delete entry.second;
    statics->interfaces.clear();
    delete statics->defaultInterface;
    statics->defaultInterface = nullptr;
    // The pair of procedure and registry pointer is the one ScheduleIdle passed.
    if (statics->idleProc && KEIdleProcsAvailable()) KEIdleProcUnschedule(statics->idleProc, statics);
    statics->idleProc = nullptr;
    statics->lock.Destroy();
    delete statics;
    globals->files.statics = nullptr;
}

// A null fs means the default file system. The result is still null when the thread has no
// registry or no default was set.
KEFileSys KEFileSysResolve(KEFileSys fs) noexcept {
    if (fs) return fs;
    KEFileStatics* statics = KEFileStaticsFind();
    return statics ? statics->defaultFileSys : nullptr;
}

KEFileSysInterface* KEFileSysGetInterface(KEFileSys fs) {
    KEFileStatics* statics = KEFileStaticsGet();
    // The default's interface is held apart from the map, and is null until a default has been
    // set.
    if (!fs || fs == statics->defaultFileSys) return statics->defaultInterface;
    if (auto found = statics->interfaces.find(fs); found != statics->interfaces.end()) return found->second;
    std::unique_ptr<KEFileSysInterface> iface(new KEFileSysInterface(fs));
    // The unique_ptr still owns the interface during the insertion, so a raise from emplace frees
    // it.
    statics->interfaces.emplace(fs, iface.get());
    // The map owns it from here on, even when the idle procedure cannot be
    // scheduled.
    KEFileSysInterface* kept = iface.release();
    // Makes up for a start at which idle procedures were not yet available.
    if (!statics->idleProc && KEIdleProcsAvailable()) ScheduleIdle(statics);
    return kept;
}

// Compares interface pointers, not records, under the registry lock. A thread without a registry
// has no descriptors, hence false.
bool KEFileStaticsInterfaceInUse(const KEFileSysInterface* iface) noexcept {
    KEFileStatics* statics = KEFileStaticsFind();
    if (!statics) return false;
    KELockHolder hold(statics->lock);
    for (FileNumDesc* desc : statics->descriptors)
        if (desc->iface == iface) return true;
    return false;
}

void KEFileStaticsAddIdleCache(FileCache* cache) { KEFileStaticsGet()->caches.push_back(cache); }

// Removing must not bring a registry into being, so without one there is nothing to do.
void KEFileStaticsRemoveIdleCache(FileCache* cache) noexcept {
    if (KEFileStatics* statics = KEFileStaticsFind()) statics->caches.remove(cache);
}
