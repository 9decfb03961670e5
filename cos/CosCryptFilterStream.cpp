// The decrypting ("COSDecrypter") and encrypting ("COSEncrypter") streams
// over stream data: RC4, or AES-CBC with PKCS#7 padding and (methods 6 and
// 7) a 16-byte IV in front of the data. They work in buffer-sized chunks,
// so memory does not grow with the data; the AES padding is checked where
// the data truly ends. Closing one closes the stream below it.
#include <algorithm>
#include <cstring>

#include "cos/CosCrypt.h"
#include "cos/CosCryptBuffer.h"
#include "cos/CosCryptParams.h"
#include "cos/CosCryptStream.h"
#include "crypto/CryptoCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoRC4.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrNoMemory = 0x40000002;
constexpr int32_t kBufferSize = 4096;
constexpr int32_t kSmallBufferSize = 512;
constexpr int32_t kAESBlock = 16;

struct CryptState {
    KEStm stream;  // source (decrypting) or target (encrypting)
    int32_t method;
    // A positive count falls towards 0, where the data ends. A negative one is never changed, and
    // reading goes on until the source ends.
    int64_t remaining;  // declared bytes still to read; 0 or less: see the fill
    int32_t bufferSize;
    bool finished;
    CryptoRC4State* rc4;
    CryptoCipher* aes;
    // bufferSize bytes and one more AES block, which the last block of a
    // decryption may need beyond a full buffer.
    uint8_t buffer[1];
};

// The buffer is the tail of the record, so its size is counted from the member's offset: a
// bufferSize of 4096 leaves 4112 usable bytes from buffer on.
size_t PrivateSize(int32_t bufferSize) { return offsetof(CryptState, buffer) + size_t(bufferSize) + kAESBlock; }

CryptState* State(KEStm stm) noexcept { return KEStmPrivate<CryptState>(stm); }

// When memory is short, a request above 512 bytes is tried once more with 512. The size that was
// obtained must be stored, since the fills, the flushes and the final wipe all take it from the
// record.
KEStm AllocRecord(const KEStmProcs* procs, int32_t bufferSize) {
    KEStm stm = KEStmAlloc(procs, PrivateSize(bufferSize));
    if (!stm && bufferSize > kSmallBufferSize) {
        bufferSize = kSmallBufferSize;
        stm = KEStmAlloc(procs, PrivateSize(bufferSize));
    }
    if (!stm) KERaiseFatal(kErrNoMemory);
    State(stm)->bufferSize = bufferSize;
    return stm;
}

void DestroyCiphers(CryptState* s) noexcept {
    CryptoCipherDestroy(&s->aes);
    CryptoRC4Destroy(s->rc4);
    s->rc4 = nullptr;
}

// Wipes and frees the record; the stream below is the caller's.
void FreeRecord(KEStm stm) noexcept {
    // The ciphers go first, because the wipe destroys the pointers to them. The length of the wipe
    // is worked out from bufferSize before that field is zeroed as well.
    CryptState* s = State(stm);
    DestroyCiphers(s);
    CosCryptWipe(s, PrivateSize(s->bufferSize));
    KEStmFree(stm);
}

// Emptying the buffer along with setting the flags keeps bytes of a failed chunk from being handed
// out. The -1 lets a caller fail in the same statement.
int32_t MarkFailed(KEStm stm) noexcept {
    stm->flags |= KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR;
    stm->count = 0;
    stm->cur = stm->base;
    return -1;
}

// ---- decrypting

