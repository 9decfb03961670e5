// Resolution of a file-system record's procedures and the 64-bit adapters.
#include "files/KEFileSysInterface.h"

#include "files/KEFileStatics.h"
#include "files/KERamFileSysLink.h"
#include "files/KEUnixFileSys.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

// Being noreturn, it lets the defaults and the adapters below end without a return value.
[[noreturn]] void Missing() { KERaiseFatal(KE_ERR_MISSING_FS_PROC); }

// Defaults that raise: one per procedure.
KEErrorCode MissingOpen(KEPathName, KEFileMode, KEFileSysFile*) { Missing(); }
KEErrorCode MissingClose(KEFileSysFile) { Missing(); }
KEErrorCode MissingFlush(KEFileSysFile) { Missing(); }
KEErrorCode MissingSetPos(KEFileSysFile, uint32_t) { Missing(); }
// Serves both getPos and getEOF, whose procedures have the same signature.
KEErrorCode MissingGetPosOrEOF(KEFileSysFile, uint32_t*) { Missing(); }
KEErrorCode MissingSetEOF(KEFileSysFile, uint32_t) { Missing(); }
uint32_t MissingRead(void*, uint32_t, uint32_t, KEFileSysFile, KEErrorCode*) { Missing(); }
uint32_t MissingWrite(const void*, uint32_t, uint32_t, KEFileSysFile, KEErrorCode*) { Missing(); }
KEErrorCode MissingRemove(KEPathName) { Missing(); }
KEErrorCode MissingRename(KEFileSysFile*, KEPathName, KEPathName) { Missing(); }
KEBool16 MissingSameFile(KEFileSysFile, KEPathName, KEPathName) { Missing(); }
KEErrorCode MissingFileName(KEPathName, char*, int32_t) { Missing(); }
KEPathName MissingTempPath(KEPathName) { Missing(); }
void MissingDisposePath(KEPathName) { Missing(); }
uint32_t MissingFreeSpace(KEPathName) { Missing(); }
KEPathName MissingCopyPath(KEPathName) { Missing(); }
KEErrorCode MissingSetEOF64(KEFileSysFile, uint64_t) { Missing(); }
KEErrorCode MissingSetPos64(KEFileSysFile, uint64_t) { Missing(); }

// Defaults that report 0.
uint32_t ZeroStatusFlags(KEFileSysFile) { return 0; }
int32_t ZeroReserved208(KEFileSysFile) { return 0; }
int32_t ZeroRequestRanges(KEFileSysFile, KEFile, const BlockPair32*, int32_t) { return 0; }
intptr_t ZeroExtra224(KEFileSysFile, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
KEErrorCode ZeroHardFlush(KEFileSysFile) { return 0; }
// Reports success without writing the size, so code that calls getEOF64 directly must set its
// variable first. GetEOF does not meet this default, because it looks at the record's own slot.
KEErrorCode ZeroGetEOF64(KEFileSysFile, uint64_t*) { return 0; }
KEErrorCode ZeroGetPos64(KEFileSysFile, uint64_t*) { return 0; }
uint32_t ZeroSetFlags(KEFileSysFile, uint32_t, uint32_t) { return 0; }
KEErrorCode ZeroNameText(KEPathName, KEText) { return 0; }
int32_t ZeroCanTruncate(KEFileSysFile, intptr_t, intptr_t, void*) { return 0; }

// Reports the missing procedure through error, which may be null, and returns null instead of
// raising.
KEFileSysFile DefaultReopen(KEFileSysFile, KEFileMode, KEErrorCode* error) {
    if (error) *error = KE_ERR_MISSING_FS_PROC;
    return nullptr;
}

// Succeeds with 2147483647, the largest signed 32-bit value.
KEErrorCode DefaultMaxPos(uint64_t* position) {
    if (position) *position = 0x7FFFFFFF;
    return 0;
}

// Both arguments must have the same pointer type for Proc to be deduced, so a default whose
// signature differs from its slot does not compile.
template <class Proc>
Proc Or(Proc found, Proc fallback) {
    return found ? found : fallback;
}

// KE_FS_PROC gives null for a null record too, so that case raises here instead of being
// dereferenced.
KEAtom NameOf(_t_KEFileSysRec* record) {
    KEFSFileSysNameProc name = KE_FS_PROC(record, procFileSysName);
    if (!name) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    return name();
}

}  // namespace

