// File-system paths kept in a cabinet: a sub-cabinet holding the path itself
// (a shared pointer entry that owns it) and, so that the path can be rebuilt
// when that entry is gone, the file system's name and the device-independent
// path as a string and as a text.
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"
#include "text/KEText.h"

namespace {

constexpr const char* kBundleKey = "Bundle";
constexpr const char* kBundleType = "PathNameBundle";

struct PathBundle {
    KEFileSys fs;
    KEPathName path;
};

// Releases the bundle's path while its file system is still registered.
void DestroyBundle(void* pointer) {
    auto* bundle = static_cast<PathBundle*>(pointer);
    const KEFileSys fs = bundle->fs;
    const KEPathName path = bundle->path;
    KEMemFree(bundle);
    if (path && KEFileSysIsRegistered(fs)) KEFileSysReleasePathName(fs, path);
}

// Stores a bundle owning path under "Bundle"; the returned bundle is still
// filled in when the put raised, so the caller can take the path back.
PathBundle* PutBundle(KECab cab, KEFileSys fs, KEPathName path) {
    auto* bundle = static_cast<PathBundle*>(KEMemAllocOrRaise(sizeof(PathBundle)));
    bundle->fs = fs;
    bundle->path = path;
    try {
        KECabPutPointer(cab, kBundleKey, kBundleType, bundle, DestroyBundle);
    } catch (...) {
        if (KECabGetPointer(cab, kBundleKey, kBundleType) != bundle) KEMemFree(bundle);
        throw;
    }
    return bundle;
}

// Rebuilds a path from the names kept in a path cabinet; null when they do
// not name a path. *fs is set once the file system is known.
KEPathName Rebuild(KECab sub, KEFileSys* fs) {
    const KEAtom name = KECabGetAtom(sub, "FS", kKEAtomNone);
    if (name == kKEAtomNone) return nullptr;
    KEFileSys found = KEFileSysFromName(name);
    if (!found) {
        const KEFileSys fallback = KEFileSysGetDefault();
        if (!fallback || KEFileSysGetName(fallback) != name) return nullptr;
        found = fallback;
    }
    *fs = found;
    KEPathName path = nullptr;
    // A path the file system cannot rebuild is reported as none.
    KECatchRaise([&] {
        if (KEText text = KECabGetText(sub, "DIText")) path = KEFileSysPathFromDIPathText(found, text, nullptr);
        else if (const char* di = KECabGetString(sub, "DI")) path = KEFileSysPathFromDIPath(found, di, nullptr);
    });
    return path;
}

}  // namespace

void KECabPutPathName(KECab cab, const char* key, KEFileSys fs, KEPathName path) {
    ke_cab::Require(cab);
    if (!path) {
        if (key) KECabRemove(cab, key);
        return;
    }
    if (!fs) fs = KEFileSysGetDefault();
    KECab sub = KECabNew();
    PathBundle* bundle = nullptr;
    bool stored = false;
    try {
        bundle = PutBundle(sub, fs, path);
        KECabPutAtom(sub, "FS", KEFileSysGetName(fs));
        if (char* di = KEFileSysDIPathFromPath(fs, path, nullptr)) KECabPutString(sub, "DI", di);
        KETextPtr text(KETextNew());
        if (KEFileSysDIPathTextFromPath(fs, path, nullptr, text.get()) == 0) {
            KECabPutText(sub, "DIText", text.get());
            text.release();
        }
        KECabPutCab(cab, key, sub);
        stored = KECabGetCab(cab, key) == sub;
    } catch (...) {
        // The path stays the caller's when the put fails.
        if (bundle) bundle->path = nullptr;
        KECatchRaise([&] { KECabDestroy(sub); });
        throw;
    }
    if (!stored) {
        // The key leads through a value that is not a cabinet: nothing is stored.
        bundle->path = nullptr;
        KECabDestroy(sub);
    }
}

void KECabGetPathNameCopy(KECab cab, const char* key, KEFileSys* fs, KEPathName* path) {
    if (fs) *fs = nullptr;
    if (path) *path = nullptr;
    KECab sub = KECabGetCab(cab, key);
    if (!sub) return;
    if (auto* bundle = static_cast<PathBundle*>(KECabGetPointer(sub, kBundleKey, kBundleType));
        bundle && bundle->path && KEFileSysIsRegistered(bundle->fs)) {
        if (fs) *fs = bundle->fs;
        if (path) *path = KEFileSysCopyPathName(bundle->fs, bundle->path);
        return;
    }
    KEFileSys found = nullptr;
    KEPathName rebuilt = Rebuild(sub, &found);
    if (fs) *fs = found;
    if (!rebuilt) return;
    // The cabinet keeps the rebuilt path; the caller gets a copy.
    try {
        PutBundle(sub, found, rebuilt);
    } catch (...) {
        KEFileSysReleasePathName(found, rebuilt);
        throw;
    }
    if (path) *path = KEFileSysCopyPathName(found, rebuilt);
}

void KECabDetachPathName(KECab cab, const char* key, KEFileSys* fs, KEPathName* path) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    KECabGetPathNameCopy(cab, key, fs, path);
    KECabRemove(cab, key);
}
