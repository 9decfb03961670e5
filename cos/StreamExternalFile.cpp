/*
 * Opens the file that a stream dictionary's F entry names, through two callbacks the client sets
 * in the globals. The text of the specification is tested first, then the resolver turns the entry
 * into a file system and path, then the check callback may refuse that path, and only after that
 * is the file opened and wrapped in a reader. Once both callbacks are present every failure is
 * raised, so a false result means just that one of them is not set.
 */
#include "cos/StreamExternalFile.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjCompare.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEFileSysAPI.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomF = 7;
constexpr KEAtom kAtomUF = 62;
constexpr KEErrorCode kErrNoExternalPath = 0x400A0011;
constexpr KEErrorCode kErrExternalRefused = 0x400A000F;
constexpr int32_t kFileBlock = 32768;

// The file specification string: the value itself, or /UF (else /F) of a
// file specification dictionary.
CosObj SpecString(CosObj spec) {
    if (CosObjGetType(spec) == kCosDict) {
        const CosObj uf = CosDictGet(spec, kAtomUF);
        spec = CosObjGetType(uf) == kCosString ? uf : CosDictGet(spec, kAtomF);
    }
    return CosObjGetType(spec) == kCosString ? spec : CosNullObj();
}

// Releases a resolved path on every way out.
struct PathHolder {
    KEFileSys fs = nullptr;
    KEPathName path = nullptr;
    ~PathHolder() {
        if (path) KECatchRaise([&] { KEFileSysReleasePathName(fs, path); });
    }
};

}  // namespace

bool CosExternalFileSpecIsConfined(const char* text, int32_t length) {
    if (!text || length <= 0 || text[0] == '/') return false;
    int32_t componentStart = 0;
    // The loop runs one step past the text and supplies a '/' there, so the last component is
    // tested like the others: "a/.." is refused at i = 4, where n = 4 - 2 = 2, while "a/..b" has n
    // = 3 and passes.
    for (int32_t i = 0; i <= length; ++i) {
        const char c = i < length ? text[i] : '/';
        if (c == '\\' || c == ':' || c == '\0') return false;
        if (c != '/') continue;
        const int32_t n = i - componentStart;
        if (n == 2 && text[componentStart] == '.' && text[componentStart + 1] == '.') return false;
        componentStart = i + 1;
    }
    return true;
}

bool CosStreamOpenExternalFile(KEIOStmPtr& out, _t_CosDoc* doc, CosObj dict) {
    const CosGlobals* globals = CosGlobalsGet();
    if (!globals->externalResolver || !globals->externalCheck) return false;
    const CosObj spec = SpecString(CosDictGet(dict, kAtomF));
    int32_t length = 0;
    const char* text = CosObjIsNull(spec) ? nullptr : CosStringValue(spec, &length);
    if (!CosExternalFileSpecIsConfined(text, length)) KERaiseFatal(kErrNoExternalPath);

    PathHolder resolved;
    globals->externalResolver(CosDictGet(dict, kAtomF), &resolved.fs, &resolved.path);
    if (!resolved.path) KERaiseFatal(kErrNoExternalPath);
    if (!globals->externalCheck(CosDocHandle(doc), resolved.fs, resolved.path)) KERaiseFatal(kErrExternalRefused);

    KEFile file = nullptr;
    if (const KEErrorCode code = KEFileSysOpenFile64(resolved.fs, resolved.path, KE_FILE_MODE_READ, &file))
        KERaiseFatal(code);
    // The file is open by now and PathHolder releases just the path, so a failure to make the
    // reader has to close the file here before the error goes on.
    if (const KEErrorCode code = KECatchRaise([&] { KEIOStmNewFileReaderOf(out, file, kFileBlock); })) {
        KEFileClose(file);
        KERaiseFatal(code);
    }
    return true;
}
