// Path holders: the shared path record, its constructors, temporary names,
// and the path operations that forward to the file-system API.
#include "files/KEPathClasses.h"

#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "include/KEText.h"
#include "support/KEExceptions.h"
#include "support/KEPlatform.h"
#include "text/KEText.h"

using tams::fileClasses::PathNameRec;
using tams::ke::PathName;

namespace {

// Runs a file-system call inside a frame: its raise becomes the result.
template <class Body>
KEErrorCode Guarded(Body&& body) {
    // If body returns 5, the result is 5. If it raises 7, result is still 0 and the raised 7 is
    // returned.
    KEErrorCode result = 0;
    const KEErrorCode raised = KECatchRaise([&] { result = body(); });
    return raised != 0 ? raised : result;
}

}  // namespace

// The file must go first, because its removal needs the name that is released next. Each call has
// its own frame, so a raise during removal does not keep the name from being released. The
// removal's error code is dropped.
PathNameRec::~PathNameRec() {
    KEFileSys system = fs;
    KEPathName name = path;
    if (removeFileOnDestroy && name) KECatchRaise([&] { KEFileSysRemoveFile(system, name); });
    if (name) KECatchRaise([&] { KEFileSysReleasePathName(system, name); });
}

KEErrorCode PathNameRec::RemoveFile() {
    if (!path) return 0;
    return Guarded([&] { return KEFileSysRemoveFile(fs, path); });
}

// With adopt the new record takes over the caller's path; otherwise it owns a copy. The path must
// belong to fs, because the record later releases it through that file system. A null path, or a
// copy that comes back null, gives an empty PathName.
PathName PathName::FromPath(KEPathName path, KEFileSys fs, bool removeOnDestroy, bool adopt) {
    if (!path) return PathName();
    if (!fs) fs = KEFileSysGetDefault();
    if (!adopt) {
        path = KEFileSysCopyPathName(fs, path);
        if (!path) return PathName();
    }
    PathNameRec* record;
    try {
        record = new PathNameRec(path, fs, removeOnDestroy);
    } catch (...) {
        // No record exists yet to own the path, so it is released here. This includes an adopted
        // path, which the caller must therefore not release again after an exception.
        KEFileSysReleasePathName(fs, path);
        throw;
    }
    return PathName(record);
}

PathName PathName::FromFile(KEFile file) {
    if (!file) return PathName();
    KEFileSys fs = KEFileGetFileSys(file);
    // The path is adopted together with the file's own file system, so the record releases it
    // through the right one.
    return FromPath(KEFileGetPathName(file), fs, false, true);
}

PathName PathName::FromTypedData(KEFileSys fs, KEAtom type, const void* data, KEPathName relativeTo,
                                 bool removeOnDestroy) {
    // Without a file system, one is chosen from the path type and data. If none is found the
    // result is empty; the default file system is not tried, unlike in FromPath.
    if (!fs) fs = KEFileSysForPathType(type, data);
    if (!fs) return PathName();
    return FromPath(KEFileSysCreatePathName(fs, type, data, relativeTo), fs, removeOnDestroy, true);
}

PathName PathName::FromDIPathText(const PathName& relativeTo, KEText text) {
    // The text is resolved in the file system of relativeTo, since the base path passed along
    // belongs to it. An empty relativeTo means the default file system and a null base.
    KEFileSys fs = relativeTo.GetFileSys();
    if (!fs) fs = KEFileSysGetDefault();
    KEPathName path = nullptr;
    KEPathName base = relativeTo.GetPath();
    // A raise gives an empty PathName; its code is not passed on.
    if (KECatchRaise([&] { path = KEFileSysPathFromDIPathText(fs, text, base); }) != 0) return PathName();
    return FromPath(path, fs, false, true);
}

// An empty PathName or a null output is refused before the record is touched, as in the other
// getters below.
KEErrorCode PathName::GetNameAsText(KEText text) const {
    if (!get() || !text) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] { return KEFileSysGetNameAsText(get()->fs, get()->path, text); });
}

