// Reference results from OpenSSL's libcrypto, and small helpers shared by the
// crypto tests.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Spaces are dropped before the digits are paired, so "0a 1b" gives the bytes 0x0A and 0x1B. A
// leftover single digit at the end is ignored.
inline Bytes FromHex(const std::string& text) {
    std::string hex;
    for (char c : text)
        if (c != ' ') hex += c;
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The high half of each byte comes first, in lower case, so 0xAB becomes "ab". Expected strings in
// the tests must be lower case too.
inline std::string ToHex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// Takes one draw per byte and keeps its low eight bits. The generator is advanced by the caller's
// reference, so the order of calls decides the data.
inline Bytes RandomBytes(std::mt19937& rng, size_t length) {
    Bytes out(length);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

inline Bytes OracleDigest(const EVP_MD* md, const uint8_t* data, size_t length) {
    // Starts at the largest digest size and is cut to the size OpenSSL reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!EVP_Digest(data, length, out.data(), &size, md, nullptr)) throw std::runtime_error("EVP_Digest");
    out.resize(size);
    return out;
}
inline Bytes OracleDigest(const EVP_MD* md, const Bytes& data) { return OracleDigest(md, data.data(), data.size()); }

// One-shot AES (or any EVP cipher) with padding switched on or off.
inline Bytes OracleCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
                          bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding can add up to one block when encrypting; the 32 spare bytes cover that.
    Bytes out(data.size() + 32);
    int written = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &written, data.data(), int(data.size()));
    // With padding off, this step fails if the data is not a whole number of blocks. The context
    // is freed before the error is thrown, so it does not leak.
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("EVP cipher");
    out.resize(size_t(written + tail));
    return out;
}

inline Bytes OracleRC4(const Bytes& key, const Bytes& data) {
    RC4_KEY state;
    RC4_set_key(&state, int(key.size()), key.data());
    Bytes out(data.size());
    if (!data.empty()) RC4(&state, data.size(), data.data(), out.data());
    return out;
}
