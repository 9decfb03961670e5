/*
 * Runs AES in ECB and CBC through the library's init, update and final entries and compares the
 * results with fixed vectors, with OpenSSL and with expected status codes. Each test works on
 * Cipher objects, which own one context and one key and come out of their constructor already
 * initialised for one direction. Update and Final fill the output area with 0xEE before the call,
 * so after a refusal a test can see whether the library wrote to it. The last part defines an info
 * type of its own to reach padded ECB, which then goes through the same Cipher path as the
 * library's own choosers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

// A cipher context with its key, driven through the library's entries.
class Cipher {
public:
    // The order matters: the key needs its raw bytes and the context its algorithm before Init can
    // succeed. An empty iv is passed on as a null parameter, which is how the ECB cases are set
    // up. Failures are recorded with EXPECT because gtest's ASSERT macros return from the function
    // and can't be used in a constructor.
    Cipher(CLInfoChooser chooser, const Bytes& key, const Bytes& iv, bool encrypt)
        : encrypt_(encrypt) {
        CLContextCreate(&context_);
        CLKeyCreate(&key_);
        const CLRawKey raw = {key.data(), uint32_t(key.size())};
        CLKeySetInfo(key_, CLChooseKeyRaw, &raw);
        EXPECT_EQ(kCLOk, CLContextSetInfo(context_, chooser, iv.empty() ? nullptr : iv.data()));
        EXPECT_EQ(kCLOk, Init());
    }
    ~Cipher() {
        CLKeyDestroy(&key_);
        CLContextDestroy(&context_);
    }

    CLStatus Init(CLMethodList list = CLMethodListCipher) {
        return encrypt_ ? CLEncryptInit(context_, key_, list, nullptr) : CLDecryptInit(context_, key_, list, nullptr);
    }
    // The capacity is both the real size of the area and the size told to the library. On success
    // the vector shrinks to the bytes written; on failure it keeps its full capacity, so a
    // comparison with 0xEE bytes proves that nothing was written. The input must not be the same
    // vector as the output, since the fill would destroy it.
    CLStatus Update(const Bytes& in, Bytes* out, uint32_t capacity) {
        out->assign(capacity, 0xEE);
        uint32_t written = 0;
        const CLStatus status =
            encrypt_ ? CLEncryptUpdate(context_, out->data(), &written, capacity, in.data(), uint32_t(in.size()),
                                       nullptr, nullptr)
                     : CLDecryptUpdate(context_, out->data(), &written, capacity, in.data(), uint32_t(in.size()),
                                       nullptr, nullptr);
        if (status == kCLOk) out->resize(written);
        return status;
    }
    CLStatus Final(Bytes* out, uint32_t capacity) {
        out->assign(capacity, 0xEE);
        uint32_t written = 0;
        const CLStatus status = encrypt_ ? CLEncryptFinal(context_, out->data(), &written, capacity, nullptr, nullptr)
                                         : CLDecryptFinal(context_, out->data(), &written, capacity, nullptr, nullptr);
        if (status == kCLOk) out->resize(written);
        return status;
    }
    // Update then final; the status of the first failure.
    CLStatus All(const Bytes& in, Bytes* out) {
        // Local vectors take the output, so a caller may pass the same vector as input and output.
        // After a failure the result still contains fill bytes and means nothing; only the status
        // counts then.
        Bytes first, second;
        // The 32 spare bytes leave room for more than the whole blocks of the input, so a refusal
        // seen through this method doesn't come from a short area.
        CLStatus status = Update(in, &first, uint32_t(in.size() + 32));
        if (status == kCLOk) status = Final(&second, 32);
        *out = first;
        out->insert(out->end(), second.begin(), second.end());
        return status;
    }

private:
    bool encrypt_;
    CLContext* context_ = nullptr;
    CLKey* key_ = nullptr;
};

class CLCipherModesTest : public LibraryTest {};

const Bytes kPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes kKey128 = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey256 = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIV = FromHex("000102030405060708090a0b0c0d0e0f");

// Each case is encrypted twice with one context and then decrypted with a fresh one. The second
// pass would differ in CBC if the final left the chaining value of the first message in place
// instead of going back to the IV.
TEST_F(CLCipherModesTest, SP80038AVectors) {
    struct Case {
        const char* name;
        CLInfoChooser chooser;
        // The key refers to one of the constants above, which outlive the table. The iv is held by
        // value so that the ECB rows can simply leave it empty.
        const Bytes& key;
        Bytes iv;
        const char* cipher;
    } cases[] = {
        {"ECB-AES128", CLChooseAESECB128, kKey128, {},
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"ECB-AES256", CLChooseAESECB256, kKey256, {},
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {"CBC-AES128", CLChooseAESCBC128, kKey128, kIV,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CBC-AES256", CLChooseAESCBC256, kKey256, kIV,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        Cipher encrypt(c.chooser, c.key, c.iv, true);
        Bytes out;
        ASSERT_EQ(kCLOk, encrypt.All(kPlain, &out)) << c.name;
        EXPECT_EQ(c.cipher, ToHex(out)) << c.name;
        // The context serves the next message from the start: same output.
        ASSERT_EQ(kCLOk, encrypt.All(kPlain, &out)) << c.name;
        EXPECT_EQ(c.cipher, ToHex(out)) << c.name;
        Cipher decrypt(c.chooser, c.key, c.iv, false);
        ASSERT_EQ(kCLOk, decrypt.All(FromHex(c.cipher), &out)) << c.name;
        EXPECT_EQ(kPlain, out) << c.name;
    }
}

// Covers the three padding shapes: an empty message gives 16 bytes, a full block of 16 gives 32,
// and 11 bytes give 16.
TEST_F(CLCipherModesTest, PaddingAddedAndStripped) {
    Bytes out, plain;
    {
        Cipher encrypt(CLChooseAESCBCPad128, kKey128, kIV, true);
        ASSERT_EQ(kCLOk, encrypt.All({}, &out));
        ASSERT_EQ(16u, out.size());
        // Decrypting with the unpadded mode leaves the padding in the plaintext, so its bytes can
        // be checked directly.
        Cipher raw(CLChooseAESCBC128, kKey128, kIV, false);
        ASSERT_EQ(kCLOk, raw.All(out, &plain));
        EXPECT_EQ(Bytes(16, 16), plain);  // a whole block of padding
    }
    {
        Cipher encrypt(CLChooseAESCBCPad128, kKey128, kIV, true);
        const Bytes sixteen(kPlain.begin(), kPlain.begin() + 16);
        ASSERT_EQ(kCLOk, encrypt.All(sixteen, &out));
        EXPECT_EQ(32u, out.size());
        Cipher decrypt(CLChooseAESCBCPad128, kKey128, kIV, false);
        ASSERT_EQ(kCLOk, decrypt.All(out, &plain));
        EXPECT_EQ(sixteen, plain);
    }
    {
        // A single block: the update holds it back, the final gives 16 - v bytes.
        Cipher encrypt(CLChooseAESCBCPad256, kKey256, kIV, true);
        // Eleven bytes are filled up with five bytes of value 5, so the final of the decryption
        // returns 16 - 5 = 11 bytes.
        ASSERT_EQ(kCLOk, encrypt.All(Bytes(11, 'x'), &out));
        ASSERT_EQ(16u, out.size());
        Cipher decrypt(CLChooseAESCBCPad256, kKey256, kIV, false);
        Bytes first, last;
        ASSERT_EQ(kCLOk, decrypt.Update(out, &first, 16));
        EXPECT_TRUE(first.empty());
        ASSERT_EQ(kCLOk, decrypt.Final(&last, 16));
        EXPECT_EQ(Bytes(11, 'x'), last);
    }
}

TEST_F(CLCipherModesTest, BadPaddingAndPartialInputRefused) {
    // Last blocks whose plaintext ends in invalid padding, made with the
    // unpadded cipher.
    const Bytes badEndings[] = {
        FromHex("000102030405060708090a0b0c0d0e00"),  // value 0
        FromHex("000102030405060708090a0b0c0d0e11"),  // value 17
        FromHex("0001020304050607080909090909ff09"),  // a disagreeing padding byte
        FromHex("ff101010101010101010101010101010"),  // 16 claimed, first byte differs
    };
    for (const Bytes& ending : badEndings) {
        // A good block goes in front, so the update has something to release: of 32 bytes it gives
        // 16 and keeps the last block, whose padding can only be judged in the final.
        Bytes message = Bytes(16, 'a');
        message.insert(message.end(), ending.begin(), ending.end());
        Cipher raw(CLChooseAESCBC128, kKey128, kIV, true);
        Bytes cipher, out;
        ASSERT_EQ(kCLOk, raw.All(message, &cipher));
        Cipher decrypt(CLChooseAESCBCPad128, kKey128, kIV, false);
        Bytes first, last;
        ASSERT_EQ(kCLOk, decrypt.Update(cipher, &first, 64));
        EXPECT_EQ(16u, first.size());
        EXPECT_EQ(kCLErrBadPadding, decrypt.Final(&last, 32)) << ToHex(ending);
        EXPECT_EQ(Bytes(32, 0xEE), last);  // nothing written
    }
    Bytes out;
    Cipher empty(CLChooseAESCBCPad128, kKey128, kIV, false);
    // Padded ciphertext has at least one block, because even an empty message is padded to 16
    // bytes. No input at all is therefore an error here, while it is valid for encryption.
    EXPECT_EQ(kCLErrPartialBlock, empty.All({}, &out));
    Cipher ragged(CLChooseAESCBCPad128, kKey128, kIV, false);
    // 20 bytes are one block and 4 bytes over, which no padded encryption can produce.
    EXPECT_EQ(kCLErrPartialBlock, ragged.All(Bytes(20, 1), &out));

    // Unpadded CBC over 17 bytes: 16 come out, the final refuses the rest.
    Cipher plain(CLChooseAESCBC128, kKey128, kIV, true);
    Bytes first, last;
    ASSERT_EQ(kCLOk, plain.Update(Bytes(17, 2), &first, 32));
    EXPECT_EQ(16u, first.size());
    EXPECT_EQ(kCLErrPartialBlock, plain.Final(&last, 32));
    Cipher ecb(CLChooseAESECB128, kKey128, {}, true);
    EXPECT_EQ(kCLErrPartialBlock, ecb.All(Bytes(17, 2), &out));
}

// A caller may retry after kCLErrOutputTooSmall with a larger area. That works only if the refused
// call neither consumes input nor advances the chaining value.
TEST_F(CLCipherModesTest, OutputTooSmallWritesNothingAndKeepsState) {
    for (CLInfoChooser chooser : {CLChooseAESCBC128, CLChooseAESCBCPad128, CLChooseAESECB128}) {
        const Bytes iv = chooser == CLChooseAESECB128 ? Bytes{} : kIV;
        Cipher reference(chooser, kKey128, iv, true);
        Bytes expected;
        ASSERT_EQ(kCLOk, reference.All(kPlain, &expected));

        Cipher cipher(chooser, kKey128, iv, true);
        Bytes out;
        // The input is 64 bytes, four whole blocks, so an area of 63 is one byte short.
        EXPECT_EQ(kCLErrOutputTooSmall, cipher.Update(kPlain, &out, 63));
        EXPECT_EQ(Bytes(63, 0xEE), out);
        Bytes again;
        // The whole message is sent again. Had the refused update kept any part of it, the output
        // would differ from the reference.
        ASSERT_EQ(kCLOk, cipher.All(kPlain, &again));
        EXPECT_EQ(expected, again);
    }
    // Padded decryption whose plaintext does not fit the final's area.
    Cipher encrypt(CLChooseAESCBCPad128, kKey128, kIV, true);
    Bytes cipher;
    ASSERT_EQ(kCLOk, encrypt.All(Bytes(10, 3), &cipher));
    Cipher decrypt(CLChooseAESCBCPad128, kKey128, kIV, false);
    Bytes first, last;
    ASSERT_EQ(kCLOk, decrypt.Update(cipher, &first, 16));
    // The block decrypts to 10 bytes of message and six of padding, so room for 9 is one too few.
    // The update before it succeeds because it only holds the block back.
    EXPECT_EQ(kCLErrOutputTooSmall, decrypt.Final(&last, 9));
    // Padded encryption needs room for its block.
    Cipher short_(CLChooseAESCBCPad128, kKey128, kIV, true);
    ASSERT_EQ(kCLOk, short_.Update(Bytes(3, 1), &first, 16));
    // Three bytes grow to a full block of 16, so 15 is not enough.
    EXPECT_EQ(kCLErrOutputTooSmall, short_.Final(&last, 15));
}

TEST_F(CLCipherModesTest, ECBBuffersPartialBlocks) {
    Cipher ecb(CLChooseAESECB128, kKey128, {}, true);
    Bytes a, b, c, rest;
    ASSERT_EQ(kCLOk, ecb.Update(Bytes(kPlain.begin(), kPlain.begin() + 5), &a, 64));
    // 5 + 11 = 16 completes the first block, so this call returns it although the one before
    // returned nothing.
    ASSERT_EQ(kCLOk, ecb.Update(Bytes(kPlain.begin() + 5, kPlain.begin() + 16), &b, 64));
    ASSERT_EQ(kCLOk, ecb.Update(Bytes(kPlain.begin() + 16, kPlain.begin() + 32), &c, 64));
    // No partial block is left over, so the final has nothing to write and accepts a capacity of
    // 0.
    ASSERT_EQ(kCLOk, ecb.Final(&rest, 0));
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ("3ad77bb40d7a3660a89ecaf32466ef97", ToHex(b));
    EXPECT_EQ("f5d3d58503b9699de785895a96fdbaaf", ToHex(c));
}

// The block-mode engine with PKCS#7 padding, reached through an info type of
// the test's own.
CLStatus SetWord(const CLInfoType* type, CLContext* context, const void*) {
    const uint32_t size = 16;
    void* word = nullptr;
    CLAllocCopy(CLListsOf(context), &word, &size, 4);
    return CLInfoListAdd(CLListsOf(context), type, word);
}
// Looks up the word that SetWord filed under the same type and hands it to the block-mode engine,
// so the info has to be set before an init asks for the engine. The engine is given
// CLInfoAESECB128 rather than the test's own type.
CLEngine* PaddedECB(const CLInfoType* type, CLContext* context) {
    void* word = nullptr;
    CLInfoListFind(&context->infos, &word, type);
    return CLBlockModeEngineCreate(&context->host, &CLInfoAESECB128, word, 1, kCLBlockModeECB);
}
const CLInfoTypeOps kPaddedECBOps = {SetWord, PaddedECB, CLInfoGetUnsupported};
const CLInfoType kInfoPaddedECB = {&kPaddedECBOps, nullptr};
int32_t ChoosePaddedECB(const CLInfoType** out) {
    *out = &kInfoPaddedECB;
    return 0;
}

TEST_F(CLCipherModesTest, PaddedECBMatchesOpenSSL) {
    std::mt19937 rng(38);
    // The step grows with the length: every length from 0 to 16 is tried, then 18, 20 and so on in
    // widening steps up to 300. This covers each remainder around the first block without running
    // all 301 lengths.
    for (size_t length = 0; length <= 300; length += 1 + length / 16) {
        const Bytes message = RandomBytes(rng, length);
        const Bytes expected = OracleCipher(EVP_aes_128_ecb(), kKey128, {}, message, true, true);
        Cipher encrypt(ChoosePaddedECB, kKey128, {}, true);
        Bytes out;
        ASSERT_EQ(kCLOk, encrypt.All(message, &out)) << length;
        ASSERT_EQ(expected, out) << length;
        Cipher decrypt(ChoosePaddedECB, kKey128, {}, false);
        // Fed in two pieces, the last block held back until the final.
        const size_t half = out.size() / 2;
        Bytes first, second, last;
        ASSERT_EQ(kCLOk, decrypt.Update(Bytes(out.begin(), out.begin() + half), &first, 400));
        ASSERT_EQ(kCLOk, decrypt.Update(Bytes(out.begin() + half, out.end()), &second, 400));
        // At most 15 message bytes share the last block with its padding, so 16 bytes of room are
        // enough.
        ASSERT_EQ(kCLOk, decrypt.Final(&last, 16));
        first.insert(first.end(), second.begin(), second.end());
        first.insert(first.end(), last.begin(), last.end());
        ASSERT_EQ(message, first) << length;
    }
}

}  // namespace
