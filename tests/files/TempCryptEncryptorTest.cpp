// The temporary-file encryptor and its session, checked against OpenSSL's
// AES-128-CBC as the reference cipher.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"
#include "files/KETempFileEncryption.h"
#include "files/KETempFileEncryptionSession.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReferenceDecrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* data, size_t length) {
    // OpenSSL may write up to one block more than the input length, hence 16 spare bytes; the
    // buffer is cut to the real length at the end.
    Bytes out(length + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv);
    // The data is whole AES blocks without padding. Left on, padding would make the final call
    // hold back the last block and check it as padding.
    EVP_CIPHER_CTX_set_padding(context, 0);
    int got = 0, tail = 0;
    EVP_DecryptUpdate(context, out.data(), &got, data, int(length));
    EVP_DecryptFinal_ex(context, out.data() + got, &tail);
    EVP_CIPHER_CTX_free(context);
    out.resize(size_t(got + tail));
    return out;
}

Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 3, byte 0 is 3
    // and byte 256 is 4. Swapped or shifted stretches therefore show up.
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// Fails the way a system call does, with -1 and errno set.
ssize_t FailingSource(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}

// Makes the operating system's generator fail for one scope.
struct RandomFails {
    RandomFails() { CryptoRandomSetSourceForTesting(&FailingSource); }
    // Passing null brings the normal source back. Being in a destructor, this also happens when an
    // ASSERT leaves the test early.
    ~RandomFails() { CryptoRandomSetSourceForTesting(nullptr); }
};

struct EncryptorDeleter {
    void operator()(FileEncryptor* encryptor) const { delete encryptor; }
};
using EncryptorPtr = std::unique_ptr<FileEncryptor, EncryptorDeleter>;

// A raise is reported here and leaves the pointer null, so callers check the result before using
// it.
EncryptorPtr NewEncryptor() {
    FileEncryptor* made = nullptr;
    EXPECT_EQ(0, KECatchRaise([&] { made = FileEncryptor::NewForFile(); }));
    return EncryptorPtr(made);
}

class TempCryptEncryptorTest : public LibraryTest {};

TEST_F(TempCryptEncryptorTest, EveryBlockWriteGetsItsOwnVector) {
    EncryptorPtr encryptor = NewEncryptor();
    ASSERT_TRUE(encryptor);
    const Bytes data = Pattern(FileEncryptor::kBlockDataSize, 3);
    // A stored block begins with its 16-byte vector, followed by the ciphertext of kBlockDataSize
    // bytes.
    Bytes first(FileEncryptor::kStoredBlockSize), second(FileEncryptor::kStoredBlockSize);
    ASSERT_EQ(0, KECatchRaise([&] {
                  encryptor->EncryptBlock(data.data(), first.data());
                  encryptor->EncryptBlock(data.data(), second.data());
              }));
    // The same data written twice shares neither vector nor ciphertext.
    EXPECT_NE(0, memcmp(first.data(), second.data(), FileEncryptor::kVectorLength));
    EXPECT_NE(0, memcmp(first.data() + 16, second.data() + 16, FileEncryptor::kBlockDataSize));
    for (const Bytes* stored : {&first, &second}) {
        // AES-128-CBC under the session key with the stored vector.
        EXPECT_EQ(data, ReferenceDecrypt(encryptor->Session()->Key(), stored->data(), stored->data() + 16,
                                         FileEncryptor::kBlockDataSize));
        Bytes back(FileEncryptor::kBlockDataSize);
        bool written = false;
        ASSERT_EQ(0, KECatchRaise([&] { written = encryptor->DecryptBlock(stored->data(), back.data()); }));
        EXPECT_TRUE(written);
        EXPECT_EQ(data, back);
    }
    // A hole in the file (all zeros) is a block never written.
    Bytes hole(FileEncryptor::kStoredBlockSize, 0), back(FileEncryptor::kBlockDataSize, 0xAA);
    // Preset to the opposite of the expected answer, as the buffer is preset to 0xAA, so both
    // results must come from the call itself.
    bool written = true;
    ASSERT_EQ(0, KECatchRaise([&] { written = encryptor->DecryptBlock(hole.data(), back.data()); }));
    EXPECT_FALSE(written);
    EXPECT_EQ(Bytes(FileEncryptor::kBlockDataSize, 0), back);
}

