/*
 * Provides the digest and random generator engines, which forward their calls to a method chosen
 * at init. Creation fills one engine block with the info type, info data and bind procedure, but
 * no method. An init passes that part to CLEngineSelectMethod; the bind procedure sizes the
 * method's context and runs the method's own init. Later calls take the method table and context
 * from the same part and map the method's status to a CLStatus, so they fail until an init has
 * succeeded in selecting a method.
 */
#include "crypto/lib/CLDigestEngines.h"

#include <cstring>

#include "crypto/CryptoGlue.h"

namespace {

CLEnginePart& PartOf(CLEngine* engine) {
    // Both classes have the same layout: the head, then one part.
    return reinterpret_cast<CLDigestEngine*>(engine)->part;
}

// Shared by both classes; it releases the method's context and leaves the engine block alone.
void DestroyEngine(CLEngine* engine) noexcept { CLBufferFree(&PartOf(engine).context); }

CLStatus DigestBind(CLEnginePart* part, const void*, int32_t, const CLMethod* record, CLHost*) {
    const auto* ops = static_cast<const CLDigestOps*>(record->ops);
    uint32_t size = 0;
    if (int32_t status = ops->contextSize(&size); status != 0) return CLMapMethodError(status);
    if (CLStatus status = CLBufferResize(&part->context, size); status != kCLOk) return status;
    // Cleared before init, so a digest method starts from zeros whatever the buffer held.
    memset(part->context.pointer, 0, size_t(part->context.size));
    return CLMapMethodError(ops->init(part->context.pointer));
}

// Unlike DigestBind this does not clear the context, so a generator's init cannot count on finding
// zeros.
CLStatus RandomBind(CLEnginePart* part, const void*, int32_t, const CLMethod* record, CLHost*) {
    const auto* ops = static_cast<const CLRandomOps*>(record->ops);
    uint32_t size = 0;
    if (int32_t status = ops->contextSize(&size); status != 0) return CLMapMethodError(status);
    if (CLStatus status = CLBufferResize(&part->context, size); status != kCLOk) return status;
    return CLMapMethodError(ops->init(part->context.pointer));
}

// A digest has no direction of its own; both classes here select under kCLDirectionDecrypt with
// variant 0.
CLStatus DigestInit(CLEngine* engine, CLKey* key, CLMethodList list) {
    return CLEngineSelectMethod(engine, &PartOf(engine), kCLDirectionDecrypt, key, 0, list);
}

CLStatus DigestUpdate(CLEngine* engine, const uint8_t* data, uint32_t length) {
    const CLEnginePart& part = PartOf(engine);
    if (!part.methodOps) return kCLErrNotInitialized;
    const auto* ops = static_cast<const CLDigestOps*>(part.methodOps);
    return CLMapMethodError(ops->update(part.context.pointer, data, length));
}

CLStatus DigestFinal(CLEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    const CLEnginePart& part = PartOf(engine);
    if (!part.methodOps) return kCLErrNotInitialized;
    return CLMapMethodError(
        static_cast<const CLDigestOps*>(part.methodOps)->final(part.context.pointer, out, outLength, capacity));
}

// A generator takes no key, so null is passed in its place.
CLStatus RandomInit(CLEngine* engine, CLMethodList list) {
    return CLEngineSelectMethod(engine, &PartOf(engine), kCLDirectionDecrypt, nullptr, 0, list);
}

CLStatus RandomSeed(CLEngine* engine, const uint8_t* bytes, uint32_t length) {
    const CLEnginePart& part = PartOf(engine);
    // Generators report a missing init with their own code, not the one digests use.
    if (!part.methodOps) return kCLErrRandomNotInitialized;
    return CLMapMethodError(static_cast<const CLRandomOps*>(part.methodOps)->seed(part.context.pointer, bytes, length));
}

CLStatus RandomGenerate(CLEngine* engine, uint8_t* out, uint32_t length) {
    const CLEnginePart& part = PartOf(engine);
    if (!part.methodOps) return kCLErrRandomNotInitialized;
    return CLMapMethodError(
        static_cast<const CLRandomOps*>(part.methodOps)->generate(part.context.pointer, out, length));
}

const CLDigestEngineOps kDigestEngineOps = {DestroyEngine, DigestInit, DigestUpdate, DigestFinal};
const CLRandomEngineOps kRandomEngineOps = {DestroyEngine, RandomInit, RandomSeed, RandomGenerate};

// Both classes share the CLDigestEngine layout, so one function builds either. classId, ops and
// bind must belong to the same class: the calls in ops cast methodOps to that class's method
// table, and bind does the same with the record. Zeroing the block leaves methodOps null, which is
// what the later calls test for.
CLEngine* Create(CLEngineClassProc classId, const void* ops, CLBindProc bind, CLHost* host, const CLInfoType* type,
                 const void* infoData) {
    auto* engine = static_cast<CLDigestEngine*>(CryptoGlueAlloc(sizeof(CLDigestEngine)));
    if (!engine) return nullptr;
    memset(engine, 0, sizeof *engine);
    engine->base = {classId, host, nullptr, ops};
    engine->part.infoType = type;
    engine->part.infoData = infoData;
    engine->part.bind = bind;
    return &engine->base;
}

}  // namespace

// The address of this function is stored as the engine's class, so digest and random engines need
// separate functions even though both end in DestroyEngine.
void CLDigestClass(CLEngine* engine) noexcept { kDigestEngineOps.destroy(engine); }
void CLRandomClass(CLEngine* engine) noexcept { kRandomEngineOps.destroy(engine); }

CLEngine* CLDigestEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept {
    return Create(CLDigestClass, &kDigestEngineOps, DigestBind, host, type, infoData);
}

CLEngine* CLRandomEngineCreate(CLHost* host, const CLInfoType* type, const void* infoData) noexcept {
    return Create(CLRandomClass, &kRandomEngineOps, RandomBind, host, type, infoData);
}
