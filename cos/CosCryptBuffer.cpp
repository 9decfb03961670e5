// RC4 and AES over whole buffers, the crypt versions and their key
// lengths, and the Cos table's two RC4 entries.
#include "cos/CosCryptBuffer.h"

#include <cstring>

#include "cos/CosCryptParams.h"
#include "crypto/CryptoCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoRC4.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrNoMemory = 0x40000002;
constexpr KEErrorCode kErrBadParameter = 0x40000003;
constexpr KEErrorCode kErrBareParameter = 3;
constexpr uint64_t kAESBlock = 16;
// The key the client RC4 entries take at most: 40 bits.
constexpr int32_t kClientKeyBytes = 5;

uint64_t IVLength(int32_t method) noexcept { return method == kCosCryptAESV1 ? 0 : kAESBlock; }

// Sets an upper limit: for version 1 a 5-byte key passes and a 6-byte key raises. An unknown
// version has the limit -1, so even length 0 raises.
void CheckKeyForVersion(int32_t keyLength, int32_t version) {
    if (keyLength > CosCryptGetKeyLength(version)) KERaiseFatal(kErrBareParameter);
}

// The client entries: RC4 with a key of at most 5 bytes.
void ClientRC4(const void* data, int32_t length, void* destination, const char* key, int32_t keyLength) {
    // Tested first, so an empty key gives this code even when other arguments are bad too.
    if (keyLength == 0) KERaiseFatal(kErrNoMemory);
    // Null buffers are accepted when length is 0, but the key must be valid even then.
    if (keyLength < 0 || keyLength > kClientKeyBytes || !key || length < 0 || (length > 0 && (!data || !destination)))
        KERaiseFatal(kErrBadParameter);
    if (length == 0) return;
    CosCryptRC4Buffer(data, length, destination, reinterpret_cast<const uint8_t*>(key), keyLength);
}

}  // namespace

int32_t CosCryptGetMaxVersion() noexcept { return 5; }

int32_t CosCryptGetKeyLength(int32_t version) noexcept {
    switch (version) {
        case 1: return 5;
        case 2:
        case 3:
        case 4: return 16;
        case 5: return 32;
        default: return -1;
    }
}

int32_t CosCryptGetKeyLengthForVersion(int32_t version) noexcept { return CosCryptGetKeyLength(version); }

void CosCryptRC4Buffer(const void* data, int32_t length, void* destination, const uint8_t* key, int32_t keyLength) {
    // A missing key, an empty key and a failed creation all end as a null state and raise the same
    // code.
    CryptoRC4State* state = (key && keyLength > 0) ? CryptoRC4Create(key, keyLength) : nullptr;
    if (!state) KERaiseFatal(kErrNoMemory);
    CryptoRC4Crypt(state, data, destination, length);
    CryptoRC4Destroy(state);
}

// Gives false with out empty when the input is too short or too long, the key is missing or the
// cipher reports an error. A method that is not AES raises instead.
bool CosCryptAESDecryptBuffer(const uint8_t* data, uint64_t length, const uint8_t* key, int32_t keyLength,
                              int32_t method, KE_vector<uint8_t>* out) {
    if (!CosCryptIsAES(method)) KERaiseFatal(kErrBareParameter);
    out->clear();
    const uint64_t ivLength = IVLength(method);
    // Must come before the subtraction: with a 16-byte IV, a length of 10 would wrap to a huge
    // unsigned n.
    if (length < ivLength || keyLength <= 0 || !key) return false;
    const uint64_t n = length - ivLength;
    if (n > 0x7FFFFFF0) return false;
    uint8_t iv[kAESBlock] = {};
    // Without a stored IV the array stays all zero and the data starts at offset 0.
    if (ivLength) memcpy(iv, data, kAESBlock);
    CryptoCipher* cipher = nullptr;
    bool ok = true;
    try {
        CryptoCipherCreate(&cipher, key, uint32_t(keyLength), iv, uint32_t(ivLength), false, kCryptoCipherCBCPadded,
                           true);
        // One block more than the ciphertext, cut back below to what both calls produced. For 48
        // input bytes with a stored IV, n is 32 and the room is 48.
        out->resize(size_t(n) + kAESBlock);
        uint64_t produced = CryptoCipherDecrypt(cipher, data + ivLength, n, out->data(), out->size());
        produced += CryptoCipherFinish(cipher, out->data() + produced, out->size() - produced);
        out->resize(size_t(produced));
    } catch (const CryptoError&) {
        // A cipher error becomes a false result; any other exception destroys the cipher and
        // travels on.
        ok = false;
    } catch (...) {
        CryptoCipherDestroy(&cipher);
        throw;
    }
    CryptoCipherDestroy(&cipher);
    if (!ok) {
        // The buffer may already hold part of the plaintext, and clear alone would leave those
        // bytes in memory.
        CosCryptWipe(out->data(), out->size());
        out->clear();
    }
    return ok;
}

