// Replacing a file by a new one written beside it. The new file is made
// in the target's folder under a name of its own, created exclusively and
// readable by its owner only while it is written; once complete it takes
// the permissions the target has (or those a new file gets under the
// process's umask when there is no target) and then the target's name, in
// one rename. Until that rename, whatever is at the target stays as it
// was; a replacement given up is removed.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

class KEFileReplacement {
public:
    KEFileReplacement() = default;
    // Given up before Commit: the new file is closed and removed. After
    // Commit: it is closed unless Release handed it on.
    ~KEFileReplacement();
    KEFileReplacement(const KEFileReplacement&) = delete;
    KEFileReplacement& operator=(const KEFileReplacement&) = delete;

    // Whether files of fs can be replaced this way: the file system renames
    // and can make a file in a given folder (it names the folder of a path,
    // or it is the RAM file system, which has a single one).
    static bool Supported(KEFileSys fs);

    // Makes the new file for target of fs (null: the default file system),
    // open for reading and writing. A target that is a symbolic link is
    // replaced where the link leads. The file system's error when no file
    // can be made there; nothing is left behind then.
    KEErrorCode Open(KEFileSys fs, KEPathName target);
    KEFile File() const noexcept { return file_; }
    KEFileSys FileSys() const noexcept { return fs_; }

    // The point of no return: the complete new file takes the target's
    // place. The error when the rename is refused; the target is then as it
    // was and the new file is still there, to be given up.
    KEErrorCode Commit();
    bool Committed() const noexcept { return committed_; }

    // After Commit: the caller takes the new file over (and closes it).
    KEFile Release() noexcept;
    // After Commit: closes the new file now; the close's error.
    KEErrorCode Close() noexcept;

private:
    KEFileSys fs_ = nullptr;
    KEFile file_ = nullptr;
    // The new file's own name until Commit, and the name it takes.
    KEPathName tempPath_ = nullptr;
    KEPathName target_ = nullptr;
    bool committed_ = false;
};

// After a replacement took the place of the file holder has open: holder
// reads and writes the new file from now on, and replacement (the handle
// of the new file) holds the old one, to be closed by its owner. False,
// and nothing changed, when the two handles cannot trade their files (not
// both open plain files of one file system, or one of them a view).
bool KEFileTakeOverReplacement(KEFile holder, KEFile replacement) noexcept;
// Whether KEFileTakeOverReplacement can trade holder's file for one of
// fs: holder is an open plain file of fs, writable, and no view.
bool KEFileCanTakeOverReplacement(KEFile holder, KEFileSys fs) noexcept;
