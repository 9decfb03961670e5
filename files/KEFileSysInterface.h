// The file layer's view of one file-system record: the procedures the
// open-file machinery needs, each resolved once (a missing one replaced by
// a default), a few facts about the record, and 64-bit adapters that fall
// back to the record's 32-bit procedures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/KEFileSys.h"
#include "support/KEAlloc.h"

// Presence rule: a procedure at byte offset N of a record is usable when the
// record's size exceeds N and the pointer there is not null. Gives the
// procedure or null.
#define KE_FS_PROC(record, slot)                                                            \
    (((record) != nullptr && (record)->size > offsetof(_t_KEFileSysRec, slot)) ? (record)->slot \
                                                                                : nullptr)

// The largest value the 32-bit position and size procedures can carry.
constexpr uint64_t kKEFileSys32BitLimit = 0xFFFFFFFFull;

class KEFileSysInterface : public KEAlloc {
public:
    // Wraps record; raises KE_ERR_MISSING_FS_PROC when it has no usable name
    // procedure.
    explicit KEFileSysInterface(_t_KEFileSysRec* record);
    ~KEFileSysInterface() override = default;
    KEFileSysInterface(const KEFileSysInterface&) = delete;
    KEFileSysInterface& operator=(const KEFileSysInterface&) = delete;

    _t_KEFileSysRec* Record() const noexcept { return record_; }
    const char* Name() const noexcept { return name_; }
    bool HasOpen() const noexcept { return hasOpen_ != 0; }
    bool HasRequestRanges() const noexcept { return hasRequestRanges_ != 0; }
    bool HasSetFlags() const noexcept { return hasSetFlags_ != 0; }
    bool IsRam() const noexcept { return isRam_ != 0; }
    bool IsEWH() const noexcept { return isEWH_ != 0; }
    bool IsEFS() const noexcept { return isEFS_ != 0; }

    // 64-bit adapters. A value that does not fit a record's 32-bit procedure
    // raises KE_ERR_FILE_GENERAL rather than being cut; a record with neither
    // procedure raises KE_ERR_MISSING_FS_PROC. The procedure's own error is
    // returned.
    KEErrorCode SetPos(KEFileSysFile file, uint64_t position);
    KEErrorCode GetPos(KEFileSysFile file, uint64_t* position);
    KEErrorCode SetEOF(KEFileSysFile file, uint64_t size);
    KEErrorCode GetEOF(KEFileSysFile file, uint64_t* size);
    uint64_t FreeSpace(KEPathName path);
    // A read or write of count bytes at offset: one positioned call where
    // the record is the library's own Unix one, else SetPos and the
    // record's read or write. The count done; the record's error in *error
    // (a failed SetPos raises).
    uint32_t ReadAt(KEFileSysFile file, uint64_t offset, void* buffer, uint32_t count, KEErrorCode* error);
    uint32_t WriteAt(KEFileSysFile file, uint64_t offset, const void* buffer, uint32_t count, KEErrorCode* error);
    // The size and whether it is known; only file systems the library can
    // trust to report it are asked, others report 0, not known.
    uint64_t GetEOFKnown(KEFileSysFile file, bool* known);

    // The resolved procedures.
    KEFSOpenProc open;
    KEFSCloseProc close;
    KEFSFlushProc flush;
    KEFSSetPosProc setPos;
    KEFSGetPosProc getPos;
    KEFSSetEOFProc setEOF;
    KEFSGetEOFProc getEOF;
    KEFSReadProc read;
    KEFSWriteProc write;
    KEFSRemoveProc remove;
    KEFSRenameProc rename;
    KEFSSameFileProc sameFile;
    KEFSFileNameProc fileName;
    KEFSTempPathProc tempPath;
    KEFSDisposePathProc disposePath;
    KEFSFreeSpaceProc freeSpace;
    KEFSCopyPathProc copyPath;
    KEFSStatusFlagsProc statusFlags;
    KEFSReserved208Proc reserved208;
    KEFSRequestRangesProc requestRanges;
    KEFSExtra224Proc extra224;
    KEFSReopenProc reopen;
    KEFSHardFlushProc hardFlush;
    KEFSSetEOF64Proc setEOF64;
    KEFSGetEOF64Proc getEOF64;
    KEFSSetPos64Proc setPos64;
    KEFSGetPos64Proc getPos64;
    KEFSSetFlagsProc setFlags;
    KEFSNameTextProc nameText;
    KEFSMaxPosProc maxPos;
    KEFSCanTruncateProc canTruncate;

private:
    _t_KEFileSysRec* record_;
    uint8_t hasOpen_ = 0;
    const char* name_ = nullptr;
    uint8_t hasRequestRanges_ = 0;
    uint8_t hasSetFlags_ = 0;
    uint8_t isRam_ = 0;
    uint8_t isEWH_ = 0;
    uint8_t isEWH2_ = 0;
    uint8_t isEFS_ = 0;
};

// Atoms of the names the interface tests.
constexpr KEAtom kKEAtomEWHFileSys = 483;
constexpr KEAtom kKEAtomEFSFileSystem = 484;