// Leaves the IV, if the method stores one, followed by the ciphertext in out. Unlike decryption,
// it reports cipher errors by raising.
void CosCryptAESEncryptBuffer(const uint8_t* data, uint64_t length, const uint8_t* key, int32_t keyLength,
                              int32_t method, KE_vector<uint8_t>* out) {
    if (!CosCryptIsAES(method)) KERaiseFatal(kErrBareParameter);
    if (!key || (keyLength != 16 && keyLength != 32)) KERaiseFatal(kErrBadParameter);
    const uint64_t ivLength = IVLength(method);
    const uint64_t room = CryptoCipherOutputSize(length);
    // Keeps the whole result, IV included, within a signed 32-bit length.
    if (room + ivLength > 0x7FFFFFFF) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    out->assign(size_t(room + ivLength), 0);
    CryptoCipher* cipher = nullptr;
    KEErrorCode code = 0;
    try {
        // The front of out itself serves as the IV buffer, so the IV already stands before the
        // ciphertext, which starts at ivLength.
        CryptoCipherCreate(&cipher, key, uint32_t(keyLength), out->data(), uint32_t(ivLength), true,
                           kCryptoCipherCBCPadded, false);
        uint64_t at = ivLength;
        at += CryptoCipherEncrypt(cipher, data, length, out->data() + at, room);
        at += CryptoCipherFinish(cipher, out->data() + at, out->size() - at);
        out->resize(size_t(at));
    } catch (const CryptoError& error) {
        // The code is kept rather than raised here, so that the cipher is destroyed and out
        // emptied first.
        code = error.code == kCryptoErrUnsupported ? kErrBadParameter : kErrNoMemory;
    }
    CryptoCipherDestroy(&cipher);
    if (code) {
        out->clear();
        KERaiseFatal(code);
    }
}

// The cipher is RC4 for every version; version just limits the key length. The output is as long
// as the input, and outLength is set after success.
void CosEncryptBuffer(const void* data, int32_t length, void* destination, int32_t* outLength, const uint8_t* key,
                      int32_t keyLength, int32_t version) {
    CheckKeyForVersion(keyLength, version);
    CosCryptRC4Buffer(data, length, destination, key, keyLength);
    if (outLength) *outLength = length;
}

// RC4 combines the data with a key stream by exclusive or, so the same call that encrypts also
// restores the plaintext.
void CosDecryptBuffer(const void* data, int32_t length, void* destination, uint32_t* outLength, const uint8_t* key,
                      int32_t keyLength, int32_t version) {
    CheckKeyForVersion(keyLength, version);
    CosCryptRC4Buffer(data, length, destination, key, keyLength);
    if (outLength) *outLength = uint32_t(length);
}

void CosEncryptData(const void* data, int32_t length, void* destination, const char* key, int32_t keyLength) {
    ClientRC4(data, length, destination, key, keyLength);
}

// Same operation as CosEncryptData: running it twice with one key gives back the original bytes.
void CosDecryptData(const void* data, int32_t length, void* destination, const char* key, int32_t keyLength) {
    ClientRC4(data, length, destination, key, keyLength);
}
