// Crypt-filter records, the file key and per-object keys: records stored
// scrambled and handed out in the clear, keys longer than 32 bytes
// refused, per-object keys as MD5 (by OpenSSL) of the base key, the
// object's number and generation in the file and, for versions 3 and 4,
// "sAlT"; and strings of a hand-made AES file, one of which does not
// decrypt and is kept as stored with a warning.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosNames.h"
#include "cos/CosObjectKey.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "crypto/CryptoRandom.h"
#include "filters/CosFilterRegistry.h"
#include "filters/KEIdentityFilter.h"
#include "include/KEWarningHFT.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n) {
    Bytes out(n);
    EXPECT_TRUE(CryptoRandomBytes(out.data(), int32_t(n)));
    return out;
}

std::string Hex(const Bytes& bytes) {
    // The high half of each byte comes first, as PDF hex strings need it. The same text serves to
    // build files and to make key mismatches readable in test output.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The key of object n, generation g under a base key, computed here.
Bytes ExpectedKey(const Bytes& base, uint32_t n, uint16_t g, bool salt) {
    Bytes input = base;
    // The number contributes its low three bytes and the generation two, low byte first: object 2
    // at generation 1 appends 02 00 00 01 00.
    const uint8_t tail[5] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(g), uint8_t(g >> 8)};
    input.insert(input.end(), tail, tail + 5);
    if (salt) input.insert(input.end(), {'s', 'A', 'l', 'T'});
    uint8_t digest[16];
    EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_md5(), nullptr);
    // The key is five bytes longer than the base but never longer than the 16-byte digest: a
    // 5-byte base gives 10 bytes and a 16-byte base gives 16. The salt changes the digest and does
    // not count towards the length.
    return Bytes(digest, digest + std::min<size_t>(base.size() + 5, 16));
}

Bytes AESWithIV(const Bytes& key, const std::string& plain) {
    // The result starts as the random IV, which is also what the cipher is initialised with, so it
    // must not change before then. The encrypted body is appended afterwards.
    Bytes out = Random(16);
    Bytes body(plain.size() + 32);
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), nullptr, key.data(),
                       out.data());
    EVP_EncryptUpdate(ctx, body.data(), &n, reinterpret_cast<const uint8_t*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, body.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    // Only the n + m bytes that were written are kept. "Hello, world" has 12 bytes and pads to 16,
    // so the result is 32 bytes with the IV.
    out.insert(out.end(), body.begin(), body.begin() + n + m);
    return out;
}

// Objects 1 to 4 with object 2 at generation 1 and object 4 the
// encryption dictionary.
std::string FourObjects(const std::vector<std::string>& bodies) {
    pdftest::PdfBuilder b;
    b.bodies = bodies;
    b.trailerExtra = " /Encrypt 4 0 R";
    std::string text = b.Build();
    // The replacement has the same length as the original, so no object moves and the offsets in
    // the cross-reference table stay right.
    text.replace(text.find("2 0 obj"), 7, "2 1 obj");
    std::vector<int64_t> offsets;
    // A second build of the same bodies supplies the offsets, which the edited text still shares.
    // Entry 1 belongs to object 2, as the bodies are counted from 0.
    b.Build(&offsets);
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n", static_cast<long long>(offsets[1]));
    const size_t at = text.find(line);
    // Ten offset digits and a space come before the generation, so its five digits start at 11.
    // Header and table must agree on generation 1, because the key of object 2 depends on it.
    text.replace(at + 11, 5, "00001");
    return text;
}

class CryptKeysTest : public LibraryTest {
protected:
    void TearDown() override {
        // The document goes before the library that it was opened with is shut down.
        if (doc) CosDocFree(doc);
        LibraryTest::TearDown();
    }
    void Open(const std::string& text) {
        // The text is held in the fixture, so it lives on after this call for as long as the
        // document may read from it.
        text_ = text;
        doc = CosDocOpenFromStream(syntaxtest::Reader(text_));
    }

