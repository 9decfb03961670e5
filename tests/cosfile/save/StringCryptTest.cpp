// Strings written encrypted with a key: RC4 keeps the length, AES puts the
// initialisation vector in front, an empty key writes plain, and the key
// is wiped afterwards on every way out. Targets that would need keys this
// layer cannot derive refuse rather than write in the clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosParser.h"
#include "crypto/CryptoCipher.h"
#include "crypto/CryptoRC4.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/save/SerializeTestUtil.h"

namespace {

// Encrypts strings through CosWriteStringCrypt, then undoes each layer in turn: Parse removes the
// string syntax, and the tests decrypt the remaining bytes with an RC4 state or AES cipher of
// their own. The writer clears the key buffer it is handed, so a test keeps a copy whenever it
// needs the key again. The last test leaves that function and goes through the object writers,
// where cryptVersion and plainData on the document's source context decide between clear text and
// a raised error.
class StringCryptTest : public CosTest {
protected:
    // The written string's bytes, read back by the parser.
    static std::string Parse(const std::string& written) {
        Obj parsed;
        KEIOStmPtr reader = syntaxtest::Reader(written);
        TokenQueue queue(reader);
        CosParseDirectObject(&parsed, queue, 0);
        const KE_basic_string<char> bytes = parsed->GetString();
        // Built with an explicit length because encrypted bytes may contain NUL, which would cut
        // the string short.
        return std::string(bytes.data(), bytes.size());
    }
    // Takes key by reference because the writer works on, and clears, the caller's own buffer; the
    // tests inspect it afterwards. A raised error is caught and handed back through code, so a
    // caller that passes no code sees only the output written so far. A limit of 100 makes the
    // sink fail once a longer string is written.
    static std::string Crypt(const std::string& plain, std::vector<uint8_t>& key, int32_t method, bool hex,
                             KEErrorCode* code = nullptr, int64_t limit = -1) {
        KEIOStmPtr out = memout::New(limit);
        // Starts at 1 so that the 0 expected after a successful write must have come from the
        // writer.
        uint16_t pending = 1;
        const KEErrorCode raised = KECatchRaise([&] {
            CosWriteStringCrypt(reinterpret_cast<const uint8_t*>(plain.data()), int32_t(plain.size()), hex, key.data(),
                                int32_t(key.size()), method, out, &pending);
        });
        if (code) *code = raised;
        if (!raised) EXPECT_EQ(0, pending);
        return memout::Bytes(out);
    }
    static bool Wiped(const std::vector<uint8_t>& key) {
        for (uint8_t b : key)
            if (b) return false;
        return true;
    }
};

TEST_F(StringCryptTest, RC4KeepsTheLengthAndWipesTheKey) {
    const std::string plain = "secret (text)\n with \\ escapes and more than a block of bytes";
    const std::vector<uint8_t> original = {1, 2, 3, 4, 5};
    for (bool hex : {false, true}) {
        // A fresh copy for each pass, since the previous call left its buffer zeroed.
        std::vector<uint8_t> key = original;
        const std::string written = Crypt(plain, key, 2, hex);
        EXPECT_TRUE(Wiped(key));
        EXPECT_EQ(hex, written[0] == '<');
        const std::string encrypted = Parse(written);
        ASSERT_EQ(plain.size(), encrypted.size());
        EXPECT_NE(plain, encrypted);
        // RC4 is symmetric, so running the encrypted bytes through a new state made from the same
        // key gives the plain text back.
        CryptoRC4State* rc4 = CryptoRC4Create(original.data(), int64_t(original.size()));
        std::string decrypted(encrypted.size(), 0);
        CryptoRC4Crypt(rc4, encrypted.data(), decrypted.data(), int32_t(encrypted.size()));
        CryptoRC4Destroy(rc4);
        EXPECT_EQ(plain, decrypted);
    }
    // An empty key writes the string as it is.
    std::vector<uint8_t> none;
    EXPECT_EQ("(secret)", Crypt("secret", none, 2, false));
}

TEST_F(StringCryptTest, AESPutsTheVectorFirst) {
    const std::string plain = "sixteen bytes!!! and some more";
    std::vector<uint8_t> original(16);
    for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 13 + 1);
    for (int32_t method : {5, 6, 7}) {
        SCOPED_TRACE(method);
        std::vector<uint8_t> key = original;
        // Method 7 runs with a 32-byte key: resize keeps the 16 patterned bytes and appends 16 of
        // 0x5A. Methods 5 and 6 keep 16 bytes.
        if (method == 7) {
            key.resize(32, 0x5A);
        }
        const std::vector<uint8_t> used = key;
        const std::string encrypted = Parse(Crypt(plain, key, method, false));
        EXPECT_TRUE(Wiped(key));
        const bool iv = method != 5;
        ASSERT_EQ(0u, encrypted.size() % 16);
        // The 30 plain bytes are padded to two blocks, 32 bytes. Methods 6 and 7 add the 16-byte
        // vector for 48 in total, while method 5 stays at 32.
        ASSERT_EQ((iv ? 16u : 0u) + 32u, encrypted.size());
        CryptoCipher* cipher = nullptr;
        // Stays zero for method 5, whose output carries no vector; for the others it is copied
        // from the first 16 bytes, and decryption starts after them.
        uint8_t vector[16] = {};
        if (iv) memcpy(vector, encrypted.data(), 16);
        CryptoCipherCreate(&cipher, used.data(), uint32_t(used.size()), vector, 16, false, kCryptoCipherCBCPadded,
                           true);
        std::string decrypted(encrypted.size(), 0);
        const size_t body = iv ? 16 : 0;
        uint64_t n = CryptoCipherDecrypt(cipher, encrypted.data() + body, encrypted.size() - body,
                                         decrypted.data(), decrypted.size());
        // The padded last block is only complete after the finish call, so its count is added to
        // n, and n then cuts the buffer down to the 30 plain bytes.
        n += CryptoCipherFinish(cipher, decrypted.data() + n, decrypted.size() - n);
        CryptoCipherDestroy(&cipher);
        EXPECT_EQ(plain, decrypted.substr(0, size_t(n)));
    }
}

