/*
 * Encrypts and decrypts data with AES in CBC or ECB mode through the CL library's key and context
 * objects. Creating a cipher chooses the algorithm, sets the vector and key and starts the first
 * operation; data then passes in chunks through a staging buffer, and finishing yields the bytes
 * still held back. An operation keeps one direction until it is finished; after that the next call
 * with data starts a new one on the same key and context, in either direction. The caller destroys
 * the cipher.
 */
#include "crypto/CryptoCipher.h"

#include <cstring>

#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"
#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLEntries.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

struct CryptoCipher {
    CLKey* keyObject;
    CLContext* context;  // the algorithm with its vector and the running operation
    // Set by Start and cleared by CryptoCipherFinish; while it is set, encrypting tells the
    // direction in force.
    bool started;
    bool encrypting;
};

namespace {

constexpr uint32_t kChunk = 4096;
// One block more than a chunk, because a block held back from an earlier update can come out
// together with a full chunk.
constexpr uint32_t kStaging = kChunk + 16;

void ThrowIfFailed(CLStatus status) {
    if (status != kCLOk) CryptoThrow(status);
}

// Key lengths other than 16 and 32 bytes, and unknown kinds, give null, which CryptoCipherCreate
// turns into an error.
CLInfoChooser ChooserFor(int32_t kind, uint32_t keyLength) {
    const bool wide = keyLength == 32;
    if (keyLength != 16 && keyLength != 32) return nullptr;
    switch (kind) {
        case kCryptoCipherCBCPadded: return wide ? CLChooseAESCBCPad256 : CLChooseAESCBCPad128;
        case kCryptoCipherCBC: return wide ? CLChooseAESCBC256 : CLChooseAESCBC128;
        case kCryptoCipherECB: return wide ? CLChooseAESECB256 : CLChooseAESECB128;
        default: return nullptr;
    }
}

void Release(CryptoCipher* cipher) noexcept {
    CLKeyDestroy(&cipher->keyObject);
    CLContextDestroy(&cipher->context);
    KEMemFree(cipher);
}

// Owns a half-made cipher until it is handed out.
struct CipherGuard {
    CryptoCipher* cipher;
    ~CipherGuard() {
        if (cipher) Release(cipher);
    }
};

// Plaintext passes through the staging area; it is wiped on every way out,
// as far as any update could have written: a call with a few bytes (the
// password hashes make thousands) wipes a few bytes, not the whole area.
struct Staging {
    uint8_t bytes[kStaging];
    uint32_t reach = 0;
    // Before an update of length input bytes: it writes at most those and
    // the (at most two) blocks held back from before.
    void WillTake(uint32_t length) noexcept {
        // An update of 16 bytes marks 48 for wiping. The reach only grows, so a short last chunk
        // does not hide what a longer one left behind.
        const uint32_t most = length + 32 < kStaging ? length + 32 : kStaging;
        if (most > reach) reach = most;
    }
    // A plain memset on a buffer about to go out of scope could be removed by the compiler.
    ~Staging() { explicit_bzero(bytes, reach); }
};

void Start(CryptoCipher* cipher, bool encrypt) {
    const CLStatus status = encrypt ? CLEncryptInit(cipher->context, cipher->keyObject, CLMethodListCipher, nullptr)
                                    : CLDecryptInit(cipher->context, cipher->keyObject, CLMethodListCipher, nullptr);
    ThrowIfFailed(status);
    cipher->started = true;
    cipher->encrypting = encrypt;
}

// Returns the number of bytes produced, which can be less than length while a block is held back.
// A null out still processes and counts the data but stores nothing.
uint64_t Run(CryptoCipher* cipher, const void* in, uint64_t length, void* out, uint64_t capacity, bool encrypt) {
    if (!cipher) return 0;
    if (!cipher->started) Start(cipher, encrypt);
    // A call against the running direction takes no input and returns 0. A call of zero length has
    // by now started an operation if none was running.
    if (cipher->encrypting != encrypt || length == 0) return 0;
    Staging staging;
    const auto* input = static_cast<const uint8_t*>(in);
    auto* output = static_cast<uint8_t*>(out);
    uint64_t total = 0;
    // An input of 10000 bytes is taken as 4096, 4096 and 1808.
    while (length > 0) {
        const uint32_t chunk = length < kChunk ? uint32_t(length) : kChunk;
        uint32_t produced = 0;
        staging.WillTake(chunk);
        const CLStatus status =
            encrypt ? CLEncryptUpdate(cipher->context, staging.bytes, &produced, kStaging, input, chunk, nullptr,
                                      nullptr)
                    : CLDecryptUpdate(cipher->context, staging.bytes, &produced, kStaging, input, chunk, nullptr,
                                      nullptr);
        ThrowIfFailed(status);
        if (output) {
            // Room is checked chunk by chunk, so output from earlier chunks is already in place
            // when this throws.
            if (produced > capacity) CryptoThrow(kCLErrOutputTooSmall);
            // The output never runs ahead of the input read so far, so out
            // may be the input buffer itself.
            memmove(output, staging.bytes, produced);
            output += produced;
            capacity -= produced;
        }
        total += produced;
        input += chunk;
        length -= chunk;
    }
    return total;
}

}  // namespace

