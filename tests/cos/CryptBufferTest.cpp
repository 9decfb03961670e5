// RC4 and AES over buffers and through the decrypting and encrypting
// streams, checked against OpenSSL (AES-CBC with PKCS#7 padding and an IV
// in front) and the RC4 vectors of RFC 6229; the crypt versions and key
// lengths; the client RC4 entries' refusal of keys longer than 40 bits.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosCrypt.h"
#include "cos/CosCryptBuffer.h"
#include "cos/CosCryptStream.h"
#include "crypto/CryptoRandom.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n) {
    Bytes out(n);
    // An empty vector's data() may be null, so a request for zero bytes skips the generator.
    if (n) EXPECT_TRUE(CryptoRandomBytes(out.data(), int32_t(n)));
    return out;
}

const EVP_CIPHER* CipherFor(size_t keyLength) {
    // Just 32 selects AES-256; every other length falls through to AES-128, so callers have to
    // pass keys of 16 or 32 bytes.
    return keyLength == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
}

// OpenSSL's AES-CBC; padding as asked. False when OpenSSL refuses.
bool OpenSSLAES(bool encrypt, const Bytes& key, const uint8_t* iv, const uint8_t* in, size_t length, Bytes* out,
                bool padding = true) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding can add a whole block of 16 bytes, so the output gets 32 bytes of slack and is
    // trimmed at the end.
    out->assign(length + 32, 0);
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex(ctx, CipherFor(key.size()), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1;
    // Padding is a setting of the initialised context and has to be in place before the final
    // step, which adds the padding on encryption and checks and strips it on decryption.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Each step runs only if the ones before it succeeded, and the context is freed on both
    // outcomes.
    ok = ok && EVP_CipherUpdate(ctx, out->data(), &n, in, int(length)) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out->data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Update and Final each report their own count. Encrypting 17 bytes gives n = 16 and m = 16,
    // so 32 bytes remain; a failure leaves the output empty.
    out->resize(ok ? size_t(n + m) : 0);
    return ok;
}

// An IV followed by OpenSSL's ciphertext (methods 6 and 7).
Bytes OpenSSLEncryptWithIV(const Bytes& key, const Bytes& plain) {
    // A new IV is drawn on each call and becomes the first 16 bytes of the result, which is where
    // the decrypting side looks for it. 40 bytes of plain text give 16 + 48 = 64 bytes.
    const Bytes iv = Random(16);
    Bytes body;
    EXPECT_TRUE(OpenSSLAES(true, key, iv.data(), plain.data(), plain.size(), &body));
    Bytes out = iv;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Versions 1 to 5 have a key length in bytes; those outside that range, 0 included, answer -1
// instead of raising. Both lookup functions must give the same answer.
TEST(CosCryptVersions, KeyLengthsByVersion) {
    EXPECT_EQ(5, CosCryptGetMaxVersion());
    const struct {
        int32_t version, length;
    } cases[] = {{-1, -1}, {0, -1}, {1, 5}, {2, 16}, {3, 16}, {4, 16}, {5, 32}, {6, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.length, CosCryptGetKeyLength(c.version)) << c.version;
        EXPECT_EQ(c.length, CosCryptGetKeyLengthForVersion(c.version)) << c.version;
    }
}

class CosCryptBufferTest : public LibraryTest {};

// Each direction is checked against OpenSSL separately, because a plain round trip through our own
// code would also pass if both halves shared the same mistake.
TEST_F(CosCryptBufferTest, AESBuffersAgreeWithOpenSSL) {
    for (const size_t keyLength : {size_t(16), size_t(32)}) {
        for (const int32_t method : {kCosCryptAESV2, kCosCryptAESV3, kCosCryptAESV1}) {
            for (const size_t size : {0, 1, 15, 16, 17, 100, 4096}) {
                SCOPED_TRACE(std::to_string(keyLength) + "/" + std::to_string(method) + "/" + std::to_string(size));
                const Bytes key = Random(keyLength);
                const Bytes plain = Random(size);
                // Method kCosCryptAESV1 puts no IV in front of the data, so OpenSSL is given
                // sixteen zero bytes instead and the cipher text starts at offset 0.
                const size_t ivLength = method == kCosCryptAESV1 ? 0 : 16;
                const uint8_t zero[16] = {};
                // Ours encrypted, OpenSSL decrypts.
                KE_vector<uint8_t> mine;
                ASSERT_EQ(0u, KECatchRaise([&] {
                              CosCryptAESEncryptBuffer(plain.data(), plain.size(), key.data(), int32_t(keyLength),
                                                       method, &mine);
                          }));
                // The padding is 1 to 16 bytes long, so a full last block still gains another one:
                // size 0 gives 16 bytes, 15 gives 16, 16 gives 32 and 17 gives 32, plus the IV
                // where there is one.
                ASSERT_EQ(ivLength + (size / 16 + 1) * 16, mine.size());
                Bytes back;
                // With an IV in front, the first 16 bytes serve as the IV and are left out of the
                // data to decrypt.
                ASSERT_TRUE(OpenSSLAES(false, key, ivLength ? mine.data() : zero, mine.data() + ivLength,
                                       mine.size() - ivLength, &back));
                EXPECT_EQ(plain, back);
                // OpenSSL encrypted, ours decrypts.
                Bytes theirs;
                if (ivLength) {
                    theirs = OpenSSLEncryptWithIV(key, plain);
                } else {
                    ASSERT_TRUE(OpenSSLAES(true, key, zero, plain.data(), plain.size(), &theirs));
                }
                KE_vector<uint8_t> out;
                ASSERT_TRUE(CosCryptAESDecryptBuffer(theirs.data(), theirs.size(), key.data(), int32_t(keyLength),
                                                     method, &out));
                EXPECT_EQ(plain, Bytes(out.begin(), out.end()));
            }
        }
    }
}

TEST_F(CosCryptBufferTest, FreshIVForEveryEncryption) {
    const Bytes key = Random(16);
    const std::string text = "same text";
    KE_vector<uint8_t> a, b;
    CosCryptAESEncryptBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key.data(), 16,
                             kCosCryptAESV2, &a);
    CosCryptAESEncryptBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key.data(), 16,
                             kCosCryptAESV2, &b);
    // Nine bytes of text pad to one block, so IV and data make 32 bytes. The first 16 of each
    // result are the IVs, and they must differ although key and text are the same.
    ASSERT_EQ(32u, a.size());
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
}