KEErrorCode PathName::GetDIPathText(const PathName& relativeTo, KEText text) const {
    if (!get() || !text) return KE_ERR_BAD_PARAMETER;
    // A base from another file system cannot be used with this path. The text is emptied so that
    // the caller does not take old contents for a result. An empty relativeTo passes this test and
    // gives a null base, which is how GetDIPathTextAbsolute asks for an absolute path.
    if (relativeTo.get() && relativeTo.GetFileSys() != get()->fs) {
        KETextMakeEmpty(text);
        return KE_ERR_BAD_PARAMETER;
    }
    KEPathName base = relativeTo.GetPath();
    return Guarded([&] { return KEFileSysDIPathTextFromPath(get()->fs, get()->path, base, text); });
}

KEErrorCode PathName::GetDIPathTextAbsolute(KEText text) const { return GetDIPathText(PathName(), text); }

KEErrorCode PathName::GetDisplayText(KEText text) const {
    if (!get() || !text) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] { return KEFileSysGetDisplayText(get()->fs, get()->path, text); });
}

KEErrorCode PathName::GetItemProps(KEFileSysItemProps* props) const {
    if (!get() || !props) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] { return KEFileSysGetItemProps(get()->fs, get()->path, props); });
}

KEErrorCode PathName::RemoveFile() const {
    // An empty PathName is an error here, whereas a record with a null path returns 0 as having
    // nothing to remove.
    if (!get()) return KE_ERR_BAD_PARAMETER;
    return get()->RemoveFile();
}

KEErrorCode PathName::RemoveFolder() const {
    if (!get()) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] { return KEFileSysRemoveFolder(get()->fs, get()->path); });
}

KEErrorCode PathName::GetPlatformPath(KEAtom type, KEPlatformPath* record) const {
    if (!get() || !record) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] { return KEFileSysGetPlatformPath(get()->fs, get()->path, type, record); });
}

KEErrorCode PathName::ReleasePlatformPath(KEPlatformPath record) const {
    if (!get() || !record) return KE_ERR_BAD_PARAMETER;
    return Guarded([&] {
        KEFileSysReleasePlatformPath(get()->fs, record);
        return KEErrorCode(0);
    });
}

KEErrorCode PathName::GetPlatformPathText(KEText text, KEAtom type) const {
    if (!get() || !text) return KE_ERR_BAD_PARAMETER;
    KEPlatformPath record = nullptr;
    const KEErrorCode error = GetPlatformPath(type, &record);
    if (error != 0 || !record) return error;
    // The string belongs to the platform path, so the text is set before that is released. Setting
    // it inside Guarded lets a raise come back as a code, and the release below still runs. The
    // caller gets the code from setting the text, not from the release.
    const KEErrorCode set = Guarded([&] {
        const char* string = KEPlatformPathGetCString(record);
        KETextSetUnicode(text, string ? string : "", kKEUTF8);
        return KEErrorCode(0);
    });
    ReleasePlatformPath(record);
    return set;
}

bool PathName::IsSameFile(const PathName& other, KEErrorCode* error) const {
    // Only paths of one file system can be compared, and an empty PathName on either side is not
    // comparable.
    if (!get() || !other.get() || get()->fs != other.GetFileSys()) {
        if (error) *error = 3;
        return false;
    }
    bool same = false;
    const KEErrorCode raised =
        KECatchRaise([&] { same = KEFileSysIsSamePath(get()->fs, get()->path, other.GetPath()); });
    if (error) *error = raised;
    // After a raise the answer is false, and the code in error tells this apart from two different
    // files.
    return raised == 0 && same;
}

// If no file system can be resolved, or no name is returned, the object stays empty, so callers
// must check get(). An empty folder passes a null path on.
tams::ke::TempPathName::TempPathName(KEFileSys fs, const PathName& folder) {
    fs = KEFileSysResolve(fs);
    if (!fs) return;
    KEPathName name = KEFileSysGetTempPathName(fs, folder.GetPath());
    PathName made = FromPath(name, fs, true, true);
    // The mark sits in the shared record, so all holders see it. File::FromPathName reads it to
    // create the file exclusively and clears it once that has succeeded.
    if (made.get()) made.get()->freshTemporary = 1;
    PathName::operator=(made);
}