int32_t DecryptFill(KEStm stm) {
    // Refills the buffer with one decrypted chunk, returns its first byte and leaves the rest to
    // be read from the buffer. Once the end or an error is flagged, nothing more is read from the
    // source.
    CryptState* s = State(stm);
    if (!(stm->flags & KE_STM_FLAG_READ) || (stm->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR))) return -1;
    if (s->remaining == 0 || s->finished) return KEStmSetEOF(stm);
    const int32_t want = s->remaining > 0 ? int32_t(std::min<int64_t>(s->bufferSize, s->remaining)) : s->bufferSize;
    int32_t produced = 0;
    bool sourceFailed = false;
    if (CosCryptIsAES(s->method)) {
        // AES takes whole blocks, so the count is rounded up: 100 wanted bytes become 112. If that
        // exceeds the buffer, it is cut to the blocks that fit, 96 for a buffer of 100 bytes.
        int32_t blocks = (want + kAESBlock - 1) / kAESBlock * kAESBlock;
        if (blocks > s->bufferSize) blocks = s->bufferSize / kAESBlock * kAESBlock;
        const int32_t n = KEStmRead(s->buffer, 1, blocks, s->stream);
        sourceFailed = (s->stream->flags & KE_STM_FLAG_ERROR) != 0;
        // Without a cipher, as when no key was given, the stream ends here instead of passing on
        // undecrypted bytes.
        if (n > 0 && !s->aes) return KEStmSetEOF(stm);
        if (!s->aes) return sourceFailed ? MarkFailed(stm) : KEStmSetEOF(stm);
        // The padding may be checked only on the final chunk. That is the one where the source
        // came up short or reported its end, or where the declared bytes are used up; a source of
        // unknown length may show its end only by a read of 0 bytes.
        const bool last = n < blocks || (s->stream->flags & KE_STM_FLAG_EOF) || n == 0 || want == s->remaining;
        try {
            uint64_t out = n > 0 ? CryptoCipherDecrypt(s->aes, s->buffer, uint64_t(n), s->buffer,
                                                       uint64_t(s->bufferSize) + kAESBlock)
                                 : 0;
            if (last) {
                // Finish appends behind the bytes already decrypted, so its room is what they
                // leave of the buffer and its extra block.
                out += CryptoCipherFinish(s->aes, s->buffer + out, uint64_t(s->bufferSize) + kAESBlock - out);
                // Keeps the next fill from finishing the cipher a second time when remaining is
                // negative or not yet 0.
                s->finished = true;
            }
            produced = int32_t(out);
        } catch (const CryptoError&) {
            return MarkFailed(stm);
        }
        // Rounding up to a block can read past the declared length, hence the minimum: with 100
        // left and 112 read, remaining becomes 0 and not -12, which would mean "read to the end".
        if (s->remaining > 0) s->remaining -= std::min<int64_t>(n, s->remaining);
    } else {
        const int32_t n = KEStmRead(s->buffer, 1, want, s->stream);
        sourceFailed = (s->stream->flags & KE_STM_FLAG_ERROR) != 0;
        if (n > 0 && !s->rc4) return KEStmSetEOF(stm);
        if (n > 0) CryptoRC4Crypt(s->rc4, s->buffer, s->buffer, n);
        if (s->remaining > 0) s->remaining -= std::min<int64_t>(n, s->remaining);
        produced = n > 0 ? n : 0;
    }
    // A source error is reported only when the chunk gave no bytes; otherwise those bytes are
    // delivered first.
    if (produced <= 0) return sourceFailed ? MarkFailed(stm) : KEStmSetEOF(stm);
    stm->base = s->buffer;
    stm->cur = s->buffer + 1;
    stm->count = produced - 1;
    return s->buffer[0];
}

// Declared ahead because both procedure tables point to it, while its body needs EncryptFinish,
// which comes later.
int32_t CryptClose(KEStm stm);

const KEStmProcs kDecrypterProcs = {
    DecryptFill,     KEStmFailByte,   KEStmMemRead,    KEStmNoWrite,    KEFilterUngetByte,
    KEStmFlushDefault, CryptClose,    KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,   KEStmFailNoArgs, KEStmNoWindow,   "COSDecrypter",
};

// ---- encrypting

bool CannotWrite(KEStm stm) {
    // On an encrypting stream the EOF flag means that it has been finished: after the closing AES
    // block no more data can follow.
    KEStm target = State(stm)->stream;
    return !target || (target->flags & KE_STM_FLAG_ERROR) || (stm->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR));
}

// Nothing to write counts as success without touching the target; a short write counts as failure.
bool WriteAll(KEStm target, const uint8_t* bytes, int32_t n) {
    return n <= 0 || KEStmWrite(bytes, 1, n, target) == n;
}

// Encrypts and writes what the buffer holds; false on failure.
bool Drain(KEStm stm) {
    // The pending bytes are those between the start of the buffer and cur. cur is set back before
    // anything can fail, so the same bytes are not run through the cipher twice. A stream opened
    // without a key has no cipher and passes its bytes on unchanged. The callers restore count.
    CryptState* s = State(stm);
    const int32_t n = int32_t(stm->cur - s->buffer);
    stm->cur = s->buffer;
    if (n <= 0) return true;
    if (!CosCryptIsAES(s->method)) {
        if (s->rc4) CryptoRC4Crypt(s->rc4, s->buffer, s->buffer, n);
        return WriteAll(s->stream, s->buffer, n);
    }
    if (!s->aes) return WriteAll(s->stream, s->buffer, n);
    // AES output goes to a block of its own because its length can differ from n: the cipher may
    // hold back an incomplete block or release one it held from an earlier chunk.
    const uint64_t room = CryptoCipherOutputSize(uint64_t(n));
    uint8_t* out = static_cast<uint8_t*>(KEMemAlloc(size_t(room)));
    if (!out) return false;
    bool ok = true;
    try {
        const uint64_t produced = CryptoCipherEncrypt(s->aes, s->buffer, uint64_t(n), out, room);
        ok = WriteAll(s->stream, out, int32_t(produced));
    } catch (const CryptoError&) {
        ok = false;
    }
    CosCryptWipe(out, size_t(room));
    KEMemFree(out);
    return ok;
}

