/*
 * Wraps a digest context of the crypto library in a small heap object that pairs it with the
 * digest's length. Creation maps the type to an algorithm chooser, builds the context and starts a
 * message, so a digest can take bytes as soon as it is handed out. Library statuses other than
 * kCLOk leave through CryptoThrow, so callers see exceptions and not status codes.
 */
#include "crypto/CryptoDigest.h"

#include "crypto/CryptoError.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "support/KEMem.h"

struct CryptoDigest {
    int32_t digestSize;
    CLContext* context;
};

namespace {

void ThrowIfFailed(CLStatus status) {
    if (status != kCLOk) CryptoThrow(status);
}

// Null marks a type that is not offered, which CryptoDigestCreate turns into the unsupported error
// before it allocates anything.
CLInfoChooser ChooserFor(int32_t type) {
    switch (type) {
        case kCryptoDigestSHA1: return CLChooseSHA1;
        case kCryptoDigestSHA256: return CLChooseSHA256;
        case kCryptoDigestSHA384: return CLChooseSHA384;
        case kCryptoDigestSHA512: return CLChooseSHA512;
        default: return nullptr;
    }
}

// The context goes first, because its handle is stored in the block freed next.
void Release(CryptoDigest* digest) noexcept {
    CLContextDestroy(&digest->context);
    KEMemFree(digest);
}

// Owns a half-built digest inside CryptoDigestCreate: if a later step throws, the destructor
// releases it.
struct DigestGuard {
    CryptoDigest* digest;
    ~DigestGuard() {
        if (digest) Release(digest);
    }
};

}  // namespace

int32_t CryptoDigestSizeForType(int32_t type) noexcept {
    switch (type) {
        case kCryptoDigestSHA1: return 20;
        case kCryptoDigestSHA256: return 32;
        case kCryptoDigestSHA384: return 48;
        case kCryptoDigestSHA512: return 64;
        default: return 0;
    }
}

int32_t CryptoDigestCreate(CryptoDigest** out, int32_t type) {
    *out = nullptr;
    const CLInfoChooser chooser = ChooserFor(type);
    if (!chooser) CryptoThrow(kCryptoErrUnsupported);
    auto* digest = static_cast<CryptoDigest*>(KEMemAlloc(sizeof(CryptoDigest)));
    if (!digest) CryptoThrow(kCLErrNoMemory);
    *digest = {CryptoDigestSizeForType(type), nullptr};
    DigestGuard guard{digest};
    ThrowIfFailed(CLContextCreate(&digest->context));
    ThrowIfFailed(CLContextSetInfo(digest->context, chooser, nullptr));
    ThrowIfFailed(CLDigestInit(digest->context, nullptr, CLMethodListDigest, nullptr));
    // Nothing after this point can throw, so ownership passes from the guard to the caller.
    guard.digest = nullptr;
    *out = digest;
    return 0;
}

int32_t CryptoDigestUpdate(CryptoDigest* digest, const void* bytes, uint64_t length) {
    if (!digest) return 0;
    const auto* data = static_cast<const uint8_t*>(bytes);
    // The library takes 32-bit lengths, so input goes in pieces of at most 0x40000000 bytes;
    // 0x50000000 becomes 0x40000000 and then 0x10000000. Testing at the end means a length of 0
    // still makes one call.
    do {
        const uint32_t piece = length > 0x40000000 ? 0x40000000 : uint32_t(length);
        ThrowIfFailed(CLDigestUpdate(digest->context, data, piece, nullptr));
        // A null pointer is passed on as null for each piece and not advanced into a bogus
        // address.
        if (data) data += piece;
        length -= piece;
    } while (length > 0);
    return 0;
}

int32_t CryptoDigestFinal(CryptoDigest* digest, void* out, uint32_t capacity) {
    if (!digest) return 0;
    uint32_t written = 0;
    ThrowIfFailed(CLDigestFinal(digest->context, static_cast<uint8_t*>(out), &written, capacity, nullptr));
    return int32_t(written);
}

int32_t CryptoDigestGetSize(const CryptoDigest* digest) noexcept { return digest ? digest->digestSize : 0; }

void CryptoDigestDestroy(CryptoDigest** handle) noexcept {
    if (!handle || !*handle) return;
    Release(*handle);
    *handle = nullptr;
}
