// Intrusive circular doubly linked list. A record joins a list by embedding a
// KEDList node as its first member; the head is a node of the same shape, and
// an empty list's head points to itself both ways.
#pragma once

#include <cstdint>

struct KEDList {
    KEDList* prev;
    KEDList* next;
};

// The neighbours a node had when it was removed.
struct KEDListLinks {
    KEDList* prev;
    KEDList* next;
};

using KEDListEnumProc = uint16_t (*)(KEDList* node, void* clientData);

void KEDListInit(KEDList* head) noexcept;
// Links newNode right after node; returns the node that followed node.
// Inserting after the head puts the node first.
KEDList* KEDListInsertAfter(KEDList* node, KEDList* newNode) noexcept;
// Unlinks node and clears its links.
KEDListLinks KEDListRemove(KEDList* node) noexcept;
// Calls proc for each node in order until it returns 0. The next node is
// taken before the call, so proc may remove (and free) the node it gets.
void KEDListEnum(KEDList* head, KEDListEnumProc proc, void* clientData);
// Frees every node and then the head with KEMemFree.
void KEDListDestroy(KEDList* head) noexcept;
// The node after `node` (after the head when node is null); null at the end.
KEDList* KEDListGetNext(KEDList* head, KEDList* node) noexcept;
