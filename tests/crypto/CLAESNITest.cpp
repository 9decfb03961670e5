/*
 * Checks AES block encryption and CBC chaining in two implementations, one using the processor's
 * AES instructions and one driven by tables, against each other, fixed answers and OpenSSL. The
 * choice between them is made when a key schedule is set up, under a software switch that lives
 * outside the schedules. The switch therefore has to be set before set-up and cleared afterwards,
 * while a finished schedule keeps its choice. Block tests build schedules directly, and the
 * message tests go through contexts and keys, where set-up happens inside the run. On a processor
 * without the instructions both sides use the tables.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/lib/CLAES.h"
#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLAESNI.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CLAESNITest : public LibraryTest {};

// Schedules built while this lives use the table-driven block functions.
struct ForcedSoftware {
    // Clearing the switch in the destructor keeps a failed ASSERT from leaving later tests in
    // software. The destructor sets false and not the former value, so an inner instance, or a
    // software Build, would end an outer one early.
    ForcedSoftware() { CLAESNIForceSoftware(true); }
    ~ForcedSoftware() { CLAESNIForceSoftware(false); }
};

// Two schedules are needed because one is bound to the direction it was set up for and refuses the
// other.
struct Schedules {
    CLAESKeySchedule encrypt, decrypt;
};

// The switch is on only around the two set-up calls. The checks in between are EXPECTs, which do
// not return, so the switch is cleared even when a set-up fails.
Schedules Build(const Bytes& key, bool software) {
    Schedules s;
    if (software) CLAESNIForceSoftware(true);
    EXPECT_EQ(0, CLAESKeySetup(&s.encrypt, key.data(), uint32_t(key.size()), kCLAESEncrypt));
    EXPECT_EQ(0, CLAESKeySetup(&s.decrypt, key.data(), uint32_t(key.size()), kCLAESDecrypt));
    if (software) CLAESNIForceSoftware(false);
    return s;
}

TEST_F(CLAESNITest, ChoiceFollowsProcessorAndHook) {
    const Bytes key(16, 7);
    const Schedules hardware = Build(key, false), software = Build(key, true);
    EXPECT_FALSE(CLAESNIEncrypts(&software.encrypt));
    EXPECT_FALSE(CLAESNIDecrypts(&software.decrypt));
    // Comparing with CLAESNIUsable instead of true lets the test hold on any processor: without
    // the instructions, both sides are false.
    EXPECT_EQ(CLAESNIUsable(), CLAESNIEncrypts(&hardware.encrypt));
    EXPECT_EQ(CLAESNIUsable(), CLAESNIDecrypts(&hardware.decrypt));
    // Each schedule still refuses the other direction.
    uint8_t block[16] = {};
    EXPECT_EQ(11, hardware.encrypt.decryptBlock(&hardware.encrypt, block, block));
    EXPECT_EQ(11, hardware.decrypt.encryptBlock(&hardware.decrypt, block, block));
    // Partial-word key lengths stay refused whatever the processor.
    CLAESKeySchedule partial;
    // 14 bytes are three whole words and half of a fourth. Set-up accepts the key, and the refusal
    // comes only from the block function.
    ASSERT_EQ(0, CLAESKeySetup(&partial, block, 14, kCLAESEncrypt));
    EXPECT_EQ(11, partial.encryptBlock(&partial, block, block));
}

TEST_F(CLAESNITest, KnownAnswersOnBothPaths) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (bool software : {false, true})
        for (const auto& c : cases) {
            const Schedules s = Build(FromHex(c.key), software);
            uint8_t out[16], back[16];
            ASSERT_EQ(0, s.encrypt.encryptBlock(&s.encrypt, out, plain.data()));
            EXPECT_EQ(c.cipher, ToHex(out, 16)) << software;
            // The ciphertext just produced is the input here, so each path must undo its own work
            // as well as match the fixed answer.
            ASSERT_EQ(0, s.decrypt.decryptBlock(&s.decrypt, back, out));
            EXPECT_EQ(plain, Bytes(back, back + 16)) << software;
        }
}

TEST_F(CLAESNITest, BlocksAgreeOnRandomKeysAndData) {
    // A fixed seed gives the same keys and blocks in each run, so a failure can be repeated.
    std::mt19937 rng(0xAE5);
    for (int trial = 0; trial < 30; ++trial) {
        // The lengths cycle through 16, 24 and 32 bytes, ten trials each.
        const uint32_t length = 16 + 8 * (trial % 3);
        const Bytes key = RandomBytes(rng, length);
        const Schedules hardware = Build(key, false), software = Build(key, true);
        for (int i = 0; i < 20; ++i) {
            const Bytes block = RandomBytes(rng, 16);
            uint8_t a[16], b[16], inPlace[16];
            hardware.encrypt.encryptBlock(&hardware.encrypt, a, block.data());
            software.encrypt.encryptBlock(&software.encrypt, b, block.data());
            ASSERT_EQ(ToHex(b, 16), ToHex(a, 16)) << length;
            // Input and output are the same buffer here, so a routine that stored part of its
            // result before reading the whole block would differ from a.
            memcpy(inPlace, block.data(), 16);
            hardware.encrypt.encryptBlock(&hardware.encrypt, inPlace, inPlace);
            ASSERT_EQ(0, memcmp(a, inPlace, 16));
            // The random block is decrypted as it is, without being encrypted first. AES is a
            // permutation of 16-byte blocks, so any block is valid input.
            hardware.decrypt.decryptBlock(&hardware.decrypt, a, block.data());
            software.decrypt.decryptBlock(&software.decrypt, b, block.data());
            ASSERT_EQ(ToHex(b, 16), ToHex(a, 16)) << length;
        }
    }
}

// A whole CBC message through the library's entries, in random pieces: the
// multi-block hand-over, the buffered block and the held-back last block all
// take part.
Bytes RunCBC(CLInfoChooser chooser, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
             std::mt19937& rng) {
    CLContext* context = nullptr;
    CLKey* keyObject = nullptr;
    CLContextCreate(&context);
    CLKeyCreate(&keyObject);
    // The raw key only points at the bytes of key, which outlives the whole run.
    const CLRawKey raw = {key.data(), uint32_t(key.size())};
    CLKeySetInfo(keyObject, CLChooseKeyRaw, &raw);
    // The chooser selects the cipher and takes the initial vector with it, so this has to come
    // before the init call.
    EXPECT_EQ(kCLOk, CLContextSetInfo(context, chooser, iv.data()));
    EXPECT_EQ(kCLOk, encrypt ? CLEncryptInit(context, keyObject, CLMethodListCipher, nullptr)
                             : CLDecryptInit(context, keyObject, CLMethodListCipher, nullptr));
    // The 32 spare bytes leave room for a padding block and match the capacity of 32 given to the
    // final call, which writes after everything the updates produced.
    Bytes out(in.size() + 32);
    uint32_t total = 0;
    for (size_t at = 0; at < in.size();) {
        // Two times in three a piece has up to 199 bytes, otherwise up to 16, so pieces end inside
        // blocks as well as between them. A piece can be empty, in which case the position stays
        // put and the loop draws again.
        const size_t piece = std::min<size_t>(in.size() - at, rng() % 3 ? rng() % 200 : rng() % 17);
        uint32_t written = 0;
        const CLStatus status =
            encrypt ? CLEncryptUpdate(context, out.data() + total, &written, uint32_t(out.size() - total),
                                      in.data() + at, uint32_t(piece), nullptr, nullptr)
                    : CLDecryptUpdate(context, out.data() + total, &written, uint32_t(out.size() - total),
                                      in.data() + at, uint32_t(piece), nullptr, nullptr);
        EXPECT_EQ(kCLOk, status);
        // Output is counted by what was written, not by what went in, since a part block or a
        // held-back last block appears only in a later call.
        total += written;
        at += piece;
    }
    uint32_t tail = 0;
    EXPECT_EQ(kCLOk, encrypt ? CLEncryptFinal(context, out.data() + total, &tail, 32, nullptr, nullptr)
                             : CLDecryptFinal(context, out.data() + total, &tail, 32, nullptr, nullptr));
    out.resize(total + tail);
    CLKeyDestroy(&keyObject);
    CLContextDestroy(&context);
    return out;
}

TEST_F(CLAESNITest, CBCPathsAgreeWithEachOtherAndOpenSSL) {
    std::mt19937 rng(3826);
    const struct {
        CLInfoChooser chooser;
        size_t keyLength;
        bool padded;
        const EVP_CIPHER* (*oracle)();
    } modes[] = {
        {CLChooseAESCBC128, 16, false, EVP_aes_128_cbc},
        {CLChooseAESCBC256, 32, false, EVP_aes_256_cbc},
        {CLChooseAESCBCPad128, 16, true, EVP_aes_128_cbc},
        {CLChooseAESCBCPad256, 32, true, EVP_aes_256_cbc},
    };
    for (const auto& mode : modes) {
        for (int trial = 0; trial < 12; ++trial) {
            const size_t blocks = rng() % 40;
            // Modes without padding take whole blocks only. With padding up to 15 bytes are added:
            // 3 blocks and 5 bytes make 53, which encrypt to 64. With zero blocks the message can
            // be empty, and then only the final call has anything to do.
            const size_t length = mode.padded ? blocks * 16 + rng() % 16 : blocks * 16;
            const Bytes key = RandomBytes(rng, mode.keyLength), iv = RandomBytes(rng, 16);
            const Bytes message = RandomBytes(rng, length);
            const Bytes expected = OracleCipher(mode.oracle(), key, iv, message, true, mode.padded);
            Bytes fast = RunCBC(mode.chooser, key, iv, message, true, rng);
            Bytes slow;
            {
                // The switch must cover the whole run, because the schedule is set up inside
                // RunCBC. The braces end it before the decryption below, which is meant to use the
                // instructions again.
                ForcedSoftware software;
                slow = RunCBC(mode.chooser, key, iv, message, true, rng);
            }
            ASSERT_EQ(expected, fast) << length;
            ASSERT_EQ(expected, slow) << length;
            ASSERT_EQ(message, RunCBC(mode.chooser, key, iv, expected, false, rng)) << length;
            // This one lasts to the end of the trial, so the next trial starts with the switch
            // cleared.
            ForcedSoftware software;
            ASSERT_EQ(message, RunCBC(mode.chooser, key, iv, expected, false, rng)) << length;
        }
    }
}

TEST_F(CLAESNITest, CBCRoutinesWorkInPlace) {
    // The CBC routines are called directly here, with no fallback to the tables, so the test has
    // to stop before them on a processor without the instructions.
    if (!CLAESNIUsable()) GTEST_SKIP() << "no AES instructions";
    std::mt19937 rng(16);
    const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
    const Schedules s = Build(key, false);
    for (size_t blocks : {1u, 3u, 4u, 5u, 8u, 11u}) {
        const Bytes message = RandomBytes(rng, 16 * blocks);
        const Bytes expected = OracleCipher(EVP_aes_256_cbc(), key, iv, message, true, false);
        Bytes buffer = message;
        uint8_t chain[16];
        memcpy(chain, iv.data(), 16);
        // The call works on a copy of the vector, as it overwrites chain with the last ciphertext
        // block. That lets a following call carry on the same message.
        CLAESNIEncryptCBC(&s.encrypt, chain, buffer.data(), buffer.data(), blocks);
        ASSERT_EQ(expected, buffer) << blocks;
        EXPECT_EQ(0, memcmp(chain, expected.data() + expected.size() - 16, 16));
        memcpy(chain, iv.data(), 16);
        // Each plaintext block needs the ciphertext block before it, which in place has already
        // been overwritten. The routine must save those blocks before it stores, and for the same
        // reason chain must end as the last ciphertext block although buffer no longer holds it.
        CLAESNIDecryptCBC(&s.decrypt, chain, buffer.data(), buffer.data(), blocks);
        ASSERT_EQ(message, buffer) << blocks;
        EXPECT_EQ(0, memcmp(chain, expected.data() + expected.size() - 16, 16));
    }
}

}  // namespace
