/*
 * Checks AES key set-up, single blocks and ECB messages against the FIPS 197 examples and OpenSSL.
 * RunECB takes a message through the library's contexts, with the cipher and the method list
 * chosen separately, and the other tests call the key schedule's block functions directly. A
 * schedule is set up for one direction and answers an error code when used in the other. Some key
 * lengths pass set-up and fail only at the first block, so set-up and use are checked separately.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/lib/CLAES.h"
#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLEntries.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

class CLAESTest : public LibraryTest {};

// The bytes count up from 0, which is the form of the keys in the FIPS 197 examples.
Bytes Sequence(size_t length) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = uint8_t(i);
    return out;
}

// One block through an ECB context of the given type and method list.
CLStatus RunECB(CLInfoChooser chooser, CLMethodList list, const Bytes& key, const Bytes& in, bool encrypt, Bytes* out) {
    // The first step that fails decides the status and the later steps are skipped, but the key
    // and context are destroyed in every case.
    CLContext* context = nullptr;
    CLKey* keyObject = nullptr;
    CLContextCreate(&context);
    CLKeyCreate(&keyObject);
    const CLRawKey raw = {key.data(), uint32_t(key.size())};
    CLKeySetInfo(keyObject, CLChooseKeyRaw, &raw);
    CLStatus status = CLContextSetInfo(context, chooser, nullptr);
    if (status == kCLOk)
        status = encrypt ? CLEncryptInit(context, keyObject, list, nullptr)
                         : CLDecryptInit(context, keyObject, list, nullptr);
    // ECB without padding gives as many bytes as it takes, so the output is sized to the input
    // before its address is handed out. After a failure it may still be all zeros.
    out->assign(in.size(), 0);
    uint32_t written = 0, tail = 0;
    if (status == kCLOk)
        status = encrypt ? CLEncryptUpdate(context, out->data(), &written, uint32_t(out->size()), in.data(),
                                           uint32_t(in.size()), nullptr, nullptr)
                         : CLDecryptUpdate(context, out->data(), &written, uint32_t(out->size()), in.data(),
                                           uint32_t(in.size()), nullptr, nullptr);
    // The final call is given no capacity. It can succeed only if the update already delivered
    // everything, so success also shows that nothing was held back.
    if (status == kCLOk)
        status = encrypt ? CLEncryptFinal(context, out->data() + written, &tail, 0, nullptr, nullptr)
                         : CLDecryptFinal(context, out->data() + written, &tail, 0, nullptr, nullptr);
    CLKeyDestroy(&keyObject);
    CLContextDestroy(&context);
    return status;
}

TEST_F(CLAESTest, FIPS197ExamplesThroughECBMethods) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    // A list names the cipher's records and the ECB driver's records for both directions, and a
    // null pointer ends it.
    const CLMethod* const list192[] = {&CLMethodAES192ECBEncrypt, &CLMethodAES192ECBDecrypt,
                                       &CLMethodECBDriverEncrypt, &CLMethodECBDriverDecrypt, nullptr};
    const CLMethod* const listRaw[] = {&CLMethodAESRawECBEncrypt, &CLMethodAESRawECBDecrypt,
                                       &CLMethodECBDriverEncrypt, &CLMethodECBDriverDecrypt, nullptr};
    // The raw methods take all three key lengths under one chooser and must give the same
    // ciphertexts as the methods of a fixed size.
    struct Case {
        size_t keyLength;
        CLInfoChooser chooser;
        CLMethodList list;
        const char* cipher;
    } cases[] = {
        {16, CLChooseAESECB128, CLMethodListCipher, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, CLChooseAESECB192, list192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, CLChooseAESECB256, CLMethodListCipher, "8ea2b7ca516745bfeafc49904b496089"},
        {16, CLChooseAESECB, listRaw, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, CLChooseAESECB, listRaw, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, CLChooseAESECB, listRaw, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        const Bytes key = Sequence(c.keyLength);
        Bytes cipher, back;
        ASSERT_EQ(kCLOk, RunECB(c.chooser, c.list, key, plain, true, &cipher)) << c.keyLength;
        EXPECT_EQ(c.cipher, ToHex(cipher)) << c.keyLength;
        ASSERT_EQ(kCLOk, RunECB(c.chooser, c.list, key, cipher, false, &back)) << c.keyLength;
        EXPECT_EQ(plain, back) << c.keyLength;
    }
    // The wrapper's list has no AES-192 records.
    Bytes unused;
    EXPECT_EQ(kCLErrNoMethod, RunECB(CLChooseAESECB192, CLMethodListCipher, Sequence(24), plain, true, &unused));
}

// The accepted lengths follow from rounding up to whole four-byte words, where only 4, 6 and 8
// words pass: 13 bytes round to 4 and are accepted, while 17 round to 5 and are refused, as are
// 25, which round to 7.
TEST_F(CLAESTest, KeyLengthRulesAndDirections) {
    CLAESKeySchedule schedule;
    uint8_t key[40] = {};
    // Lengths refused by set-up: not 4, 6 or 8 words, or longer than 32 bytes.
    for (uint32_t length : {0u, 1u, 12u, 17u, 20u, 25u, 28u, 33u, 40u})
        EXPECT_EQ(12, CLAESKeySetup(&schedule, key, length, kCLAESEncrypt)) << length;
    uint8_t block[16] = {};
    // Partial final words are set up, but the block functions refuse them.
    for (uint32_t length : {13u, 15u, 21u, 23u, 29u, 31u}) {
        ASSERT_EQ(0, CLAESKeySetup(&schedule, key, length, kCLAESEncrypt)) << length;
        EXPECT_EQ(11, schedule.encryptBlock(&schedule, block, block)) << length;
        EXPECT_EQ(11, schedule.decryptBlock(&schedule, block, block)) << length;
    }
    for (uint32_t length : {16u, 24u, 32u}) {
        ASSERT_EQ(0, CLAESKeySetup(&schedule, key, length, kCLAESEncrypt));
        // The rounds are the key's words plus 6, giving 10, 12 and 14 for 16, 24 and 32 bytes.
        EXPECT_EQ(int32_t(length / 4 + 6), schedule.rounds);
        // The block is overwritten with its own ciphertext, which does no harm as only the status
        // is of interest here.
        EXPECT_EQ(0, schedule.encryptBlock(&schedule, block, block));
        EXPECT_EQ(11, schedule.decryptBlock(&schedule, block, block));
        // Setting up the same object again replaces the schedule entirely, so the direction that
        // worked before is now the refused one.
        ASSERT_EQ(0, CLAESKeySetup(&schedule, key, length, kCLAESDecrypt));
        EXPECT_EQ(11, schedule.encryptBlock(&schedule, block, block));
        EXPECT_EQ(0, schedule.decryptBlock(&schedule, block, block));
    }
    // Through an engine a 14-byte key initialises but its blocks answer 534.
    const CLMethod* const listRaw[] = {&CLMethodAESRawECBEncrypt, &CLMethodECBDriverEncrypt, nullptr};
    Bytes out;
    // The two errors come from different steps. Fourteen bytes get through set-up and fail when a
    // block is processed, while twenty are refused by set-up itself.
    EXPECT_EQ(kCLErrUnusableKey, RunECB(CLChooseAESECB, listRaw, Sequence(14), Bytes(16, 1), true, &out));
    EXPECT_EQ(kCLErrBadKeyLength, RunECB(CLChooseAESECB, listRaw, Sequence(20), Bytes(16, 1), true, &out));
}

TEST_F(CLAESTest, InPlaceEqualsSeparateAndMatchesOpenSSL) {
    std::mt19937 rng(197);
    for (uint32_t length : {16u, 24u, 32u}) {
        const Bytes key = RandomBytes(rng, length);
        CLAESKeySchedule encrypt, decrypt;
        ASSERT_EQ(0, CLAESKeySetup(&encrypt, key.data(), length, kCLAESEncrypt));
        ASSERT_EQ(0, CLAESKeySetup(&decrypt, key.data(), length, kCLAESDecrypt));
        const EVP_CIPHER* oracle =
            length == 16 ? EVP_aes_128_ecb() : length == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        for (int i = 0; i < 20; ++i) {
            const Bytes plain = RandomBytes(rng, 16);
            uint8_t separate[16], inPlace[16];
            memcpy(inPlace, plain.data(), 16);
            encrypt.encryptBlock(&encrypt, separate, plain.data());
            encrypt.encryptBlock(&encrypt, inPlace, inPlace);
            EXPECT_EQ(0, memcmp(separate, inPlace, 16));
            EXPECT_EQ(OracleCipher(oracle, key, {}, plain, true, false), Bytes(separate, separate + 16));
            // inPlace still holds the ciphertext from the in-place encryption, so this closes the
            // round trip without a second buffer.
            decrypt.decryptBlock(&decrypt, inPlace, inPlace);
            EXPECT_EQ(plain, Bytes(inPlace, inPlace + 16));
        }
    }
}

}  // namespace
