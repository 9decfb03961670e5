// The RAM file system's spill file.
#include "files/KERamFileSysSpill.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KETempFileEncryption.h"
#include "files/KEUnixFileSys.h"
#include "support/KEErrorTranslate.h"
#include "support/KEExceptions.h"

namespace {

// cause: the code caught, when there was one; a lack of memory keeps its
// own code.
[[noreturn]] void SpillFailed(KEErrorCode cause = 0) {
    KERaiseFatal(KEErrorUnlessNoMemory(cause, kKERamErrSpillFile));
}

off_t SlotOffset(uint64_t slot) {
    if (slot == 0 || slot - 1 > uint64_t(INT64_MAX) / kKERamBlockSize) SpillFailed();
    return off_t((slot - 1) * kKERamBlockSize);
}

// A whole block moved at its offset in single calls (the file is
// unbuffered, so nothing of the stream's own stands between): a seek
// before each transfer would cost a system call of its own. False when
// not all of it moved.
bool TransferAt(int fd, off_t at, uint8_t* data, uint32_t length, bool write) {
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write ? pwrite(fd, data + done, length - done, at + off_t(done))
                                : pread(fd, data + done, length - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint32_t(n);
    }
    return true;
}

// The folder for the file: the thread's temporary folder when the default
// file system is the Unix one (whose paths it understands), else TMPDIR or
// /tmp.
KEPathName TempFolder() {
    KEFileSys fs = KEFileSysResolve(nullptr);
    if (fs != KEUnixFileSysGet()) return nullptr;
    KEPathName folder = nullptr;
    KECatchRaise([&] { folder = KEFileSysGetTempFolder(fs); });
    return folder;
}

}  // namespace

SpillFile* SpillFile::Open() {
    std::unique_ptr<SpillFile> spill;
    KEErrorCode code = KECatchRaise([&] {
        spill.reset(new SpillFile);
        spill->encryptor_ = FileEncryptor::NewForFile();
    });
    if (code != 0) SpillFailed(code);
    int fd = -1;
    code = KECatchRaise([&] { fd = KEUnixOpenScratchFile(TempFolder()); });
    if (code != 0) SpillFailed(code);
    if (fd < 0) SpillFailed();
    // Whole blocks go straight to the descriptor, so that a failure shows
    // at the write that meets it.
    spill->fd_ = fd;
    return spill.release();
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    delete encryptor_;
    encryptor_ = nullptr;
}

void SpillFile::WriteBlock(uint64_t slot, const uint8_t* data, uint32_t length, uint64_t serial) {
    if (length > sizeof scratch_) SpillFailed();
    const off_t at = SlotOffset(slot);
    if (const KEErrorCode code = KECatchRaise([&] { encryptor_->Encrypt(data, scratch_, length, serial); }))
        SpillFailed(code);
    if (!TransferAt(fd_, at, scratch_, length, true)) SpillFailed();
}

void SpillFile::ReadBlock(uint64_t slot, uint8_t* data, uint32_t length, uint64_t serial) {
    if (length > kKERamBlockSize) SpillFailed();
    const off_t at = SlotOffset(slot);
    if (!TransferAt(fd_, at, data, length, false)) SpillFailed();
    if (const KEErrorCode code = KECatchRaise([&] { encryptor_->Decrypt(data, length, serial); })) SpillFailed(code);
}

void SpillFile::Truncate(uint64_t slots) {
    if (slots > uint64_t(INT64_MAX) / kKERamBlockSize) SpillFailed();
    if (ftruncate(fd_, off_t(slots * kKERamBlockSize)) != 0) SpillFailed();
}
