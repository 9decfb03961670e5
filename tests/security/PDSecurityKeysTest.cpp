// Keys and data a security handler hands the library: the file key loaded
// at open (its version and length checked, then given back to the handler
// or wiped and freed), the crypt version a new handler reports, and strings
// of handler-defined filters passed to the handler's data procedures.
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "pd/PDDoc.h"
#include "security/PDCryptHandlerRegistry.h"
#include "security/PDSecurityInternal.h"
#include "support/KEAtom.h"
#include "support/KEMem.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

using sectest::OnePage;
using sectest::ZeroRecord;

// The callbacks take no test data of their own, so this struct is how a test tells GetKeyEx which
// version and length to report, and how the callbacks report back how many keys were made and
// freed. Assigning a fresh KeyState puts both counts back to 0.
struct KeyState {
    int32_t version = 0;
    int32_t length = 0;
    bool ownFree = true;
    int keysMade = 0;
    int keysFreed = 0;
};
KeyState g_key;

// Hands over a heap block filled with 0x5A. A length of 0 still allocates one byte, so the key
// pointer is not null and the {4, 0} case also has a key to be given back and counted.
void GetKeyEx(PDDoc, uint8_t** key, int32_t* length, int32_t* version) {
    *key = static_cast<uint8_t*>(KEMemAlloc(size_t(g_key.length > 0 ? g_key.length : 1)));
    if (*key) {
        std::memset(*key, 0x5A, size_t(g_key.length > 0 ? g_key.length : 1));
        ++g_key.keysMade;
    }
    *length = g_key.length;
    *version = g_key.version;
}

// Counts only a non-null key, so keysFreed can be compared with keysMade. KEMemFree matches the
// KEMemAlloc in GetKeyEx.
void FreeKey(PDDoc, uint8_t* key) {
    if (key) ++g_key.keysFreed;
    KEMemFree(key);
}

PDPermAnswer GrantAll(PDDoc, PDPermReqObj, PDPermReqOpr, void*) { return PD_PERM_GRANTED; }

class PDSecurityKeysTest : public sectest::SecurityTest {
protected:
    // g_key is global and outlives a test, so what one test left in it must not reach the next.
    void SetUp() override {
        sectest::SecurityTest::SetUp();
        g_key = KeyState{};
    }
};

TEST_F(PDSecurityKeysTest, FileKeyAtOpen) {
    struct Case {
        int32_t version;
        int32_t length;
        bool ownFree;
        KEErrorCode code;
    };
    // The pairs sit on both sides of the limits: version 2 takes 16 bytes but not 17, version 5
    // takes 32 but not 33, and version 6 is refused even with 16. Length 0 is accepted for version
    // 4. Refusals appear with and without FreeCryptKey, so both ways of releasing a key are run on
    // the error path too.
    const Case cases[] = {
        {1, 5, true, 0},          {2, 16, true, 0},          {5, 32, false, 0},         {4, 0, true, 0},
        {6, 16, true, 0x40030030}, {2, 17, false, 0x40030030}, {1, 16, true, 0},          {5, 33, true, 0x40030030},
    };
    // Static, because the registered entries go on using these records after this block. The two
    // differ only in FreeCryptKey, which decides who releases the key.
    static PDCryptHandlerRec withFree = ZeroRecord();
    withFree.PermRequest = GrantAll;
    withFree.GetCryptKeyEx = GetKeyEx;
    withFree.FreeCryptKey = FreeKey;
    static PDCryptHandlerRec withoutFree = ZeroRecord();
    withoutFree.PermRequest = GrantAll;
    withoutFree.GetCryptKeyEx = GetKeyEx;
    ASSERT_EQ(0, KECatchRaise([] {
        PDRegisterCryptHandlerEntry(&withFree, "KeyedFree", "KeyedFree", nullptr);
        PDRegisterCryptHandlerEntry(&withoutFree, "Keyed", "Keyed", nullptr);
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " length " << c.length);
        g_key = KeyState{c.version, c.length, c.ownFree};
        // Open leaves the code untouched when the file can't be written, so starting from -1 keeps
        // that failure from passing as 0.
        KEErrorCode code = -1;
        const std::string filter = c.ownFree ? "KeyedFree" : "Keyed";
        // OnePage uses objects 1 to 3 for the catalog, page tree and page, so the encryption
        // dictionary becomes object 4, which the trailer's /Encrypt names. Its /Filter selects one
        // of the two handlers registered above.
        PDDoc doc = Open(OnePage("", {"<< /Filter /" + filter + " /V 1 >>"}, "/Root 1 0 R /Encrypt 4 0 R"), &code);
        EXPECT_EQ(c.code, code) << std::hex;
        EXPECT_EQ(c.code == 0, doc != nullptr);
        // Holds for the refused cases as well: the handler has already made the key by the time
        // its version and length are checked, so a refusal still has a key to release.
        EXPECT_EQ(1, g_key.keysMade);
        // The key goes back to the handler when it can take it; otherwise
        // the library wipes and frees it (a leak would fail the run).
        EXPECT_EQ(c.ownFree ? 1 : 0, g_key.keysFreed);
    }
}

TEST_F(PDSecurityKeysTest, CryptVersionOfTheNewHandler) {
    // The dictionary is an ordinary catalog entry, so the document opens unencrypted; the test
    // installs it as the encryption dictionary only at the end.
    PDDoc doc = Open(OnePage("/TestEncrypt << /V 4 >>"));
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, PDDocCryptVersion(doc));
    EXPECT_EQ(0, PDDocCryptVersion(nullptr));
    // Changed after registration further down, with the change expected to show in the next
    // answer, so the record must stay alive and in place while the entry is in use.
    static PDCryptHandlerRec record = ZeroRecord();
    record.GetCryptKeyEx = GetKeyEx;
    _t_PDCryptHandlerEntry* entry = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { entry = PDRegisterCryptHandlerEntry(&record, "Versioned", "Versioned", nullptr); }));
    doc->security.newHandler = entry;
    g_key = KeyState{5, 32, false};
    // The 5 can only come from GetKeyEx, since the one dictionary in the file says /V 4 and is not
    // installed yet.
    EXPECT_EQ(5, PDDocCryptVersion(doc));
    EXPECT_EQ(1, g_key.keysMade);
    // Without GetCryptKeyEx, /V of the encryption dictionary.
    record.GetCryptKeyEx = nullptr;
    doc->security.encryptDict = CosDictGetByString(doc->catalog, "TestEncrypt");
    EXPECT_EQ(4, PDDocCryptVersion(doc));
}

