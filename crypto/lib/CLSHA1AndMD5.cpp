// SHA-1 and MD5 in the crypto library: adapters over the library's own
// implementations, whose contexts serve as working contexts.
#include <cstring>

#include "crypto/CryptoMD5.h"
#include "crypto/CryptoSHA1.h"
#include "crypto/lib/CLDigests.h"

namespace {

// The library's own context struct is the working context, so its size is what a caller has to
// reserve.
template <class Context>
int32_t ContextSize(uint32_t* size) {
    *size = sizeof(Context);
    return 0;
}

// One template answers both digest and block length; the tables below use it with 20 or 16, and
// with 64.
template <uint32_t N>
int32_t Length(uint32_t* length) {
    *length = N;
    return 0;
}

int32_t SHA1Init(void* context) {
    CryptoSHA1Init(static_cast<CryptoSHA1Context*>(context), false);
    return 0;
}

int32_t SHA1Update(void* context, const uint8_t* data, uint32_t length) {
    CryptoSHA1Update(static_cast<CryptoSHA1Context*>(context), data, length);
    return 0;
}

int32_t SHA1Final(void* context, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    // Refused before the context is touched, so the running hash survives and the call can be
    // repeated with a larger buffer.
    if (capacity < 20) return 10;
    auto* c = static_cast<CryptoSHA1Context*>(context);
    CryptoSHA1Final(c);
    memcpy(out, c->digest, 20);
    *outLength = 20;
    explicit_bzero(c, sizeof *c);
    return SHA1Init(c);
}

int32_t MD5Init(void* context) {
    CryptoMD5Init(static_cast<CryptoMD5Context*>(context), false);
    return 0;
}

int32_t MD5Update(void* context, const uint8_t* data, uint32_t length) {
    CryptoMD5Update(static_cast<CryptoMD5Context*>(context), data, length);
    return 0;
}

int32_t MD5Final(void* context, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    // A capacity of 15 answers 10 with the hash still open; 16 is enough.
    if (capacity < 16) return 10;
    auto* c = static_cast<CryptoMD5Context*>(context);
    CryptoMD5Final(c);
    memcpy(out, c->digest, 16);
    *outLength = 16;
    // The digest lies inside the context, so it is copied out before the wipe; the init that
    // follows readies the context for the next message.
    explicit_bzero(c, sizeof *c);
    return MD5Init(c);
}

}  // namespace

const CLDigestOps CLSHA1Ops = {ContextSize<CryptoSHA1Context>, SHA1Init, SHA1Update, SHA1Final, Length<20>,
                               Length<64>};
const CLDigestOps CLMD5Ops = {ContextSize<CryptoMD5Context>, MD5Init, MD5Update, MD5Final, Length<16>, Length<64>};
