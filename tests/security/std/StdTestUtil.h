// Helpers of the Standard handler's tests: an independent implementation
// of the primitives (OpenSSL's MD5, SHA-2 and AES, and a small RC4 of its
// own), reading the encryption dictionary of a file through the Cos layer
// into a security data block, and qpdf as the oracle for file keys and
// permissions.
#pragma once

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/ParseTree.h"
#include "security/std/PDStdAuthorize.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace stdtest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string Hex(const uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Md5(const Bytes& data) {
    Bytes out(16);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

inline Bytes Sha(const Bytes& data, int bits) {
    const EVP_MD* md = bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
    Bytes out(size_t(EVP_MD_get_size(md)));
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
}

// RC4, written out here so that the test does not lean on the library's.
inline Bytes Rc4(const Bytes& key, const Bytes& data) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[size_t(i) % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    Bytes out(data.size());
    for (size_t k = 0, i = 0, j = 0; k < data.size(); ++k) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[k] = data[k] ^ s[(s[i] + s[j]) & 255];
    }
    return out;
}

inline Bytes Aes(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt, bool ecb) {
    const EVP_CIPHER* cipher = key.size() == 16 ? (ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc())
                                                : (ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), ecb ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

inline const Bytes& Padding() {
    static const Bytes pad = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    return pad;
}

inline Bytes Pad(const std::string& password) {
    Bytes out = B(password.substr(0, 32));
    out.insert(out.end(), Padding().begin(), Padding().begin() + long(32 - out.size()));
    return out;
}

// The hardened hash of the AES-256 revisions, written from the published
// algorithm with whole buffers.
inline Bytes HashR6(const Bytes& password, const Bytes& salt, const Bytes& u, int revision) {
    const Bytes p(password.begin(), password.begin() + long(std::min<size_t>(password.size(), 127)));
    Bytes k = Sha(Concat({p, salt, u}), 256);
    if (revision < 6) return k;
    for (int round = 1;; ++round) {
        Bytes k1;
        for (int i = 0; i < 64; ++i) k1 = Concat({k1, p, k, u});
        const Bytes e = Aes(Bytes(k.begin(), k.begin() + 16), Bytes(k.begin() + 16, k.begin() + 32), k1, true, false);
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[size_t(i)];
        k = Sha(e, sum % 3 == 0 ? 256 : sum % 3 == 1 ? 384 : 512);
        if (round >= 64 && e.back() <= round - 32) break;
    }
    k.resize(32);
    return k;
}

// A security data block read from a file's encryption dictionary, with
// the first element of the file's identifier.
struct ReadResult {
    KEErrorCode code = 0;
    std::string id;
    StdSecurityData* block = nullptr;
    ReadResult() = default;
    ReadResult(const ReadResult&) = delete;
    ReadResult& operator=(const ReadResult&) = delete;
    ReadResult(ReadResult&& other) noexcept : code(other.code), id(std::move(other.id)), block(other.block) {
        other.block = nullptr;
    }
    ~ReadResult() {
        if (block) KEMemFree(block);
    }
    PDStdFileID ID() const {
        PDStdFileID out;
        out.bytes = reinterpret_cast<const uint8_t*>(id.data());
        out.length = int32_t(id.size());
        return out;
    }
};

inline ReadResult ReadEncrypted(const std::string& path, PDPasswordMemo** memo = nullptr) {
    ReadResult result;
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    if (!file) {
        result.code = -1;
        return result;
    }
    _t_CosDoc* doc = nullptr;
    result.code = KECatchRaise([&] {
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        doc = CosDocOpenFromStream(stream);
        Obj entry;
        if (!static_cast<const DictObject*>(doc->fileContext->trailer.get())->Find("Encrypt", &entry) ||
            entry->Type() != kCosParseReference)
            KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const CosObj dict = doc->fileContext->GetOrMakeObj(entry->objNum, entry->generation);
        const uint8_t* permanent = nullptr;
        int32_t length = 0;
        if (CosDocGetID(CosDocHandle(doc), nullptr, &permanent, nullptr, &length) && permanent)
            result.id.assign(reinterpret_cast<const char*>(permanent), size_t(length));
        result.block = PDStdReadSecurityData(dict, result.ID(), memo);
    });
    if (doc) CosDocFree(doc);
    KEFileClose(file);
    return result;
}

// What qpdf says about a file opened with a password: the key in hex
// (empty when it refuses the password) and its permission lines.
struct QpdfView {
    std::string key;
    std::string text;
    bool Allowed(const std::string& what) const { return text.find(what + ": allowed") != std::string::npos; }
};

inline QpdfView QpdfShow(const std::string& path, const std::string& password) {
    int status = 0;
    QpdfView view;
    view.text = qpdf_oracle::RunShell("qpdf --password=" + qpdf_oracle::Quote(password) +
                                          " --show-encryption-key --show-encryption " + qpdf_oracle::Quote(path) +
                                          " 2>&1",
                                      &status);
    std::smatch match;
    // Status 3: read with warnings (a file without identifier).
    if ((status == 0 || status == 3) && std::regex_search(view.text, match, std::regex("Encryption key = ([0-9a-f]+)")))
        view.key = match[1];
    return view;
}

}  // namespace stdtest
