// The RAM file system's table of files.
#include "files/KERamFileSysMap.h"

#include <cstring>
#include <string>

#include "files/KERamFileSysFiles.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEReentrantLock.h"

namespace {

using Name = std::basic_string<char, std::char_traits<char>, KEAllocator<char>>;
// Transparent comparison: names are looked up without making a key.
using FileMap = KE_map<Name, MemFile*, std::less<>>;

// Guards g_map and, for files that others can reach, openCount and linked. Whoever finds a file
// unlinked with no handles while holding this lock takes on destroying it, and does so after
// release.
KEStaticLock g_mapLock;
FileMap* g_map = nullptr;

void Destroy(MemFile* file) noexcept { delete file; }

}  // namespace

void KERamMapCreate() {
    KELockHolder hold(g_mapLock);
    if (!g_map) g_map = new FileMap;
}

// Works in two stages: under the lock it finds or makes the file and counts the new handle, then
// without the lock it makes the handle and empties an existing file if asked.
KEErrorCode KERamMapOpen(const char* name, KEFileMode mode, FileItem** item) {
    *item = nullptr;
    KERamMapCreate();
    MemFile* file = nullptr;
    bool created = false;
    {
        KELockHolder hold(g_mapLock);
        auto found = g_map->find(name);
        if (found == g_map->end()) {
            if (!(mode & KE_FILE_MODE_CREATE)) return KE_ERR_FILE_NOT_A_FOLDER;
            auto* made = new MemFile;
            // Until emplace succeeds no table entry leads to the new file, so a failure can delete
            // it directly. The code is then raised again, whereas a failure in the handle stage
            // below is returned.
            const KEErrorCode code = KECatchRaise([&] {
                made->name = name;
                g_map->emplace(Name(name), made);
            });
            if (code != 0) {
                delete made;
                KERaiseFatal(code);
            }
            file = made;
            created = true;
        } else {
            file = found->second;
        }
        // Counted before the lock is released, so that a remove, rename or termination in between
        // only unlinks the file and does not destroy it under this call.
        file->openCount += 1;
    }
    FileItem* handle = nullptr;
    // Runs without the map lock because SetSize deletes blocks, and that takes the block lock.
    KEErrorCode code = KECatchRaise([&] {
        handle = new FileItem;
        handle->file = file;
        handle->mode = mode;
        // Create means "create, or cut to empty".
        if (!created && (mode & KE_FILE_MODE_CREATE)) file->SetSize(0);
    });
    if (code != 0) {
        delete handle;
        bool destroy = false;
        {
            KELockHolder hold(g_mapLock);
            file->openCount -= 1;
            if (created && file->linked && g_map) {
                if (auto found = g_map->find(name); found != g_map->end()) g_map->erase(found);
                file->linked = 0;
            }
            // A file that was there before stays in the table. If it was unlinked meanwhile and
            // this was its last count, it has to go here, as no close will follow.
            destroy = !file->linked && file->openCount == 0;
        }
        if (destroy) Destroy(file);
        // A refused allocation is out of memory, not a fault of the file.
        return code;
    }
    *item = handle;
    return 0;
}

KEErrorCode KERamMapOpenAnonymous(FileItem** item) {
    *item = nullptr;
    MemFile* file = nullptr;
    FileItem* handle = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        file = new MemFile;
        // Unlinked with one handle from the start, so the ordinary close brings the count to 0 and
        // destroys it.
        file->linked = 0;
        file->openCount = 1;
        handle = new FileItem;
        handle->file = file;
        handle->mode = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    });
    if (code != 0) {
        // Only the file can need freeing: the handle's allocation is the last step that can fail,
        // so handle is still null.
        delete file;
        return code;
    }
    *item = handle;
    return 0;
}

void KERamMapClose(FileItem* item) noexcept {
    // Fetched first, since the item is deleted before the count is dropped.
    MemFile* file = item->file;
    delete item;
    bool destroy = false;
    {
        KELockHolder hold(g_mapLock);
        file->openCount -= 1;
        destroy = !file->linked && file->openCount <= 0;
    }
    if (destroy) Destroy(file);
}

KEErrorCode KERamMapRename(const char* oldName, const char* newName) {
    MemFile* displaced = nullptr;
    {
        KELockHolder hold(g_mapLock);
        if (!g_map) return KE_ERR_FILE_NOT_A_FOLDER;
        auto found = g_map->find(oldName);
        if (found == g_map->end()) return KE_ERR_FILE_NOT_A_FOLDER;
        // Checked after the lookup, so a missing file still gives the error. Without this return
        // the file would find itself under the new name, count as displaced and be erased.
        if (strcmp(oldName, newName) == 0) return 0;
        MemFile* file = found->second;
        // Everything that can fail comes before the table changes.
        KE_basic_string<char> renamed(newName);
        // Adds a null entry when the new name is free, and otherwise yields the file to push out.
        // Inserting into a map leaves the iterator found valid for the erase below.
        MemFile*& entry = (*g_map)[Name(newName)];
        if (entry) {
            displaced = entry;
            displaced->linked = 0;
            // With handles open, the displaced file is left to its last close, which sees linked
            // at 0.
            if (displaced->openCount > 0) displaced = nullptr;
        }
        entry = file;
        file->name.swap(renamed);
        g_map->erase(found);
    }
    // A file pushed out by the rename goes now when no handle holds it.
    if (displaced) Destroy(displaced);
    return 0;
}

KEErrorCode KERamMapRemove(const char* name) {
    MemFile* gone = nullptr;
    {
        KELockHolder hold(g_mapLock);
        if (!g_map) return KE_ERR_FILE_NOT_A_FOLDER;
        auto found = g_map->find(name);
        if (found == g_map->end()) return KE_ERR_FILE_NOT_A_FOLDER;
        MemFile* file = found->second;
        g_map->erase(found);
        file->linked = 0;
        // A file with open handles goes with its last close.
        if (file->openCount == 0) gone = file;
    }
    if (gone) Destroy(gone);
    return 0;
}

void KERamMapTerminate() noexcept {
    FileMap* map = nullptr;
    {
        KELockHolder hold(g_mapLock);
        map = g_map;
        g_map = nullptr;
        // A second termination, or one before any table was made, has nothing to do.
        if (!map) return;
        // Files with handles leave the table and go with their last close;
        // the ones left are destroyed below.
        for (auto it = map->begin(); it != map->end();) {
            it->second->linked = 0;
            if (it->second->openCount > 0)
                it = map->erase(it);
            else
                ++it;
        }
    }
    // The table is already out of g_map, so this walk needs no lock, and destroying blocks here
    // does not nest the block lock inside the map lock.
    for (auto& entry : *map) Destroy(entry.second);
    delete map;
}
