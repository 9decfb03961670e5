// The CBC engines: plain AES-CBC, and AES-CBC with PKCS#7 padding.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLCipherEngines.h"

namespace {

// Valid because base is the first member of CLCipherEngine, and cipher the first of
// CLCBCPadEngine.
CLCipherEngine* AsCipher(CLEngine* engine) { return reinterpret_cast<CLCipherEngine*>(engine); }
CLCBCPadEngine* AsPad(CLEngine* engine) { return reinterpret_cast<CLCBCPadEngine*>(engine); }

// Null until an init has selected a method, since creation zeroes the engine; the calls below test
// this before they use the context.
const CLCBCOps* MethodOf(CLEngine* engine) { return static_cast<const CLCBCOps*>(AsCipher(engine)->part.methodOps); }
void* StateOf(CLEngine* engine) { return AsCipher(engine)->part.context.pointer; }

// Stored in part.bind at creation. It sizes the context for the chosen method, clears it and runs
// the method's setup with the vector from infoData. The context pointer is read only after the
// resize, which may set it.
CLStatus Bind(CLEnginePart* part, const void* keyData, int32_t variant, const CLMethod* record, CLHost*) {
    const auto* ops = static_cast<const CLCBCOps*>(record->ops);
    uint32_t size = 0;
    if (int32_t status = ops->contextSize(&size); status != 0) return CLMapMethodError(status);
    if (CLStatus status = CLBufferResize(&part->context, size); status != kCLOk) return status;
    memset(part->context.pointer, 0, size_t(part->context.size));
    return CLMapMethodError(
        ops->setup(part->context.pointer, keyData, static_cast<const uint8_t*>(part->infoData), variant, record));
}

// Frees the method's context only, not the engine block itself.
void Destroy(CLEngine* engine) { CLBufferFree(&AsCipher(engine)->part.context); }

CLStatus BlockSize(CLEngine* engine, uint32_t* size) {
    if (!MethodOf(engine)) return kCLErrNotInitialized;
    return CLMapMethodError(MethodOf(engine)->blockSize(size));
}

CLStatus EncryptInit(CLEngine* engine, CLKey* key, CLMethodList list) {
    CLCipherEngine* cipher = AsCipher(engine);
    return CLEngineSelectMethod(engine, &cipher->part, kCLDirectionEncrypt, key, cipher->variant, list);
}

CLStatus DecryptInit(CLEngine* engine, CLKey* key, CLMethodList list) {
    CLCipherEngine* cipher = AsCipher(engine);
    return CLEngineSelectMethod(engine, &cipher->part, kCLDirectionDecrypt, key, cipher->variant, list);
}

// Serves both directions, because the selected method's table already holds the update for its own
// direction.
CLStatus Update(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                uint32_t length) {
    if (!MethodOf(engine)) return kCLErrNotInitialized;
    return CLMapMethodError(MethodOf(engine)->update(StateOf(engine), out, outLength, capacity, in, length));
}

CLStatus Final(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    if (!MethodOf(engine)) return kCLErrNotInitialized;
    return CLMapMethodError(MethodOf(engine)->final(StateOf(engine), out, outLength, capacity));
}

// Restarts the count, so bytes of a message that was abandoned before its final do not shift the
// padding of the next one.
CLStatus PadEncryptInit(CLEngine* engine, CLKey* key, CLMethodList list) {
    AsPad(engine)->padCount = 0;
    return EncryptInit(engine, key, list);
}

CLStatus PadEncryptUpdate(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity,
                          const uint8_t* in, uint32_t length) {
    const CLStatus status = Update(engine, out, outLength, capacity, in, length);
    // Counted only when the bytes were taken, so that a refused update
    // leaves the padding length right.
    if (status == kCLOk) AsPad(engine)->padCount = (AsPad(engine)->padCount + length) % kCLBlock;
    return status;
}

// Adds 1 to 16 bytes of value (16 - fed bytes mod 16): always one block.
CLStatus PadEncryptFinal(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    if (!MethodOf(engine)) return kCLErrNotInitialized;
    CLCBCPadEngine* pad = AsPad(engine);
    const uint32_t count = kCLBlock - pad->padCount;
    uint8_t padding[kCLBlock];
    // The whole array is filled, but only the first count bytes are fed.
    memset(padding, int(count), sizeof padding);
    uint32_t written = 0, finished = 0;
    // Goes to Update and not PadEncryptUpdate, so padCount still describes the message if the
    // update is refused and the final can be tried again. With the CLCBC methods this update
    // completes the last block, which leaves Final nothing to write and only the rewind to do.
    if (CLStatus status = Update(engine, out, &written, capacity, padding, count); status != kCLOk) return status;
    const CLStatus status = Final(engine, out + written, &finished, capacity - written);
    pad->padCount = 0;
    if (status != kCLOk) return status;
    *outLength = written + finished;
    return kCLOk;
}

// Decrypts the held-back last block and checks and strips its padding. The
// check looks at every padding byte whatever the outcome.
CLStatus PadDecryptFinal(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    // The block is decrypted here and not into out, so capacity has to cover only the stripped
    // plaintext and nothing reaches out before the padding has passed.
    uint8_t last[2 * kCLBlock];
    uint32_t produced = 0;
    CLStatus status = Final(engine, last, &produced, sizeof last);
    // Empty input, or input that is not a whole number of blocks.
    if (status == kCLOk && produced != kCLBlock && produced != 2 * kCLBlock) status = kCLErrPartialBlock;
    if (status != kCLOk) {
        explicit_bzero(last, sizeof last);
        return status;
    }
    const uint8_t* block = last + produced - kCLBlock;
    const uint32_t value = block[kCLBlock - 1];
    // Faults are gathered in bad without an early exit, so the loop runs over all 16 positions.
    // For value 4, positions 12 to 15 must hold 4; for value 16, the whole block is padding and
    // length becomes produced - 16.
    uint32_t bad = uint32_t(value == 0) | uint32_t(value > kCLBlock);
    for (uint32_t i = 0; i < kCLBlock; ++i) {
        // Positions within the last `value` bytes must hold `value`.
        const uint32_t inPadding = uint32_t(kCLBlock - i <= value);
        bad |= inPadding & uint32_t(block[i] != value);
    }
    if (bad) {
        explicit_bzero(last, sizeof last);
        return kCLErrBadPadding;
    }
    const uint32_t length = produced - value;
    *outLength = length;
    // outLength already holds the needed size at this point, but Final has rewound the method, so
    // the block cannot be fetched by a second call.
    if (length > capacity) {
        explicit_bzero(last, sizeof last);
        return kCLErrOutputTooSmall;
    }
    if (length) memcpy(out, last, length);
    explicit_bzero(last, sizeof last);
    return kCLOk;
}

// Plain engines use one Update and one Final for both directions. Padded ones differ only where
// padding is counted, added or stripped; their decrypt update stays plain because the variant
// makes the method hold back the last block.
const CLCipherEngineOps kPlainOps = {Destroy, BlockSize, EncryptInit, DecryptInit, Update, Update, Final, Final};
const CLCipherEngineOps kPaddedOps = {Destroy, BlockSize, PadEncryptInit, DecryptInit, PadEncryptUpdate,
                                      Update,  PadEncryptFinal, PadDecryptFinal};

}  // namespace

void CLCipherClass(CLEngine* engine) noexcept { static_cast<const CLCipherEngineOps*>(engine->ops)->destroy(engine); }

// Both kinds are allocated as CLCBCPadEngine, and plain engines leave padCount unused. The vector
// is kept by pointer and read again at each bind, so it must stay valid for as long as the engine
// may be initialised.
CLEngine* CLCBCEngineCreate(CLHost* host, const CLInfoType* cbcType, const void* iv, bool padded) noexcept {
    auto* engine = static_cast<CLCBCPadEngine*>(CryptoGlueAlloc(sizeof(CLCBCPadEngine)));
    if (!engine) return nullptr;
    memset(engine, 0, sizeof *engine);
    engine->cipher.base = {CLCipherClass, host, nullptr, padded ? &kPaddedOps : &kPlainOps};
    engine->cipher.part.infoType = cbcType;
    engine->cipher.part.infoData = iv;
    engine->cipher.part.bind = Bind;
    engine->cipher.variant = padded ? kCLCBCVariantPadded : kCLCBCVariantPlain;
    return &engine->cipher.base;
}