    // An AESV2 file as the security layer installs it: the /StdCF filter
    // with the file key, the default filters and the key.
    void InstallAESV2(const Bytes& fileKey) {
        CosCryptFilterInfoRec record;
        CosCryptFilterInfoInit(&record, kCosCryptAESV2);
        // Sixteen bytes are copied without a check, so the file key passed in must have at least
        // that many.
        memcpy(record.key, fileKey.data(), 16);
        record.keyLength = 16;
        record.version = 4;
        const KEAtom stdcf = KEAtomFromString("StdCF");
        // The last argument, false, selects the settings of the file as opened; true would address
        // the separate set that the document holds for itself.
        CosDocPutCryptFilterInfo(doc, stdcf, record, false);
        CosDocSetDefaultCryptFilters(doc, int32_t(stdcf), int32_t(stdcf), 4, false);
        // The filter record and the file key are separate pieces of state, and they are given the
        // same 16 bytes here so that both lead to the same object keys.
        CosDocInstallFileKey(doc, 4, fileKey.data(), 16);
    }

    std::string text_;
    _t_CosDoc* doc = nullptr;
};

TEST_F(CryptKeysTest, RecordsAreStoredScrambledAndHandedOutInTheClear) {
    Open(FourObjects({"<< /Type /Catalog >>", "<< >>", "<< >>", "<< /V 4 >>"}));
    const KEAtom stdcf = KEAtomFromString("StdCF");
    const Bytes key = Random(16);
    CosCryptFilterInfoRec in;
    CosCryptFilterInfoInit(&in, kCosCryptAESV2);
    memcpy(in.key, key.data(), 16);
    in.keyLength = 16;
    in.version = 4;
    // The same record goes into both sets, the file's and the document's own, which is why no
    // change is reported after the loop.
    for (const bool own : {false, true}) {
        CosDocPutCryptFilterInfo(doc, stdcf, in, own);
        const CosCryptParams* params = CosDocCryptParams(doc, own);
        // Looking straight into the stored map shows the scrambled form, while the getter has to
        // return a clear copy with the scrambled mark reset.
        const CosCryptFilterInfoRec& stored = params->filters.at(uint32_t(stdcf));
        EXPECT_EQ(1, stored.scrambled);
        EXPECT_NE(0, memcmp(stored.key, key.data(), 16));
        CosCryptFilterInfoRec out;
        ASSERT_TRUE(CosDocGetCryptFilterInfo(doc, stdcf, &out, own));
        EXPECT_TRUE(CosCryptFilterInfoEqual(in, out));
        EXPECT_EQ(0, out.scrambled);
    }
    EXPECT_FALSE(CosDocCryptFilterChanged(doc, stdcf));
    EXPECT_FALSE(CosDocCryptFiltersChanged(doc));
    // A later record replaces the earlier one.
    in.key[0] ^= 1;
    CosDocPutCryptFilterInfo(doc, stdcf, in, true);
    EXPECT_EQ(1u, doc->crypt.filters.size());
    EXPECT_TRUE(CosDocCryptFilterChanged(doc, stdcf));
    EXPECT_TRUE(CosDocCryptFiltersChanged(doc));
    // Method 0 reads back without a key, method 3 with all 32 bytes.
    const KEAtom other = KEAtomFromString("OtherCF");
    CosCryptFilterInfoInit(&in, kCosCryptNone);
    // A key length is set although the method is none, and it must read back as 0.
    in.keyLength = 16;
    CosDocPutCryptFilterInfo(doc, other, in, true);
    CosCryptFilterInfoRec out;
    ASSERT_TRUE(CosDocGetCryptFilterInfo(doc, other, &out, true));
    EXPECT_EQ(0, out.keyLength);
    EXPECT_TRUE(CosDocCryptFilterChanged(doc, other));  // the file lacks it
    CosCryptFilterInfoInit(&in, kCosCryptV3);
    memcpy(in.key, key.data(), 16);
    // Only 16 bytes are declared, yet the record reads back with 32, the first 16 of them
    // unchanged.
    in.keyLength = 16;
    CosDocPutCryptFilterInfo(doc, other, in, true);
    ASSERT_TRUE(CosDocGetCryptFilterInfo(doc, other, &out, true));
    EXPECT_EQ(32, out.keyLength);
    EXPECT_EQ(0, memcmp(out.key, key.data(), 16));
    // Undefined: false, record cleared.
    out.method = 9;
    EXPECT_FALSE(CosDocGetCryptFilterInfo(doc, KEAtomFromString("NoCF"), &out, false));
    EXPECT_EQ(0, out.method);
    // More than 32 key bytes are refused, not cut.
    in.keyLength = 40;
    EXPECT_EQ(0x40000003u, KECatchRaise([&] { CosDocPutCryptFilterInfo(doc, other, in, true); }));
    // Clearing empties the document's own set and leaves the file's alone, so the same name is
    // still found there. A null record just asks whether the filter exists.
    CosDocClearCryptFilters(doc);
    EXPECT_TRUE(doc->crypt.filters.empty());
    EXPECT_FALSE(CosDocGetCryptFilterInfo(doc, stdcf, nullptr, true));
    EXPECT_TRUE(CosDocGetCryptFilterInfo(doc, stdcf, nullptr, false));
}

