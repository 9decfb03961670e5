// Permission handlers: the calling thread's registry of client records kept
// by pointer under a name, and each document's short list of the handlers
// that govern it, with their values from the catalog's /Perms. A field or
// procedure of a client record is used only where the record's size covers
// it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/PDSecurity.h"
#include "support/KEDList.h"

struct _t_PDDoc;

struct PDPermHandlerEntry {
    KEDList links;
    PDPermHandlerRec* record;
    KEAtom name;
    void* clientData;
};

// A procedure or field of a record, or null / 0 when the record is null or
// too short to hold it.
#define PD_PERM_PROC(record, field)                                                                        \
    (((record) && (record)->size >= offsetof(PDPermHandlerRec, field) + sizeof((record)->field)) ? (record)->field \
                                                                                                   : nullptr)
#define PD_PERM_FIELD(record, field)                                                                       \
    (((record) && (record)->size >= offsetof(PDPermHandlerRec, field) + sizeof((record)->field)) ? (record)->field \
                                                                                                   : 0)

constexpr uint64_t kPDPermHandlerMinSize = 40;
constexpr uint64_t kPDPermHandlerMaxSize = 65535;

// ---- the thread's registry
// Registers record under name, appended at the end. Raises 0x40000003 for
// a null record or a size outside 40 to 65535, 0x40050003 when the name is
// taken, 0x40000001 when the document layer has not started on the thread.
PDPermHandlerEntry* PDRegisterPermHandler(PDPermHandlerRec* record, const char* name, void* clientData);
// Null when no handler has the name, or without a registry.
PDPermHandlerEntry* PDGetPermHandlerByName(KEAtom name) noexcept;
// The entries in registration order: the one after `entry` (the first for
// null); null at the end or without a registry.
PDPermHandlerEntry* PDPermHandlerNext(PDPermHandlerEntry* entry) noexcept;
// Takes the first handler of that name out of the registry and frees its
// entry (the record stays the client's); false when there is none.
bool PDUnregisterPermHandler(const char* name);
// Raises 0x40000003 for kKEAtomNone, 0x4003006c when no handler has the
// name.
PDPermHandlerRec* PDGetPermHandlerRec(KEAtom name);
// Start-up and teardown of the thread's registry, with "UP" registered.
void PDGlobalNewPermHandlerList();
void PDGlobalFreePermHandlerList() noexcept;

// ---- a document's list
// Appends an entry; "UR" and "UR3" exclude each other ("UR3" wins) unless
// the document keeps its rights. Clears both permission caches.
void PDDocAddPermHandlerEntry(PDDoc doc, KEAtom name, CosObj value, uint16_t appliesToAll);
// Adds the registered handler of that name with value. False when an
// entry of that name already holds the same value; true when the entry was
// added for /Perms (the handler does not apply to every document). Raises
// 0x40000003 for kKEAtomNone or a null value of a handler that needs one,
// 0x4003006c for an unregistered name, 0x4003006d for an entry of that
// name with another value, 0x4003006e when the list is full.
bool PDDocRegisterPermHandler(PDDoc doc, KEAtom name, CosObj value);
// Sets the mark of the first entry of that name; 1 when there is one.
int16_t PDDocMarkPermHandler(PDDoc doc, KEAtom name);
int32_t PDDocGetPermHandlerCount(PDDoc doc);
// The value of the first entry of that name: the null object when the
// list is empty; raises 0x40000003 when no entry has the name.
CosObj PDDocGetPermHandlerObj(PDDoc doc, KEAtom name);
// Removes the first entry of that name, rewriting /Perms when it came from
// there; raises 0x40000003 for kKEAtomNone.
bool PDDocRemovePermHandler(PDDoc doc, KEAtom name);
// Registers and, for a /Perms entry, writes /Perms anew.
bool PDDocRegisterPermHandlerAndSync(PDDoc doc, KEAtom name, CosObj value);
// True when every entry's handler that has AllowsAll answers true.
bool PDDocPermHandlersAllow(PDDoc doc);

// ---- the catalog's /Perms
// Binds /Perms and the handlers that apply to every document at open.
// Entries naming no registered handler are skipped with a warning.
void PDDocBindPermHandlers(PDDoc doc);
// Gives the entries of the list the values /Perms now holds.
void PDDocEnumPermsDict(PDDoc doc);
// Rewrites /Perms from the list.
void PDDocSyncPermsDict(PDDoc doc);

// ---- the thread's permission notifications
void PDGlobalNewPermNotifyList();
void PDGlobalFreePermNotifyList() noexcept;
using PDPermNotifyProc = void (*)(PDDoc doc, int32_t value, void* clientData);
// Appends a registration unless the same one exists.
void PDRegisterPermNotify(PDPermNotifyProc proc, int32_t kind, void* clientData);
void PDUnregisterPermNotify(PDPermNotifyProc proc, int32_t kind, void* clientData) noexcept;
// Calls every registration of kind in registration order.
void PDPermNotifyAll(PDDoc doc, int32_t kind, int32_t value);
