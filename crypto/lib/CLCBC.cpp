/*
 * Encrypts and decrypts messages that arrive in pieces of any size, chaining AES blocks through
 * one CLCBCState. A setup for one direction must come first: it builds the key schedule and stores
 * the vector. Updates then join waiting bytes with new input, write out whole blocks and keep the
 * rest in buffer, while chain carries the last ciphertext block into the next call. A final
 * settles what is left in buffer and rewinds, so the next message needs no new setup.
 */
#include "crypto/lib/CLCBC.h"

#include <cstring>

#include "crypto/lib/CLAESNI.h"
#include "crypto/lib/CLCipherEngines.h"

namespace {

// Leaves the key schedule and variant alone: only the per-message state starts over.
void Rewind(CLCBCState* s) {
    memcpy(s->chain, s->iv, 16);
    explicit_bzero(s->buffer, sizeof s->buffer);
    s->count = 0;
}

int32_t Setup(void* state, const void* keyData, const uint8_t* iv, int32_t variant, const CLMethod* record,
              int32_t direction) {
    auto* s = static_cast<CLCBCState*>(state);
    if (!iv) return 9;
    const int32_t algorithmId = static_cast<const CLCBCOps*>(record->ops)->algorithmId;
    // The key comes before the vector is stored, so a refused key returns with iv, chain, buffer
    // and count unchanged.
    if (int32_t status = CLAESSetupFromKeyData(&s->schedule, keyData, algorithmId, direction); status != 0)
        return status;
    memcpy(s->iv, iv, 16);
    s->variant = uint32_t(variant);
    Rewind(s);
    return 0;
}

// Encrypts one block of plaintext into out and makes it the chaining value.
int32_t EncryptOne(CLCBCState* s, uint8_t* out, const uint8_t* plain) {
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = plain[i] ^ s->chain[i];
    const int32_t status = s->schedule.encryptBlock(&s->schedule, block, block);
    if (status == 0) {
        memcpy(out, block, 16);
        memcpy(s->chain, block, 16);
    }
    // Until the cipher has run, block holds plaintext mixed with the chain, so it is wiped on
    // failure too.
    explicit_bzero(block, sizeof block);
    return status;
}

// Decrypts one ciphertext block into out (which may be the same area).
int32_t DecryptOne(CLCBCState* s, uint8_t* out, const uint8_t* cipher) {
    // The ciphertext is copied first because writing out may overwrite it in place, and chain
    // needs it for the next block.
    uint8_t saved[16], block[16];
    memcpy(saved, cipher, 16);
    const int32_t status = s->schedule.decryptBlock(&s->schedule, block, saved);
    if (status == 0) {
        for (int i = 0; i < 16; ++i) out[i] = block[i] ^ s->chain[i];
        memcpy(s->chain, saved, 16);
    }
    explicit_bzero(block, sizeof block);
    return status;
}

}  // namespace

int32_t CLCBCContextSize(uint32_t* size) {
    *size = sizeof(CLCBCState);
    return 0;
}

int32_t CLCBCSetupEncrypt(void* state, const void* keyData, const uint8_t* iv, int32_t variant,
                          const CLMethod* record) {
    return Setup(state, keyData, iv, variant, record, kCLAESEncrypt);
}

int32_t CLCBCSetupDecrypt(void* state, const void* keyData, const uint8_t* iv, int32_t variant,
                          const CLMethod* record) {
    return Setup(state, keyData, iv, variant, record, kCLAESDecrypt);
}

// Between calls count stays below 16. With 5 bytes waiting and 30 new ones, total is 35 and
// produced 32: 11 input bytes complete the first block, 16 make the second and 3 stay in buffer.
int32_t CLCBCEncryptUpdate(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                           uint32_t length) {
    auto* s = static_cast<CLCBCState*>(state);
    const uint64_t total = uint64_t(s->count) + length;
    const uint64_t produced = total & ~uint64_t(15);
    // Tested before any state changes, so after a 10 the same input can be given again with more
    // room.
    if (produced > capacity) return 10;
    *outLength = uint32_t(produced);
    if (total < 16) {
        if (length) memcpy(s->buffer + s->count, in, length);
        s->count = uint32_t(total);
        return 0;
    }
    if (s->count) {
        const uint32_t take = 16 - s->count;
        memcpy(s->buffer + s->count, in, take);
        if (int32_t status = EncryptOne(s, out, s->buffer); status != 0) return status;
        in += take;
        length -= take;
        out += 16;
        s->count = 0;
    }
    if (length >= 16 && CLAESNIEncrypts(&s->schedule)) {
        const uint32_t blocks = length / 16;
        CLAESNIEncryptCBC(&s->schedule, s->chain, out, in, blocks);
        in += 16 * blocks;
        out += 16 * blocks;
        length -= 16 * blocks;
    }
    for (; length >= 16; in += 16, out += 16, length -= 16)
        if (int32_t status = EncryptOne(s, out, in); status != 0) return status;
    explicit_bzero(s->buffer, sizeof s->buffer);
    if (length) memcpy(s->buffer, in, length);
    s->count = length;
    return 0;
}

