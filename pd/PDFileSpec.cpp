// Reading file specifications: validity, document, the file system a
// specification belongs to and which of its strings is the file name.
#include "pd/PDFileSpec.h"

#include <algorithm>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "text/KEText.h"

namespace {

// Answers what a file specification, a string or a dictionary, refers to: its document, its file
// system and its file name. ResolveFileSys starts from the document's file system and lets the FS
// entry, and on request the UF entry, replace it. ChooseName uses that outcome to decide which key
// holds the name, and PDFileSpecGetPathText and PDFileSpecGetDIPath deliver the chosen string as
// text or as raw bytes. An object of another type is raised as an error by RequireValid before its
// entries are read.
constexpr KEErrorCode kErrBadFileSpec = 0x20030038;

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }
bool IsString(CosObj obj) { return CosObjGetType(obj) == kCosString; }

// Whether a string value begins with a UTF-16 byte-order mark.
bool StartsWithMark(CosObj string) {
    if (!IsString(string)) return false;
    int32_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(CosStringValue(string, &length));
    if (!bytes || length < 2) return false;
    return (bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE);
}

// The string that names the file, or null; *isUF tells whether it is UF.
CosObj ChooseName(PDFileSpec spec, bool preferUF, bool* isUF) {
    *isUF = false;
    if (IsString(spec)) return spec;
    const pd_filespec::Resolution r = pd_filespec::ResolveFileSys(spec, preferUF);
    // After the UF step the name to look for is that of the secondary default, since that file
    // system has replaced the document's.
    const KEAtom specName =
        r.movedByUF ? KEFileSysGetName(KEFileSysGetSecondaryDefault()) : PDFileSpecGetFileSysName(spec);
    const KEAtom fsName = KEFileSysGetName(r.fs);
    const CosObj uf = CosDictGet(spec, kPDAtomUF);
    const bool useUF = preferUF && IsString(uf);
    const CosObj fsEntry = CosDictGet(spec, kPDAtomFS);
    KEAtom key = kPDAtomF;
    // The order decides which name wins. With FS /X, an X entry and F, the F string is taken,
    // because FS already says whose name F is. Without a matching FS, an entry keyed by the file
    // system's name comes before UF and F.
    if (CosObjGetType(fsEntry) == kCosName && CosNameValue(fsEntry) == specName) {
        key = useUF ? kPDAtomUF : kPDAtomF;
    } else if (CosDictKnown(spec, specName)) {
        key = specName;
    } else if (CosDictKnown(spec, fsName)) {
        key = fsName;
    } else if (useUF) {
        key = kPDAtomUF;
    }
    const CosObj chosen = CosDictGet(spec, key);
    // A chosen entry that is not a string gives null; there is no second try with another key.
    if (!IsString(chosen)) return CosNewNull();
    *isUF = key == kPDAtomUF;
    return chosen;
}

}  // namespace

