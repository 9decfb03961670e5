/*
 * Produces a repeatable byte stream from seed material and plugs it into the library as a random
 * algorithm. Seed only feeds a running MD5; the next Generate finishes that hash into v, then
 * hashes v for each 16-byte block and steps v after each one. Init has to come first, since it
 * zeroes the state and opens the hash that Seed appends to. The calls share one RandomMD5State, so
 * the same sequence of seeds and draws gives the same bytes. CreateEngine, the info type and the
 * method record tie these functions to the random engine.
 */
#include "crypto/lib/CLRandomMD5.h"

#include <cstring>

#include "crypto/CryptoMD5.h"

namespace {

struct RandomMD5State {
    int32_t pending;        // seed material hashed but not yet turned into V
    int32_t seedCountdown;  // 2 after init, lowered by each seed call until 0
    uint32_t blockLength;   // 16
    uint32_t available;     // unread bytes at the end of output
    uint8_t v[16];
    uint8_t output[16];
    uint8_t addend[16];     // odd; the step of V once the generator has been reseeded
    CryptoMD5Context md5;   // absorbs seed material
};

void Digest(CryptoMD5Context* md5, const uint8_t* data, uint32_t length, uint8_t out[16]) {
    CryptoMD5Init(md5, false);
    CryptoMD5Update(md5, data, length);
    CryptoMD5Final(md5);
    memcpy(out, md5->digest, 16);
    explicit_bzero(md5->digest, 16);
}

int32_t ContextSize(uint32_t* size) {
    *size = sizeof(RandomMD5State);
    return 0;
}

int32_t Init(void* state) {
    auto* s = static_cast<RandomMD5State*>(state);
    memset(s, 0, sizeof *s);
    s->blockLength = 16;
    s->seedCountdown = 2;
    CryptoMD5Init(&s->md5, false);
    return 0;
}

int32_t Seed(void* state, const uint8_t* bytes, uint32_t length) {
    auto* s = static_cast<RandomMD5State*>(state);
    if (s->seedCountdown == 2) {
        CryptoMD5Context empty;
        Digest(&empty, nullptr, 0, s->addend);
        // An odd step makes v pass through all 2^128 values before one repeats.
        s->addend[15] |= 1;
    }
    if (s->seedCountdown > 0) --s->seedCountdown;
    // A reseed after output was drawn: the new state depends on the old one.
    if (s->pending == 0 && s->seedCountdown == 0) CryptoMD5Update(&s->md5, s->v, 16);
    CryptoMD5Update(&s->md5, bytes, length);
    s->pending = 1;
    return 0;
}

void StepState(RandomMD5State* s) {
    // With fewer than two seed calls v counts up by 1, last byte first: a tail of 00 ff becomes 01
    // 00.
    if (s->seedCountdown != 0) {
        for (int i = 15; i >= 0; --i)
            if (++s->v[i] != 0) break;
        return;
    }
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        const unsigned sum = unsigned(s->v[i]) + s->addend[i] + carry;
        s->v[i] = uint8_t(sum);
        carry = sum >> 8;
    }
}

int32_t Generate(void* state, uint8_t* out, uint32_t length) {
    auto* s = static_cast<RandomMD5State*>(state);
    if (s->pending) {
        s->pending = 0;
        // Unread bytes from the old state are dropped, so the new seed takes effect at once.
        s->available = 0;
        CryptoMD5Final(&s->md5);
        memcpy(s->v, s->md5.digest, 16);
        explicit_bzero(s->md5.digest, 16);
        CryptoMD5Init(&s->md5, false);
    }
    // Asking for 20 bytes with none unread hashes two blocks, takes 16 bytes and then 4, and
    // leaves 12 for the next call.
    while (length > s->available) {
        if (s->available) memcpy(out, s->output + 16 - s->available, s->available);
        out += s->available;
        length -= s->available;
        CryptoMD5Context md5;
        Digest(&md5, s->v, 16, s->output);
        StepState(s);
        s->available = 16;
    }
    if (length) memcpy(out, s->output + 16 - s->available, length);
    s->available -= length;
    return 0;
}

CLEngine* CreateEngine(const CLInfoType* type, CLContext* context) {
    return CLRandomEngineCreate(&context->host, type, nullptr);
}

const CLInfoTypeOps kRandomInfoOps = {CLInfoSetNoData, CreateEngine, CLInfoGetUnsupported};

}  // namespace

const CLRandomOps CLRandomMD5Ops = {ContextSize, Init, Seed, Generate};
const CLInfoType CLInfoRandomMD5 = {&kRandomInfoOps, nullptr};

int32_t CLChooseRandomMD5(const CLInfoType** out) noexcept {
    *out = &CLInfoRandomMD5;
    return 0;
}

namespace {
const CLMethod kRandomMD5Method = {&CLInfoRandomMD5, kCLDirectionDecrypt, nullptr, &CLRandomMD5Ops};
}

const CLMethod* const CLMethodListRandom[] = {&kRandomMD5Method, nullptr};
