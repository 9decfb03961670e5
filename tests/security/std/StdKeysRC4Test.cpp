// Keys of the RC4-era revisions against an independent implementation,
// and the 40-bit revision 3 owner key against qpdf: a file written here
// with each of the two ways to run the owner key's MD5 rounds (over the
// key's own bytes, or over the whole digest) shows which one real readers
// accept. Also the padding, the metadata marker, the owner test's
// padding strip and the legacy revisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "security/std/PDStdKeysRC4.h"
#include "security/std/PDStdLegacy.h"
#include "tests/LibraryFixture.h"
#include "tests/security/std/StdTestUtil.h"

namespace {

using namespace stdtest;

// All sixteen bytes differ, so hashing them in another order or cutting them short changes the
// results.
const Bytes kID = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Runs RC4 twenty times, each time with every key byte XORed with the round number. Round 0 uses
// the key as it is, and round 3 turns a key byte 0x10 into 0x13.
Bytes Wind(Bytes data, const Bytes& key) {
    for (int i = 0; i < 20; ++i) {
        Bytes k = key;
        for (uint8_t& b : k) b ^= uint8_t(i);
        data = Rc4(k, data);
    }
    return data;
}

// The permission word enters the hash with its lowest byte first: 0xFFFFF0C4 becomes C4 F0 FF FF.
Bytes LE(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Owner key of revision 3 and above, with the rounds over the key's n
// bytes or over the whole digest.
Bytes OwnerKey(const std::string& owner, size_t n, bool wholeDigest) {
    Bytes d = Md5(Pad(owner));
    // The two ways differ only for keys shorter than the digest. With n = 16 the cut changes
    // nothing and both give the same key; with n = 5 one hashes 16 bytes a round and the other 5.
    if (wholeDigest) {
        for (int i = 0; i < 50; ++i) d = Md5(d);
        d.resize(n);
        return d;
    }
    // The cut comes before the first round, or that round would still hash all 16 bytes.
    d.resize(n);
    for (int i = 0; i < 50; ++i) {
        d = Md5(d);
        d.resize(n);
    }
    return d;
}

// The o and u values have 32 bytes each as in the dictionary, and key has the n bytes of the file
// key.
struct R3Values {
    Bytes o, u, key;
};

R3Values MakeR3(const std::string& user, const std::string& owner, size_t n, uint32_t p, const Bytes& id,
                bool wholeDigest) {
    R3Values v;
    // The order is fixed: the file key hashes O, and U is encrypted with the file key. The
    // wholeDigest choice affects O directly and the other two only through it.
    v.o = Wind(Pad(user), OwnerKey(owner, n, wholeDigest));
    v.key = Md5(Concat({Pad(user), v.o, LE(p), id}));
    v.key.resize(n);
    // The file key's rounds run over n bytes in both variants; only the owner key is in question.
    for (int i = 0; i < 50; ++i) {
        v.key = Md5(v.key);
        v.key.resize(n);
    }
    // Only the first 16 bytes of U are computed, from the padding and the identifier. The zeros
    // fill the field to 32 bytes.
    v.u = Concat({Wind(Md5(Concat({Padding(), id})), v.key), Bytes(16, 0)});
    return v;
}

// A one-page-less file whose encryption dictionary holds the values.
std::string R3File(const R3Values& v, size_t n, uint32_t p, const Bytes& id) {
    // Object numbers are the array index plus one, so the encryption dictionary is object 3, as
    // the trailer says. /P is written as a signed number: 0xFFFFF0C4 becomes -3900.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /Filter /Standard /V 2 /R 3 /Length " + std::to_string(n * 8) + " /O <" + Hex(v.o.data(), 32) + "> /U <" +
            Hex(v.u.data(), 32) + "> /P " + std::to_string(int32_t(p)) + " >>"};
    std::string text = "%PDF-1.4\n";
    std::string xref = "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        char line[32];
        // The offset is taken before the object is appended, so it points at the object's number;
        // the first is 0000000009, just after the nine header bytes. Each entry must be exactly 20
        // bytes long, which is why a space precedes the line end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", text.size());
        xref += line;
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t at = text.size();
    text += xref + "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R";
    // Without an identifier the whole entry is left out, matching a key hashed without one.
    if (!id.empty()) text += " /ID [<" + Hex(id.data(), id.size()) + "><" + Hex(id.data(), id.size()) + ">]";
    text += " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return text;
}

// Fills in only what a reader would take from the dictionary. The file key stays zero, so a key
// found there later was derived by the procedure under test.
StdSecurityData BlockFor(const R3Values& v, int32_t revision, int32_t version, size_t n, uint32_t p) {
    StdSecurityData b{};
    b.size = sizeof b;
    b.revision = revision;
    b.version = version;
    b.keyLength = int32_t(n);
    b.encryptMetadata = 1;
    b.rawPerms = p;
    memcpy(b.valueO, v.o.data(), 32);
    memcpy(b.valueU, v.u.data(), 32);
    return b;
}

// The result borrows the bytes, so the argument must outlive its use. An empty identifier becomes
// a null pointer with length 0.
PDStdFileID IDOf(const Bytes& id) {
    PDStdFileID out;
    out.bytes = id.empty() ? nullptr : id.data();
    out.length = int32_t(id.size());
    return out;
}

class StdKeysRC4Test : public LibraryTest {};

// qpdf (and pdfinfo and mutool, tried by hand) accept the owner password
// of a 40-bit revision 3 file only when the owner key's rounds run over
// the key's own 5 bytes, not over the whole digest; the library does the
// same.
TEST_F(StdKeysRC4Test, FortyBitOwnerKeyAsReadersAcceptIt) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "needs qpdf";
    // The pattern must be a writable array because mkdtemp puts the final name into it.
    char pattern[] = "/tmp/stdsec-r3-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const uint32_t p = 0xFFFFF0C4u;
    for (const bool withID : {true, false}) {
        const Bytes id = withID ? kID : Bytes();
        for (const bool wholeDigest : {false, true}) {
            SCOPED_TRACE(testing::Message() << "id " << withID << " whole digest " << wholeDigest);
            const R3Values v = MakeR3("user", "owner", 5, p, id, wholeDigest);
            const std::string path = dir + "/r3-40.pdf";
            syntaxtest::WriteWholeFile(path, R3File(v, 5, p, id));
            // The user password works in both variants, since the file key hashes /O as stored,
            // however it was made.
            EXPECT_EQ(Hex(v.key.data(), 5), QpdfShow(path, "user").key);
            const std::string ownerKey = QpdfShow(path, "owner").key;
            // With the whole-digest variant the owner password decrypts /O to a wrong user
            // password, so qpdf reports no key.
            EXPECT_EQ(wholeDigest ? "" : Hex(v.key.data(), 5), ownerKey);

            StdSecurityData b = BlockFor(v, 3, 2, 5, p);
            EXPECT_EQ(!wholeDigest, PDStdCheckOwnerPassword(&b, IDOf(id), B("owner").data(), 5));
            if (!wholeDigest) {
                EXPECT_EQ(Hex(v.key.data(), 5), Hex(b.fileKey, 5));
            }
            // A fresh block is used so that the key found by the owner test cannot make the user
            // test look right.
            StdSecurityData u = BlockFor(v, 3, 2, 5, p);
            EXPECT_TRUE(PDStdCheckUserPassword(&u, IDOf(id), B("user").data(), 4));
            EXPECT_EQ(Hex(v.key.data(), 5), Hex(u.fileKey, 5));
        }
    }
    std::system(("rm -rf " + qpdf_oracle::Quote(dir)).c_str());
}