TEST_F(TempCryptEncryptorTest, OffsetKeyedUnitsUseTheFileVectorPlusTheOffset) {
    EncryptorPtr encryptor = NewEncryptor();
    ASSERT_TRUE(encryptor);
    const Bytes plain = Pattern(4096, 9);
    struct Case {
        uint64_t offset;
    };
    // Offset 0 uses the file's vector unchanged, 1 is not a multiple of the block size, and
    // UINT64_MAX wraps, which amounts to subtracting one.
    const Case cases[] = {{0}, {4096}, {1}, {UINT64_MAX}};
    std::vector<Bytes> ciphertexts;
    for (const Case& c : cases) {
        Bytes cipher(plain.size());
        ASSERT_EQ(0, KECatchRaise([&] { encryptor->Encrypt(plain.data(), cipher.data(), plain.size(), c.offset); }));
        // The vector: the file's, with the offset added to its second half
        // read as a little-endian number (wrapping, no carry into the first).
        uint8_t iv[16];
        memcpy(iv, encryptor->Vector(), 16);
        uint64_t half = 0;
        // Goes from byte 15 down to byte 8, making byte 8 the lowest. If that half begins FF 00
        // and the offset is 1, it becomes 00 01, the carry moving towards byte 15.
        for (int i = 7; i >= 0; --i) half = (half << 8) | iv[8 + i];
        half += c.offset;
        for (int i = 0; i < 8; ++i) iv[8 + i] = uint8_t(half >> (8 * i));
        EXPECT_EQ(plain, ReferenceDecrypt(encryptor->Session()->Key(), iv, cipher.data(), cipher.size()))
            << c.offset;
        // Decrypt works in place, so it gets a copy; the ciphertext itself is still needed for the
        // comparisons below.
        Bytes back = cipher;
        ASSERT_EQ(0, KECatchRaise([&] { encryptor->Decrypt(back.data(), back.size(), c.offset); }));
        EXPECT_EQ(plain, back);
        // The plaintext is the same in each case, so equal ciphertexts would mean that the offset
        // had no effect on the vector.
        for (const Bytes& earlier : ciphertexts) EXPECT_NE(earlier, cipher) << c.offset;
        ciphertexts.push_back(cipher);
    }
    // Units are whole AES blocks; encrypting in place works too.
    Bytes odd(10);
    // 10 is not a multiple of 16, so the call is refused.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { encryptor->Encrypt(odd.data(), odd.data(), 10, 0); }));
    Bytes inPlace = plain;
    ASSERT_EQ(0, KECatchRaise([&] { encryptor->Encrypt(inPlace.data(), inPlace.data(), inPlace.size(), 0); }));
    EXPECT_EQ(ciphertexts[0], inPlace);
}

TEST_F(TempCryptEncryptorTest, TrailerHoldsIdentifierVectorAndLittleEndianSize) {
    EncryptorPtr encryptor = NewEncryptor();
    ASSERT_TRUE(encryptor);
    uint8_t trailer[FileEncryptor::kTrailerSize];
    // The 56 bytes are a 32-byte session identifier, a 16-byte file vector and an 8-byte size. The
    // size used here has eight different bytes, so a wrong byte order cannot go unnoticed.
    encryptor->FormatTrailer(0x0102030405060708ull, trailer);
    EXPECT_EQ(0, memcmp(trailer, encryptor->Session()->Id(), 32));
    EXPECT_EQ(0, memcmp(trailer + 32, encryptor->Vector(), 16));
    const uint8_t size[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(trailer + 48, size, 8));
    EXPECT_EQ(0x0102030405060708ull, FileEncryptor::TrailerLogicalSize(trailer));
    // An encryptor made from the trailer shares the vector and the session.
    EncryptSessionSingleton* session = EncryptSessionAcquireExisting();
    ASSERT_TRUE(session);
    // The last argument is where the stored data ends and the trailer begins; DataEnd gives it
    // back below.
    EncryptorPtr reopened(FileEncryptor::FromTrailer(session, trailer, 8192));
    EXPECT_EQ(0, memcmp(reopened->Vector(), encryptor->Vector(), 16));
    EXPECT_EQ(encryptor->Session(), reopened->Session());
    EXPECT_TRUE(reopened->TrailerPresent());
    EXPECT_EQ(8192u, reopened->DataEnd());
}

