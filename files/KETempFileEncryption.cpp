// FileEncryptor: the cipher work for encrypted temporary files.
#include "files/KETempFileEncryption.h"

#include <cstring>
#include <string.h>

#include "crypto/CryptoCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"
#include "files/KETempFileEncryptionSession.h"
#include "support/KEExceptions.h"

namespace {

// AES-CBC over length bytes (a multiple of 16) with the session key and the
// given vector. A failure of the crypto layer is raised with its code once
// the cipher is destroyed.
void RunCBC(const EncryptSessionSingleton* session, const uint8_t* vector, bool encrypt, const void* in, void* out,
            uint64_t length) {
    // CBC without padding works only on whole 16-byte cipher blocks, so an odd length is refused
    // before anything is written to out.
    if (length % 16 != 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (length == 0) return;
    uint8_t iv[FileEncryptor::kVectorLength];
    // The cipher gets this copy, so the caller's vector stays unchanged; EncryptBlock passes the
    // very bytes it stores in front of the encrypted data.
    memcpy(iv, vector, sizeof iv);
    KEErrorCode code = 0;
    {
        CryptoCipher* cipher = nullptr;
        // The guard destroys the cipher at the end of this block on success and on failure alike,
        // which is why errors are only noted in code here and raised after the block.
        struct Guard {
            CryptoCipher** cipher;
            ~Guard() { CryptoCipherDestroy(cipher); }
        } guard{&cipher};
        try {
            CryptoCipherCreate(&cipher, session->Key(), session->KeyLength(), iv, sizeof iv, encrypt,
                               kCryptoCipherCBC, true);
            uint64_t done = encrypt ? CryptoCipherEncrypt(cipher, in, length, out, length)
                                    : CryptoCipherDecrypt(cipher, in, length, out, length);
            // The final step writes behind what the first call produced, with only the remaining
            // room as its limit. Since the length must not change, any total other than length
            // counts as a failure.
            done += CryptoCipherFinish(cipher, static_cast<uint8_t*>(out) + done, length - done);
            if (done != length) code = KE_ERR_GENERAL;
        } catch (const CryptoError& error) {
            // An error that carries code 0 is mapped to the general one, as 0 would pass for
            // success below.
            code = error.code != 0 ? KEErrorCode(error.code) : KE_ERR_GENERAL;
        }
    }
    if (code != 0) KERaiseFatal(code);
}

void RandomOrRaise(uint8_t* bytes, int32_t length) {
    if (!CryptoRandomBytes(bytes, length)) KERaiseFatal(KEErrorCode(kCryptoErrNoRandom));
}

bool AllZero(const uint8_t* bytes, size_t length) noexcept {
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i) any |= bytes[i];
    return any == 0;
}

uint64_t ReadLE64(const uint8_t* bytes) noexcept {
    uint64_t value = 0;
    // Starts at the highest byte and shifts down to the lowest, so the bytes 02 01 00 00 00 00 00
    // 00 give 0x0102 on a machine of any byte order.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void WriteLE64(uint8_t* bytes, uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

}  // namespace

FileEncryptor* FileEncryptor::NewForFile() {
    EncryptSessionSingleton* session = EncryptSessionAcquire();
    FileEncryptor* encryptor = nullptr;
    // The encryptor takes over the session reference only once it is constructed. If that fails,
    // no destructor will give the reference back, so it is released by hand before the error is
    // raised again.
    const KEErrorCode code = KECatchRaise([&] { encryptor = new FileEncryptor(session); });
    if (code != 0) {
        EncryptSessionRelease(session);
        KERaiseFatal(code);
    }
    // From here on deleting the encryptor is enough, because its destructor releases the session.
    if (!CryptoRandomBytes(encryptor->vector_, kVectorLength)) {
        delete encryptor;
        KERaiseFatal(KEErrorCode(kCryptoErrNoRandom));
    }
    return encryptor;
}

FileEncryptor* FileEncryptor::FromTrailer(EncryptSessionSingleton* session, const uint8_t* trailer,
                                          uint64_t dataEnd) {
    FileEncryptor* encryptor = nullptr;
    // The caller's reference is used up even on failure: it is released here, so the caller must
    // not release it again.
    const KEErrorCode code = KECatchRaise([&] { encryptor = new FileEncryptor(session); });
    if (code != 0) {
        EncryptSessionRelease(session);
        KERaiseFatal(code);
    }
    // The vector follows the 32-byte identifier, at bytes 32 to 47 of the trailer. The identifier
    // is not compared here; KETempCryptDetect does that before it calls.
    memcpy(encryptor->vector_, trailer + EncryptSessionSingleton::kIdLength, kVectorLength);
    encryptor->dataEnd_ = dataEnd;
    encryptor->trailerPresent_ = 1;
    return encryptor;
}

FileEncryptor::~FileEncryptor() {
    // The vector is wiped first, then the reference goes back, which may destroy the session and
    // its key.
    explicit_bzero(vector_, sizeof vector_);
    EncryptSessionRelease(session_);
}

void FileEncryptor::Encrypt(const void* in, void* out, uint64_t length, uint64_t offset) {
    uint8_t vector[kVectorLength];
    memcpy(vector, vector_, kVectorLength);
    // Only the second half changes, as a little-endian number that wraps modulo 2^64. With a
    // second half of 5 and an offset of 4096 it becomes 4101. Decrypt must be given the same
    // offset to arrive at the same vector.
    WriteLE64(vector + 8, ReadLE64(vector + 8) + offset);
    RunCBC(session_, vector, true, in, out, length);
}

void FileEncryptor::Decrypt(void* buffer, uint64_t length, uint64_t offset) {
    uint8_t vector[kVectorLength];
    memcpy(vector, vector_, kVectorLength);
    WriteLE64(vector + 8, ReadLE64(vector + 8) + offset);
    RunCBC(session_, vector, false, buffer, buffer, length);
}

void FileEncryptor::EncryptBlock(const void* data, void* stored) {
    auto* out = static_cast<uint8_t*>(stored);
    RandomOrRaise(out, kVectorLength);
    // An all-zero vector marks a block that was never written.
    if (AllZero(out, kVectorLength)) out[0] = 1;
    // The vector already stands in the first 16 bytes of the stored block, and the 4080 data bytes
    // (255 cipher blocks) fill the rest up to 4096.
    RunCBC(session_, out, true, data, out + kVectorLength, kBlockDataSize);
}

bool FileEncryptor::DecryptBlock(const void* stored, void* data) {
    const auto* in = static_cast<const uint8_t*>(stored);
    // This has to run before any decryption: a hole has no vector, and decrypting its zeros would
    // yield noise instead of zeros.
    if (AllZero(in, kVectorLength)) {
        memset(data, 0, kBlockDataSize);
        return false;
    }
    RunCBC(session_, in, false, in + kVectorLength, data, kBlockDataSize);
    return true;
}

void FileEncryptor::FormatTrailer(uint64_t logicalSize, uint8_t* trailer) const noexcept {
    // The layout is 32 bytes of identifier, 16 of vector and 8 of logical size, 56 in all.
    // FromTrailer and TrailerLogicalSize read it back at the same offsets, so they must change
    // together.
    memcpy(trailer, session_->Id(), EncryptSessionSingleton::kIdLength);
    memcpy(trailer + EncryptSessionSingleton::kIdLength, vector_, kVectorLength);
    WriteLE64(trailer + kTrailerHeadSize, logicalSize);
}

uint64_t FileEncryptor::TrailerLogicalSize(const uint8_t* trailer) noexcept {
    return ReadLE64(trailer + kTrailerHeadSize);
}
