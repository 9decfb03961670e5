// File and folder entries of the file-system API: removing, item
// properties, folder listings, creating and removing folders, free space
// and the copy of a file into another file system.
#include <cstring>

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Each entry resolves the file-system handle to its record, takes one procedure out of it and
// calls it. Where that procedure is absent, removing, item properties, folder creation and free
// space raise through this helper, while folder listing and the after-save call give back null or
// zero or do nothing. Item records pass through PrepareItemProps before a procedure fills them, so
// callers must set their size field first. CreateFolder builds on the item-property and
// parent-path entries, and the copy between file systems builds on the file layer's open, read,
// write and close.
[[noreturn]] void Missing() { KERaiseFatal(KE_ERR_MISSING_FS_PROC); }

_t_KEFileSysRec* Record(KEFileSys fs) noexcept { return KEFileSysResolve(fs); }

constexpr uint64_t kItemPropsSize = sizeof(KEFileSysItemProps);
static_assert(sizeof(KEFileSysItemProps) == 80);

// Checks the caller's declared size and clears that much of the record; a
// file system that does not set the kind leaves it "unknown".
KEErrorCode PrepareItemProps(KEFileSysItemProps* props) {
    // Read before the clearing below, which wipes the field, and then put back.
    const uint64_t size = props->size;
    // The upper bound keeps the memset inside the record as it is declared here: 80 passes, 81 is
    // refused.
    if (size < 1 || size > kItemPropsSize) return KE_ERR_BAD_PARAMETER;
    memset(props, 0, size_t(size));
    props->size = size;
    if (size > offsetof(KEFileSysItemProps, type)) props->type = 0xFFFF;
    return 0;
}

// Folders nest at most this deep when created recursively.
constexpr int kMaxFolderDepth = 4096;

// Climbs to the nearest existing parent and makes the folders on the way back. If only a exists
// and a/b/c is asked for, the call for c finds b missing and recurses, b finds a and is made, and
// then c is made. An error on the way up comes back before the child is tried.
KEErrorCode CreateFolder(KEFileSys fs, KEPathName path, bool recursive, int depth) {
    _t_KEFileSysRec* record = Record(fs);
    KEFSMakeFolderProc make = KE_FS_PROC(record, procMakeFolder);
    if (!make) Missing();
    // The requested folder has depth 0, so 4096 still passes and 4097 fails. This ends the
    // recursion even if the parent procedure never runs out of parents.
    if (depth > kMaxFolderDepth) return KE_ERR_FILE_GENERAL;
    KEFileSysItemProps props = {};
    props.size = kItemPropsSize;
    if (const KEErrorCode error = KEFileSysGetItemProps(fs, path, &props)) return error;
    // An existing folder counts as success. Anything else found under this path goes on to the
    // file system's own procedure, which decides the result.
    if (props.isThere && props.type == 1) return 0;
    if (recursive) {
        // A null parent ends the climb, and the folder is then tried directly. That also covers a
        // file system without a parent procedure.
        if (KEPathName parent = KEFileSysGetParentPath(fs, path)) {
            // The parent path is owned here; the destructor gives it back on each of the returns
            // below.
            struct Release {
                KEFileSys fs;
                KEPathName path;
                ~Release() { KEFileSysReleasePathName(fs, path); }
            } release{fs, parent};
            KEFileSysItemProps parentProps = {};
            parentProps.size = kItemPropsSize;
            if (const KEErrorCode error = KEFileSysGetItemProps(fs, parent, &parentProps)) return error;
            if (!parentProps.isThere) {
                if (const KEErrorCode error = CreateFolder(fs, parent, true, depth + 1)) return error;
            } else if (parentProps.type != 1) {
                return KE_ERR_FILE_NOT_A_FOLDER;
            }
        }
    }
    return make(path);
}

}  // namespace

KEErrorCode KEFileSysRemoveFile(KEFileSys fs, KEPathName path) {
    KEFSRemoveProc proc = KE_FS_PROC(Record(fs), procRemove);
    if (!proc) Missing();
    return proc(path);
}

// A null record or a bad size comes back as an error code before the procedure is looked up; only
// an absent procedure raises.
KEErrorCode KEFileSysGetItemProps(KEFileSys fs, KEPathName path, KEFileSysItemProps* props) {
    if (!props) return KE_ERR_BAD_PARAMETER;
    if (const KEErrorCode error = PrepareItemProps(props)) return error;
    KEFSItemPropsProc proc = KE_FS_PROC(Record(fs), procItemProps);
    if (!proc) Missing();
    return proc(path, props);
}

// The result is an iterator and has no room for an error code, so a bad size raises here. Null
// means there is nothing to iterate, or that the file system has no listing procedure.
KEFolderIterator KEFileSysFirstFolderItem(KEFileSys fs, KEPathName folder, KEFileSysItemProps* props,
                                          KEPathName* item) {
    if (props)
        if (const KEErrorCode error = PrepareItemProps(props)) KERaiseFatal(error);
    // Cleared first, so the caller finds null here when no procedure runs.
    if (item) *item = nullptr;
    KEFSFolderFirstProc proc = KE_FS_PROC(Record(fs), procFolderFirst);
    return proc ? proc(folder, props, item) : nullptr;
}

