// The file layer's link to temporary-file encryption: recognising an
// encrypted temporary file of this process when it is opened, and making
// the encryptor and the block cache of a new one.
#include "files/KETempCrypt.h"

#include <memory>

#include "files/KEEncryptedCache.h"
#include "files/KEFileSysInterface.h"
#include "files/KETempFileEncryption.h"
#include "files/KETempFileEncryptionSession.h"
#include "support/KEExceptions.h"

namespace {

// Trailer files have sizes of this remainder modulo 1024 (whole 4096-byte
// blocks, then the trailer).
constexpr uint64_t kTrailerModulus = 1024;

// Reads the trailer at the end of a file of the given size; false when the
// file system cannot deliver it.
bool ReadTrailer(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size, uint8_t* trailer) {
    bool complete = false;
    const KEErrorCode code = KECatchRaise([&] {
        if (iface->SetPos(file, size - FileEncryptor::kTrailerSize) != 0) return;
        KEErrorCode error = 0;
        const uint32_t got = iface->read(trailer, 1, FileEncryptor::kTrailerSize, file, &error);
        complete = error == 0 && got == FileEncryptor::kTrailerSize;
    });
    return code == 0 && complete;
}

}  // namespace

FileEncryptor* KETempCryptDetect(KEFileSysInterface* iface, KEFileSysFile file, uint64_t* size) {
    // Every open of an ordinary file passes here: no session or the wrong
    // size decides at once.
    if (!EncryptSessionExists() || !size) return nullptr;
    const uint64_t physical = *size;
    if (physical % kTrailerModulus != FileEncryptor::kTrailerSize) return nullptr;
    uint8_t trailer[FileEncryptor::kTrailerSize];
    if (!ReadTrailer(iface, file, physical, trailer)) return nullptr;
    EncryptSessionSingleton* session = EncryptSessionAcquireExisting();
    if (!session) return nullptr;
    // Only this session's files are decrypted; any other file, including
    // one written by another process, opens as it is.
    const uint64_t dataEnd = physical - FileEncryptor::kTrailerSize;
    const uint64_t logical = FileEncryptor::TrailerLogicalSize(trailer);
    const bool consistent = dataEnd % FileEncryptor::kStoredBlockSize == 0 &&
                            logical <= dataEnd / FileEncryptor::kStoredBlockSize * FileEncryptor::kBlockDataSize;
    if (!session->IsOwnId(trailer) || !consistent) {
        EncryptSessionRelease(session);
        return nullptr;
    }
    FileEncryptor* encryptor = FileEncryptor::FromTrailer(session, trailer, dataEnd);
    *size = logical;
    return encryptor;
}

FileEncryptor* KETempCryptNewEncryptor() { return FileEncryptor::NewForFile(); }

FileCache* KETempCryptNewCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size,
                               FileEncryptor* encryptor) {
    std::unique_ptr<FileEncryptor> owned(encryptor);
    if (!owned) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    auto* cache = new DiskFileCache(iface, file, size, owned.get());
    owned.release();
    return cache;
}

void KETempCryptDestroy(FileEncryptor* encryptor) noexcept { delete encryptor; }