void CryptoCipherCreate(CryptoCipher** out, const void* key, uint32_t keyLength, void* iv, uint32_t ivLength,
                        bool encrypt, int32_t kind, bool ivGiven) {
    *out = nullptr;
    const CLInfoChooser chooser = ChooserFor(kind, keyLength);
    if (!chooser || !key) CryptoThrow(kCryptoErrUnsupported);
    // A vector is made up only for encryption when the caller gave none. It is written back
    // through iv, as the caller needs it for decryption, which is why a null iv is refused then.
    const bool randomIV = encrypt && !ivGiven && ivLength != 0;
    if (randomIV && !iv) CryptoThrow(kCryptoErrUnsupported);

    auto* cipher = static_cast<CryptoCipher*>(KEMemAlloc(sizeof(CryptoCipher)));
    if (!cipher) CryptoThrow(kCLErrNoMemory);
    *cipher = {};
    // From here on a throw releases whatever has been made so far.
    CipherGuard guard{cipher};
    ThrowIfFailed(CLContextCreate(&cipher->context));

    uint8_t ivBlock[16] = {};
    if (ivLength != 0) {
        // At most 16 bytes are used; a shorter vector fills the front of the block and the rest
        // stays zero.
        const uint32_t n = ivLength < 16 ? ivLength : 16;
        if (randomIV) CryptoRandomBytesOrThrow(iv, int32_t(n));
        if (iv) memcpy(ivBlock, iv, n);
    }
    ThrowIfFailed(CLContextSetInfo(cipher->context, chooser, kind == kCryptoCipherECB ? nullptr : ivBlock));

    ThrowIfFailed(CLKeyCreate(&cipher->keyObject));
    const CLRawKey raw = {static_cast<const uint8_t*>(key), keyLength};
    ThrowIfFailed(CLKeySetInfo(cipher->keyObject, CLChooseKeyRaw, &raw));

    Start(cipher, encrypt);
    // Disarms the guard, since the caller now owns the cipher.
    guard.cipher = nullptr;
    *out = cipher;
}

uint64_t CryptoCipherEncrypt(CryptoCipher* cipher, const void* in, uint64_t length, void* out, uint64_t capacity) {
    return Run(cipher, in, length, out, capacity, true);
}

uint64_t CryptoCipherDecrypt(CryptoCipher* cipher, const void* in, uint64_t length, void* out, uint64_t capacity) {
    return Run(cipher, in, length, out, capacity, false);
}

uint32_t CryptoCipherFinish(CryptoCipher* cipher, void* out, uint64_t capacity) {
    if (!cipher || !cipher->started) return 0;
    // The library takes a 32-bit capacity, so larger values are refused rather than cut.
    if (capacity > 0x7FFFFFFF) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    uint32_t written = 0;
    auto* output = static_cast<uint8_t*>(out);
    const CLStatus status =
        cipher->encrypting ? CLEncryptFinal(cipher->context, output, &written, uint32_t(capacity), nullptr, nullptr)
                           : CLDecryptFinal(cipher->context, output, &written, uint32_t(capacity), nullptr, nullptr);
    // Cleared before the status is checked, so that after a failed finish the next call with data
    // also begins a new operation.
    cipher->started = false;
    ThrowIfFailed(status);
    return written;
}

// Rounds up to the next multiple of 16 above n, leaving room for a full block of padding: 15 gives
// 16, and 16 gives 32.
uint64_t CryptoCipherOutputSize(uint64_t n) noexcept { return (n + 16) & ~uint64_t(15); }

// Clears the caller's handle, so a second call with it does nothing.
void CryptoCipherDestroy(CryptoCipher** handle) noexcept {
    if (!handle || !*handle) return;
    Release(*handle);
    *handle = nullptr;
}
