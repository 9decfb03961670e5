/*
 * Operates on a circular list whose head is itself a node, so linking and unlinking need no
 * end-of-list cases; a walk ends when it comes back to the head.
 */
#include "support/KEDList.h"

#include "support/KEMem.h"

void KEDListInit(KEDList* head) noexcept { head->prev = head->next = head; }

KEDList* KEDListInsertAfter(KEDList* node, KEDList* newNode) noexcept {
    KEDList* following = node->next;
    newNode->next = following;
    following->prev = newNode;
    newNode->prev = node;
    node->next = newNode;
    return following;
}

KEDListLinks KEDListRemove(KEDList* node) noexcept {
    // Copied first, because the node's own links are cleared below.
    const KEDListLinks links{node->prev, node->next};
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    return links;
}

void KEDListEnum(KEDList* head, KEDListEnumProc proc, void* clientData) {
    if (!head) return;
    for (KEDList* node = head->next; node != head;) {
        KEDList* next = node->next;
        if (proc(node, clientData) == 0) return;
        node = next;
    }
}

void KEDListDestroy(KEDList* head) noexcept {
    if (!head) return;
    // The null test also ends the walk for a head that was zeroed but never initialised.
    for (KEDList* node = head->next; node && node != head;) {
        KEDList* next = node->next;
        KEMemFree(node);
        node = next;
    }
    KEMemFree(head);
}

KEDList* KEDListGetNext(KEDList* head, KEDList* node) noexcept {
    KEDList* next = (node ? node : head)->next;
    return next == head ? nullptr : next;
}