// Asking for the name first rejects a null or nameless record before other slots are looked at.
// The procedures are copied once, so a later change to the record does not reach these members,
// whereas the 64-bit adapters read the record on each call.
KEFileSysInterface::KEFileSysInterface(_t_KEFileSysRec* record) : record_(record) {
    const KEAtom name = NameOf(record);
    name_ = KEAtomGetString(name);

    KEFSOpenProc openProc = KE_FS_PROC(record, procOpen64);
    if (!openProc) openProc = KE_FS_PROC(record, procOpen);
    // Presence is noted before Or puts in the default; afterwards the pointer is never null and
    // could not tell. The same holds for hasRequestRanges_ and hasSetFlags_.
    hasOpen_ = openProc != nullptr;
    open = Or(openProc, &MissingOpen);
    close = Or(KE_FS_PROC(record, procClose), &MissingClose);
    flush = Or(KE_FS_PROC(record, procFlush), &MissingFlush);
    setPos = Or(KE_FS_PROC(record, procSetPos), &MissingSetPos);
    getPos = Or(KE_FS_PROC(record, procGetPos), &MissingGetPosOrEOF);
    setEOF = Or(KE_FS_PROC(record, procSetEOF), &MissingSetEOF);
    getEOF = Or(KE_FS_PROC(record, procGetEOF), &MissingGetPosOrEOF);
    read = Or(KE_FS_PROC(record, procRead), &MissingRead);
    write = Or(KE_FS_PROC(record, procWrite), &MissingWrite);
    remove = Or(KE_FS_PROC(record, procRemove), &MissingRemove);
    rename = Or(KE_FS_PROC(record, procRename), &MissingRename);
    sameFile = Or(KE_FS_PROC(record, procSameFile), &MissingSameFile);
    fileName = Or(KE_FS_PROC(record, procFileName), &MissingFileName);
    tempPath = Or(KE_FS_PROC(record, procTempPath), &MissingTempPath);
    disposePath = Or(KE_FS_PROC(record, procDisposePath), &MissingDisposePath);
    freeSpace = Or(KE_FS_PROC(record, procFreeSpace), &MissingFreeSpace);
    copyPath = Or(KE_FS_PROC(record, procCopyPath), &MissingCopyPath);
    statusFlags = Or(KE_FS_PROC(record, procStatusFlags), &ZeroStatusFlags);
    reserved208 = Or(KE_FS_PROC(record, procReserved208), &ZeroReserved208);
    KEFSRequestRangesProc ranges = KE_FS_PROC(record, procRequestRanges);
    hasRequestRanges_ = ranges != nullptr;
    requestRanges = Or(ranges, &ZeroRequestRanges);
    extra224 = Or(KE_FS_PROC(record, procExtra224), &ZeroExtra224);
    reopen = Or(KE_FS_PROC(record, procReopen), &DefaultReopen);
    hardFlush = Or(KE_FS_PROC(record, procHardFlush), &ZeroHardFlush);
    setEOF64 = Or(KE_FS_PROC(record, procSetEOF64), &MissingSetEOF64);
    getEOF64 = Or(KE_FS_PROC(record, procGetEOF64), &ZeroGetEOF64);
    setPos64 = Or(KE_FS_PROC(record, procSetPos64), &MissingSetPos64);
    getPos64 = Or(KE_FS_PROC(record, procGetPos64), &ZeroGetPos64);
    KEFSSetFlagsProc flags = KE_FS_PROC(record, procSetFlags);
    hasSetFlags_ = flags != nullptr;
    setFlags = Or(flags, &ZeroSetFlags);
    nameText = Or(KE_FS_PROC(record, procNameText), &ZeroNameText);
    maxPos = Or(KE_FS_PROC(record, procMaxPos), &DefaultMaxPos);
    canTruncate = Or(KE_FS_PROC(record, procCanTruncate), &ZeroCanTruncate);

    _t_KEFileSysRec* ram = KERamFileSysGet();
    // The RAM file system is recognised by the identity of its record, the ones below by the atom
    // of their name.
    isRam_ = ram != nullptr && record == ram;
    isEWH_ = NameOf(record) == kKEAtomEWHFileSys;
    isEWH2_ = isEWH_;
    isEFS_ = NameOf(record) == kKEAtomEFSFileSystem;
}