TEST_F(StdKeysRC4Test, ValuesMatchIndependentImplementation) {
    for (const size_t n : {5, 7, 16}) {
        SCOPED_TRACE(n);
        const R3Values v = MakeR3("a user", "an owner", n, 0xFFFFFFFCu, kID, false);
        StdSecurityData b{};
        b.size = sizeof b;
        b.revision = 3;
        b.version = 2;
        b.keyLength = int32_t(n);
        b.encryptMetadata = 1;
        b.rawPerms = 0xFFFFFFFCu;
        // The calls build on each other: the owner value is encrypted with the block's owner key,
        // and the user entries hash that owner value together with the permissions.
        PDStdComputeOwnerKey(&b, B("an owner").data(), 8);
        EXPECT_EQ(Hex(OwnerKey("an owner", n, false).data(), n), Hex(b.ownerKey, n));
        PDStdComputeOwnerValue(&b, B("a user").data(), 6);
        EXPECT_EQ(Hex(v.o.data(), 32), Hex(b.valueO, 32));
        // The last 16 bytes of U keep what the field held.
        memset(b.valueU + 16, 0xAB, 16);
        PDStdComputeUserEntries(&b, IDOf(kID), B("a user").data(), 6);
        EXPECT_EQ(Hex(v.u.data(), 16), Hex(b.valueU, 16));
        EXPECT_EQ(0xAB, b.valueU[31]);
        EXPECT_EQ(Hex(v.key.data(), n), Hex(b.fileKey, n));
    }
}

