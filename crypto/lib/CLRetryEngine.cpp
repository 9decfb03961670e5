// The retrying engine class, its entries and its binding.
#include "crypto/lib/CLRetryEngine.h"

#include <cstddef>
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLEntries.h"

namespace {

// The cast holds because base is the first member of CLRetryEngine; engine must be of this class.
CLRetryEngine* AsRetry(CLEngine* engine) { return reinterpret_cast<CLRetryEngine*>(engine); }

// Null in a new engine, because CLRetryEngineCreate zeroes the part. Generate and Finish take that
// null as not initialized.
const CLRetryOps* OpsOf(CLEngine* engine) { return static_cast<const CLRetryOps*>(AsRetry(engine)->part.methodOps); }

// Prepares the engine for the chosen method record: asks it for three sizes, fits the buffers to
// them, then lets it set up its context. The first failure ends the work. Implementation statuses
// go through CLMapMethodError, while buffer statuses are library ones already.
CLStatus Bind(CLEnginePart* part, const void* keyData, int32_t, const CLMethod* record, CLHost* host) {
    // The part is the first member after the engine head.
    auto* engine = reinterpret_cast<CLRetryEngine*>(reinterpret_cast<char*>(part) - offsetof(CLRetryEngine, part));
    const auto* ops = static_cast<const CLRetryOps*>(record->ops);
    uint32_t size = 0, auxSize = 0, candidateSize = 0;
    if (int32_t s = ops->contextSize(&size, &auxSize, &candidateSize, keyData, part->infoData, record, host))
        return CLMapMethodError(s);
    if (CLStatus s = CLBufferResize(&part->context, size)) return s;
    if (CLStatus s = CLBufferResize(&engine->aux, auxSize)) return s;
    if (CLStatus s = CLBufferResize(&engine->candidate, candidateSize)) return s;
    engine->candidateLength = candidateSize;
    // Comes after the resize, as it is handed the sized buffer, and before setup, so the destroy
    // procedure is in place by the time setup fills the context.
    if (ops->installDestroy) {
        if (int32_t s = ops->installDestroy(&part->context)) return CLMapMethodError(s);
    }
    return CLMapMethodError(
        ops->setup(part->context.pointer, engine->aux.pointer, keyData, part->infoData, record, host));
}

// Frees the three buffers Bind sized; the engine struct itself is not freed here.
void Destroy(CLEngine* engine) {
    CLRetryEngine* retry = AsRetry(engine);
    CLBufferFree(&retry->aux);
    CLBufferFree(&retry->candidate);
    CLBufferFree(&retry->part.context);
}

CLStatus Init(CLEngine* engine, CLKey* key, CLMethodList list) {
    return CLEngineSelectMethod(engine, &AsRetry(engine)->part, kCLDirectionDecrypt, key, 0, list);
}

// Draws a candidate, hands it to step, and repeats while step answers 8. With two rejections and
// then a 0, the random context is asked three times, and step gets the same a, b and c each time.
// Any other status ends the loop at once.
CLStatus Generate(CLEngine* engine, void* a, void* b, void* c, CLContext* random) {
    CLRetryEngine* retry = AsRetry(engine);
    const CLRetryOps* ops = OpsOf(engine);
    if (!ops) return kCLErrNotInitialized;
    auto* candidate = static_cast<uint8_t*>(retry->candidate.pointer);
    for (uint32_t round = 0; round < kCLRetryMaxRounds; ++round) {
        // A failed draw stops the loop, so step is not run on a candidate whose draw failed.
        if (CLStatus s = CLRandomGenerate(random, candidate, retry->candidateLength, nullptr)) return s;
        const int32_t s = ops->step(retry->part.context.pointer, a, b, c, candidate, retry->candidateLength);
        if (s != kCLRetryRejected) return CLMapMethodError(s);
    }
    // A source that is never accepted is an implementation failure, not a
    // reason to loop for ever.
    return kCLErrImplementation;
}

CLStatus Finish(CLEngine* engine, void* arguments) {
    const CLRetryOps* ops = OpsOf(engine);
    if (!ops) return kCLErrNotInitialized;
    return CLMapMethodError(ops->finish(AsRetry(engine)->part.context.pointer, arguments));
}

const CLRetryEngineOps kRetryEngineOps = {Destroy, Init, Generate, Finish};

// Callers check the class first; without that the cast could read the table of another engine
// class.
const CLRetryEngineOps& EngineOps(const CLContext* context) {
    return *static_cast<const CLRetryEngineOps*>(context->engine->ops);
}

}  // namespace

void CLRetryClass(CLEngine* engine) noexcept { kRetryEngineOps.destroy(engine); }

CLEngine* CLRetryEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept {
    auto* engine = static_cast<CLRetryEngine*>(CryptoGlueAlloc(sizeof(CLRetryEngine)));
    if (!engine) return nullptr;
    memset(engine, 0, sizeof *engine);
    engine->base = {CLRetryClass, host, nullptr, &kRetryEngineOps};
    engine->part.infoType = type;
    engine->part.infoData = infoData;
    engine->part.bind = Bind;
    return &engine->base;
}

// The handle is checked before the class, as the later steps read through context.
CLStatus CLRetryInit(CLContext* context, CLKey* key, CLMethodList list) noexcept {
    if (CLContextCheck(context)) return kCLErrBadContext;
    if (CLStatus s = CLContextCheckClass(context, CLRetryClass)) return s;
    const CLStatus s = EngineOps(context).init(context->engine, key, list);
    // Set after success only, so a failed first init does not mark the context as initialized.
    if (s == kCLOk) context->state |= kCLStateInitialized;
    return s;
}

CLStatus CLRetryGenerate(CLContext* context, void* a, void* b, void* c, CLContext* random) noexcept {
    if (CLContextCheck(context)) return kCLErrBadContext;
    if (CLStatus s = CLContextCheckClass(context, CLRetryClass)) return s;
    if (CLStatus s = CLContextCheckReady(context)) return s;
    return EngineOps(context).generate(context->engine, a, b, c, random);
}

CLStatus CLRetryFinish(CLContext* context, void* arguments) noexcept {
    if (CLContextCheck(context)) return kCLErrBadContext;
    if (CLStatus s = CLContextCheckClass(context, CLRetryClass)) return s;
    if (CLStatus s = CLContextCheckReady(context)) return s;
    return EngineOps(context).finish(context->engine, arguments);
}

// Unlike the context entries this one takes a bare engine and checks no class, so the caller must
// pass a retrying engine or null. Null, no method selected and a method without op7 all answer
// 535.
CLStatus CLEngineCallOp7(CLEngine* engine, uint64_t value) noexcept {
    const CLRetryOps* ops = engine ? OpsOf(engine) : nullptr;
    if (!ops || !ops->op7) return kCLErrNotFound;
    return CLMapMethodError(ops->op7(AsRetry(engine)->part.context.pointer, value));
}

CLStatus CLEngineCallOp8(CLEngine* engine, uint64_t value) noexcept {
    const CLRetryOps* ops = engine ? OpsOf(engine) : nullptr;
    if (!ops || !ops->op8) return kCLErrNotFound;
    return CLMapMethodError(ops->op8(AsRetry(engine)->part.context.pointer, value));
}
