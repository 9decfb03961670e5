// Where a save writes. A full save, and an update written to a path, go
// to a new file made beside their destination, which takes the
// destination's place only once complete: a save that fails or is
// cancelled leaves whatever was there as it was. Otherwise (an update
// appended to a file, an auto-save, a file system that cannot rename) the
// save writes the destination itself, and the savers put it back as it
// was when they fail.
#pragma once

#include "files/KEFileReplace.h"
#include "include/KEFileSys.h"

class CosSaveOutput {
public:
    CosSaveOutput() = default;
    // Unless committed, a new file made for the save is removed.
    ~CosSaveOutput() = default;
    CosSaveOutput(const CosSaveOutput&) = delete;
    CosSaveOutput& operator=(const CosSaveOutput&) = delete;

    // Whether a full save into the open file destination goes through a
    // new file beside it: destination has a path, is open for writing, is
    // no view, and its file system can replace files.
    static bool CanReplace(KEFile destination);

    // The document's own file, which the document reads while the save
    // runs: the new file replaces it and the document goes on with the new
    // file. Raises when its file system cannot replace files
    // (0x40000009) or the file has no path (0x40000003).
    void BesideOwnFile(KEFile own);
    // A client's open file (CanReplace): once in place, the new file is
    // what the client's handle reads and writes, and the document goes on
    // with that handle.
    void BesideFile(KEFile destination);
    // A path of fs: the new file is made there, or replaces the file
    // there; the document goes on with it.
    void AtPath(KEFileSys fs, KEPathName path);
    // The destination itself.
    void Direct(KEFile destination) noexcept;

    // What the savers write.
    KEFile Output() const noexcept { return replacing_ ? replacement_.File() : direct_; }
    bool Replaces() const noexcept { return replacing_; }
    // The handle the document reads once the save is committed, and
    // whether the document owns (and closes) it.
    KEFile DocumentFile() const noexcept { return holder_ ? holder_ : Output(); }
    bool DocumentOwnsFile() const noexcept { return replacing_ && !holder_; }

    // The point of no return: a new file takes its destination's place
    // (nothing to do for a direct output). Raises when the rename is
    // refused; the destination is then as it was.
    void Commit();
    // After Commit, the document takes the new file over (DocumentOwnsFile).
    void HandOver() noexcept;
    // After Commit: the handle the document does not go on with (a copy's
    // new file, or the old file a client's handle let go) is closed; the
    // close's error, if any.
    KEErrorCode Finish() noexcept;

private:
    KEFileReplacement replacement_;
    bool replacing_ = false;
    KEFile direct_ = nullptr;
    // The client's handle that follows the new file.
    KEFile holder_ = nullptr;
};