TEST_F(StdKeysRC4Test, RevisionTwoIsOnePass) {
    StdSecurityData b{};
    b.size = sizeof b;
    b.revision = 2;
    b.version = 1;
    b.keyLength = 5;
    b.rawPerms = 0xFFFFFFC4u;
    PDStdComputeOwnerKey(&b, B("own").data(), 3);
    // One MD5 over the padded password, cut to 5 bytes, without the fifty rounds of revision 3.
    Bytes ownerKey = Md5(Pad("own"));
    ownerKey.resize(5);
    EXPECT_EQ(Hex(ownerKey.data(), 5), Hex(b.ownerKey, 5));
    // A null password of length 0 counts as empty, so O is simply the padding string encrypted
    // with the owner key.
    PDStdComputeOwnerValue(&b, nullptr, 0);
    EXPECT_EQ(Hex(Rc4(ownerKey, Padding()).data(), 32), Hex(b.valueO, 32));
    PDStdComputeUserEntries(&b, IDOf(kID), nullptr, 0);
    Bytes key = Md5(Concat({Padding(), Bytes(b.valueO, b.valueO + 32), LE(b.rawPerms), kID}));
    key.resize(5);
    EXPECT_EQ(Hex(key.data(), 5), Hex(b.fileKey, 5));
    // In revision 2 all 32 bytes of U are computed, so the whole field is compared here and not
    // just its first half.
    EXPECT_EQ(Hex(Rc4(key, Padding()).data(), 32), Hex(b.valueU, 32));
    EXPECT_TRUE(PDStdCheckUserPassword(&b, IDOf(kID), nullptr, 0));
    EXPECT_TRUE(PDStdCheckOwnerPassword(&b, IDOf(kID), B("own").data(), 3));
    // The owner password does not pass as a user password; the caller has to try both tests.
    EXPECT_FALSE(PDStdCheckUserPassword(&b, IDOf(kID), B("own").data(), 3));
}