TEST_F(CryptKeysTest, DefaultFiltersAndVersion) {
    Open(FourObjects({"<< /Type /Catalog >>", "<< >>", "<< >>", "<< /V 4 >>"}));
    EXPECT_EQ(0, doc->fileContext->cryptVersion);
    // Filters named under version 3 are recorded but not used for strings; the same names under
    // version 4 are. The numbers 5 and 6 merely stand as names here, since no filter is defined
    // for them.
    CosDocSetDefaultCryptFilters(doc, 5, 6, 3, false);
    EXPECT_FALSE(CosDocUsesStrCryptFilter(doc, false));
    CosDocSetDefaultCryptFilters(doc, 5, 6, 4, false);
    EXPECT_TRUE(CosDocUsesStrCryptFilter(doc, false));
    // The document's own settings are independent of the file's and have not been set.
    EXPECT_FALSE(CosDocUsesStrCryptFilter(doc, true));
    // A string filter of -1 switches string filtering off even under version 4, while the stream
    // filter stays 5.
    CosDocSetDefaultCryptFilters(doc, 5, -1, 4, false);
    EXPECT_FALSE(CosDocUsesStrCryptFilter(doc, false));
    int32_t stmF = 0, strF = 0, version = 0;
    CosDocGetCryptFilterSettings(doc, &stmF, &strF, &version, false);
    EXPECT_EQ(5, stmF);
    EXPECT_EQ(-1, strF);
    EXPECT_EQ(4, version);
    // Setting the file's default filters also updates the version kept in the file context, which
    // began as 0.
    EXPECT_EQ(4, doc->fileContext->cryptVersion);
}

TEST_F(CryptKeysTest, FileKeyIsCutToItsVersionAndKeptScrambled) {
    Open(FourObjects({"<< /Type /Catalog >>", "<< >>", "<< >>", "<< /V 1 >>"}));
    const Bytes key = Random(16);
    EXPECT_FALSE(CosDocHasFileKey(doc));
    // Version 1 uses 5 bytes, so the remaining 11 of the 16 are dropped without an error. The
    // stored form differs from the key, and CosDocGetFileKey returns the clear bytes.
    CosDocSetFileKey(doc, 1, key.data(), 16);
    EXPECT_TRUE(CosDocHasFileKey(doc));
    EXPECT_EQ(1, doc->fileContext->cryptVersion);
    EXPECT_EQ(5, doc->fileContext->fileKey.length);
    EXPECT_NE(0, memcmp(doc->fileContext->fileKey.bytes, key.data(), 5));
    CosCryptKey clear;
    CosDocGetFileKey(doc, &clear);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 5), Bytes(clear.bytes, clear.bytes + clear.length));
    const Bytes longKey = Random(40);
    // Cutting has its limit: 33 bytes are more than a key can hold, so they raise even under
    // version 5. Version 0 has no key length, so a key given with it raises as well.
    EXPECT_EQ(0x40000003u, KECatchRaise([&] { CosDocSetFileKey(doc, 5, longKey.data(), 33); }));
    EXPECT_EQ(0x40000003u, KECatchRaise([&] { CosDocSetFileKey(doc, 0, key.data(), 16); }));
    // Version 0 without a key is how the file key is removed, and it resets the version too.
    CosDocSetFileKey(doc, 0, nullptr, 0);
    EXPECT_FALSE(CosDocHasFileKey(doc));
    EXPECT_EQ(0, doc->fileContext->cryptVersion);
}

