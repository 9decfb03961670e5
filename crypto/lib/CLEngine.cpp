/*
 * Binds methods to engines and manages the info held by a context. Setting an info type runs its
 * set procedure and may create the context's engine; an init can then use CLEngineSelectMethod to
 * find a method in the caller's list that fits the engine part and the key. Info that is asked for
 * but not yet held is computed once and kept in the context's list. The class and readiness checks
 * guard the entries that later use the engine.
 */
#include "crypto/lib/CLMethods.h"
#include "crypto/lib/CLParamInfo.h"

// Turns a method's small status into a library status. Values without a case, such as 2, 8 or 14,
// become kCLErrImplementation.
CLStatus CLMapMethodError(int32_t status) noexcept {
    switch (status) {
        case 0: return kCLOk;
        case 1: return 519;
        case 3: return 521;
        case 4: return 522;
        case 5: return kCLErrBadPadding;
        case 6: return kCLErrPartialBlock;
        case 7: return 533;
        case 9: return kCLErrNotFound;
        case 10: return kCLErrOutputTooSmall;
        case 11: return kCLErrUnusableKey;
        case 12: return kCLErrBadKeyLength;
        case 13: return 527;
        case 15: return kCLErrBadData;
        case 16: return kCLErrNoMemory;
        case 17: return 547;
        case 18: return 523;
        case 19: return 550;
        case 20: return 551;
        default: return kCLErrImplementation;
    }
}

// Walks the null-terminated list and keeps the first record whose info type and direction match,
// whose key info can be had and whose binding succeeds. List order is therefore the order of
// preference. With no matching record the result is kCLErrNoMethod.
CLStatus CLEngineSelectMethod(CLEngine* engine, CLEnginePart* part, int32_t direction, CLKey* key, int32_t variant,
                              CLMethodList list) noexcept {
    CLStatus status = kCLErrNoMethod;
    if (!list) return status;
    for (CLMethodList entry = list; *entry; ++entry) {
        const CLMethod* record = *entry;
        if (record->infoType != part->infoType || record->direction != direction) continue;
        void* keyData = nullptr;
        CLStatus result = kCLOk;
        // A record without a key info type skips the look-up and binds with null key data.
        if (record->keyInfoType) result = CLKeyGetInfoEntry(key, &keyData, record->keyInfoType);
        if (result == kCLOk) {
            result = part->bind(part, keyData, variant, record, engine->host);
            if (result == kCLOk) {
                part->methodOps = record->ops;
                engine->pendingImplementation = record;
                return kCLOk;
            }
            // The failed binding may have replaced the working context: the
            // previous method no longer fits it.
            part->methodOps = nullptr;
        }
        // The latest failure is remembered, so if two matching records fail, the caller sees the
        // second one's status.
        status = result;
        // These failures end the search at once; 519 and 523 are what CLMapMethodError gives for
        // method statuses 1 and 18.
        if (result == kCLErrNoMemory || result == 519 || result == 523) return result;
    }
    return status;
}

CLStatus CLContextApplyInfoType(CLContext* context, const CLInfoType* type, const void* parameter) noexcept {
    // A context serves one algorithm; only parameter info types are admitted
    // once it holds info.
    if (context->infos.count != 0 && !CLInfoTypeIsAdmitted(context, type)) return kCLErrInfoNotAdmitted;
    const CLStatus status = type->ops->set(type, context, parameter);
    if (status != kCLOk) return status;
    // Runs only after the set procedure has succeeded. Types without this procedure leave the
    // context's engine as it was.
    if (type->ops->createEngine) {
        CLEngine* engine = type->ops->createEngine(type, context);
        if (!engine) return kCLErrNoMemory;
        context->engine = engine;
    }
    return kCLOk;
}

CLStatus CLContextSetInfo(CLContext* context, CLInfoChooser chooser, const void* parameter) noexcept {
    if (CLContextCheck(context) != kCLOk) return kCLErrBadContext;
    const CLInfoType* type = nullptr;
    // The chooser fails if it is null, returns nonzero or leaves the type null.
    if (!chooser || chooser(&type) != 0 || !type) return kCLErrChooserFailed;
    return CLContextApplyInfoType(context, type, parameter);
}

CLStatus CLContextGetInfo(void** out, CLContext* context, CLInfoChooser chooser) noexcept {
    if (CLContextCheck(context) != kCLOk) return kCLErrBadContext;
    if (!out) return kCLErrNullData;
    const CLInfoType* type = nullptr;
    if (!chooser || chooser(&type) != 0 || !type) return kCLErrChooserFailed;
    if (context->infos.count == 0) return kCLErrNoAlgorithm;
    if (CLInfoListFind(&context->infos, out, type) == kCLOk) return kCLOk;
    void* data = nullptr;
    const CLStatus status = type->ops->get(&data, context);
    if (status != kCLOk) return status;
    // Once added, the info is found by the search above on the next request. The caller's pointer
    // is set only after the add has succeeded.
    if (const CLStatus added = CLInfoListAdd(CLListsOf(context), type, data); added != kCLOk) return added;
    *out = data;
    return kCLOk;
}

// Classes are told apart by the address of their class procedure, which is compared but not
// called.
CLStatus CLContextCheckClass(const CLContext* context, CLEngineClassProc classId) noexcept {
    if (!context->engine) return kCLErrNoAlgorithm;
    if (context->engine->classId != classId) return kCLErrWrongClass;
    return kCLOk;
}

CLStatus CLContextCheckReady(const CLContext* context) noexcept {
    return (context->state & kCLStateInitialized) ? kCLOk : kCLErrNotInitialized;
}

// Getter for info that cannot be derived; its error makes CLContextGetInfo return before anything
// is added.
CLStatus CLInfoGetUnsupported(void**, CLContext*) noexcept { return kCLErrCannotCompute; }

// Records the type alone, with null data; the parameter is ignored.
CLStatus CLInfoSetNoData(const CLInfoType* type, CLContext* context, const void*) noexcept {
    return CLInfoListAdd(CLListsOf(context), type, nullptr);
}