// The record is cleared again on every step, so values from the previous item must be taken out
// before this call.
KEBool16 KEFileSysNextFolderItem(KEFileSys fs, KEFolderIterator iterator, KEFileSysItemProps* props,
                                 KEPathName* item) {
    if (props)
        if (const KEErrorCode error = PrepareItemProps(props)) KERaiseFatal(error);
    if (item) *item = nullptr;
    KEFSFolderNextProc proc = KE_FS_PROC(Record(fs), procFolderNext);
    return proc ? proc(iterator, props, item) : 0;
}

void KEFileSysEndFolderIteration(KEFileSys fs, KEFolderIterator iterator) {
    if (KEFSFolderEndProc proc = KE_FS_PROC(Record(fs), procFolderEnd)) proc(iterator);
}

KEErrorCode KEFileSysCreateFolder(KEFileSys fs, KEPathName path, KEBool16 recursive) {
    return CreateFolder(fs, path, recursive != 0, 0);
}

KEErrorCode KEFileSysRemoveFolder(KEFileSys fs, KEPathName path) {
    KEFSDeleteFolderProc proc = KE_FS_PROC(Record(fs), procDeleteFolder);
    if (!proc) Missing();
    return proc(path);
}

uint32_t KEFileSysGetFreeSpace(KEFileSys fs, KEPathName path) {
    KEFSFreeSpaceProc proc = KE_FS_PROC(Record(fs), procFreeSpace);
    if (!proc) Missing();
    return proc(path);
}

// Prefers the 64-bit procedure. The fallback only widens a 32-bit result, so it cannot report more
// than 4294967295.
uint64_t KEFileSysGetFreeSpace64(KEFileSys fs, KEPathName path) {
    _t_KEFileSysRec* record = Record(fs);
    if (KEFSFreeSpace64Proc proc = KE_FS_PROC(record, procFreeSpace64)) return proc(path);
    if (KEFSFreeSpaceProc proc = KE_FS_PROC(record, procFreeSpace)) return proc(path);
    Missing();
}

int32_t KEFileSysNotifySaved(KEFileSys fs, KEPathName path) {
    KEFSAfterSaveProc proc = KE_FS_PROC(Record(fs), procAfterSave);
    return proc ? proc(path) : 0;
}

// Zero stands for an unknown limit: no interface, or an interface that reported an error.
uint64_t KEFileSysGetMaxFilePos(KEFileSys fs) {
    KEFileSysInterface* iface = KEFileSysGetInterface(fs);
    if (!iface) return 0;
    uint64_t max = 0;
    if (iface->maxPos(&max) != 0) return 0;
    return max;
}

// Returns a path of the target file system, which the caller owns and must release through that
// file system.
KEPathName KEFileSysCopyToFileSys(KEFileSys source, KEPathName path, KEFileSys target) {
    // Both handles are resolved before they are compared, so null and an explicit handle to the
    // default file system count as the same one.
    source = KEFileSysResolve(source);
    target = KEFileSysResolve(target);
    if (source == target) {
        // Within one file system only the path name is copied, not the data: the result leads to
        // the same file as the source path.
        KEPathName copy = KEFileSysCopyPathName(source, path);
        if (!copy) KERaiseFatal(KE_ERR_GENERAL);
        return copy;
    }
    // The source file system may do the copy itself; a null result from it falls through to the
    // copy below.
    if (KEFSCopyToFileSysProc proc = KE_FS_PROC(source, procCopyToFileSys))
        if (KEPathName copied = proc(path, target)) return copied;

    // Byte by byte into a new temporary file of the target.
    KEFile out = nullptr;
    KEPathName outPath = nullptr;
    if (KEFileOpenNewTemp(target, nullptr, KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &out, &outPath) != 0 ||
        !outPath) {
        if (out) KEFileCloseAndRemove(out);
        KEFileSysReleasePathName(target, outPath);
        KERaiseFatal(KE_ERR_FILE_GENERAL);
    }
    KEFile in = nullptr;
    // Raises are held here so that the files and the temporary path can be cleaned up before the
    // error goes on.
    const KEErrorCode code = KECatchRaise([&] {
        if (const KEErrorCode error =
                KEFileSysOpenFile(source, path, KE_FILE_MODE_READ | KE_FILE_MODE_COPY_SOURCE, &in))
            KERaiseFatal(error);
        KEMemPtr<char> chunk(static_cast<char*>(KEMemAllocOrRaise(4096)));
        for (;;) {
            const int32_t got = KEFileRead(in, chunk.get(), 4096);
            if (got <= 0) break;
            // A short write becomes an error, so a truncated copy is never handed out.
            if (KEFileWrite(out, chunk.get(), got) < got) KERaiseFatal(KE_ERR_FILE_SHORT_WRITE);
        }
        const KEErrorCode inClosed = KEFileClose(in);
        in = nullptr;
        // The copy is complete only when the target's close succeeded.
        KEFile closing = out;
        // Cleared before the close, so that a failing close does not lead the clean-up below to
        // close the same file again.
        out = nullptr;
        if (const KEErrorCode outClosed = KEFileClose(closing)) KERaiseFatal(outClosed);
        (void)inClosed;
    });
    if (code) {
        // Each clean-up step catches its own raise, so one failure neither skips the next step nor
        // replaces the first error. The order matters: the file is closed before it is removed,
        // and the path is released last because the removal needs it.
        if (in) KECatchRaise([&] { KEFileClose(in); });
        if (out) KECatchRaise([&] { KEFileClose(out); });
        KECatchRaise([&] { KEFileSysRemoveFile(target, outPath); });
        KECatchRaise([&] { KEFileSysReleasePathName(target, outPath); });
        KERaiseFatal(code);
    }
    return outPath;
}
