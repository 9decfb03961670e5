// Open-file holders and folder listings.
#include "files/KEFileAPI.h"
#include "files/KEFileDesc.h"
#include "files/KEFileSysAPI.h"
#include "files/KEPathClasses.h"
#include "support/KEExceptions.h"

using tams::fileClasses::FileRec;
using tams::ke::File;
using tams::ke::PathName;

// Ties open files and folder listings to the lifetime of their holders. The File factories fill in
// a FileRec, and isOpen tells Close and the destructor whether there is still a handle to let go.
// closeOnDestroy governs only the destructor, while removeOnClose applies to both ways of closing
// and takes effect after a successful close. The folder iterator starts its listing at the first
// Next and ends it in its destructor.
FileRec::~FileRec() {
    if (isOpen && closeOnDestroy) {
        KEFile handle = file;
        KEErrorCode error = 0;
        const KEErrorCode raised = KECatchRaise([&] { error = KEFileClose(handle); });
        // A file whose close raised or returned an error is kept, even with removeOnClose set.
        if (raised == 0 && error == 0 && removeOnClose) path.RemoveFile();
    }
}

int32_t FileRec::GetEOF() const { return KEFileGetEOF(file); }

int64_t FileRec::GetEOF64() const { return KEFileGetEOF64(file); }

KEErrorCode FileRec::Close() {
    if (!isOpen) return 0;
    // The file layer lets the handle go even when its close fails, so the
    // record is closed either way; a file whose close failed is kept.
    const KEErrorCode error = KEFileClose(file);
    // Cleared before the early return, so that neither a second Close nor the destructor closes
    // the handle again.
    isOpen = 0;
    if (error != 0) return error;
    return removeOnClose ? path.RemoveFile() : 0;
}

KEErrorCode FileRec::Rename(const PathName& newPath) {
    if (!newPath.get()) return KE_ERR_BAD_PARAMETER;
    const KEErrorCode error = KEFileRename(file, newPath.GetPath());
    // The stored path changes only after a successful rename, so it keeps naming the file when the
    // rename fails. From then on the record of newPath is shared.
    if (error == 0) path = newPath;
    return error;
}

File File::FromPathName(const PathName& path, KEFileMode mode, bool closeOnDestroy, bool removeOnClose) {
    if (!path.get()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    File made(new FileRec);
    FileRec* record = made.get();
    record->path = path;
    record->closeOnDestroy = closeOnDestroy ? 1 : 0;
    record->removeOnClose = removeOnClose ? 1 : 0;
    tams::fileClasses::PathNameRec* name = path.get();
    // A fresh temporary name is created exclusively: a file or link that
    // appeared under it since it was chosen makes the open fail. The
    // library's own temporary files are encrypted like a client's.
    const bool exclusive = name->freshTemporary && (mode & KE_FILE_MODE_CREATE);
    // Only an open that creates the file is made exclusive; opening a fresh name without the
    // create bit uses the caller's mode unchanged.
    const KEFileMode openMode =
        exclusive ? KEFileMode(mode | kKEFileModeExclusive | KE_FILE_MODE_TEMPORARY) : mode;
    const KEErrorCode error = KEFileSysOpenFile64(name->fs, name->path, openMode, &record->file);
    if (error != 0) KERaiseFatal(error);
    // Cleared only after success, so a failed attempt leaves the next creating open exclusive too.
    if (exclusive) name->freshTemporary = 0;
    // Set last: until the open has succeeded, destroying the record neither closes nor removes
    // anything.
    record->isOpen = 1;
    return made;
}

File File::NewScratch(KEFileSys fs) {
    File made(new FileRec);
    KEFile file = nullptr;
    if (const KEErrorCode error = KEFileOpenScratch(fs, &file)) KERaiseFatal(error);
    // path stays empty, so GetPathName gives an empty PathName and GetFileSys null.
    made->file = file;
    made->closeOnDestroy = 1;
    made->isOpen = 1;
    return made;
}

// removeOnClose stays 0, so closing does not remove the file through this record. Without
// closeOnDestroy the handle stays open when the last holder goes, unless Close was called.
File File::FromKEFile(KEFile file, bool closeOnDestroy) {
    if (!file) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    File made(new FileRec);
    made->path = PathName::FromFile(file);
    made->file = file;
    made->closeOnDestroy = closeOnDestroy ? 1 : 0;
    made->isOpen = 1;
    return made;
}

tams::fileClasses::KEFolderIterator::~KEFolderIterator() {
    if (!iteration_) return;
    KEFileSys fs = folder_.GetFileSys();
    ::KEFolderIterator iteration = iteration_;
    // folder_ is destroyed only after this body, so the file system is still held while the
    // iteration ends.
    KECatchRaise([&] { KEFileSysEndFolderIteration(fs, iteration); });
}

bool tams::fileClasses::KEFolderIterator::Next(KEFileSysItemProps* props, KEPathName* item) {
    if (!folder_.get()) return false;
    bool delivered = false;
    KECatchRaise([&] {
        if (!started_) {
            // Set before the call, so a raise or an empty folder does not start the listing again:
            // iteration_ stays null and later calls return false.
            started_ = true;
            iteration_ = KEFileSysFirstFolderItem(folder_.GetFileSys(), folder_.GetPath(), props, item);
            delivered = iteration_ != nullptr;
        } else if (iteration_) {
            delivered = KEFileSysNextFolderItem(folder_.GetFileSys(), iteration_, props, item) != 0;
        }
    });
    // A raise leaves delivered false, so the caller sees it as the end of the listing.
    return delivered;
}