TEST_F(CryptKeysTest, PerObjectKeys) {
    Open(FourObjects({"<< /Type /Catalog >>", "<< >>", "<< >>", "<< /V 2 >>"}));
    CosFileContext* context = doc->fileContext;
    CosDocSetFileKey(doc, 2, nullptr, 0);  // names the encryption dictionary
    // Each handle is fetched with its true generation; object 2 was moved to generation 1 by
    // FourObjects.
    const CosObj one = context->GetOrMakeObj(1, 0);
    const CosObj two = context->GetOrMakeObj(2, 1);
    const CosObj three = context->GetOrMakeObj(3, 0);
    const CosObj encrypt = context->GetOrMakeObj(4, 0);
    const Bytes base5 = Random(5);
    const Bytes base16 = Random(16);
    const Bytes base32 = Random(32);
    const struct {
        const char* name;
        CosObj owner;
        uint32_t n;
        uint16_t g;
        const Bytes& base;
        int32_t version;
        Bytes expected;
    } cases[] = {
        {"5-byte key: 10 bytes", one, 1, 0, base5, 1, ExpectedKey(base5, 1, 0, false)},
        {"16-byte key: 16 bytes", one, 1, 0, base16, 2, ExpectedKey(base16, 1, 0, false)},
        {"generation 1", two, 2, 1, base16, 2, ExpectedKey(base16, 2, 1, false)},
        {"version 4 adds sAlT", three, 3, 0, base16, 4, ExpectedKey(base16, 3, 0, true)},
        {"version 5 is the key", three, 3, 0, base32, 5, base32},
        {"encryption dictionary", encrypt, 4, 0, base16, 4, {}},
        {"no current object", CosNullObj(), 0, 0, base16, 2, {}},
    };
    // Every case sets the current object first, because the derivation takes the number and
    // generation from there and not from its arguments. Version 5 returns the base key as it is.
    // For the encryption dictionary, or with no current object, the key comes back empty, which
    // means nothing is to be decrypted.
    for (const auto& c : cases) {
        context->currentObj = c.owner;
        CosCryptKey key;
        CosDeriveObjectKey(context, c.base.data(), int32_t(c.base.size()), c.version, &key);
        EXPECT_EQ(Hex(c.expected), Hex(Bytes(key.bytes, key.bytes + key.length))) << c.name;
    }
    // This checks the helper itself: 5 + 5 = 10 bytes, so the first case above did not compare two
    // results of the wrong length.
    EXPECT_EQ(10u, ExpectedKey(base5, 1, 0, false).size());
    // Version 3 mixes number and generation otherwise, and salts.
    context->currentObj = three;
    CosCryptKey v3, v2;
    // The result for version 3 is not compared with an expected key, only shown to have 16 bytes
    // and to differ from version 2 for the same object and base key.
    CosDeriveObjectKey(context, base16.data(), 16, 3, &v3);
    CosDeriveObjectKey(context, base16.data(), 16, 2, &v2);
    EXPECT_EQ(16, v3.length);
    EXPECT_NE(Hex(Bytes(v2.bytes, v2.bytes + 16)), Hex(Bytes(v3.bytes, v3.bytes + 16)));
    // The current object is state of the context that outlasts a derivation, so it is put back to
    // none.
    context->currentObj = CosNullObj();
}

