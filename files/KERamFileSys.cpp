// The RAM file system's record, its per-file procedures and its entries.
#include "files/KERamFileSys.h"

#include "files/KERamFileSysBlocks.h"
#include "files/KERamFileSysFiles.h"
#include "files/KERamFileSysMap.h"
#include "files/KERamFileSysPaths.h"
#include "files/KETempFileEncryptionSession.h"
#include "support/KEErrorTranslate.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Result of the free-space queries: the spill file can always take more.
constexpr uint32_t kFreeSpace = 0x20000000;

FileItem* ItemOf(KEFileSysFile file) noexcept { return static_cast<FileItem*>(file); }

KEErrorCode RamOpen(KEPathName path, KEFileMode mode, KEFileSysFile* out) {
    // The result is cleared before the name is worked out, so a path that gives no name leaves
    // null behind.
    if (!out) return KE_ERR_BAD_PARAMETER;
    *out = nullptr;
    char name[4096];
    if (const KEErrorCode error = KERamFileNameOf(path, name)) return error;
    FileItem* item = nullptr;
    const KEErrorCode error = KERamMapOpen(name, mode, &item);
    *out = item;
    return error;
}

KEErrorCode RamClose(KEFileSysFile file) {
    if (!file) return KE_ERR_FILE_NOT_A_FOLDER;
    KERamMapClose(ItemOf(file));
    return 0;
}

// The blocks are the file itself, so nothing waits to be pushed out; eviction writes to the spill
// file when it needs to.
KEErrorCode RamFlush(KEFileSysFile) { return 0; }

// In a 100-byte file, position 100 is accepted as it is, while 150 first grows a writable file to
// 150 bytes. The position is stored last, so a failed extension leaves the old one in place.
KEErrorCode RamSetPos64(KEFileSysFile file, uint64_t position) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    if (position > item->file->size) {
        // Setting a position past the end extends a file open for writing.
        if (!(item->mode & KE_FILE_MODE_WRITE)) return KE_ERR_FILE_GENERAL;
        if (const KEErrorCode code = KECatchRaise([&] { item->file->SetSize(position); }); code != 0)
            return KEErrorUnlessNoMemory(code, KE_ERR_FILE_GENERAL);
    }
    item->position = position;
    return 0;
}

KEErrorCode RamSetPos(KEFileSysFile file, uint32_t position) { return RamSetPos64(file, position); }

KEErrorCode RamGetPos64(KEFileSysFile file, uint64_t* position) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    *position = item->position;
    return 0;
}

KEErrorCode RamGetPos(KEFileSysFile file, uint32_t* position) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    // Cutting the value to 32 bits would turn position 0x100000000 into 0, so it is refused
    // instead.
    if (item->position > 0xFFFFFFFFu) return kKERamErrTooLarge;
    *position = uint32_t(item->position);
    return 0;
}

KEErrorCode RamSetEOF64(KEFileSysFile file, uint64_t size) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    if (const KEErrorCode code = KECatchRaise([&] { item->file->SetSize(size); }); code != 0)
        return KEErrorUnlessNoMemory(code, KE_ERR_FILE_GENERAL);
    return 0;
}

KEErrorCode RamSetEOF(KEFileSysFile file, uint32_t size) { return RamSetEOF64(file, size); }

KEErrorCode RamGetEOF64(KEFileSysFile file, uint64_t* size) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    *size = item->file->size;
    return 0;
}

KEErrorCode RamGetEOF(KEFileSysFile file, uint32_t* size) {
    FileItem* item = ItemOf(file);
    if (!item) return KE_ERR_FILE_NOT_A_FOLDER;
    if (item->file->size > 0xFFFFFFFFu) return kKERamErrTooLarge;
    *size = uint32_t(item->file->size);
    return 0;
}

// The product is formed in 64 bits and capped to what the 32-bit result of a read or write can
// report: 65536 items of 65537 bytes make 4295032832, which becomes 4294967295.
uint64_t Bytes(uint32_t itemSize, uint32_t count) noexcept {
    const uint64_t bytes = uint64_t(itemSize) * count;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes;
}

// The result counts bytes, not items: ten items of 4 bytes, read in full, give 40.
uint32_t RamRead(void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    KEErrorCode ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    FileItem* item = ItemOf(file);
    if (!item) {
        *error = KE_ERR_FILE_NOT_A_FOLDER;
        return 0;
    }
    if (!(item->mode & KE_FILE_MODE_READ)) {
        *error = KE_ERR_FILE_SHORT_WRITE;
        return 0;
    }
    // Failures of memory or of the spill file are raised.
    const uint64_t n = item->file->Read(item->position, buffer, Bytes(itemSize, count));
    // A raise from the read skips this step, so the position stays where it was.
    item->position += n;
    return uint32_t(n);
}

// Unlike RamRead, this catches raises and hands them back through error, with a result of 0 and
// the position unmoved. A caller that passes null for error sees only the 0.
uint32_t RamWrite(const void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    KEErrorCode ignored = 0;
    if (!error) error = &ignored;
    *error = 0;
    FileItem* item = ItemOf(file);
    if (!item) {
        *error = KE_ERR_FILE_NOT_A_FOLDER;
        return 0;
    }
    if (!(item->mode & KE_FILE_MODE_WRITE)) {
        *error = KE_ERR_FILE_SHORT_WRITE;
        return 0;
    }
    uint64_t n = 0;
    const KEErrorCode raised =
        KECatchRaise([&] { n = item->file->Write(item->position, buffer, Bytes(itemSize, count)); });
    if (raised != 0) {
        // A failing spill file and a lack of memory keep their own codes;
        // anything else is a short write.
        *error = raised == kKERamErrSpillFile ? raised : KEErrorUnlessNoMemory(raised, KE_ERR_FILE_SHORT_WRITE);
        return 0;
    }
    item->position += n;
    return uint32_t(n);
}

