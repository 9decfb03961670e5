// Folder paths, file names and extensions over path holders.
#include <cstring>

#include "files/KEFileSysAPI.h"
#include "files/KEPathClasses.h"
#include "files/KEUnixFileSys.h"
#include "include/KEText.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

using tams::ke::PathName;

namespace {

void Store(KEErrorCode* error, KEErrorCode value) {
    if (error) *error = value;
}

void Clear(KEText text) {
    if (text) KETextMakeEmpty(text);
}

// An owned text that is destroyed on every way out.
struct OwnedText {
    KEText text = KETextNew();
    ~OwnedText() { KETextDestroy(text); }
};

}  // namespace

// A raise from the file system becomes an error code here. A null parent without a raise leaves
// error at 0 and gives an empty result, so callers test both, as SiblingFolder does.
PathName KEFileSysGetParentPathName(const PathName& path, KEErrorCode* error) {
    if (!path.get()) {
        Store(error, KE_ERR_BAD_PARAMETER);
        return PathName();
    }
    KEPathName parent = nullptr;
    const KEErrorCode raised =
        KECatchRaise([&] { parent = KEFileSysGetParentPath(path.GetFileSys(), path.GetPath()); });
    Store(error, raised);
    if (raised != 0 || !parent) return PathName();
    return PathName::FromPath(parent, path.GetFileSys(), false, true);
}

// A null path without a raise is reported as KE_ERR_FILE_GENERAL, so error 0 means that the file
// system did make a path. Only the path is made here; no folder is created.
PathName PathName::ChildFolder(const PathName& parent, KEText name, KEErrorCode* error) {
    if (!parent.get() || !name) {
        Store(error, KE_ERR_BAD_PARAMETER);
        return PathName();
    }
    KEPathName child = nullptr;
    const KEErrorCode raised = KECatchRaise([&] {
        child = KEFileSysCreatePathName(parent.GetFileSys(), kKEAtomFolderPathNameWithKEText, parent.GetPath(),
                                        reinterpret_cast<KEPathName>(name));
    });
    if (raised != 0 || !child) {
        Store(error, raised != 0 ? raised : KE_ERR_FILE_GENERAL);
        return PathName();
    }
    Store(error, 0);
    return FromPath(child, parent.GetFileSys(), false, true);
}

PathName PathName::SiblingFolder(const PathName& path, KEText name, KEErrorCode* error) {
    KEErrorCode failure = 0;
    const PathName parent = KEFileSysGetParentPathName(path, &failure);
    if (failure != 0 || !parent.get()) {
        Store(error, failure != 0 ? failure : KE_ERR_FILE_GENERAL);
        return PathName();
    }
    return ChildFolder(parent, name, error);
}

// When the folder cannot be created, the path is still returned along with the error. The result
// being non-empty therefore does not prove that the folder was made; only the error tells.
PathName PathName::CreateChildFolder(const PathName& parent, KEText name, KEErrorCode* error) {
    KEErrorCode failure = 0;
    PathName child = ChildFolder(parent, name, &failure);
    if (failure != 0) {
        Store(error, failure);
        return PathName();
    }
    KEErrorCode result = 0;
    const KEErrorCode raised =
        KECatchRaise([&] { result = KEFileSysCreateFolder(child.GetFileSys(), child.GetPath(), 1); });
    Store(error, raised != 0 ? raised : result);
    return child;
}

// The last point decides: "a.tar.gz" gives "a.tar" and "gz", "name." gives "name" and an empty
// extension, and ".rc" gives an empty base and "rc". Without a point the whole name is the base.
// Either output may be null.
void KEPathSplitBaseAndExt(KEText name, KEText base, KEText extension) {
    if (!name || KETextIsEmpty(name) || (!base && !extension)) {
        Clear(base);
        Clear(extension);
        return;
    }
    // The name is not read again after this copy, so an output may be the same text as name.
    // Searching bytes for the point works because UTF-8 never uses that byte inside a longer
    // character.
    KEMemPtr<char> utf8(static_cast<char*>(KETextGetUnicodeCopy(name, kKEUTF8)));
    const char* dot = std::strrchr(utf8.get(), '.');
    if (!dot) {
        Clear(extension);
        if (base) KETextSetUnicode(base, utf8.get(), kKEUTF8);
        return;
    }
    if (extension) KETextSetUnicode(extension, dot + 1, kKEUTF8);
    if (base) KETextSetSizedUnicode(base, utf8.get(), kKEUTF8, int32_t(dot - utf8.get()));
}

// On an error both outputs keep what they held before.
KEErrorCode KEPathNameGetBaseAndExt(const PathName& path, KEText base, KEText extension) {
    OwnedText name;
    const KEErrorCode error = path.GetNameAsText(name.text);
    if (error == 0) KEPathSplitBaseAndExt(name.text, base, extension);
    return error;
}

// The comparison ignores case by upper-casing both sides. The wanted extension comes without its
// point: "pdf" matches "A.PDF", ".pdf" does not. Any raise on the way gives false.
bool PathName::HasExtension(const char* extension) const {
    if (!extension) return false;
    bool matches = false;
    KECatchRaise([&] {
        OwnedText name;
        if (GetNameAsText(name.text) != 0) return;
        OwnedText own;
        OwnedText wanted;
        KEPathSplitBaseAndExt(name.text, nullptr, own.text);
        KETextSetUnicode(wanted.text, extension, kKEUTF8);
        KETextNormalize(own.text, kKETextNormalizeUpperCase);
        KETextNormalize(wanted.text, kKETextNormalizeUpperCase);
        // A name without a point has no extension, not an empty one.
        KEMemPtr<char> utf8(static_cast<char*>(KETextGetUnicodeCopy(name.text, kKEUTF8)));
        matches = std::strchr(utf8.get(), '.') && KETextCmp(own.text, wanted.text) == 0;
    });
    return matches;
}

// A failed query, a missing item and an unknown type all give 0, so a caller passes a non-zero
// value for each kind it wants to tell from these.
int32_t PathName::ItemKind(int32_t fileValue, int32_t folderValue) const {
    KEFileSysItemProps props{};
    props.size = sizeof props;
    if (GetItemProps(&props) != 0 || !props.isThere) return 0;
    if (props.type == 0) return fileValue;
    if (props.type == 1) return folderValue;
    return 0;
}

// A true IsPDF settles the answer before the item is queried. Otherwise QueryFlag is asked only
// for an existing file, since folders and missing items both give 0 here.
bool PathName::IsPDFCandidate(bool checkExtension, bool, bool checkFile) const {
    if (checkExtension && IsPDF()) return true;
    return checkFile && ItemKind(1, 0) == 1 && QueryFlag();
}