// A flat list in which each warning adds two entries, its code and then the object number. It is
// shared by the whole file, so a test must clear it before it listens.
std::vector<uint32_t> g_warnings;

void Listen(uint32_t, uint32_t code, void*, uint32_t number, uint16_t, void*, void*) {
    g_warnings.push_back(code);
    g_warnings.push_back(number);
}

// Strings of an AESV2 file read from memory: a good one decrypts, one that
// does not decrypt keeps its bytes (with a warning), and the encryption
// dictionary's own strings are left alone.
TEST_F(CryptKeysTest, StringsThatDoNotDecryptKeepTheirBytes) {
    const Bytes fileKey = Random(16);
    const Bytes key3 = ExpectedKey(fileKey, 3, 0, true);
    // The encrypted string is 32 bytes, or 64 hex digits. /Odd drops the last two digits and so
    // has 31 bytes, which no longer form whole blocks; /Bad, at 5 bytes, is too short even for an
    // IV.
    const std::string good = Hex(AESWithIV(key3, "Hello, world"));
    Open(FourObjects({"<< /Type /Catalog >>", "<< >>",
                      "<< /Good <" + good + "> /Bad (abcde) /Odd <" + good.substr(0, good.size() - 2) + "> >>",
                      "<< /V 4 /O (owner) /CF << /StdCF << /CFM /AESV2 >> >> >>"}));
    // The key goes in before object 3 is first fetched, so its strings are never handed out from a
    // time without a key.
    InstallAESV2(fileKey);

    g_warnings.clear();
    KEExternalWarningHandlerAdd(Listen, KE_WARNING_XREF, nullptr);
    const CosObj three = doc->fileContext->GetOrMakeObj(3, 0);
    const auto text = [](CosObj dict, const char* key) {
        int32_t length = 0;
        const char* bytes = CosStringValue(CosDictGetByString(dict, key), &length);
        // The length is taken from the string object, because bytes kept as stored may contain
        // zeros.
        return std::string(bytes, size_t(length));
    };
    EXPECT_EQ("Hello, world", text(three, "Good"));
    EXPECT_EQ("abcde", text(three, "Bad"));
    EXPECT_EQ(31u, text(three, "Odd").size());
    EXPECT_EQ("owner", text(doc->fileContext->GetOrMakeObj(4, 0), "O"));
    // The handler writes to a global list, so it is removed again before the list is compared and
    // later tests don't report into it.
    KEExternalWarningHandlerRemove(Listen, nullptr);
    // Two warnings for object 3 are expected, one each for /Bad and /Odd. The readable string and
    // those of the encryption dictionary must add none.
    const std::vector<uint32_t> expected = {KE_WARNING_XREF_STRING_NOT_DECRYPTED, 3,
                                            KE_WARNING_XREF_STRING_NOT_DECRYPTED, 3};
    EXPECT_EQ(expected, g_warnings);
}

