/*
 * Entry points for digests, ciphers and random generators: they check handles and arguments, then
 * call through the ops table of the context's engine. A successful init sets kCLStateInitialized
 * in the context, and the later calls depend on it, so init has to come first. A keyless digest is
 * the exception: init marks the context's tag, and updates then go straight to the bound method.
 * Encryption and decryption share their bodies and differ by a flag.
 */
#include "crypto/lib/CLEntries.h"

#include "crypto/lib/CLCipherEngines.h"
#include "crypto/lib/CLDigestEngines.h"

namespace {

// Context, then key, then engine class.
CLStatus CheckInit(CLContext* context, CLKey* key, CLEngineClassProc classId) {
    // The order fixes which error is reported when several handles are bad. A null key passes
    // here; whether one is needed is left to the engine and its methods.
    if (CLContextCheck(context) != kCLOk) return kCLErrBadContext;
    if (key && CLKeyCheck(key) != kCLOk) return kCLErrBadKey;
    return CLContextCheckClass(context, classId);
}

// Context, random context, engine class, initialised.
CLStatus CheckRunning(CLContext* context, CLContext* random, CLEngineClassProc classId) {
    // The context must pass its check before its engine or state is read. A null random context is
    // allowed.
    if (CLContextCheck(context) != kCLOk) return kCLErrBadContext;
    if (random && CLContextCheck(random) != kCLOk) return kCLErrBadRandomContext;
    if (CLStatus status = CLContextCheckClass(context, classId); status != kCLOk) return status;
    return CLContextCheckReady(context);
}

// The cast is unchecked, so this may be used only after the class check has shown that an engine
// exists and is a digest engine. The same holds for the cipher and random versions below.
const CLDigestEngineOps* DigestOps(const CLContext* context) {
    return static_cast<const CLDigestEngineOps*>(context->engine->ops);
}
const CLCipherEngineOps* CipherOps(const CLContext* context) {
    return static_cast<const CLCipherEngineOps*>(context->engine->ops);
}
const CLRandomEngineOps* RandomOps(const CLContext* context) {
    return static_cast<const CLRandomEngineOps*>(context->engine->ops);
}

}  // namespace

CLStatus CLDigestInit(CLContext* context, CLKey* key, CLMethodList list, void*) noexcept {
    if (CLStatus status = CheckInit(context, key, CLDigestClass); status != kCLOk) return status;
    const CLStatus status = DigestOps(context)->init(context->engine, key, list);
    if (status != kCLOk) return status;
    // Set only after the engine's init has succeeded, so a first init that fails leaves the
    // context unusable for updates.
    context->state |= kCLStateInitialized;
    // A keyless digest takes the fast update path.
    context->tag = (context->tag & ~0xFF00u) | (key ? 0u : kCLDigestFastPathTag);
    return kCLOk;
}

// Has two routes: a short one for keyless digests, which calls the method directly, and the full
// checks followed by the engine's own update for the rest.
CLStatus CLDigestUpdate(CLContext* context, const uint8_t* data, uint32_t length, void*) noexcept {
    // A valid context holds its own address, which makes this a cheap test that suits the short
    // route.
    if (!context || context->self != context) return kCLErrBadContext;
    // Bits 8 to 15 of the tag carry the mark; CLDigestInit sets it without a key and clears it
    // with one.
    if ((context->tag & 0xFF00u) == kCLDigestFastPathTag) {
        if (!data && length) return kCLErrNullData;
        const CLEnginePart& part = CLAsDigestEngine(context->engine)->part;
        // Stands in for the readiness check on this route. A later binding that fails in
        // CLEngineSelectMethod clears methodOps while the mark stays, and this stops the update
        // from using the old method.
        if (!part.methodOps) return kCLErrNotInitialized;
        // The method is called without the engine in between, so its raw status must be mapped
        // here.
        return CLMapMethodError(
            static_cast<const CLDigestOps*>(part.methodOps)->update(part.context.pointer, data, length));
    }
    if (CLStatus status = CheckRunning(context, nullptr, CLDigestClass); status != kCLOk) return status;
    // On this route null data is refused even when the length is 0.
    if (!data) return kCLErrNullData;
    return DigestOps(context)->update(context->engine, data, length);
}

CLStatus CLDigestFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, void*) noexcept {
    if (CLStatus status = CheckRunning(context, nullptr, CLDigestClass); status != kCLOk) return status;
    if (!out || !outLength) return kCLErrNullData;
    return DigestOps(context)->final(context->engine, out, outLength, capacity);
}