// The metadata marker goes by the crypt version, not the revision.
TEST_F(StdKeysRC4Test, MetadataMarkerByVersion) {
    for (const int32_t version : {2, 4}) {
        StdSecurityData b{};
        b.revision = version == 4 ? 4 : 3;
        b.version = version;
        b.keyLength = 16;
        // Metadata is clear in both cases, yet only version 4 adds the four 0xFF bytes to the
        // hash.
        b.encryptMetadata = 0;
        b.rawPerms = 0xFFFFFFFCu;
        PDStdComputeFileKey(&b, IDOf(kID), B("pw").data(), 2);
        const Bytes tail = version >= 4 ? Bytes(4, 0xFF) : Bytes();
        // The 32 zero bytes stand in the place of O, which the block leaves unset.
        Bytes key = Md5(Concat({Pad("pw"), Bytes(32, 0), LE(b.rawPerms), kID, tail}));
        // No cut is needed between the rounds because a 16-byte key is the whole digest.
        for (int i = 0; i < 50; ++i) key = Md5(key);
        EXPECT_EQ(Hex(key.data(), 16), Hex(b.fileKey, 16)) << version;
    }
}

TEST_F(StdKeysRC4Test, Padding) {
    // Padding writes 32 bytes and a terminating zero, so the buffer needs 33.
    uint8_t out[33];
    PDStdPadPassword(nullptr, 0, out);
    EXPECT_EQ(Hex(Padding().data(), 32), Hex(out, 32));
    EXPECT_EQ(0, out[32]);
    const std::string forty(40, 'q');
    PDStdPadPassword(B(forty).data(), 40, out);
    EXPECT_EQ(std::string(32, 'q'), std::string(reinterpret_cast<char*>(out), 32));
    // The zero in the middle belongs to the password: the length runs to the last non-zero byte
    // and is 4, where a search for the first zero would give 2.
    uint8_t field[32] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(4, PDStdPaddedFieldLength(field));
}

// Owner test: a user password whose padded form ends in only the first
// ten padding bytes comes back as 22 bytes.
TEST_F(StdKeysRC4Test, OwnerTestStripsPartialPadding) {
    const std::string user = "0123456789abcdefghijkl";  // 22 bytes
    const R3Values v = MakeR3(user, "boss", 16, 0xFFFFFFFCu, kID, false);
    StdSecurityData b = BlockFor(v, 3, 2, 16, 0xFFFFFFFCu);
    // The stripped password itself is not visible here; what is checked is that it leads to the
    // right file key. Leaving 23 bytes instead of 22 would pad to a different string and so to a
    // different key.
    EXPECT_TRUE(PDStdCheckOwnerPassword(&b, IDOf(kID), B("boss").data(), 4));
    EXPECT_EQ(Hex(v.key.data(), 16), Hex(b.fileKey, 16));
    // A 40-byte password counts with its first 32.
    const std::string longer(40, 'z');
    const R3Values w = MakeR3(longer, "boss", 16, 0xFFFFFFFCu, kID, false);
    StdSecurityData c = BlockFor(w, 3, 2, 16, 0xFFFFFFFCu);
    // The password given has 37 bytes and differs from the real one only after byte 32, so it must
    // be accepted.
    EXPECT_TRUE(PDStdCheckUserPassword(&c, IDOf(kID), B(longer.substr(0, 32) + "other").data(), 37));
}

TEST_F(StdKeysRC4Test, KeyTooLongForVersionRaisesBareThree) {
    uint8_t key[16] = {1, 2, 3, 4, 5, 6};
    uint8_t data[8] = {};
    // Version 1 allows 5 key bytes, so 6 raise. The next line is the counterpart that passes, and
    // version 7 raises even with a short key. Input and output are the same buffer, so RC4 works
    // in place.
    EXPECT_EQ(3u, KECatchRaise([&] { PDStdRC4(key, 6, 1, data, data, 8); }));
    EXPECT_EQ(0u, KECatchRaise([&] { PDStdRC4(key, 5, 1, data, data, 8); }));
    EXPECT_EQ(3u, KECatchRaise([&] { PDStdRC4(key, 5, 7, data, data, 8); }));
}