// Adds no padding: leftover bytes give 6, and the context is rewound either way.
int32_t CLCBCEncryptFinal(void* state, uint8_t*, uint32_t* outLength, uint32_t) {
    auto* s = static_cast<CLCBCState*>(state);
    const bool partial = s->count != 0;
    Rewind(s);
    *outLength = 0;
    return partial ? 6 : 0;
}

int32_t CLCBCDecryptUpdate(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                           uint32_t length) {
    auto* s = static_cast<CLCBCState*>(state);
    uint32_t holdBack;
    switch (s->variant) {
        case 0: holdBack = 0; break;
        case 1:
        case 3: holdBack = 1; break;
        case 2: holdBack = 17; break;
        default: return 11;
    }
    uint64_t remaining = uint64_t(s->count) + length;
    // With hold-back 1, 32 bytes give out 16 and keep a whole block, while 33 give out 32 and keep
    // 1. With hold-back 17, 48 bytes give out 16 and keep 32.
    const uint64_t produced = remaining < holdBack ? 0 : (remaining - holdBack) & ~uint64_t(15);
    if (produced > capacity) return 10;
    *outLength = uint32_t(produced);
    uint8_t block[16];
    // Runs once per 16 bytes of produced and stops with at most holdBack + 15 bytes left, which is
    // 32 at most and so fits buffer.
    while (remaining > holdBack + 15) {
        if (s->count == 0 && CLAESNIDecrypts(&s->schedule)) {
            // Nothing buffered: every block due comes straight from the input.
            const uint32_t blocks = uint32_t((remaining - holdBack) / 16);
            CLAESNIDecryptCBC(&s->schedule, s->chain, out, in, blocks);
            in += 16 * blocks;
            out += 16 * blocks;
            length -= 16 * blocks;
            remaining -= 16 * blocks;
            break;
        }
        // The next block: buffered bytes first, then input.
        const uint32_t fromBuffer = s->count < 16 ? s->count : 16;
        memcpy(block, s->buffer, fromBuffer);
        // Hold-back 17 can leave more than one block waiting; the bytes behind the first move down
        // to be taken next.
        memmove(s->buffer, s->buffer + fromBuffer, s->count - fromBuffer);
        s->count -= fromBuffer;
        const uint32_t fromInput = 16 - fromBuffer;
        if (fromInput) memcpy(block + fromBuffer, in, fromInput);
        in += fromInput;
        length -= fromInput;
        remaining -= 16;
        if (int32_t status = DecryptOne(s, out, block); status != 0) {
            explicit_bzero(block, sizeof block);
            return status;
        }
        out += 16;
    }
    explicit_bzero(block, sizeof block);
    if (length) memcpy(s->buffer + s->count, in, length);
    s->count += length;
    return 0;
}

// Hold-back 1 or 17 leaves 16 or 32 bytes here when the ciphertext was whole blocks; other counts
// give 6. The rewind also follows a refusal for lack of room, so the held bytes cannot be asked
// for again.
int32_t CLCBCDecryptFinal(void* state, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    auto* s = static_cast<CLCBCState*>(state);
    *outLength = 0;
    int32_t status = 0;
    if (s->count == 0) {
        status = 0;
    } else if (s->count > capacity) {
        status = 10;
    } else if (s->count != 16 && s->count != 32) {
        status = 6;
    } else {
        for (uint32_t at = 0; at < s->count && status == 0; at += 16) status = DecryptOne(s, out + at, s->buffer + at);
        if (status == 0) *outLength = s->count;
    }
    Rewind(s);
    return status;
}

// The most one update can give out: with as many bytes waiting as each hold-back allows (15, 16 or
// 32), length + 15 bytes are due, cut to whole blocks. So 1 gives 16 and 17 gives 32.
uint32_t CLCBCOutputSize(uint32_t length) { return (length + 15) & ~15u; }

int32_t CLCBCBlockSize(uint32_t* size) {
    *size = 16;
    return 0;
}
