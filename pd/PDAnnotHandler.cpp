/*
 * Keeps a per-thread registry of annotation handlers, at most one per type atom at registration,
 * and sends each request to the handler whose type equals the annotation's "Subtype".
 * PDAnnotHandlerInit must run on a thread before handlers can be registered or found there, and
 * PDAnnotHandlerTerm releases them all. A handler is a record of procedures with a size, so
 * optional procedures are tested for presence before use. Work on a pair of annotations runs as
 * Begin, Call and End, which share a context holding the handler and its private data.
 */
#include "pd/PDAnnotHandler.h"

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "pd/PDAnnot.h"
#include "pd/PDAnnotInfoCache.h"
#include "pd/PDAnnotRead.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// A registered handler: a node of the thread's handler list.
struct HandlerNode {
    // NextNode casts list links straight back to nodes, so this member must stay at offset 0.
    KEDList link;  // first member: the list's node
    PDAnnotHandler handler;
};

// An entry of the handler cache. What fills it is up to the handlers'
// callers; the registry only makes, resets and frees it.
struct CacheEntry {
    // PDAnnotHandlerCacheReset matches entries to a document by this pointer.
    _t_CosDoc* cosDoc;
    CosObj obj;
    uint64_t word;
};

struct Registry : public KEAlloc {
    KEDList* handlers = nullptr;
    CacheEntry cache[kPDAnnotHandlerCacheSize] = {};
    // Blocks (from the library allocator) handed out with cache entries.
    KE_vector<void*> buffers;
};

// Null before PDAnnotHandlerInit and after PDAnnotHandlerTerm. Handlers registered on one thread
// are not found from another.
thread_local Registry* t_registry = nullptr;

// Whether the record is long enough to hold the procedure of word.
bool Covers(PDAnnotHandler handler, int word) { return handler->size >= uint64_t(word + 1) * 8; }

void Release(PDAnnotHandler handler) {
    // Word 14 needs a record of at least (14 + 1) * 8 = 120 bytes; a shorter one has no release
    // procedure to read.
    if (Covers(handler, 14) && handler->release) handler->release(handler);
}

// A null node asks for the first node of the list.
HandlerNode* NextNode(KEDList* head, HandlerNode* node) {
    return reinterpret_cast<HandlerNode*>(KEDListGetNext(head, node ? &node->link : nullptr));
}

void FreeBuffers(Registry* registry) noexcept {
    for (void* block : registry->buffers) KEMemFree(block);
    registry->buffers.clear();
}

// The page annotation information cache starts and stops with the
// registry.
void StartAnnotInfoCache() { PDAnnotInfoCacheInit(); }
void StopAnnotInfoCache() { PDAnnotInfoCacheTerm(); }

// Makes no entry check; the result is null when no handler has the annotation's subtype.
PDAnnotHandler HandlerOf(PDAnnot annot) { return PDAnnotFindHandler(PDAnnotReadSubtype(annot)); }

}  // namespace

KEDList* PDAnnotHandlerInit() {
    // Repeated calls are not counted: they return the existing list, and a single
    // PDAnnotHandlerTerm ends it.
    if (t_registry) return t_registry->handlers;
    KEDList* handlers = static_cast<KEDList*>(KEMemCallocOrRaise(1, sizeof(KEDList)));
    KEDListInit(handlers);
    Registry* registry = nullptr;
    // The error is caught so that the list block can be freed before the same code is raised
    // again.
    const KEErrorCode code = KECatchRaise([&] { registry = new Registry; });
    if (code != 0) {
        KEMemFree(handlers);
        KERaiseFatal(code);
    }
    registry->handlers = handlers;
    t_registry = registry;
    StartAnnotInfoCache();
    return registry->handlers;
}

void PDAnnotHandlerTerm() {
    Registry* registry = t_registry;
    if (!registry) return;
    // Cleared before the handlers are released, so a release procedure that calls back finds no
    // registry: lookups give null and registering does nothing.
    t_registry = nullptr;
    // Each node leaves the list before its handler is told, so a release
    // procedure that raises leaves no freed node behind.
    while (HandlerNode* node = NextNode(registry->handlers, nullptr)) {
        KEDListRemove(&node->link);
        const PDAnnotHandler handler = node->handler;
        KEMemFree(node);
        // The caught error is dropped, so one failing handler does not keep the rest from being
        // released.
        KECatchRaise([&] { Release(handler); });
    }
    StopAnnotInfoCache();
    KEDListDestroy(registry->handlers);
    FreeBuffers(registry);
    delete registry;
}

void PDAnnotRegisterHandler(PDAnnotHandler handler) {
    Registry* registry = t_registry;
    // Without a registry, a handler or its type procedure, the call does nothing and reports
    // nothing.
    if (!registry || !handler || !handler->type) return;
    const KEAtom type = handler->type(handler);
    for (HandlerNode* node = NextNode(registry->handlers, nullptr); node;
         node = NextNode(registry->handlers, node)) {
        if (node->handler->type(node->handler) != type) continue;
        KEDListRemove(&node->link);
        // The record is copied out because the node is freed before the old handler is released.
        const PDAnnotHandler old = node->handler;
        KEMemFree(node);
        // The same record registered again stays in use.
        if (old != handler) Release(old);
        // Registration keeps one node per type, so the search can end here. It also has to, as the
        // loop step would read the freed node.
        break;
    }
    HandlerNode* node = static_cast<HandlerNode*>(KEMemCallocOrRaise(1, sizeof(HandlerNode)));
    node->handler = handler;
    KEDListInsertAfter(registry->handlers, &node->link);
}