namespace pd_filespec {

KEFileSys Resolve(KEFileSys fs) { return fs ? fs : KEFileSysGetDefault(); }

KEFileSys DocFileSys(PDDoc doc) {
    if (!doc) return KEFileSysGetDefault();
    KEFile file = PDDocGetFile(doc);
    KEFileSys fs = file ? KEFileGetFileSys(file) : nullptr;
    return Resolve(fs);
}

void RequireValid(CosObj spec) {
    if (!PDFileSpecIsValid(spec)) KERaiseFatal(kErrBadFileSpec);
}

Resolution ResolveFileSys(PDFileSpec spec, bool ufStep) {
    RequireValid(spec);
    Resolution r{};
    r.docFs = DocFileSys(PDFileSpecGetDoc(spec));
    r.fs = r.docFs;
    const KEFileSys defaultFs = KEFileSysGetDefault();
    if (!IsDict(spec)) return r;
    const CosObj fsEntry = CosDictGet(spec, kPDAtomFS);
    if (CosObjGetType(fsEntry) == kCosName) {
        const KEAtom name = CosNameValue(fsEntry);
        // The URL name needs no registration when the document is on the default file system. On
        // another file system it is looked up in the registry like other names.
        if (name == KEAtomFromString("URL") && r.docFs == defaultFs) {
            if (KEFileSys url = KEFileSysGetURLFileSys()) r.fs = url, r.found = true;
        } else if (const Entry* entry = Find(r.docFs, name)) {
            // Only a name the client registered selects anything; an
            // unknown one keeps the document's file system.
            const PDFileSpecHandlerRec* record = RecordOf(entry);
            // The record's fileSys lies at offset 32, so it is read when size is above 32. A
            // record of size 32 ends just before it, and the file system of the registration is
            // used instead.
            KEFileSys fs = record && record->size > 32 ? record->fileSys : FileSysOf(entry);
            if (fs) r.fs = fs, r.found = true;
        }
    }
    // UF moves the file system when FS selected nothing, the document is on the default one and
    // the string starts with a byte-order mark. UF bytes FE FF 00 61 qualify; plain "a.txt" does
    // not.
    if (ufStep && !r.found && r.docFs == defaultFs && StartsWithMark(CosDictGet(spec, kPDAtomUF))) {
        if (KEFileSys secondary = KEFileSysGetSecondaryDefault()) r.fs = secondary, r.movedByUF = true;
    }
    return r;
}

}  // namespace pd_filespec

bool PDFileSpecIsValid(CosObj obj) { return IsString(obj) || IsDict(obj); }

PDFileSpec PDFileSpecFromCosObj(CosObj obj) {
    pd_filespec::RequireValid(obj);
    return obj;
}

CosObj PDFileSpecGetCosObj(PDFileSpec spec) { return spec; }

PDDoc PDFileSpecGetDoc(PDFileSpec spec) {
    pd_filespec::RequireValid(spec);
    _t_CosDoc* cosDoc = CosObjGetDocRecord(spec);
    return cosDoc ? static_cast<PDDoc>(CosDocGetPDDoc(cosDoc)) : nullptr;
}

KEAtom PDFileSpecGetFileSysName(PDFileSpec spec) {
    pd_filespec::RequireValid(spec);
    if (IsDict(spec)) {
        const CosObj fsEntry = CosDictGet(spec, kPDAtomFS);
        // The name is returned whether or not a handler is registered for it. For an unregistered
        // /Abc this gives Abc, while PDFileSpecGetFileSys still gives the document's file system.
        if (CosObjGetType(fsEntry) == kCosName) return CosNameValue(fsEntry);
    }
    return KEFileSysGetName(pd_filespec::DocFileSys(PDFileSpecGetDoc(spec)));
}

KEFileSys PDFileSpecGetFileSys(PDFileSpec spec) { return pd_filespec::ResolveFileSys(spec, false).fs; }

void PDFileSpecGetPathText(PDFileSpec spec, KEText out, bool preferUF) {
    ke_text::Require(out);
    bool isUF = false;
    const CosObj name = ChooseName(spec, preferUF, &isUF);
    if (!IsString(name)) {
        KETextMakeEmpty(out);
        return;
    }
    int32_t length = 0;
    const char* bytes = CosStringValue(name, &length);
    if (isUF)
        KETextSetSizedPDText(out, bytes, length);
    else
        KETextSetSizedEncoded(out, bytes, length, KEGetHostEncoding());
}

int32_t PDFileSpecGetDIPath(PDFileSpec spec, char* buffer, int32_t size) {
    bool isUF = false;
    const CosObj name = ChooseName(spec, false, &isUF);
    int32_t length = 0;
    const char* bytes = IsString(name) ? CosStringValue(name, &length) : nullptr;
    if (!bytes) length = 0;
    if (buffer && size > 0) {
        // One byte is kept for the closing zero. A name of 9 bytes with size 5 yields 4 bytes and
        // the zero, and the result 9 tells the caller that the name was cut. Size 1 writes just
        // the zero.
        const int32_t copied = std::min(length, size - 1);
        if (copied > 0) memcpy(buffer, bytes, size_t(copied));
        buffer[copied] = 0;
    }
    return length;
}
