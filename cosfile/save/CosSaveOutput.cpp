// The outputs of a save: a new file beside the destination, renamed over
// it once complete, or the destination itself.
#include "cosfile/save/CosSaveOutput.h"

#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "support/KEExceptions.h"

namespace {

// The path of an open file, released with the scope.
struct FilePath {
    explicit FilePath(KEFile file) : fs(KEFileGetFileSys(file)), path(KEFileGetPathName(file)) {}
    ~FilePath() {
        if (path) KECatchRaise([&] { KEFileSysReleasePathName(fs, path); });
    }
    FilePath(const FilePath&) = delete;
    FilePath& operator=(const FilePath&) = delete;
    KEFileSys fs;
    KEPathName path;
};

}  // namespace

bool CosSaveOutput::CanReplace(KEFile destination) {
    if (!destination) return false;
    KEFileSys fs = KEFileGetFileSys(destination);
    if (!KEFileReplacement::Supported(fs) || !KEFileCanTakeOverReplacement(destination, fs)) return false;
    const FilePath named(destination);
    return named.path != nullptr;
}

void CosSaveOutput::BesideOwnFile(KEFile own) {
    const FilePath named(own);
    if (!named.path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!KEFileReplacement::Supported(named.fs)) KERaiseFatal(KE_ERR_MISSING_FS_PROC);
    AtPath(named.fs, named.path);
}

void CosSaveOutput::BesideFile(KEFile destination) {
    const FilePath named(destination);
    if (!named.path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    AtPath(named.fs, named.path);
    holder_ = destination;
}

void CosSaveOutput::AtPath(KEFileSys fs, KEPathName path) {
    if (replacing_ || direct_) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (const KEErrorCode opened = replacement_.Open(fs, path)) KERaiseFatal(opened);
    replacing_ = true;
}

void CosSaveOutput::Direct(KEFile destination) noexcept { direct_ = destination; }

void CosSaveOutput::Commit() {
    if (!replacing_) return;
    if (holder_ && !KEFileCanTakeOverReplacement(holder_, replacement_.FileSys())) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (const KEErrorCode renamed = replacement_.Commit()) KERaiseFatal(renamed);
    // The client's handle now reads the new file; the replacement's handle
    // holds the old one until Finish closes it.
    if (holder_) KEFileTakeOverReplacement(holder_, replacement_.File());
}

void CosSaveOutput::HandOver() noexcept {
    if (DocumentOwnsFile()) replacement_.Release();
}

KEErrorCode CosSaveOutput::Finish() noexcept { return replacement_.Close(); }