PDAnnotHandler PDAnnotFindHandler(KEAtom subtype) {
    Registry* registry = t_registry;
    if (!registry) return nullptr;
    // The type procedure is asked anew on each lookup, so it should stay cheap and keep giving the
    // same atom.
    for (HandlerNode* node = NextNode(registry->handlers, nullptr); node; node = NextNode(registry->handlers, node))
        if (node->handler->type(node->handler) == subtype) return node->handler;
    return nullptr;
}

void PDAnnotHandlerCacheReset(PDDoc doc) {
    Registry* registry = t_registry;
    if (!registry) return;
    if (doc) PDDocValidate(doc);
    // With a null doc every entry is reset; otherwise only those of this document are.
    const _t_CosDoc* cosDoc = doc ? doc->cosDoc : nullptr;
    for (CacheEntry& entry : registry->cache)
        if (!doc || entry.cosDoc == cosDoc) entry = CacheEntry{nullptr, CosNullObj(), 0};
    FreeBuffers(registry);
}

// Gives the one-based position of annot among the annotations their handlers count. If elements 0
// and 2 count but 1 does not, element 2 gives 2 and element 1 gives -1. An annotation that is not
// on the page also gives -1.
int32_t PDAnnotHandlerGetIndex(PDPage page, PDAnnot annot) {
    const int32_t count = PDPageGetNumAnnots(page);
    int32_t counted = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PDAnnot element = PDPageGetAnnot(page, i);
        const PDAnnotHandler handler = PDAnnotIsValid(element) ? HandlerOf(element) : nullptr;
        // Only the lowest bit of the procedure's answer decides.
        const bool counts = handler && handler->count && (handler->count(handler, element) & 1);
        if (counts) ++counted;
        if (CosObjEqual(element, annot)) return counts ? counted : -1;
    }
    return -1;
}

CosObj PDAnnotHandlerGetAppearance(PDAnnot annot, uint64_t value, KEBool16 state) {
    const PDAnnotHandler handler = HandlerOf(annot);
    // A handler's own appearance procedure has the last word, even when it returns the null
    // object. The fallback below ignores value and state.
    if (handler && Covers(handler, 16) && handler->appearance) return handler->appearance(handler, annot, value, state);
    CosObj appearance = CosNullObj();
    PDAnnotGetNormalAppearance(annot, &appearance);
    // The type test, rather than the ignored return value above, decides: the lookup can leave an
    // object that is no stream.
    return CosObjGetType(appearance) == kCosStream ? appearance : CosNullObj();
}

uint64_t PDAnnotHandlerGetValue(PDAnnot annot, uint64_t value) {
    const PDAnnotHandler handler = HandlerOf(annot);
    // Unlike the appearance, the value has no fallback, so a missing handler or procedure raises.
    if (!handler || !Covers(handler, 15) || !handler->value) KERaiseFatal(kPDErrAnnotNoHandlerValue);
    return handler->value(handler, annot, value);
}

uint32_t PDAnnotHandlerRelate(PDAnnot a, PDAnnot b) {
    const PDAnnotHandler handler = HandlerOf(a);
    // Only the handler of a is asked, and a relation procedure counts only when the handler also
    // has begin.
    if (!handler || !Covers(handler, 10) || !handler->relation || !handler->begin) return 0;
    return handler->relation(handler, a, b);
}

void PDAnnotHandlerBegin(PDAnnotHandlerContext* context, PDAnnot a, PDAnnot b) {
    if (!context) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *context = PDAnnotHandlerContext{HandlerOf(a), nullptr};
    // The context is filled before begin runs, so Call and End use this same handler without
    // another lookup. Without a begin procedure, data stays null.
    const PDAnnotHandler handler = context->handler;
    if (handler && Covers(handler, 10) && handler->begin) context->data = handler->begin(handler, a, b);
}

uint32_t PDAnnotHandlerCall(const PDAnnotHandlerContext* context, PDAnnot a, PDAnnot b) {
    if (!context) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const PDAnnotHandler handler = context->handler;
    if (!handler || !Covers(handler, 12) || !handler->call) KERaiseFatal(kPDErrAnnotNoHandlerCall);
    // The optional prepare procedure runs before every call, with the data that begin returned.
    if (handler->prepare) handler->prepare(handler, a, b, context->data);
    return handler->call(handler, a, b, context->data);
}

void PDAnnotHandlerEnd(PDAnnotHandlerContext* context, void* extra) {
    if (!context) return;
    const PDAnnotHandler handler = context->handler;
    // A handler without an end procedure is skipped, but the context is still emptied, so a second
    // End does nothing.
    if (handler && Covers(handler, 13) && handler->end) handler->end(handler, context->data, extra);
    *context = PDAnnotHandlerContext{nullptr, nullptr};
}
