// The registry's entries: the default, secondary default and temporary file
// systems, registration by name and loaders.
#include "files/KEFileSysInterface.h"
#include "files/KEFileStatics.h"
#include "support/KEExceptions.h"

// Keeps which file systems are known, in the shared KEFileStatics record. Registered file systems
// are stored under the name atom that each reports through its own procedure, and loaders are
// stored under the name they can supply. KEFileSysFromName ties the two together: it searches the
// registered ones, then the default, and then runs a loader and searches again. KEFileStaticsFind
// may give null, so the entries that use it test for that.
KEFileSys KEFileSysGetDefault() { return KEFileStaticsGet()->defaultFileSys; }

KEFileSys KEFileSysGetSecondaryDefault() { return KEFileStaticsGet()->secondaryDefault; }

// A null handle counts as the default, just as it resolves to the default elsewhere.
KEBool16 KEFileSysIsDefault(KEFileSys fs) {
    if (!fs) return 1;
    KEFileStatics* statics = KEFileStaticsFind();
    if (!statics) return 0;
    return fs == statics->defaultFileSys || fs == statics->secondaryDefault;
}

KEFileSys KEFileSysGetTempFileSys() {
    KEFileStatics* statics = KEFileStaticsGet();
    return statics->tempFileSys ? statics->tempFileSys : statics->defaultFileSys;
}

// Setting null brings back the fallback to the default file system in KEFileSysGetTempFileSys.
void KEFileSysSetTempFileSys(KEFileSys fs) { KEFileStaticsGet()->tempFileSys = fs; }

KEFileSys KEFileSysForPathType(KEAtom, const void*) { return KEFileSysGetDefault(); }

KEAtom KEFileSysGetName(KEFileSys fs) {
    fs = KEFileSysResolve(fs);
    KEFSFileSysNameProc name = KE_FS_PROC(fs, procFileSysName);
    if (!name) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    return name();
}

// The first file system under a name stays: emplace does not replace it, and a second registration
// with the same name returns 0.
KEBool16 KEFileSysRegister(intptr_t, KEFileSys fs) {
    KEFSFileSysNameProc name = KE_FS_PROC(fs, procFileSysName);
    if (!name) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    const KEAtom atom = name();
    KEFileStatics* statics = KEFileStaticsGet();
    return statics->registered.emplace(atom, fs).second ? 1 : 0;
}

KEBool16 KEFileSysUnregister(intptr_t, KEFileSys fs) {
    if (!fs) return 0;
    KEFSFileSysNameProc name = KE_FS_PROC(fs, procFileSysName);
    if (!name) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    const KEAtom atom = name();
    KEFileStatics* statics = KEFileStaticsGet();
    auto found = statics->registered.find(atom);
    if (found == statics->registered.end()) return 0;
    // Taken out before the erase, which makes the iterator invalid; the record is still needed as
    // the key to its interface.
    _t_KEFileSysRec* record = found->second;
    statics->registered.erase(found);
    // Files still open on the file system keep using its interface; it then
    // lives until the registry ends.
    if (auto iface = statics->interfaces.find(record); iface != statics->interfaces.end()) {
        if (!KEFileStaticsInterfaceInUse(iface->second)) {
            // Deleted before the map entry goes, because the pointer is read through that entry.
            delete iface->second;
            statics->interfaces.erase(iface);
        }
    }
    return 1;
}

// A loader is expected to register its file system, not to return it. For a name known only to a
// loader, the first round misses and runs the loader, and the second finds what it registered.
KEFileSys KEFileSysFromName(KEAtom name) {
    KEFileStatics* statics = KEFileStaticsGet();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto found = statics->registered.find(name); found != statics->registered.end()) return found->second;
        if (statics->defaultFileSys && name == statics->defaultName) return statics->defaultFileSys;
        // Stops after the second search, so a loader runs at most once per call, even if it
        // registered nothing.
        if (attempt > 0) break;
        auto loader = statics->loaders.find(name);
        if (loader == statics->loaders.end()) break;
        // Copied out of the map, so the loader may unregister itself while it runs.
        const KEFileStatics::DLFileSys entry = loader->second;
        entry.proc(entry.clientData);
    }
    return nullptr;
}

// The map is keyed by name, so looking for a handle means walking through its entries.
bool KEFileSysIsRegistered(KEFileSys fs) {
    KEFileStatics* statics = KEFileStaticsGet();
    if (fs == statics->defaultFileSys) return true;
    for (const auto& entry : statics->registered)
        if (entry.second == fs) return true;
    return false;
}

KEFileSys KEFileSysGetURLFileSys() noexcept { return nullptr; }

// An existing loader for the name is kept and the result is 1 either way; to replace one,
// unregister it first.
int32_t KEFileSysRegisterLoader(KEAtom name, KEFileSysLoaderProc proc, void* clientData) {
    KEFileStaticsGet()->loaders.emplace(name, KEFileStatics::DLFileSys{name, proc, clientData});
    return 1;
}

bool KEFileSysUnregisterLoader(KEAtom name) { return KEFileStaticsGet()->loaders.erase(name) > 0; }

// False also when the registry does not exist, since there is then no owner to compare with.
bool KEFileStaticsIsOwnerThread() noexcept {
    KEFileStatics* statics = KEFileStaticsFind();
    return statics && pthread_equal(statics->owner, pthread_self());
}

int32_t KEFileSysStubZero() { return 0; }