TEST_F(CosCryptBufferTest, DataThatDoesNotDecryptIsReportedNotEmptied) {
    const Bytes key = Random(16);
    const Bytes iv = Random(16);
    // A block whose last byte is no valid padding.
    Bytes block(16, 'a');
    // A valid last byte lies between 1 and 16, so 0 can't be a padding count. The block is
    // encrypted with padding off below, otherwise OpenSSL would append a valid block after it.
    block[15] = 0;
    Bytes badPadding;
    ASSERT_TRUE(OpenSSLAES(true, key, iv.data(), block.data(), block.size(), &badPadding, false));
    badPadding.insert(badPadding.begin(), iv.begin(), iv.end());
    const Bytes good = OpenSSLEncryptWithIV(key, Bytes(40, 'x'));
    // The good data is 16 + 48 = 64 bytes. Cutting 5 leaves 43 after the IV, which is no multiple
    // of 16.
    Bytes partial(good.begin(), good.end() - 5);
    const struct {
        const char* name;
        Bytes data;
        int32_t keyLength;
    } cases[] = {
        {"5 bytes", Bytes(5, 1), 16},
        {"bad padding", badPadding, 16},
        {"partial block", partial, 16},
        {"key of 10 bytes", good, 10},
        {"IV only", iv, 16},
    };
    for (const auto& c : cases) {
        KE_vector<uint8_t> out;
        // The output starts out non-empty so that the check below proves the routine cleared it,
        // rather than finding it as it was created.
        out.push_back(7);
        EXPECT_FALSE(CosCryptAESDecryptBuffer(c.data.data(), c.data.size(), key.data(), c.keyLength, kCosCryptAESV2,
                                              &out))
            << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    KE_vector<uint8_t> out;
    // A method that the AES routines don't handle raises 3, unlike data that fails to decrypt,
    // which returns false. A key of the wrong length differs by direction: decrypting with 10
    // bytes returned false above, encrypting with 20 raises 0x40000003.
    EXPECT_EQ(3u, KECatchRaise([&] { CosCryptAESDecryptBuffer(good.data(), good.size(), key.data(), 16, 4, &out); }));
    EXPECT_EQ(3u, KECatchRaise([&] { CosCryptAESEncryptBuffer(good.data(), good.size(), key.data(), 16, 8, &out); }));
    EXPECT_EQ(0x40000003u,
              KECatchRaise([&] { CosCryptAESEncryptBuffer(good.data(), 4, key.data(), 20, kCosCryptAESV2, &out); }));
}

// RFC 6229, the first 16 bytes of the key stream.
struct RC4Vector {
    Bytes key;
    Bytes stream;
};
const RC4Vector kRC4Vectors[] = {
    {{0x01, 0x02, 0x03, 0x04, 0x05},
     {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8}},
    {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10},
     {0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93, 0x28, 0x99, 0xcd, 0xe4, 0x1b, 0x97}},
};