// Stream data: decrypted in the decrypting modes, as stored in the raw
// ones; a stream whose own filters name a Crypt stage is left to it; the
// metadata of a file that keeps it in the clear is not decrypted.
TEST_F(CryptKeysTest, StreamDataOfAnAESFile) {
    const Bytes fileKey = Random(16);
    const std::string plain = "BT /F1 12 Tf (secret) Tj ET";
    // Each stream is encrypted under its own object key, so the generation must match the file: 1
    // for object 2 and 0 for object 3.
    const Bytes data2 = AESWithIV(ExpectedKey(fileKey, 2, 1, true), plain);
    const Bytes data3 = AESWithIV(ExpectedKey(fileKey, 3, 0, true), plain);
    const std::string stored2(data2.begin(), data2.end());
    const std::string stored3(data3.begin(), data3.end());
    Open(FourObjects({"<< /Type /Catalog >>",
                      pdftest::StreamBody("/Length " + std::to_string(stored2.size()), stored2),
                      pdftest::StreamBody("/Type /Metadata /Length " + std::to_string(stored3.size()), stored3),
                      "<< /V 4 >>"}));
    InstallAESV2(fileKey);
    // The helper opens the stream anew on each call, so a change to the document's settings
    // between two reads takes effect.
    const auto read = [&](uint32_t n, uint16_t g, uint8_t mode) {
        KEIOStmPtr stream;
        return syntaxtest::ReadAll(CosStreamOpenStm(stream, doc->fileContext->GetOrMakeObj(n, g), mode));
    };
    // The stream names no filters, so decoding has nothing to do beyond decryption and all three
    // decrypting modes give the same text.
    EXPECT_EQ(plain, read(2, 1, kCosStreamOwnRawDecrypted));
    EXPECT_EQ(plain, read(2, 1, kCosStreamDecoded));
    EXPECT_EQ(plain, read(2, 1, kCosStreamRawDecrypted));
    EXPECT_EQ(stored2, read(2, 1, kCosStreamOwnRaw));
    EXPECT_EQ(stored2, read(2, 1, kCosStreamRaw));
    // The metadata is decrypted like other streams until the setting below says it is stored in
    // the clear. Then object 3 comes back as stored, while object 2, which is no metadata, is
    // still decrypted.
    EXPECT_EQ(plain, read(3, 0, kCosStreamOwnRawDecrypted));
    CosDocSetMetadataPlain(doc, true);
    EXPECT_EQ(stored3, read(3, 0, kCosStreamOwnRawDecrypted));
    EXPECT_EQ(plain, read(2, 1, kCosStreamOwnRawDecrypted));

    // A filter the file does not define.
    CosDocSetDefaultCryptFilters(doc, int32_t(KEAtomFromString("NoCF")), int32_t(KEAtomFromString("StdCF")), 4,
                                 false);
    // A default filter with no record raises 0x40010009; the stored bytes are not passed off as
    // decrypted data.
    EXPECT_EQ(0x40010009u, KECatchRaise([&] { read(2, 1, kCosStreamOwnRawDecrypted); }));
}

TEST_F(CryptKeysTest, OwnCryptStageLeavesTheDataToIt) {
    const Bytes fileKey = Random(16);
    // The data is five bytes of plain text in a file whose default filter is AES. Were the default
    // applied as well, these bytes could not decrypt, so reading "plain" shows that it was
    // skipped.
    Open(FourObjects({"<< /Type /Catalog >>", pdftest::StreamBody("/Filter /Crypt /Length 5", "plain"), "<< >>",
                      "<< /V 4 >>"}));
    InstallAESV2(fileKey);
    KEIOStmPtr stream;
    EXPECT_EQ("plain", syntaxtest::ReadAll(CosStreamOpenStm(stream, doc->fileContext->GetOrMakeObj(2, 1),
                                                            kCosStreamOwnRawDecrypted)));
}

// Filters of method "None" are the security handler's: strings go
// through the procedure it installed (asked for the room first, with the
// object's number and generation), stream data through the registered
// "Crypt" filter with the filter's name.
struct HandlerCalls {
    int strings = 0;
    int streams = 0;
    KEAtom filter = 0;
    int32_t objNum = -1;
    std::string name;
};
// Shared by the two callbacks below, which have no other way to report to the test; the test
// resets it before use.
HandlerCalls g_calls;

int32_t XorProc(CosDoc, KEAtom filter, uint8_t* destination, const uint8_t* source, int32_t destinationSize,
                int32_t sourceLength, int32_t, int32_t objNum) {
    // Both the question for the room needed and the call that fills it are counted, so a single
    // string adds 2.
    ++g_calls.strings;
    g_calls.filter = filter;
    g_calls.objNum = objNum;
    if (!destination) return sourceLength;
    // Flipping bit 0x20 switches the case of ASCII letters: 'H' is 0x48 and becomes 0x68, 'h'. The
    // change is easy to see, and the length stays the same.
    for (int32_t i = 0; i < sourceLength && i < destinationSize; ++i) destination[i] = source[i] ^ 0x20;
    return sourceLength;
}