// For writing, count is the room left in the buffer, so an empty buffer has count equal to
// bufferSize.
int32_t EncryptReset(KEStm stm) {
    CryptState* s = State(stm);
    stm->base = stm->cur = s->buffer;
    stm->count = s->bufferSize;
    return 0;
}

// Takes the byte that found no room: the buffer is drained and the byte becomes the first of the
// next chunk, which leaves 4095 free places in a buffer of 4096. The mask on the result keeps a
// byte of 0xFF apart from the failure value -1.
int32_t EncryptFlushByte(int32_t byte, KEStm stm) {
    CryptState* s = State(stm);
    if (CannotWrite(stm) || !Drain(stm)) {
        stm->cur = s->buffer;
        stm->flags |= KE_STM_FLAG_ERROR;
        stm->count = 0;
        return -1;
    }
    s->buffer[0] = uint8_t(byte);
    stm->base = s->buffer;
    stm->cur = s->buffer + 1;
    stm->count = s->bufferSize - 1;
    return byte & 0xFF;
}

// Pushes the buffered bytes through and flushes the target as well. With AES, bytes that do not
// fill a block stay in the cipher until EncryptFinish.
int32_t EncryptFlush(KEStm stm) {
    if (KEStmFlushDefault(stm) < 0) return -1;
    KEStm target = State(stm)->stream;
    return target ? KEStmFlush(target) : -1;
}

// Ends the data once; a second call returns -1. The buffer has to be flushed before the cipher is
// finished, since the padding must follow the last data byte. PKCS#7 adds 1 to 16 bytes: 30 bytes
// of data end as 32, while 32 end as 48.
int32_t EncryptFinish(KEStm stm) {
    CryptState* s = State(stm);
    if (stm->flags & KE_STM_FLAG_EOF) return -1;
    if (EncryptFlush(stm) < 0) {
        MarkFailed(stm);
        return -1;
    }
    if (CosCryptIsAES(s->method) && s->aes) {
        bool ok = true;
        try {
            // The flush has emptied the buffer, so it can take the closing block.
            const uint32_t n = CryptoCipherFinish(s->aes, s->buffer, uint64_t(s->bufferSize));
            ok = WriteAll(s->stream, s->buffer, int32_t(n));
        } catch (const CryptoError&) {
            ok = false;
        }
        if (!ok) return MarkFailed(stm);
    }
    stm->flags |= KE_STM_FLAG_EOF;
    stm->count = 0;
    return 0;
}

const KEStmProcs kEncrypterProcs = {
    KEStmFailNoArgs, EncryptFlushByte, KEStmNoRead,     KEStmMemWrite, KEStmFailByte,
    EncryptFlush,    CryptClose,       KEStmFailNoArgs, EncryptReset,  EncryptFinish,
    KEStmFailSeek,   KEStmFailNoArgs,  KEStmNoWindow,   "COSEncrypter",
};

// A writing stream that was not finished is finished here, so that its last block is not lost. The
// flags and the stream below are read before the record is freed, and the stream below is closed
// even after an error.
int32_t CryptClose(KEStm stm) {
    int32_t result = 0;
    if ((stm->flags & KE_STM_FLAG_WRITE) && !(stm->flags & KE_STM_FLAG_EOF)) result = EncryptFinish(stm);
    if (stm->flags & KE_STM_FLAG_ERROR) result = -1;
    KEStm below = State(stm)->stream;
    FreeRecord(stm);
    if (below && KEStmClose(below) < 0) result = -1;
    return result;
}

// Creates the cipher of a record; false when the key was refused.
bool MakeCipher(CryptState* s, const uint8_t* key, int32_t keyLength, uint8_t* iv, bool encrypt) {
    // For decryption, iv must already hold the 16 bytes from the front of the data when the method
    // is 6 or 7; for encryption, the opener writes it to the target after this call. Method 5
    // passes a length of 0, as no IV is stored.
    if (CosCryptIsAES(s->method)) {
        const uint32_t ivLength = s->method == kCosCryptAESV1 ? 0 : kAESBlock;
        try {
            CryptoCipherCreate(&s->aes, key, uint32_t(keyLength), iv, ivLength, encrypt, kCryptoCipherCBCPadded,
                               !encrypt);
        } catch (const CryptoError&) {
            return false;
        }
        return true;
    }
    s->rc4 = CryptoRC4Create(key, keyLength);
    return s->rc4 != nullptr;
}

}  // namespace

