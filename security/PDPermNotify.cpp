// The calling thread's permission notifications: client procedures told
// when a document's permission caches are cleared.
#include "pd/PDGlobals.h"
#include "security/PDPermHandlers.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// links has to stay the first member: the list code hands out KEDList pointers, and Find and
// PDPermNotifyAll cast them straight back to the node.
struct PermNotifyNode {
    KEDList links;
    int32_t kind;
    PDPermNotifyProc proc;
    void* clientData;
};

// Null before the list is created and after it is freed. Registering then raises, while looking
// up, unregistering and notifying quietly do nothing.
KEDList* Head() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    return global ? global->permNotifyList : nullptr;
}

// A registration is identified by all three values together, so one procedure may be registered
// again under another kind or with other clientData.
PermNotifyNode* Find(PDPermNotifyProc proc, int32_t kind, void* clientData) noexcept {
    KEDList* head = Head();
    if (!head) return nullptr;
    for (KEDList* node = KEDListGetNext(head, nullptr); node; node = KEDListGetNext(head, node)) {
        auto* entry = reinterpret_cast<PermNotifyNode*>(node);
        if (entry->proc == proc && entry->kind == kind && entry->clientData == clientData) return entry;
    }
    return nullptr;
}

}  // namespace

void PDGlobalNewPermNotifyList() {
    _t_pdglobal& global = PDGlobalRequire();
    if (global.permNotifyList) return;
    auto* head = static_cast<KEDList*>(KEMemCallocOrRaise(1, sizeof(KEDList)));
    KEDListInit(head);
    global.permNotifyList = head;
}

void PDGlobalFreePermNotifyList() noexcept {
    _t_pdglobal* global = PDGlobalGet();
    if (!global || !global->permNotifyList) return;
    KEDList* head = global->permNotifyList;
    // The global pointer is cleared before the list is destroyed, so Head no longer hands out a
    // list that is going away.
    global->permNotifyList = nullptr;
    KEDListDestroy(head);
}

void PDRegisterPermNotify(PDPermNotifyProc proc, int32_t kind, void* clientData) {
    KEDList* head = Head();
    if (!head) KERaiseFatal(KE_ERR_GENERAL);
    if (Find(proc, kind, clientData)) return;
    auto* node = static_cast<PermNotifyNode*>(KEMemCallocOrRaise(1, sizeof(PermNotifyNode)));
    node->kind = kind;
    node->proc = proc;
    node->clientData = clientData;
    // Inserting after head->prev puts the node at the tail, which gives PDPermNotifyAll its
    // registration order.
    KEDListInsertAfter(head->prev, &node->links);
}

void PDUnregisterPermNotify(PDPermNotifyProc proc, int32_t kind, void* clientData) noexcept {
    PermNotifyNode* node = Find(proc, kind, clientData);
    if (!node) return;
    KEDListRemove(&node->links);
    KEMemFree(node);
}

void PDPermNotifyAll(PDDoc doc, int32_t kind, int32_t value) {
    KEDList* head = Head();
    if (!head) return;
    // A procedure may unregister itself: the next node is taken first.
    KEDList* node = KEDListGetNext(head, nullptr);
    while (node) {
        KEDList* next = KEDListGetNext(head, node);
        auto* entry = reinterpret_cast<PermNotifyNode*>(node);
        // Only nodes of the requested kind are called; PDDocResetPermCaches, for example, sends
        // kind 1 with the value -1.
        if (entry->kind == kind && entry->proc) entry->proc(doc, value, entry->clientData);
        node = next;
    }
}
