// Fuzz target for encrypted documents: the input chooses a Standard
// security scheme (RC4 40 and 128 bits, AES-128 or RC4 crypt filters,
// AES-256), its permissions and options (metadata clear, strings not
// encrypted, a stream's own Identity crypt stage, Flate under the
// encryption), and the stored bytes of a string, a content stream and a
// metadata stream. The file is written with a correct encryption
// dictionary for the user password "u" and the owner password "o", opened
// as a document with the user password, and every object loaded and every
// stream read decoded and raw, so that arbitrary ciphertext (short blocks,
// bad padding, lengths that do not fit) reaches the decryption of strings
// and streams. Each step must end in a value or a raised error code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cos/StreamBody.h"
#include "fuzz/FuzzPDDoc.h"
#include "fuzz/FuzzPdf.h"
#include "include/PDSecurity.h"
#include "fuzz/FuzzInit.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "crypto/CryptoCipher.h"
#include "security/std/PDStdHashR6.h"
#include "security/std/PDStdKeysAES.h"
#include "security/std/PDStdKeysRC4.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
const uint8_t kID[16] = {0x3d, 0x57, 0xb2, 0x0d, 0xbb, 0x39, 0x1d, 0x20,
                         0xbe, 0x99, 0x6d, 0xea, 0x61, 0x2e, 0xf1, 0x4c};
const uint8_t kUser[] = {'u'};
const uint8_t kOwner[] = {'o'};

std::string Hex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "<";
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text + ">";
}

// What the AES-256 scheme's entries need of the password hashes, made once
// per process with fixed salts: the hashes depend on the passwords and
// salts alone, and computing them (four hardened hashes) for every input
// took most of its time. The input's file key is wrapped with them per
// input.
struct R6Passwords {
    uint8_t valueU[48];
    uint8_t valueO[48];
    uint8_t userKeyKey[32];
    uint8_t ownerKeyKey[32];
};

const R6Passwords& PasswordsR6() {
    static const R6Passwords made = [] {
        R6Passwords p{};
        for (int i = 0; i < 16; ++i) {
            p.valueU[32 + i] = uint8_t(0x11 * (i + 1));
            p.valueO[32 + i] = uint8_t(0x7F - 3 * i);
        }
        PDStdHashR6(p.valueU, kUser, 1, p.valueU + 32, nullptr, 6);
        PDStdHashR6(p.userKeyKey, kUser, 1, p.valueU + 40, nullptr, 6);
        PDStdHashR6(p.valueO, kOwner, 1, p.valueO + 32, p.valueU, 6);
        PDStdHashR6(p.ownerKeyKey, kOwner, 1, p.valueO + 40, p.valueU, 6);
        return p;
    }();
    return made;
}

// 32 bytes through AES-256-CBC with a zero vector and no padding.
void Wrap(const uint8_t key[32], const uint8_t* in, uint8_t* out) {
    CryptoCipher* cipher = nullptr;
    CryptoCipherCreate(&cipher, key, 32, nullptr, 0, true, kCryptoCipherCBC, true);
    KECatchRaise([&] {
        const uint64_t n = CryptoCipherEncrypt(cipher, in, 32, out, 32);
        CryptoCipherFinish(cipher, out + n, 32 - n);
    });
    CryptoCipherDestroy(&cipher);
}