// When this raises, source is left open and stays the caller's; once a stream is returned, closing
// that stream closes source too. The buffer is no larger than short data needs: 100 declared bytes
// get 100, while 0, a negative length or 4096 and more get 4096.
KEStm CosCryptOpenDecryptFilterKey(KEStm source, int64_t declaredLength, const uint8_t* key, int32_t keyLength,
                                   int32_t method) {
    if (!source) KERaiseFatal(0x40000003);
    const int32_t size = declaredLength >= 1 && declaredLength < kBufferSize ? int32_t(declaredLength) : kBufferSize;
    KEStm stm = AllocRecord(&kDecrypterProcs, size);
    CryptState* s = State(stm);
    s->method = method;
    s->remaining = declaredLength;
    s->stream = source;
    stm->flags = KE_STM_FLAG_READ;
    stm->cur = stm->base = s->buffer;
    stm->count = 0;
    if (key && keyLength > 0) {
        uint8_t iv[kAESBlock] = {};
        bool ivMissing = false;
        if (CosCryptIsAES(method) && method != kCosCryptAESV1) {
            ivMissing = KEStmRead(iv, 1, kAESBlock, source) != kAESBlock;
            // The declared length includes the IV: of 116 bytes, 100 are left to decrypt. A length
            // below 16 becomes 0, since a negative result would mean reading to the end of the
            // source.
            if (s->remaining > 0) s->remaining = std::max<int64_t>(0, s->remaining - kAESBlock);
        }
        bool made = false;
        try {
            made = MakeCipher(s, key, keyLength, iv, false);
        } catch (...) {
            CosCryptWipe(iv, sizeof iv);
            FreeRecord(stm);
            throw;
        }
        CosCryptWipe(iv, sizeof iv);
        if (!made) {
            // An RC4 state that cannot be made is a lack of memory; an AES
            // key of a length AES does not take leaves nothing readable.
            if (!CosCryptIsAES(method)) {
                FreeRecord(stm);
                KERaiseFatal(kErrNoMemory);
            }
            MarkFailed(stm);
        }
        // A source with fewer than 16 bytes cannot supply the IV. The stream is still returned,
        // but already in error, so its first read fails.
        if (ivMissing) MarkFailed(stm);
    }
    return stm;
}

// As with decryption, a raise leaves target open and in the caller's hands. A refused AES key
// counts as a bad parameter, a failed RC4 state as lack of memory.
KEStm CosCryptOpenEncryptFilterKey(KEStm target, const uint8_t* key, int32_t keyLength, int32_t method) {
    if (!target) KERaiseFatal(0x40000003);
    KEStm stm = AllocRecord(&kEncrypterProcs, kBufferSize);
    CryptState* s = State(stm);
    s->method = method;
    s->stream = target;
    if (key && keyLength > 0) {
        uint8_t iv[kAESBlock] = {};
        bool made = false;
        try {
            made = MakeCipher(s, key, keyLength, iv, true);
        } catch (...) {
            FreeRecord(stm);
            throw;
        }
        if (!made) {
            FreeRecord(stm);
            KERaiseFatal(CosCryptIsAES(method) ? 0x40000003 : kErrNoMemory);
        }
        // The IV goes straight to the target, ahead of the buffer, so that it stands in front of
        // the ciphertext and is not encrypted itself.
        if (CosCryptIsAES(method) && method != kCosCryptAESV1 && !WriteAll(target, iv, kAESBlock)) {
            FreeRecord(stm);
            KERaiseFatal(0x40010002);
        }
    }
    stm->flags = KE_STM_FLAG_WRITE;
    EncryptReset(stm);
    return stm;
}

KEIOStmPtr& CosOpenDecryptStream(KEIOStmPtr& out, const KEIOStmPtr& source, int64_t declaredLength,
                                 const CosCryptKey& key, int32_t method) {
    KEStm below = KEIOStmGetKEStm(source);
    if (!below) KERaiseFatal(0x40000003);
    KEStm filter = nullptr;
    // The raise is caught as a code because the reference held in below has to be closed before
    // the error goes on. After success the filter owns that reference and closes it with itself.
    const KEErrorCode code =
        KECatchRaise([&] { filter = CosCryptOpenDecryptFilterKey(below, declaredLength, key.bytes, key.length, method); });
    if (code) {
        KEStmClose(below);
        KERaiseFatal(code);
    }
    return KEIOStmFromKEStm(out, filter, 0);
}

KEIOStmPtr& CosOpenEncryptStream(KEIOStmPtr& out, const KEIOStmPtr& target, const CosCryptKey& key, int32_t method) {
    KEStm below = KEIOStmGetKEStm(target);
    if (!below) KERaiseFatal(0x40000003);
    KEStm filter = nullptr;
    // The reference is handled as in CosOpenDecryptStream: closed here on failure, otherwise by
    // the filter.
    const KEErrorCode code =
        KECatchRaise([&] { filter = CosCryptOpenEncryptFilterKey(below, key.bytes, key.length, method); });
    if (code) {
        KEStmClose(below);
        KERaiseFatal(code);
    }
    return KEIOStmFromKEStm(out, filter, 0);
}