int32_t g_dataCalls = 0;

// Flips bit 0x20, which swaps the case of ASCII letters: 'a' (0x61) becomes 'A' (0x41). Nothing is
// written when a buffer is null or size is below length, but length is returned all the same.
int32_t Decrypt(CosDoc, KEAtom, uint8_t* destination, const uint8_t* source, int32_t size, int32_t length, int32_t,
                int32_t) {
    ++g_dataCalls;
    if (destination && source && size >= length)
        for (int32_t i = 0; i < length; ++i) destination[i] = uint8_t(source[i] ^ 0x20);
    return length;
}

// Does the same work as Decrypt but adds 1000 to the result, so the returned number shows which
// procedure ran: 3 for decryption, 1003 for encryption of three bytes.
int32_t Encrypt(CosDoc cosDoc, KEAtom filter, uint8_t* destination, const uint8_t* source, int32_t size,
                int32_t length, int32_t generation, int32_t objNum) {
    return Decrypt(cosDoc, filter, destination, source, size, length, generation, objNum) + 1000;
}

TEST_F(PDSecurityKeysTest, DataProceduresOfTheHandler) {
    PDDoc doc = Open(OnePage(""));
    ASSERT_NE(nullptr, doc);
    const CosDoc cosDoc = PDDocGetCosDoc(doc);
    static PDCryptFilterProcsRec full = {56, nullptr, nullptr, nullptr, nullptr, Decrypt, Encrypt};
    // Same procedures as in full, but the stated size ends before them: with eight-byte pointers,
    // the size field and four null members fill 40 bytes, Decrypt ends at 48 and Encrypt at 56.
    // The pointers are set, so only the size can make the library pass them over.
    static PDCryptFilterProcsRec shortProcs = {40, nullptr, nullptr, nullptr, nullptr, Decrypt, Encrypt};
    static PDCryptHandlerRec current = ZeroRecord();
    current.CryptFilterProcs = &full;
    static PDCryptHandlerRec truncated = ZeroRecord();
    truncated.CryptFilterProcs = &shortProcs;
    _t_PDCryptHandlerEntry* currentEntry = nullptr;
    _t_PDCryptHandlerEntry* truncatedEntry = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] {
        currentEntry = PDRegisterCryptHandlerEntry(&current, "Data", "Data", nullptr);
        truncatedEntry = PDRegisterCryptHandlerEntry(&truncated, "Short", "Short", nullptr);
    }));
    const KEAtom own = KEAtomFromString("Own");
    const uint8_t in[3] = {'a', 'b', 'c'};
    uint8_t out[3] = {};

    // Nothing installed: neither direction has a procedure.
    EXPECT_EQ(0x20010028, KECatchRaise([&] { PDCryptDecryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));
    EXPECT_EQ(0x20010029, KECatchRaise([&] { PDCryptEncryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));

    doc->security.currentHandler = currentEntry;
    int32_t n = 0;
    EXPECT_EQ(0, KECatchRaise([&] { n = PDCryptDecryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));
    EXPECT_EQ(3, n);
    EXPECT_EQ(0, std::memcmp(out, "ABC", 3));
    // Encryption uses the current handler while there is no new one...
    EXPECT_EQ(0, KECatchRaise([&] { n = PDCryptEncryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));
    EXPECT_EQ(1003, n);
    // ... and the new handler once there is one, within its record's size.
    doc->security.newHandler = truncatedEntry;
    // The current handler still has a usable Encrypt, so the raise also shows that there is no
    // falling back to it once a new handler is set.
    EXPECT_EQ(0x20010029, KECatchRaise([&] { PDCryptEncryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));
    doc->security.currentHandler = truncatedEntry;
    EXPECT_EQ(0x20010028, KECatchRaise([&] { PDCryptDecryptDataProc(cosDoc, own, out, in, 3, 3, 0, 7); }));
    // These pointers were set by hand, so they are cleared before TearDown closes the document.
    doc->security.currentHandler = nullptr;
    doc->security.newHandler = nullptr;
}

}  // namespace
