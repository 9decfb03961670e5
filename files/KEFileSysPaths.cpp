// Path entries of the file-system API: copies, releases, typed creation,
// device-independent text both ways, names, display forms, URLs and
// platform forms. Each reads the file system's record directly and uses a
// procedure only when the record provides it.
#include <cstring>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "text/KEText.h"

namespace {

// Path names stay opaque here: they are handed to the procedures of the file system they belong
// to. Device-independent paths, names and display forms may exist in a record as plain strings, as
// text objects or as both, and where only one form is there the entry converts through the host
// encoding. Copying, releasing, typed creation and the plain file name raise when their procedure
// is absent; the other entries answer with null, zero, false or an error code, or do nothing. A
// path name made by one file system must be released through the same one.
[[noreturn]] void Missing() { KERaiseFatal(KE_ERR_MISSING_FS_PROC); }

// The record behind fs, or null when there is no default file system.
_t_KEFileSysRec* Record(KEFileSys fs) noexcept { return KEFileSysResolve(fs); }

// A copy of a text's host-encoded form in library memory; null when empty.
char* HostCopy(KEText text) {
    // The bytes belong to the text object, so they are copied before the caller's text goes away.
    const char* bytes = KETextGetEncoded(text, KEGetHostEncoding());
    if (!bytes || !*bytes) return nullptr;
    return KEstrdupOrFatal(bytes);
}

}  // namespace

// Tries the string procedure first and the text procedure second. Null covers several cases: no
// file system, neither procedure, an error from the text procedure, or an empty result from it.
char* KEFileSysDIPathFromPath(KEFileSys fs, KEPathName path, KEPathName base) {
    _t_KEFileSysRec* record = Record(fs);
    if (!record) return nullptr;
    if (KEFSDIPathFromPathProc proc = KE_FS_PROC(record, procDIPathFromPath)) return proc(path, base);
    if (KEFSDIPathTextProc proc = KE_FS_PROC(record, procDIPathText)) {
        KETextPtr text(KETextNew());
        if (proc(path, base, text.get()) != 0) return nullptr;
        return HostCopy(text.get());
    }
    return nullptr;
}

// The reverse conversion, with the same preference for the string form. A null string reaches the
// string procedure unchanged, but becomes an empty text for the text procedure.
KEPathName KEFileSysPathFromDIPath(KEFileSys fs, const char* text, KEPathName base) {
    _t_KEFileSysRec* record = Record(fs);
    if (KEFSPathFromDIPathProc proc = KE_FS_PROC(record, procPathFromDIPath)) return proc(text, base);
    if (KEFSPathFromDIPathTextProc proc = KE_FS_PROC(record, procPathFromDIPathText)) {
        KETextPtr made(KETextFromEncoded(text ? text : "", KEGetHostEncoding()));
        return proc(made.get(), base);
    }
    return nullptr;
}

// Prefers the text procedure, since that needs no conversion; its result code is passed on as it
// is.
KEErrorCode KEFileSysDIPathTextFromPath(KEFileSys fs, KEPathName path, KEPathName base, KEText text) {
    _t_KEFileSysRec* record = Record(fs);
    if (KEFSDIPathTextProc proc = KE_FS_PROC(record, procDIPathText)) return proc(path, base, text);
    if (KEFSDIPathFromPathProc proc = KE_FS_PROC(record, procDIPathFromPath)) {
        // The string comes back in library memory and is owned here, so it is freed on both ways
        // out of this block.
        KEMemPtr<char> string(proc(path, base));
        if (string && text) {
            KETextSetEncoded(text, string.get(), KEGetHostEncoding());
            return 0;
        }
    }
    // Emptied so that the caller does not take old contents for a path. This covers a null string
    // as well as a record with neither procedure.
    if (text) KETextMakeEmpty(text);
    return KE_ERR_FILE_GENERAL;
}