TEST_F(CosCryptBufferTest, RC4MatchesTheKnownKeyStreams) {
    for (const RC4Vector& v : kRC4Vectors) {
        // RC4 XORs its key stream into the data, so sixteen zero bytes turn into the key stream
        // itself and can be compared with the vector directly. Source and destination are the same
        // buffer, which checks in-place use too.
        Bytes data(16, 0);
        CosCryptRC4Buffer(data.data(), 16, data.data(), v.key.data(), int32_t(v.key.size()));
        EXPECT_EQ(v.stream, data);
        Bytes again(16, 0);
        int32_t outLength = 0;
        // The versioned entry has to produce the same bytes. Version 1 takes at most 5 key bytes,
        // so the 16-byte vector is passed as version 2.
        CosEncryptBuffer(again.data(), 16, again.data(), &outLength, v.key.data(), int32_t(v.key.size()),
                         v.key.size() == 5 ? 1 : 2);
        EXPECT_EQ(v.stream, again);
        EXPECT_EQ(16, outLength);
    }
    // A key of no bytes is refused with 0x40000002, a different code from the one for keys that
    // are too long.
    EXPECT_EQ(0x40000002u, KECatchRaise([] {
                  uint8_t b = 0;
                  CosCryptRC4Buffer(&b, 1, &b, nullptr, 0);
              }));
}

TEST_F(CosCryptBufferTest, VersionedRC4RefusesKeysTooLongForTheVersion) {
    const Bytes key = Random(16);
    uint8_t data[8] = {};
    uint32_t out = 0;
    // Sixteen bytes exceed the 5 of version 1, and version 0 has no key length at all, so even 5
    // bytes are refused there. Both cases raise 3.
    EXPECT_EQ(3u, KECatchRaise([&] { CosEncryptBuffer(data, 8, data, nullptr, key.data(), 16, 1); }));
    EXPECT_EQ(3u, KECatchRaise([&] { CosDecryptBuffer(data, 8, data, &out, key.data(), 5, 0); }));
    // Versions 2 and 4 allow 16 bytes. The encrypting entry also accepts null for the output
    // length, while the decrypting one reports the 8 bytes it wrote.
    EXPECT_EQ(0u, KECatchRaise([&] { CosEncryptBuffer(data, 8, data, nullptr, key.data(), 16, 2); }));
    EXPECT_EQ(0u, KECatchRaise([&] { CosDecryptBuffer(data, 8, data, &out, key.data(), 16, 4); }));
    EXPECT_EQ(8u, out);
}

// The client entries stay 40-bit: a longer key is refused, never cut.
TEST_F(CosCryptBufferTest, ClientRC4EntriesTakeAtMostFiveKeyBytes) {
    const std::string plain = "client data";
    std::string data = plain;
    const char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CosEncryptData(data.data(), int32_t(data.size()), data.data(), key, 5);
    EXPECT_NE(plain, data);
    CosDecryptData(data.data(), int32_t(data.size()), data.data(), key, 5);
    EXPECT_EQ(plain, data);
    // A length above 5 or below 0 raises 0x40000003, and 0 raises 0x40000002. Each case is tried
    // on both entries.
    const struct {
        int32_t keyLength;
        KEErrorCode code;
    } cases[] = {{6, 0x40000003}, {16, 0x40000003}, {-1, 0x40000003}, {0, 0x40000002}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, KECatchRaise([&] { CosEncryptData(data.data(), 4, data.data(), key, c.keyLength); }));
        EXPECT_EQ(c.code, KECatchRaise([&] { CosDecryptData(data.data(), 4, data.data(), key, c.keyLength); }));
    }
    // The data still holds the plain text, which shows that the refused calls raised before
    // touching the buffer.
    EXPECT_EQ(plain, data);
}

// ---- streams

std::string ReadInPieces(KEStm stm, int32_t piece, bool* failed) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        const int32_t n = KEStmRead(buffer.data(), 1, piece, stm);
        if (n > 0) out.append(buffer.data(), size_t(n));
        // A read shorter than the piece ends the loop, be it the end of the data or a failure; the
        // two look alike here, and the error flag read afterwards tells them apart. Bytes that
        // arrived with a short read have already been kept.
        if (n < piece) break;
    }
    *failed = (stm->flags & KE_STM_FLAG_ERROR) != 0;
    return out;
}