KEStm OpenHandlerStream(CosDoc, KEStm stream, uint16_t options, CosObj params, uint32_t) {
    ++g_calls.streams;
    // The filter's name arrives as the params object itself, a Cos name. The data then passes
    // through unchanged, so the test can tell that this stage ran just from the count and the
    // name.
    g_calls.name = KEAtomGetString(CosNameValue(params));
    KEFilterParams p{options};
    return KEFilterOpenIdentityDecode(stream, &p);
}

TEST_F(CryptKeysTest, FiltersWithoutMethodGoToTheSecurityHandler) {
    // The security layer's own "Crypt" filter and crypt-data procedures
    // stand aside for the test and come back after it.
    const CosFilterHandlerRec* registered = CosFilterRegistryLookup(602);
    // The record is copied before the removal, since the pointer from the lookup refers to an
    // entry that is about to go.
    const CosFilterHandlerRec saved = registered ? *registered : CosFilterHandlerRec{};
    if (registered) CosFilterRegistryRemove(602);
    CosGlobals* globals = CosGlobalsGet();
    const CosCryptProc savedDecrypt = globals->decryptProc, savedEncrypt = globals->encryptProc;
    const CosFilterHandlerRec crypt{602, OpenHandlerStream, nullptr};
    CosFilterRegistryAdd(&crypt);
    CosGlobalsSetCryptProcs(XorProc, XorProc);
    g_calls = HandlerCalls{};
    Open(FourObjects({"<< /Type /Catalog >>", pdftest::StreamBody("/Length 6", "stream"), "<< /S (HELLO) >>",
                      "<< /V 4 >>"}));
    const KEAtom mine = KEAtomFromString("MyCF");
    CosCryptFilterInfoRec record;
    CosCryptFilterInfoInit(&record, kCosCryptNone);
    // A record of method none gives the library no cipher of its own, so it has to call the
    // handler. No file key is needed either, and none is installed below.
    CosDocPutCryptFilterInfo(doc, mine, record, false);
    CosDocSetDefaultCryptFilters(doc, int32_t(mine), int32_t(mine), 4, false);
    CosDocInstallFileKey(doc, 4, nullptr, 0);
    // Errors are caught here so that the global procedures and the filter registry are put back
    // even if reading raises. The code is checked after that.
    const KEErrorCode code = KECatchRaise([&] {
        int32_t length = 0;
        const char* bytes = CosStringValue(CosDictGetByString(doc->fileContext->GetOrMakeObj(3, 0), "S"), &length);
        EXPECT_EQ("hello", std::string(bytes, size_t(length)));
        KEIOStmPtr stream;
        EXPECT_EQ("stream", syntaxtest::ReadAll(CosStreamOpenStm(stream, doc->fileContext->GetOrMakeObj(2, 1),
                                                                 kCosStreamOwnRawDecrypted)));
    });
    // The procedures and the registry are global to the library, so they are restored before the
    // remaining checks; other tests depend on the original entries.
    CosGlobalsSetCryptProcs(savedDecrypt, savedEncrypt);
    CosFilterRegistryRemove(602);
    if (registered) CosFilterRegistryAdd(&saved);
    EXPECT_EQ(0u, code) << std::hex << code;
    // One string was read with two calls, one for its size and one for its bytes, and one stream
    // was opened. Object number 3 shows that the procedure was told which object owns the string.
    EXPECT_EQ(2, g_calls.strings);
    EXPECT_EQ(mine, g_calls.filter);
    EXPECT_EQ(3, g_calls.objNum);
    EXPECT_EQ(1, g_calls.streams);
    EXPECT_EQ("MyCF", g_calls.name);
}

}  // namespace