TEST_F(StringCryptTest, KeyIsWipedWhenTheWriteFails) {
    std::vector<uint8_t> key = {9, 9, 9, 9, 9};
    KEErrorCode code = 0;
    Crypt(std::string(5000, 'x'), key, 2, false, &code, 100);
    EXPECT_NE(0, code);
    EXPECT_TRUE(Wiped(key));
    // Filled again with non-zero bytes, because the first call cleared the key and the check would
    // otherwise pass without any wiping.
    key = std::vector<uint8_t>(16, 7);
    Crypt(std::string(5000, 'x'), key, 6, false, &code, 100);
    EXPECT_NE(0, code);
    EXPECT_TRUE(Wiped(key));
}

// The writer takes a target's encryption from its crypt version: plain at
// 0 or while the plain-data flag is set; otherwise it refuses to write the
// clear text.
TEST_F(StringCryptTest, EncryptedTargetsRefuseClearText) {
    CosFileContext* context = CosDocSourceContext(doc);
    const CosObj string = CosNewString(doc, 1, "abc", 3);
    const CosObj stream = CosNewStreamFromStm(doc, syntaxtest::Reader("data"), 0, false, CosNullObj(), CosNullObj(),
                                              -1, false);
    const CosObj dict = CosNewDict(doc, 0, 0);
    // The string sits inside a direct dictionary, so the refusal has to come from a nested value
    // as well as from a string or stream written directly.
    CosDictPutByString(dict, "S", CosNewString(doc, 0, "abc", 3));
    context->cryptVersion = 2;
    for (CosObj obj : {string, stream, dict}) {
        KEIOStmPtr out = memout::New();
        uint16_t pending = 0;
        EXPECT_EQ(0x40010009, KECatchRaise([&] { CosWriteIndirectObject(context, obj, out, nullptr, &pending, false); }));
    }
    // The plain-data flag: strings as they are (an encryption dictionary's
    // own strings).
    context->plainData = true;
    KEIOStmPtr out = memout::New();
    uint16_t pending = 0;
    CosWriteValue(context, CosDictGet(dict, KEAtomFromString("S")), out, nullptr, &pending);
    EXPECT_EQ("(abc)", memout::Bytes(out));
    // Cleared before the last check, so that the plain output there depends on crypt version 0
    // alone.
    context->plainData = false;
    context->cryptVersion = 0;
    EXPECT_EQ("(abc)", serializetest::Write(context, string, false));
}

}  // namespace
