// Turning file specifications into paths, and carrying a path from one file
// system into another. Names come from document content, so a name made
// relative to a base must stay inside the base's folder.
#include <cstddef>
#include <cstdint>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDFileSpec.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "text/KEText.h"

namespace {

template <class Unit>
bool IsSeparator(Unit c) noexcept {
    return c == Unit('/') || c == Unit('\\') || c == Unit(0);
}

// Walks the components of a name: an absolute name, or a ".." that climbs
// above the starting folder, does not stay inside. Backslashes count as
// separators too, so a name meant for another platform cannot climb out
// either.
template <class Unit>
bool Confined(const Unit* units, size_t count) noexcept {
    if (count == 0) return true;
    if (units[0] == Unit('/') || units[0] == Unit('\\')) return false;
    int64_t depth = 0;
    size_t i = 0;
    while (i < count) {
        size_t end = i;
        while (end < count && !IsSeparator(units[end])) ++end;
        const size_t length = end - i;
        if (length == 2 && units[i] == Unit('.') && units[i + 1] == Unit('.')) {
            if (--depth < 0) return false;
        } else if (length > 0 && !(length == 1 && units[i] == Unit('.'))) {
            ++depth;
        }
        i = end + 1;
    }
    return true;
}

// Both forms of the text are checked: a file system may read either.
bool TextStaysInside(KEText text) {
    const char* host = KETextGetEncoded(text, KEGetHostEncoding());
    if (host && !pd_filespec::StaysInside(host, size_t(text->hostBytes))) return false;
    const uint16_t* units = KETextGetUnicode(text);
    return !units || Confined(units, size_t(KETextGetUnicodeBytes(text) / 2));
}

}  // namespace

namespace pd_filespec {

bool StaysInside(const char* bytes, size_t length) noexcept { return Confined(bytes, length); }

}  // namespace pd_filespec

KEPathName PDFileSpecConvertPath(KEFileSys target, KEFileSys source, KEPathName path) {
    if (!path) return nullptr;
    target = pd_filespec::Resolve(target);
    source = pd_filespec::Resolve(source);
    if (target == source) return KEFileSysCopyPathName(target, path);
    const KEFileSys defaultFs = KEFileSysGetDefault();
    const KEFileSys secondary = KEFileSysGetSecondaryDefault();
    if (!secondary || !((target == defaultFs && source == secondary) || (target == secondary && source == defaultFs)))
        return nullptr;
    KETextPtr text(KETextNew());
    if (KEFileSysDIPathTextFromPath(source, path, nullptr, text.get()) != 0) return nullptr;
    return KEFileSysCreatePathName(target, kKEAtomDIPathWithKEText, text.get(), nullptr);
}

KEPathName PDFileSpecAcquirePath(PDFileSpec spec, KEPathName relativeTo) {
    return PDFileSpecAcquirePathIn(spec, PDFileSpecGetFileSys(spec), relativeTo, true, false);
}

KEPathName PDFileSpecAcquirePathIn(PDFileSpec spec, KEFileSys target, KEPathName relativeTo, bool fromDIText,
                                   bool preferUF) {
    pd_filespec::RequireValid(spec);
    // A handler registered for the specification's "FS" name, or for its
    // resolved file system, answers for it.
    const KEFileSys docFs = pd_filespec::DocFileSys(PDFileSpecGetDoc(spec));
    pd_filespec::Entry* entry = pd_filespec::Find(docFs, PDFileSpecGetFileSysName(spec));
    if (!entry) {
        const KEFileSys fs = PDFileSpecGetFileSys(spec);
        entry = pd_filespec::Find(fs, KEFileSysGetName(fs));
    }
    if (const PDFileSpecHandlerRec* record = pd_filespec::RecordOf(entry)) {
        if (record->size > 16 && record->acquirePath)
            return record->acquirePath(pd_filespec::ClientDataOf(entry), spec, relativeTo);
    }

    KETextPtr text(KETextNew());
    PDFileSpecGetPathText(spec, text.get(), preferUF);
    // No name is no file, not the base folder.
    if (KETextIsEmpty(text.get())) return nullptr;
    const KEFileSys url = KEFileSysGetURLFileSys();
    if (target && target == url) {
        const char* bytes = KETextGetEncoded(text.get(), KEGetHostEncoding());
        return KEFileSysCreatePathName(target, kKEAtomCstring, bytes, nullptr);
    }
    if (relativeTo && !TextStaysInside(text.get())) return nullptr;
    if (fromDIText) return KEFileSysPathFromDIPathText(target, text.get(), relativeTo);
    return KEFileSysCreatePathName(target, kKEAtomDIPathWithKEText, text.get(), relativeTo);
}

KEPathName PDFileSpecAcquirePathEx(PDFileSpec spec, KEFileSys fs, KEPathName relativeTo, KEFileSys* outFs,
                                   bool fromDIText) {
    const pd_filespec::Resolution r = pd_filespec::ResolveFileSys(spec, true);
    if (outFs) *outFs = r.fs;
    KEPathName carried = PDFileSpecConvertPath(r.fs, fs, relativeTo);
    // Without the base the name could not be confined to it.
    if (relativeTo && !carried) return nullptr;
    KEPathName result = nullptr;
    const KEErrorCode code =
        KECatchRaise([&] { result = PDFileSpecAcquirePathIn(spec, r.fs, carried, fromDIText, true); });
    KEFileSysReleasePathName(r.fs, carried);
    if (code != 0) KERaiseFatal(code);
    return result;
}