namespace {

// Shared by both directions; the flag only selects which engine init runs.
CLStatus CipherInit(CLContext* context, CLKey* key, CLMethodList list, bool encrypt) {
    if (CLStatus status = CheckInit(context, key, CLCipherClass); status != kCLOk) return status;
    CLEngine* engine = context->engine;
    // Drops the record left by an earlier init, so that a non-null value afterwards comes from
    // this one. CLEngineSelectMethod sets it when a binding succeeds.
    engine->pendingImplementation = nullptr;
    const CLCipherEngineOps* ops = CipherOps(context);
    const CLStatus status = encrypt ? ops->encryptInit(engine, key, list) : ops->decryptInit(engine, key, list);
    if (status != kCLOk) return status;
    context->state |= kCLStateInitialized;
    return kCLOk;
}

// The random context is validated but not handed to the engine.
CLStatus CipherUpdate(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                      uint32_t length, CLContext* random, bool encrypt) {
    if (CLStatus status = CheckRunning(context, random, CLCipherClass); status != kCLOk) return status;
    // Null input is accepted with length 0; the output length is required because the engine
    // reports through it.
    if (!outLength || (!in && length)) return kCLErrNullData;
    // With no output buffer the capacity is forced to 0, so the engine is never told there is room
    // behind a null pointer.
    if (!out) capacity = 0;
    const CLCipherEngineOps* ops = CipherOps(context);
    return encrypt ? ops->encryptUpdate(context->engine, out, outLength, capacity, in, length)
                   : ops->decryptUpdate(context->engine, out, outLength, capacity, in, length);
}

CLStatus CipherFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, CLContext* random,
                     bool encrypt) {
    // Finishing needs the same state as an update, so a final call without a successful init is
    // refused.
    if (CLStatus status = CheckRunning(context, random, CLCipherClass); status != kCLOk) return status;
    if (!outLength) return kCLErrNullData;
    // As in CipherUpdate, a null buffer counts as having no room, whatever capacity the caller
    // gave.
    if (!out) capacity = 0;
    const CLCipherEngineOps* ops = CipherOps(context);
    return encrypt ? ops->encryptFinal(context->engine, out, outLength, capacity)
                   : ops->decryptFinal(context->engine, out, outLength, capacity);
}

}  // namespace

// The public cipher entries add only the direction and ignore their last argument.
CLStatus CLEncryptInit(CLContext* context, CLKey* key, CLMethodList list, void*) noexcept {
    return CipherInit(context, key, list, true);
}
CLStatus CLDecryptInit(CLContext* context, CLKey* key, CLMethodList list, void*) noexcept {
    return CipherInit(context, key, list, false);
}
CLStatus CLEncryptUpdate(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                         uint32_t length, CLContext* random, void*) noexcept {
    return CipherUpdate(context, out, outLength, capacity, in, length, random, true);
}
CLStatus CLDecryptUpdate(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                         uint32_t length, CLContext* random, void*) noexcept {
    return CipherUpdate(context, out, outLength, capacity, in, length, random, false);
}
CLStatus CLEncryptFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, CLContext* random,
                        void*) noexcept {
    return CipherFinal(context, out, outLength, capacity, random, true);
}
CLStatus CLDecryptFinal(CLContext* context, uint8_t* out, uint32_t* outLength, uint32_t capacity, CLContext* random,
                        void*) noexcept {
    return CipherFinal(context, out, outLength, capacity, random, false);
}

namespace {

// Takes the place of CheckInit and CheckRunning for generators, because a bad or uninitialised
// context has its own status here. Init passes false for ready, as the state bit is not set yet.
CLStatus CheckRandom(CLContext* context, bool ready) {
    if (CLContextCheck(context) != kCLOk) return kCLErrBadRandomContext;
    if (CLStatus status = CLContextCheckClass(context, CLRandomClass); status != kCLOk) return status;
    if (ready && CLContextCheckReady(context) != kCLOk) return kCLErrRandomNotInitialized;
    return kCLOk;
}

}  // namespace

CLStatus CLRandomInit(CLContext* context, CLMethodList list, void*) noexcept {
    if (CLStatus status = CheckRandom(context, false); status != kCLOk) return status;
    const CLStatus status = RandomOps(context)->init(context->engine, list);
    if (status != kCLOk) return status;
    // Seeding and generating both test this bit, so neither works before an init has succeeded.
    context->state |= kCLStateInitialized;
    return kCLOk;
}

CLStatus CLRandomSeed(CLContext* context, const uint8_t* bytes, uint32_t length, void*) noexcept {
    if (CLStatus status = CheckRandom(context, true); status != kCLOk) return status;
    // A null pointer is an error only when bytes are promised; an empty seed still reaches the
    // engine.
    if (!bytes && length) return kCLErrNullData;
    return RandomOps(context)->seed(context->engine, bytes, length);
}

// Needs a successful init, but does not itself check that a seed was given; the engine's status is
// returned as it is.
CLStatus CLRandomGenerate(CLContext* context, uint8_t* out, uint32_t length, void*) noexcept {
    if (CLStatus status = CheckRandom(context, true); status != kCLOk) return status;
    if (!out && length) return kCLErrNullData;
    return RandomOps(context)->generate(context->engine, out, length);
}