std::string Decrypt(const Bytes& cipher, int64_t declared, const Bytes& key, int32_t method, int32_t piece,
                    bool* failed) {
    // The cipher text goes through a memory reader into the filter under test, whose key length is
    // taken from the size of the key. The error flag has to be read before the filter is closed,
    // which ReadInPieces does.
    KEStm source = KEStmNewMemoryReader(cipher.data(), int32_t(cipher.size()));
    KEStm filter = CosCryptOpenDecryptFilterKey(source, declared, key.data(), int32_t(key.size()), method);
    const std::string out = ReadInPieces(filter, piece, failed);
    KEStmClose(filter);
    return out;
}

class CosCryptStreamTest : public LibraryTest {};

TEST_F(CosCryptStreamTest, DecryptsInPiecesOfAnySize) {
    const Bytes plain = Random(40000);
    const std::string expected(plain.begin(), plain.end());
    for (const size_t keyLength : {size_t(32), size_t(16)}) {
        const Bytes key = Random(keyLength);
        const Bytes cipher = OpenSSLEncryptWithIV(key, plain);
        const int32_t method = keyLength == 32 ? kCosCryptAESV3 : kCosCryptAESV2;
        for (const int32_t piece : {1, 100, 4096}) {
            // The length is given once exactly and once as -1, where the filter has to find the
            // end from its source. The last AES block must lose its padding in both cases.
            for (const int64_t declared : {int64_t(cipher.size()), int64_t(-1)}) {
                // Starting from true means the check below passes only if reading really reported
                // success.
                bool failed = true;
                EXPECT_EQ(expected, Decrypt(cipher, declared, key, method, piece, &failed))
                    << piece << " " << declared;
                EXPECT_FALSE(failed);
            }
        }
    }
    // RC4, against the buffer routine the vectors checked.
    const Bytes key = Random(16);
    // RC4 is its own inverse, so running the buffer routine over the plain text makes the cipher
    // text that the filter must turn back.
    Bytes rc4 = plain;
    CosCryptRC4Buffer(rc4.data(), int32_t(rc4.size()), rc4.data(), key.data(), 16);
    for (const int32_t piece : {1, 100, 4096}) {
        bool failed = true;
        EXPECT_EQ(expected, Decrypt(rc4, int64_t(rc4.size()), key, kCosCryptV2, piece, &failed));
        EXPECT_FALSE(failed);
    }
}

TEST_F(CosCryptStreamTest, DeclaredLengthBoundsTheData) {
    const Bytes key = Random(5);
    const Bytes data = Random(1000);
    // The random bytes are taken as cipher text, and the buffer routine supplies the plain text to
    // compare with.
    Bytes plain = data;
    CosCryptRC4Buffer(plain.data(), 1000, plain.data(), key.data(), 5);
    bool failed = true;
    // Of 1000 bytes in the source only the declared 100 may come out, although pieces of 7 do not
    // divide 100 evenly. A declared length of 0 means no data and no error, in contrast to -1.
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 100), Decrypt(data, 100, key, kCosCryptV2, 7, &failed));
    EXPECT_TRUE(Decrypt(data, 0, key, kCosCryptV2, 7, &failed).empty());
    EXPECT_FALSE(failed);
    // A small declared length makes a buffer of that size.
    KEStm source = KEStmNewMemoryReader(data.data(), 1000);
    KEStm filter = CosCryptOpenDecryptFilterKey(source, 100, key.data(), 5, kCosCryptV2);
    // Getc fills the buffer and takes one byte from it: 100 bytes buffered less one leaves a count
    // of 99. A filter that buffered beyond the declared length would show a larger count.
    EXPECT_EQ(plain[0], KEStmGetc(filter));
    EXPECT_EQ(99, filter->count);
    KEStmClose(filter);
}

TEST_F(CosCryptStreamTest, BadPaddingStopsTheStreamInError) {
    const Bytes key = Random(16);
    // Whole blocks whose last byte, 0, is no padding.
    Bytes plain = Random(5008);
    plain.back() = 0;
    const Bytes iv = Random(16);
    Bytes body;
    ASSERT_TRUE(OpenSSLAES(true, key, iv.data(), plain.data(), plain.size(), &body, false));
    Bytes cipher = iv;
    cipher.insert(cipher.end(), body.begin(), body.end());
    for (const int32_t piece : {1, 4096}) {
        bool failed = false;
        const std::string out = Decrypt(cipher, int64_t(cipher.size()), key, kCosCryptAESV2, piece, &failed);
        EXPECT_TRUE(failed) << piece;
        // The output must fall short of the plain text, so a reader can't mistake it for complete
        // data. How much arrives before the failure is not fixed here.
        EXPECT_LT(out.size(), plain.size());
    }
    // A partial last block fails as well.
    const Bytes good = OpenSSLEncryptWithIV(key, plain);
    // The padded data is 16 + 5024 = 5040 bytes; without the last 3 it has 5021 after the IV,
    // which leaves 13 bytes over. The length is passed as -1, so the filter meets the short block
    // only at the end of its source.
    Bytes cut(good.begin(), good.end() - 3);
    bool failed = false;
    Decrypt(cut, -1, key, kCosCryptAESV2, 100, &failed);
    EXPECT_TRUE(failed);
}