TEST_F(StdKeysRC4Test, UnwindInvertsWind) {
    const Bytes data = Md5(B("x"));
    const Bytes data32 = Concat({data, Md5(B("y"))});
    const Bytes key = Md5(B("k"));
    uint8_t wound[32], back[32];
    PDStdRC4Wind(data32.data(), 32, wound, key.data(), 16, 4);
    EXPECT_EQ(Hex(Wind(data32, key).data(), 32), Hex(wound, 32));
    // Unwinding takes no data length and works on 32 bytes, the size of O. RC4 only XORs a key
    // stream onto the data, so the order of the twenty passes does not affect the result.
    PDStdRC4Unwind(wound, back, key.data(), 16, 4);
    EXPECT_EQ(Hex(data32.data(), 32), Hex(back, 32));
}

// Legacy revisions: the file key sits in /Owner under the owner's key; the
// permissions come from /Perms (revision 1) or the integer (revision 0).
TEST_F(StdKeysRC4Test, LegacyRevisions) {
    Bytes userKey = Md5(B("usr"));
    userKey.resize(5);
    Bytes ownerKey = Md5(B("own"));
    ownerKey.resize(5);
    // In these revisions passwords are hashed without padding, and the user's key is itself the
    // file key.
    const Bytes fileKey = userKey;
    StdSecurityData b{};
    b.size = sizeof b;
    b.revision = 1;
    b.version = 1;
    b.keyLength = 5;
    const Bytes u = Rc4(fileKey, Padding());
    // O holds the 5-byte file key followed by 27 zeros.
    const Bytes o = Rc4(ownerKey, Concat({fileKey, Bytes(27, 0)}));
    memcpy(b.valueU, u.data(), 32);
    memcpy(b.valueO, o.data(), 32);
    const uint32_t p = 0xFFFFF0C4u;
    // The plain value starts with the sum of the four permission bytes, low byte first: 0xC4 +
    // 0xF0 + 0xFF + 0xFF is 0x3B2, stored as B2 03.
    const uint32_t sum = 0xC4 + 0xF0 + 0xFF + 0xFF;
    const Bytes plain = {uint8_t(sum), uint8_t(sum >> 8), 0x53, 0x76, 0xC4, 0xF0, 0xFF, 0xFF};
    const Bytes perms = Rc4(fileKey, plain);
    memcpy(b.permsValue, perms.data(), 8);

    uint8_t key[16];
    PDStdLegacyPasswordKey(&b, B("own").data(), 3, key);
    uint8_t recovered[16];
    // The owner test takes the key derived from the password and hands back the file key in a
    // separate buffer; a user key is checked directly against U.
    EXPECT_TRUE(PDStdLegacyCheckOwner(&b, key, recovered));
    EXPECT_EQ(Hex(fileKey.data(), 5), Hex(recovered, 5));
    EXPECT_FALSE(PDStdLegacyCheckUser(&b, key));
    PDStdLegacyPasswordKey(&b, B("usr").data(), 3, key);
    EXPECT_TRUE(PDStdLegacyCheckUser(&b, key));

    // The permissions are decrypted with the block's file key, so it has to be set first.
    memcpy(b.fileKey, fileKey.data(), 5);
    EXPECT_EQ(p, PDStdLegacyPermissions(&b));
    // Flipping a bit of RC4 output flips the same bit of the plain value: the stored sum becomes
    // 0x3B3, no longer matches the bytes, and the value is refused.
    b.permsValue[0] ^= 1;
    EXPECT_EQ(0x20030030u, KECatchRaise([&] { PDStdLegacyPermissions(&b); }));

    // Revision 0 rebuilds the revision 1 value from the integer.
    StdSecurityData r0 = b;
    // The copy still carries the damaged value, so the last check also proves that it was
    // overwritten.
    r0.revision = 0;
    const Bytes word = Rc4(fileKey, LE(p));
    // The encrypted word is packed with its first byte lowest, the same order in which LE took it
    // apart.
    r0.legacyPerms = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    EXPECT_EQ(p, PDStdLegacyPermissions(&r0));
    EXPECT_EQ(Hex(perms.data(), 8), Hex(r0.permsValue, 8));
}

}  // namespace