TEST_F(TempCryptEncryptorTest, NoRandomBytesNoKeyAndNoVector) {
    // Without a session, none is made from anything but random bytes.
    EncryptSessionEnd();
    {
        // The inner block limits the failure, so that random bytes are available again for the
        // encryptor made after it.
        RandomFails fails;
        FileEncryptor* made = nullptr;
        EXPECT_EQ(KEErrorCode(kCryptoErrNoRandom), KECatchRaise([&] { made = FileEncryptor::NewForFile(); }));
        EXPECT_EQ(nullptr, made);
        // The failed attempt must leave no session behind, or later files would be encrypted under
        // a key not drawn from random bytes.
        EXPECT_FALSE(EncryptSessionExists());
    }
    // With a session, a file's vector and a block's vector need them too.
    EncryptorPtr encryptor = NewEncryptor();
    ASSERT_TRUE(encryptor);
    // Declared after the encryptor, which needs random bytes itself, and in force until the test
    // ends.
    RandomFails fails;
    FileEncryptor* second = nullptr;
    // The session and its key exist by now, so this raise comes from drawing the new file's
    // vector.
    EXPECT_EQ(KEErrorCode(kCryptoErrNoRandom), KECatchRaise([&] { second = FileEncryptor::NewForFile(); }));
    EXPECT_EQ(nullptr, second);
    Bytes data(FileEncryptor::kBlockDataSize), stored(FileEncryptor::kStoredBlockSize);
    EXPECT_EQ(KEErrorCode(kCryptoErrNoRandom),
              KECatchRaise([&] { encryptor->EncryptBlock(data.data(), stored.data()); }));
}

TEST_F(TempCryptEncryptorTest, AnEndedSessionLivesOnForItsEncryptorsOnly) {
    EncryptorPtr old = NewEncryptor();
    ASSERT_TRUE(old);
    uint8_t oldId[32];
    memcpy(oldId, old->Session()->Id(), 32);
    const Bytes data = Pattern(FileEncryptor::kBlockDataSize, 1);
    Bytes stored(FileEncryptor::kStoredBlockSize);
    ASSERT_EQ(0, KECatchRaise([&] { old->EncryptBlock(data.data(), stored.data()); }));
    // Ends the session for new lookups, while the old encryptor keeps its own hold on it and on
    // its key.
    EncryptSessionEnd();
    EXPECT_FALSE(EncryptSessionExists());
    EXPECT_EQ(nullptr, EncryptSessionAcquireExisting());
    EncryptorPtr fresh = NewEncryptor();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(EncryptSessionExists());
    // A new identifier is what makes files of the ended session foreign to the new one.
    EXPECT_FALSE(fresh->Session()->IsOwnId(oldId));
    EXPECT_NE(0, memcmp(fresh->Session()->Key(), old->Session()->Key(), 16));
    // The old encryptor still reads what it wrote.
    Bytes back(FileEncryptor::kBlockDataSize);
    // Decrypts with the ended session's key even though a newer session is now current.
    ASSERT_EQ(0, KECatchRaise([&] { old->DecryptBlock(stored.data(), back.data()); }));
    EXPECT_EQ(data, back);
}

}  // namespace