// Tests the record's slots, not the members, since a member is filled even when the procedure is
// missing. The 64-bit procedure wins; with only the 32-bit one, 4294967295 still passes and
// 4294967296 raises instead of wrapping to 0.
KEErrorCode KEFileSysInterface::SetPos(KEFileSysFile file, uint64_t position) {
    if (KEFSSetPos64Proc proc = KE_FS_PROC(record_, procSetPos64)) return proc(file, position);
    if (KEFSSetPosProc proc = KE_FS_PROC(record_, procSetPos)) {
        if (position > kKEFileSys32BitLimit) KERaiseFatal(KE_ERR_FILE_GENERAL);
        return proc(file, uint32_t(position));
    }
    Missing();
}

uint32_t KEFileSysInterface::ReadAt(KEFileSysFile file, uint64_t offset, void* buffer, uint32_t count,
                                    KEErrorCode* error) {
    if (KEUnixRecordTransfersAt(record_)) return KEUnixReadAt(file, offset, buffer, count, error);
    // Raising here keeps the transfer from running at whatever position the file had before.
    // Position and transfer are two calls on this path, so nothing else may move the same file's
    // position between them.
    if (const KEErrorCode code = SetPos(file, offset)) KERaiseFatal(code);
    // With an item size of 1, the count passed and the count returned are both in bytes.
    return read(buffer, 1, count, file, error);
}

uint32_t KEFileSysInterface::WriteAt(KEFileSysFile file, uint64_t offset, const void* buffer, uint32_t count,
                                     KEErrorCode* error) {
    if (KEUnixRecordTransfersAt(record_)) return KEUnixWriteAt(file, offset, buffer, count, error);
    if (const KEErrorCode code = SetPos(file, offset)) KERaiseFatal(code);
    return write(buffer, 1, count, file, error);
}

// The output is 0 from the start, so it is defined even when a procedure fails without writing it.
// A 32-bit result goes through narrow, because the procedure writes only a uint32_t.
KEErrorCode KEFileSysInterface::GetPos(KEFileSysFile file, uint64_t* position) {
    *position = 0;
    if (KEFSGetPos64Proc proc = KE_FS_PROC(record_, procGetPos64)) return proc(file, position);
    if (KEFSGetPosProc proc = KE_FS_PROC(record_, procGetPos)) {
        uint32_t narrow = 0;
        const KEErrorCode error = proc(file, &narrow);
        *position = narrow;
        return error;
    }
    Missing();
}

// Has the same order and limit as SetPos. Without the check, a size of 5000000000 would be cut to
// 705032704 and the file set to the wrong length.
KEErrorCode KEFileSysInterface::SetEOF(KEFileSysFile file, uint64_t size) {
    if (KEFSSetEOF64Proc proc = KE_FS_PROC(record_, procSetEOF64)) return proc(file, size);
    if (KEFSSetEOFProc proc = KE_FS_PROC(record_, procSetEOF)) {
        if (size > kKEFileSys32BitLimit) KERaiseFatal(KE_ERR_FILE_GENERAL);
        return proc(file, uint32_t(size));
    }
    Missing();
}

// Works as GetPos does, with the size zeroed first and a 32-bit result widened.
KEErrorCode KEFileSysInterface::GetEOF(KEFileSysFile file, uint64_t* size) {
    *size = 0;
    if (KEFSGetEOF64Proc proc = KE_FS_PROC(record_, procGetEOF64)) return proc(file, size);
    if (KEFSGetEOFProc proc = KE_FS_PROC(record_, procGetEOF)) {
        uint32_t narrow = 0;
        const KEErrorCode error = proc(file, &narrow);
        *size = narrow;
        return error;
    }
    Missing();
}

// Without a 64-bit procedure the answer is limited to 32 bits; with neither, the freeSpace default
// raises.
uint64_t KEFileSysInterface::FreeSpace(KEPathName path) {
    if (KEFSFreeSpace64Proc proc = KE_FS_PROC(record_, procFreeSpace64)) return proc(path);
    return freeSpace(path);
}

// Callers must look at known and not at the size alone, since 0 is also the true size of an empty
// file. An error from GetEOF leaves known false as well.
uint64_t KEFileSysInterface::GetEOFKnown(KEFileSysFile file, bool* known) {
    *known = false;
    // The thread's default file system is asked whatever its kind; other records must be the RAM
    // or the EWH one.
    if (!KEFileSysIsDefault(record_) && !IsRam() && !IsEWH()) return 0;
    uint64_t size = 0;
    const KEErrorCode error = GetEOF(file, &size);
    *known = error == 0;
    return size;
}