KEPathName KEFileSysPathFromDIPathText(KEFileSys fs, KEText text, KEPathName base) {
    _t_KEFileSysRec* record = Record(fs);
    if (KEFSPathFromDIPathTextProc proc = KE_FS_PROC(record, procPathFromDIPathText)) return proc(text, base);
    if (KEFSPathFromDIPathProc proc = KE_FS_PROC(record, procPathFromDIPath)) {
        // A null text, or one without bytes, is passed on as an empty string, so this procedure
        // does not get a null pointer. The bytes are borrowed from the text and are not freed
        // here.
        const char* bytes = text ? KETextGetEncoded(text, KEGetHostEncoding()) : nullptr;
        return proc(bytes ? bytes : "", base);
    }
    return nullptr;
}

// The result is a path of its own, to be released with KEFileSysReleasePathName on the same file
// system.
KEPathName KEFileSysCopyPathName(KEFileSys fs, KEPathName path) {
    KEFSCopyPathProc proc = KE_FS_PROC(Record(fs), procCopyPath);
    if (!proc) Missing();
    return proc(path);
}

void KEFileSysReleasePathName(KEFileSys fs, KEPathName path) {
    // Tested before the lookup, so releasing null does nothing even where no dispose procedure
    // exists. Clean-up code such as that in KEFileSysCopyToFileSys passes paths that may be null.
    if (!path) return;
    KEFSDisposePathProc proc = KE_FS_PROC(Record(fs), procDisposePath);
    if (!proc) Missing();
    proc(path);
}

// Goes through the interface object and not the record's procedure. Without an interface it
// returns quietly, where KEFileSysReleasePathName would raise.
void KEFileSysReleasePathThroughInterface(KEFileSys fs, KEPathName path) {
    if (!path) return;
    if (KEFileSysInterface* iface = KEFileSysGetInterface(fs)) iface->disposePath(path);
}

// How data is read depends on type, and that is left to the procedure; only a null data pointer is
// refused here.
KEPathName KEFileSysCreatePathName(KEFileSys fs, KEAtom type, const void* data, KEPathName path) {
    if (!data) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEFSPathFromTypedDataProc proc = KE_FS_PROC(Record(fs), procPathFromTypedData);
    if (!proc) Missing();
    return proc(type, data, path);
}

// Null means either that there is no parent or that the file system cannot name one. CreateFolder
// treats both as the top of the path.
KEPathName KEFileSysGetParentPath(KEFileSys fs, KEPathName path) {
    KEFSParentPathProc proc = KE_FS_PROC(Record(fs), procParentPath);
    return proc ? proc(path) : nullptr;
}

KEErrorCode KEFileSysGetFileName(KEFileSys fs, KEPathName path, char* buffer, int32_t size) {
    KEFSFileNameProc proc = KE_FS_PROC(Record(fs), procFileName);
    if (!proc) Missing();
    return proc(path, buffer, size);
}

// Uses the text procedure if there is one, and otherwise converts the plain file name. An absent
// record or procedure gives an error code here, while KEFileSysGetFileName raises.
KEErrorCode KEFileSysGetNameAsText(KEFileSys fs, KEPathName path, KEText text) {
    if (!text) return 3;
    _t_KEFileSysRec* record = Record(fs);
    if (!record) return KE_ERR_MISSING_FS_PROC;
    if (KEFSNameTextProc proc = KE_FS_PROC(record, procNameText)) return proc(path, text);
    KEFSFileNameProc proc = KE_FS_PROC(record, procFileName);
    if (!proc) return KE_ERR_MISSING_FS_PROC;
    // Zeroed, so the conversion below has a terminated string even if the procedure writes
    // nothing.
    char buffer[4096] = {};
    const KEErrorCode result = proc(path, buffer, sizeof buffer);
    // Ends the string even if the procedure filled the whole buffer, which leaves room for a name
    // of at most 4095 bytes.
    buffer[sizeof buffer - 1] = 0;
    KECatchRaise([&] { KETextSetEncoded(text, buffer, KEGetHostEncoding()); });
    // This is the procedure's own code. The text is set whatever it says, so callers must check
    // the code before they use the name.
    return result;
}