KEErrorCode RamRemove(KEPathName path) {
    char name[4096];
    if (const KEErrorCode error = KERamFileNameOf(path, name)) return error;
    return KERamMapRemove(name);
}

// Both names are worked out before the table is touched, so an unusable new path leaves the old
// entry as it was.
KEErrorCode RamRename(KEFileSysFile*, KEPathName oldPath, KEPathName newPath) {
    char oldName[4096];
    char newName[4096];
    if (const KEErrorCode error = KERamFileNameOf(oldPath, oldName)) return error;
    if (const KEErrorCode error = KERamFileNameOf(newPath, newName)) return error;
    return KERamMapRename(oldName, newName);
}

// The answer is a fixed 512 MiB, whatever is in use. Opening the spill file first makes a failure
// to create it raise here rather than at a later eviction.
uint32_t RamFreeSpace(KEPathName) {
    KERamBlocksEnsureSpillFile();
    return kFreeSpace;
}

uint64_t RamFreeSpace64(KEPathName) {
    KERamBlocksEnsureSpillFile();
    return kFreeSpace;
}

// The record starts out zeroed, so an entry not assigned below stays null.
_t_KEFileSysRec MakeRecord() {
    _t_KEFileSysRec record = {};
    record.size = sizeof(_t_KEFileSysRec);
    record.procOpen = &RamOpen;
    record.procClose = &RamClose;
    record.procFlush = &RamFlush;
    record.procSetPos = &RamSetPos;
    record.procGetPos = &RamGetPos;
    record.procSetEOF = &RamSetEOF;
    record.procGetEOF = &RamGetEOF;
    record.procRead = &RamRead;
    record.procWrite = &RamWrite;
    record.procRemove = &RamRemove;
    record.procRename = &RamRename;
    record.procSameFile = &KERamSameFile;
    record.procFileName = &KERamFileName;
    record.procTempPath = &KERamTempPath;
    record.procCopyPath = &KERamCopyPath;
    record.procDIPathFromPath = &KERamDIPathFromPath;
    record.procPathFromDIPath = &KERamPathFromDIPath;
    record.procDisposePath = &KERamDisposePath;
    record.procFileSysName = &KERamFileSysName;
    record.procFreeSpace = &RamFreeSpace;
    record.procPathFromTypedData = &KERamPathFromTypedData;
    record.procDisplayString = &KERamDisplayString;
    // Opening passes no position or size, so one procedure serves both the 32-bit and the 64-bit
    // entry.
    record.procOpen64 = &RamOpen;
    record.procSetPos64 = &RamSetPos64;
    record.procGetPos64 = &RamGetPos64;
    record.procSetEOF64 = &RamSetEOF64;
    record.procGetEOF64 = &RamGetEOF64;
    record.procFreeSpace64 = &RamFreeSpace64;
    return record;
}

_t_KEFileSysRec g_record = MakeRecord();

}  // namespace

KEErrorCode KERamOpenAnonymous(KEFileSysFile* out) {
    if (!out) return KE_ERR_BAD_PARAMETER;
    // Called for its effect: the name table and the block tables must exist before a file is
    // opened, and this may be the first use of the file system.
    KERamFileSysGet();
    FileItem* item = nullptr;
    const KEErrorCode error = KERamMapOpenAnonymous(&item);
    *out = item;
    return error;
}

// The read procedure identifies the file system, not the record's address, so a copy of the record
// is recognised too. The direct access code relies on this before it casts a file to FileItem.
bool KERamFileSysOwns(const _t_KEFileSysRec* record) noexcept { return record && record->procRead == &RamRead; }

// Repeated calls are expected: the block tables are made only when absent. A call after
// KERamFileSysTerminate makes them anew, with the default limit.
_t_KEFileSysRec* KERamFileSysGet() {
    KERamMapCreate();
    KERamBlocksCreateTables();
    return &g_record;
}

// Call this after KERamFileSysGet, because making the block tables overwrites the limit with the
// default. The division rounds down: 100 KiB gives 12 blocks, and 7 KiB gives 0, no limit. A lower
// limit evicts nothing at once; blocks go when a later pin needs room.
void KERamFileSysSetMemoryLimit(int32_t kibibytes) {
    if (kibibytes < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KERamBlocksSetLimit(kibibytes / int32_t(kKERamBlockSize / 1024));
}

void KERamFileSysTrimSpillFile() { KERamBlocksTrim(); }

// The name table goes first, so a block destroyed with it can still give its slot back to the
// block tables. The second call closes the spill file: a block that outlives it with its data only
// on disk is marked lost, and pinning it raises kKERamErrSpillFile.
void KERamFileSysTerminate() {
    KERamMapTerminate();
    KERamBlocksTerminate();
    // The RAM file system ends with the process's last termination, after
    // every document is closed; the temporary-file session, and with it the
    // key, ends there too. Encryptors still alive keep their own reference.
    EncryptSessionEnd();
}
