// Making file specifications from text, C strings and paths.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "pd/PDFileSpec.h"
#include "pd/PDNames.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

// The longest byte string a Cos string holds.
constexpr size_t kMaxStringBytes = 0x7FFFFFFF;
// Asked for by PDFileSpecNewFromPath; the other two path forms ask for kPDPermModify.
constexpr int32_t kPermFileSpecFromPath = 10;

_t_CosDoc* CosDocOf(PDDoc doc) {
    PDDocValidate(doc);
    return doc->cosDoc;
}

// The bytes of a text in the host encoding and their count.
const char* HostBytes(KEText text, int32_t* length) {
    const char* bytes = KETextGetEncoded(text, KEGetHostEncoding());
    *length = bytes ? text->hostBytes : 0;
    // Text without a host form becomes an empty string with count 0, so callers can hand the
    // pointer to CosNewString without a null test.
    return bytes ? bytes : "";
}

// A new {Type /Filespec} dictionary.
CosObj NewDict(_t_CosDoc* cosDoc, bool indirect) {
    CosObj dict = CosNewDict(cosDoc, indirect ? 1 : 0, 4);
    CosDictPut(dict, kPDAtomType, CosNewName(cosDoc, 0, kPDAtomFilespec));
    return dict;
}

void PutUF(_t_CosDoc* cosDoc, CosObj dict, KEText text, bool indirect) {
    int32_t length = 0;
    KEMemPtr<char> pdText(KETextGetPDTextCopy(text, &length));
    // The byte count goes along because PDF text may be UTF-16, where zero bytes are part of the
    // text: "a" is FE FF 00 61. A missing copy gives an empty UF.
    CosDictPut(dict, kPDAtomUF, CosNewString(cosDoc, indirect ? 1 : 0, pdText ? pdText.get() : "", pdText ? length : 0));
}

// Whether specifications of fs are written as the document's own: the same
// file system, or (relative form) the default and the secondary default.
bool SameFileSys(KEFileSys docFs, KEFileSys fs, bool relative) {
    if (docFs == fs) return true;
    if (!relative) return false;
    const KEFileSys defaultFs = KEFileSysGetDefault();
    const KEFileSys secondary = KEFileSysGetSecondaryDefault();
    if (!secondary) return false;
    // For a document on the default file system and a path on the secondary, the relative form
    // answers true, so no FS entry is written; the other forms answer false, and FS names the
    // secondary.
    return (docFs == defaultFs && fs == secondary) || (docFs == secondary && fs == defaultFs);
}

// The path rule shared by the three path forms (after their permission
// request).
CosObj FromPath(PDDoc doc, KEFileSys fs, KEPathName path, KEPathName relativeTo, bool relative) {
    // A null fs has to be replaced first, since its name, the handler lookup and the comparison
    // with the document's file system all depend on it.
    fs = pd_filespec::Resolve(fs);
    const KEFileSys docFs = pd_filespec::DocFileSys(doc);
    const KEAtom fsName = KEFileSysGetName(fs);
    pd_filespec::Entry* entry = pd_filespec::Find(docFs, fsName);
    // An entry registered under the document's file system goes first; the path's own file system
    // is the second choice.
    if (!entry) entry = pd_filespec::Find(fs, fsName);
    if (const PDFileSpecHandlerRec* record = pd_filespec::RecordOf(entry)) {
        // The procedure lies at offset 8, so the size must exceed 8 before it is read. Its result
        // is returned unchanged, even a null object; a record without the procedure falls through
        // to the built-in form.
        if (record->size > 8 && record->newFromPath)
            return record->newFromPath(pd_filespec::ClientDataOf(entry), doc, path, relativeTo);
    }
    KETextPtr text(KETextNew());
    // A failed conversion is answered with the null object, not raised. The test stands before
    // NewDict, so a path that cannot be expressed leaves no unused dictionary in the document.
    if (KEFileSysDIPathTextFromPath(fs, path, relativeTo, text.get()) != 0 || KETextIsEmpty(text.get()))
        return CosNewNull();
    // Without an FS entry, readers fall back to the document's file system, which is why this
    // short form is limited to the pairs SameFileSys accepts.
    if (SameFileSys(docFs, fs, relative)) return PDFileSpecNewFromText(doc, text.get(), relative);
    _t_CosDoc* cosDoc = CosDocOf(doc);
    CosObj dict = NewDict(cosDoc, true);
    int32_t length = 0;
    const char* bytes = HostBytes(text.get(), &length);
    CosDictPut(dict, kPDAtomF, CosNewString(cosDoc, 1, bytes, length));
    if (relative) PutUF(cosDoc, dict, text.get(), true);
    // FS carries the same name that PDFileSpecGetFileSysName later returns, which makes ChooseName
    // read the F entry written above.
    CosDictPut(dict, kPDAtomFS, CosNewName(cosDoc, 0, fsName));
    return dict;
}

}  // namespace

CosObj PDFileSpecNewFromText(PDDoc doc, KEText path, bool withUF) {
    ke_text::Require(path);
    _t_CosDoc* cosDoc = CosDocOf(doc);
    int32_t length = 0;
    const char* bytes = HostBytes(path, &length);
    CosObj dict = NewDict(cosDoc, true);
    CosDictPut(dict, kPDAtomF, CosNewString(cosDoc, 0, bytes, length));
    if (withUF) PutUF(cosDoc, dict, path, false);
    return dict;
}

CosObj PDFileSpecNewFromKEText(PDDoc doc, void*, KEText path) { return PDFileSpecNewFromText(doc, path, true); }

CosObj PDFileSpecNewFromCString(PDDoc doc, void*, const char* path) {
    if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A name longer than a string can hold is refused, not cut.
    const size_t length = strnlen(path, kMaxStringBytes);
    // strnlen stops at the limit, so reaching it means the name is at least that long. The longest
    // accepted name has 0x7FFFFFFE bytes, which fits the int32_t cast below.
    if (length >= kMaxStringBytes) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    _t_CosDoc* cosDoc = CosDocOf(doc);
    CosObj dict = NewDict(cosDoc, true);
    CosDictPut(dict, kPDAtomF, CosNewString(cosDoc, 0, path, int32_t(length)));
    return dict;
}

CosObj PDFileSpecNewFromPath(PDDoc doc, KEFileSys fs, KEPathName path, KEPathName relativeTo) {
    PDDocRequirePermission(doc, kPDPermDocument, kPermFileSpecFromPath);
    return FromPath(doc, fs, path, relativeTo, false);
}

CosObj PDFileSpecNewFromPathEx(PDDoc doc, KEFileSys fs, KEPathName path, KEPathName relativeTo) {
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    return FromPath(doc, fs, path, relativeTo, false);
}

CosObj PDFileSpecNewFromPathRelative(PDDoc doc, KEFileSys fs, KEPathName path, KEFileSys relFs,
                                     KEPathName relPath) {
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    fs = pd_filespec::Resolve(fs);
    // FromPath hands path and base to one file system together, so the base must first belong to
    // fs. A null relPath stays null and means no base.
    KEPathName carried = PDFileSpecConvertPath(fs, relFs, relPath);
    CosObj result = CosNewNull();
    // The raise is held back until the carried path has been released, then passed on with its
    // code. The release uses fs, the file system the path was made in, which was resolved from
    // null above.
    const KEErrorCode code = KECatchRaise([&] { result = FromPath(doc, fs, path, carried, true); });
    KEFileSysReleasePathName(fs, carried);
    if (code != 0) KERaiseFatal(code);
    return result;
}