// Adds one more step in front of KEFileSysGetNameAsText, so the order is the extended text, the
// text and then the plain file name.
KEErrorCode KEFileSysGetNameAsTextEx(KEFileSys fs, KEPathName path, KEText text) {
    if (!text) return 3;
    if (KEFSNameTextProc proc = KE_FS_PROC(Record(fs), procNameTextEx)) return proc(path, text);
    return KEFileSysGetNameAsText(fs, path, text);
}

char* KEFileSysGetDisplayString(KEFileSys fs, KEPathName path) {
    KEFSDisplayStringProc proc = KE_FS_PROC(Record(fs), procDisplayString);
    return proc ? proc(path) : nullptr;
}

// A null path counts as success and leaves the text as it was, so a caller that reuses a text must
// empty it first.
KEErrorCode KEFileSysGetDisplayText(KEFileSys fs, KEPathName path, KEText text) {
    if (!text) return KE_ERR_BAD_PARAMETER;
    if (!path) return 0;
    _t_KEFileSysRec* record = Record(fs);
    if (KEFSDisplayTextProc proc = KE_FS_PROC(record, procDisplayText)) return proc(path, text);
    if (KEFSDisplayStringProc proc = KE_FS_PROC(record, procDisplayString)) {
        KEMemPtr<char> string(proc(path));
        // A procedure that gave no string is reported differently from an absent one, which ends
        // in KE_ERR_MISSING_FS_PROC.
        if (!string) return KE_ERR_GENERAL;
        KETextSetEncoded(text, string.get(), KEGetHostEncoding());
        return 0;
    }
    return KE_ERR_MISSING_FS_PROC;
}

char* KEFileSysURLFromPath(KEFileSys fs, KEPathName path) {
    KEFSPathToURLProc proc = KE_FS_PROC(Record(fs), procPathToURL);
    return proc ? proc(path) : nullptr;
}

// The output is set to null before the lookup, so it is defined even when the procedure is absent.
// A result is given back through KEFileSysReleasePlatformPath with the same file system.
KEErrorCode KEFileSysGetPlatformPath(KEFileSys fs, KEPathName path, KEAtom type, KEPlatformPath* record) {
    if (!record) return KE_ERR_BAD_PARAMETER;
    *record = nullptr;
    KEFSPlatformPathProc proc = KE_FS_PROC(Record(fs), procPlatformPath);
    if (!proc) return KE_ERR_MISSING_FS_PROC;
    return proc(path, type, record);
}

void KEFileSysReleasePlatformPath(KEFileSys fs, KEPlatformPath record) {
    if (KEFSFreePlatformPathProc proc = KE_FS_PROC(Record(fs), procFreePlatformPath)) proc(record);
}

// Without a comparison procedure the answer is false, even for two identical pointers; false
// therefore does not prove that the files differ.
bool KEFileSysIsSamePath(KEFileSys fs, KEPathName path, KEPathName other) {
    KEFSSameFileProc proc = KE_FS_PROC(Record(fs), procSameFile);
    return proc && proc(nullptr, path, other) != 0;
}

void KEFileSysCallSlot336(KEFileSys fs, intptr_t word, uint32_t a, uint32_t b) {
    if (KEFSExtra336Proc proc = KE_FS_PROC(Record(fs), procExtra336)) proc(word, a, b);
}

// With a procedure, the outputs are left to it. Without one, those that are not null are set to
// zero, so the caller does not read unset values.
void KEFileSysCallSlot344(KEFileSys fs, intptr_t word, int32_t* a, int32_t* b) {
    if (KEFSExtra344Proc proc = KE_FS_PROC(Record(fs), procExtra344)) {
        proc(word, a, b);
        return;
    }
    if (a) *a = 0;
    if (b) *b = 0;
}

// Zero may be the procedure's own answer or mean that there is none; callers cannot tell the two
// apart.
intptr_t KEFileSysCallSlot528(KEFileSys fs, intptr_t word) {
    KEFSExtra528Proc proc = KE_FS_PROC(Record(fs), procExtra528);
    return proc ? proc(word) : 0;
}