int32_t Collect(const void* data, int32_t length, void* clientData) {
    // The writer's client data is the string that collects the output. Returning the full length
    // tells the stream that every byte was taken.
    static_cast<std::string*>(clientData)->append(static_cast<const char*>(data), size_t(length));
    return length;
}

// The plain text is 2500 whole blocks, so the AES methods must add a complete block of padding,
// and pieces of 1 and 100 bytes force the filter to carry partial blocks from one write to the
// next.
TEST_F(CosCryptStreamTest, EncryptingStreamWritesWhatOpenSSLDecrypts) {
    const Bytes plain = Random(40000);
    for (const int32_t method : {kCosCryptAESV2, kCosCryptAESV3, kCosCryptAESV1, kCosCryptV2}) {
        for (const int32_t piece : {1, 100, 4096}) {
            SCOPED_TRACE(std::to_string(method) + "/" + std::to_string(piece));
            const Bytes key = Random(method == kCosCryptAESV3 ? 32 : 16);
            std::string written;
            KEStm target = KEStmNewProcWriter(Collect, nullptr, &written);
            KEStm filter = CosCryptOpenEncryptFilterKey(target, key.data(), int32_t(key.size()), method);
            for (size_t at = 0; at < plain.size(); at += size_t(piece)) {
                // The last piece may be shorter: with 4096, nine full writes leave 3136 bytes.
                const int32_t n = int32_t(std::min(plain.size() - at, size_t(piece)));
                ASSERT_EQ(n, KEStmWrite(plain.data() + at, 1, n, filter));
            }
            // Closing has to come before the output is looked at, since the filter can't pad the
            // last block until it knows that no more data will follow.
            EXPECT_EQ(0, KEStmClose(filter));
            const Bytes cipher(written.begin(), written.end());
            Bytes back;
            if (method == kCosCryptV2) {
                back = cipher;
                // Applying RC4 a second time with the same key restores the plain text, so no
                // separate decrypting call is needed.
                CosCryptRC4Buffer(back.data(), int32_t(back.size()), back.data(), key.data(), 16);
            } else {
                const uint8_t zero[16] = {};
                const size_t iv = method == kCosCryptAESV1 ? 0 : 16;
                ASSERT_TRUE(OpenSSLAES(false, key, iv ? cipher.data() : zero, cipher.data() + iv, cipher.size() - iv,
                                       &back));
            }
            EXPECT_EQ(plain, back);
        }
    }
}

// The stream objects the Cos layer opens over stream data.
TEST_F(CosCryptStreamTest, StreamObjectsRoundTrip) {
    const Bytes plain = Random(10000);
    CosCryptKey key;
    const Bytes keyBytes = Random(32);
    key.Assign(keyBytes.data(), 32);
    const Bytes cipher = OpenSSLEncryptWithIV(keyBytes, plain);
    KEIOStmPtr source;
    KEIOStmNewMemoryReader(source, cipher.data(), int32_t(cipher.size()), nullptr, nullptr);
    KEIOStmPtr decrypted;
    CosOpenDecryptStream(decrypted, source, int64_t(cipher.size()), key, kCosCryptAESV3);
    // The test gives up its own reference to the source before the first read, so the decrypting
    // stream must keep the source alive by itself.
    source = KEIOStmPtr();
    std::string out;
    char buffer[333];
    for (;;) {
        // Read reports its result through GetLastCount, and a count of 0 or less ends the loop.
        // The buffer of 333 bytes is no multiple of 16, so reads end in the middle of cipher
        // blocks.
        decrypted->Read(buffer, sizeof buffer);
        if (decrypted->GetLastCount() <= 0) break;
        out.append(buffer, size_t(decrypted->GetLastCount()));
    }
    EXPECT_EQ(std::string(plain.begin(), plain.end()), out);
    // The loop stops at the end and at a failure alike, so the flag has to be checked to know that
    // the padding was accepted.
    EXPECT_FALSE(decrypted->DecodeFailed());
}

}  // namespace