// The encryption dictionary of a scheme, with O, U (and OE, UE, Perms)
// computed for the two passwords.
std::string EncryptDict(int scheme, uint8_t flags, uint32_t perms, const uint8_t* fileKey) {
    StdSecurityData b{};
    b.size = sizeof b;
    b.rawPerms = perms;
    b.encryptMetadata = (flags & 1) ? 0 : 1;
    const PDStdFileID id{kID, int32_t(sizeof kID)};
    static const char* const kHeads[] = {"/V 1 /R 2 /Length 40", "/V 2 /R 3 /Length 128", "/V 4 /R 4 /Length 128",
                                         "/V 4 /R 4 /Length 128", "/V 5 /R 6 /Length 256"};
    std::string dict = "<< /Filter /Standard " + std::string(kHeads[scheme]) + " /P " +
                       std::to_string(int32_t(perms));
    if (scheme < 4) {
        const int32_t revision[] = {2, 3, 4, 4};
        const int32_t version[] = {1, 2, 4, 4};
        b.revision = revision[scheme];
        b.version = version[scheme];
        b.keyLength = scheme == 0 ? 5 : 16;
        PDStdComputeOwnerKey(&b, kOwner, 1);
        PDStdComputeOwnerValue(&b, kUser, 1);
        PDStdComputeUserEntries(&b, id, kUser, 1);
        dict += " /O " + Hex(b.valueO, 32) + " /U " + Hex(b.valueU, 32);
    } else {
        b.revision = 6;
        b.version = 5;
        b.keyLength = 32;
        for (int i = 0; i < 32; ++i) b.fileKey[i] = fileKey[i];
        const R6Passwords& p = PasswordsR6();
        Wrap(p.userKeyKey, b.fileKey, b.userKey);
        Wrap(p.ownerKeyKey, b.fileKey, b.ownerKey);
        PDStdComputePermsR6(&b);
        dict += " /O " + Hex(p.valueO, 48) + " /U " + Hex(p.valueU, 48) + " /OE " + Hex(b.ownerKey, 32) +
                " /UE " + Hex(b.userKey, 32) + " /Perms " + Hex(b.permsValue, 16);
    }
    if (scheme >= 2) {
        const char* method = scheme == 2 ? "/AESV2" : scheme == 3 ? "/V2" : "/AESV3";
        dict += std::string(" /CF << /StdCF << /CFM ") + method + " /AuthEvent /DocOpen >> >> /StmF /StdCF /StrF " +
                ((flags & 2) ? "/Identity" : "/StdCF");
        if (flags & 1) dict += " /EncryptMetadata false";
    }
    return dict + " >>";
}

struct Builder {
    std::string file = "%PDF-1.7\n";
    std::string offsets[8];

    void Object(int number, const std::string& body) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", file.size());
        offsets[number] = entry;
        file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    void Stream(int number, const std::string& dict, const uint8_t* data, size_t length) {
        Object(number, "<< " + dict + " /Length " + std::to_string(length) + " >>\nstream\n" +
                           std::string(reinterpret_cast<const char*>(data), length) + "\nendstream");
    }
    std::string Finish(int count) {
        const size_t xref = file.size();
        file += "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f\r\n";
        for (int n = 1; n <= count; ++n) file += offsets[n];
        file += "trailer\n<< /Size " + std::to_string(count + 1) + " /Root 1 0 R /Encrypt 6 0 R /ID [" +
                Hex(kID, sizeof kID) + Hex(kID, sizeof kID) + "] >>\nstartxref\n" + std::to_string(xref) +
                "\n%%EOF\n";
        return file;
    }
};

int32_t AuthWithUserPassword(PDDoc doc, void*) {
    return PDDocPermRequest(doc, 1, 8, const_cast<char*>("u")) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 40 || size > kMaxInput) return 0;
    if (!FuzzLibraryReady()) return 0;
    const int scheme = data[0] % 5;
    const uint8_t flags = data[1];
    const uint32_t perms = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 |
                           uint32_t(data[5]) << 24;
    const uint8_t* fileKey = data + 6;  // 32 bytes
    const uint8_t* rest = data + 38;
    const size_t restSize = size - 38;
    const size_t stringLength = restSize < size_t(data[37]) * 4 ? restSize : size_t(data[37]) * 4;
    const size_t streamLength = (restSize - stringLength) / 2;
    const uint8_t* string = rest;
    const uint8_t* stream = rest + stringLength;
    const uint8_t* metadata = stream + streamLength;
    const size_t metadataLength = restSize - stringLength - streamLength;

    std::string pdf;
    KECatchRaise([&] {
        Builder b;
        b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>");
        b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /T " +
                        Hex(string, stringLength) + " >>");
        std::string streamDict = (flags & 4) ? "/Filter /FlateDecode" : "";
        if (flags & 8) streamDict = "/Filter [/Crypt] /DecodeParms [<< /Name /Identity >>]";
        b.Stream(4, streamDict, stream, streamLength);
        b.Stream(5, "/Type /Metadata /Subtype /XML", metadata, metadataLength);
        b.Object(6, EncryptDict(scheme, flags, perms, fileKey));
        pdf = b.Finish(6);
    });
    if (!pdf.empty()) {
        FuzzWithPDDoc(
            reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(),
            [&](PDDoc doc) {
                KECatchRaise([&] { PDDocGetNumPages(doc); });
                FuzzForEachStream(doc->cosDoc, 16, [](CosObj obj) {
                    FuzzDrainStream(obj, kCosStreamDecoded, 1 << 20);
                    FuzzDrainStream(obj, kCosStreamOwnRawDecrypted, 1 << 20);
                });
                KECatchRaise([&] { PDDocGetPermissionWord(doc); });
            },
            AuthWithUserPassword);
    }
    FuzzCloseLeftDocs();
    return 0;
}
