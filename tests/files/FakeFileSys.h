// A client file-system record for the file layer's unit tests: files are
// byte vectors keyed by name, every procedure counts its calls, and the
// record's size and slots can be cut down to test the presence rule.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/KEFileSys.h"
#include "support/KEAtom.h"
#include "support/KEMem.h"

namespace fakefs {

// Everything the procedures share: stored bytes, call counts and the switches that make calls
// fail. Reads, writes and flushes have no counter.
struct State {
    std::map<std::string, std::vector<unsigned char>> files;
    int opens = 0, closes = 0, removes = 0, renames = 0, reopens = 0;
    int setPos32 = 0, setPos64 = 0, getEOF32 = 0, getEOF64 = 0, setEOF32 = 0, setEOF64 = 0;
    uint32_t lastPos32 = 0;
    KEErrorCode closeError = 0;
    KEErrorCode failOpenMode = 0;  // opens whose mode has these bits fail
    KEErrorCode openFailCode = 0x40780002;  // ... with this code
    bool reopenInPlace = false;    // procReopen hands back a new value
    // Successful opens minus closes; 0 at the end of a test means that no handle was left open.
    int openNow = 0;
};

// A static local of an inline function is one object for the whole program, so all sources that
// include this header see the same state. It lasts from test to test until Reset().
inline State& S() {
    static State state;
    return state;
}

// What a KEFileSysFile points to. It holds the name, not the bytes, so two handles on one file
// share its contents but keep separate positions.
struct Open {
    std::string name;
    uint64_t position = 0;
    KEFileMode mode = 0;
};

inline const char* Name(KEPathName path) { return reinterpret_cast<const char*>(path); }

inline KEErrorCode OpenProc(KEPathName path, KEFileMode mode, KEFileSysFile* file) {
    // Counted before any check, so failed opens are included; openNow rises only on success.
    S().opens++;
    if (!path) return 0x40780001;
    if (S().failOpenMode && (mode & S().failOpenMode)) return S().openFailCode;
    auto found = S().files.find(Name(path));
    if (found == S().files.end()) {
        if (!(mode & KE_FILE_MODE_CREATE)) return 0x40780003;
        S().files[Name(path)];
    } else if (mode & KE_FILE_MODE_CREATE) {
        // Opening an existing file with the create bit empties it.
        found->second.clear();
    }
    *file = new Open{Name(path), 0, mode};
    S().openNow++;
    return 0;
}
// The handle is freed even when closeError is set, so the caller must not use or close it again
// after an error.
inline KEErrorCode CloseProc(KEFileSysFile file) {
    S().closes++;
    S().openNow--;
    delete static_cast<Open*>(file);
    return S().closeError;
}
inline KEErrorCode FlushProc(KEFileSysFile) { return 0; }
inline KEErrorCode SetPos32(KEFileSysFile file, uint32_t position) {
    S().setPos32++;
    S().lastPos32 = position;
    // No check against the size: past the end, a read gives 0 bytes and a write first fills the
    // gap.
    static_cast<Open*>(file)->position = position;
    return 0;
}
inline KEErrorCode SetPos64(KEFileSysFile file, uint64_t position) {
    S().setPos64++;
    static_cast<Open*>(file)->position = position;
    return 0;
}
// Looks the name up on every call. The map's [] adds an empty file if the name is gone, for
// example after a remove while a handle is open.
inline std::vector<unsigned char>& Data(KEFileSysFile file) { return S().files[static_cast<Open*>(file)->name]; }
inline KEErrorCode GetEOF32(KEFileSysFile file, uint32_t* size) {
    S().getEOF32++;
    *size = uint32_t(Data(file).size());
    return 0;
}
inline KEErrorCode GetEOF64(KEFileSysFile file, uint64_t* size) {
    S().getEOF64++;
    *size = Data(file).size();
    return 0;
}
inline KEErrorCode SetEOF32(KEFileSysFile file, uint32_t size) {
    S().setEOF32++;
    Data(file).resize(size);
    // Cuts the file or extends it with zeros; the handle's position does not move.
    return 0;
}
inline KEErrorCode SetEOF64(KEFileSysFile file, uint64_t size) {
    S().setEOF64++;
    Data(file).resize(size);
    return 0;
}
inline uint32_t ReadProc(void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode*) {
    auto* open = static_cast<Open*>(file);
    auto& data = Data(file);
    // Multiplied in 64 bits, so that two large 32-bit factors do not wrap.
    uint64_t want = uint64_t(item) * count;
    // Has to come before the subtraction below, which is unsigned and would wrap for a position
    // past the end.
    if (open->position >= data.size()) return 0;
    // A short read is no error: at position 8 of 10 bytes, a request for 5 returns 2. The result
    // counts bytes, not items.
    if (want > data.size() - open->position) want = data.size() - open->position;
    memcpy(buffer, data.data() + open->position, want);
    open->position += want;
    return uint32_t(want);
}
inline uint32_t WriteProc(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode*) {
    auto* open = static_cast<Open*>(file);
    auto& data = Data(file);
    const uint64_t want = uint64_t(item) * count;
    // Grows the file when needed, with zeros in any gap: 2 bytes written at position 5 of a 3-byte
    // file make 7 bytes, of which 3 and 4 are zero.
    if (data.size() < open->position + want) data.resize(open->position + want);
    memcpy(data.data() + open->position, buffer, want);
    open->position += want;
    return uint32_t(want);
}
inline KEErrorCode RemoveProc(KEPathName path) {
    S().removes++;
    return S().files.erase(Name(path)) ? 0 : 0x40780003;
}
inline KEErrorCode RenameProc(KEFileSysFile* file, KEPathName from, KEPathName to) {
    S().renames++;
    auto found = S().files.find(Name(from));
    if (found == S().files.end()) return 0x40780003;
    // A copy, because the erase destroys the original. Erasing before storing also lets a rename
    // to the same name work; a different file already under the new name is replaced.
    auto data = found->second;
    S().files.erase(found);
    S().files[Name(to)] = data;
    // The open handle finds its bytes by name, so it must follow the rename. Its position is kept.
    static_cast<Open*>(*file)->name = Name(to);
    return 0;
}
// A null path equals nothing, not even another null.
inline KEBool16 SameProc(KEFileSysFile, KEPathName a, KEPathName b) { return a && b && strcmp(Name(a), Name(b)) == 0; }
inline KEErrorCode FileNameProc(KEPathName path, char* buffer, int32_t size) {
    // A name too long for the buffer is cut and still terminated, and the call reports success.
    snprintf(buffer, size_t(size), "%s", Name(path));
    return 0;
}
// The copy comes from strdup, so it must be released with free, as DisposeProc does.
inline KEPathName CopyProc(KEPathName path) { return path ? reinterpret_cast<KEPathName>(strdup(Name(path))) : nullptr; }
inline void DisposeProc(KEPathName path) { free(path); }
inline KEAtom NameAtom() { return KEAtomFromString("FakeFS"); }
inline KEFileSysFile ReopenProc(KEFileSysFile file, KEFileMode mode, KEErrorCode* error) {
    S().reopens++;
    // By default the slot is filled but answers as if the procedure were missing.
    if (!S().reopenInPlace) {
        *error = KE_ERR_MISSING_FS_PROC;
        return nullptr;
    }
    // The same handle comes back with its mode changed; contents, position and openNow stay as
    // they were.
    static_cast<Open*>(file)->mode = mode;
    *error = 0;
    return file;
}
inline char* DisplayProc(KEPathName path) {
    // Allocated with KEMemAlloc, unlike CopyProc's result, so DisposeProc is not the match for it.
    // The extra byte holds the terminator.
    auto* copy = static_cast<char*>(KEMemAlloc(strlen(Name(path)) + 1));
    strcpy(copy, Name(path));
    return copy;
}
inline uint32_t SetFlagsProc(KEFileSysFile, uint32_t, uint32_t) { return 0; }

// A full record with 64-bit procedures (wide) or 32-bit ones only.
inline _t_KEFileSysRec Record(bool wide) {
    // Zeroed first, so slots not set below are null.
    _t_KEFileSysRec record = {};
    record.size = sizeof record;
    record.procOpen = OpenProc;
    record.procClose = CloseProc;
    record.procFlush = FlushProc;
    record.procSetPos = SetPos32;
    record.procGetEOF = GetEOF32;
    record.procSetEOF = SetEOF32;
    record.procRead = ReadProc;
    record.procWrite = WriteProc;
    record.procRemove = RemoveProc;
    record.procRename = RenameProc;
    record.procSameFile = SameProc;
    record.procFileName = FileNameProc;
    record.procCopyPath = CopyProc;
    record.procDisposePath = DisposeProc;
    record.procFileSysName = NameAtom;
    record.procReopen = ReopenProc;
    record.procDisplayString = DisplayProc;
    // The 64-bit procedures are added beside the 32-bit ones, not in their place; the separate
    // counters tell which of them the file layer chose.
    if (wide) {
        record.procSetPos64 = SetPos64;
        record.procGetEOF64 = GetEOF64;
        record.procSetEOF64 = SetEOF64;
    }
    return record;
}

// Drops files, counts and switches together. Handles still open are not freed, and closing one
// afterwards would take openNow to -1, so close them first.
inline void Reset() { S() = State(); }

// Points at the caller's characters without copying them: they must outlive the path, and a path
// made from a literal must not go to DisposeProc.
inline KEPathName Path(const char* name) { return reinterpret_cast<KEPathName>(const_cast<char*>(name)); }

}  // namespace fakefs
