// The calling thread's registry of security handlers: client records kept
// by pointer under a name and a display name, in registration order, with
// the Standard handler first. Procedures of a client record are used only
// where the record's size covers them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/PDSecurity.h"
#include "support/KEDList.h"

struct _t_PDCryptHandlerEntry {
    KEDList links;
    PDCryptHandlerRec* record;
    KEAtom name;
    KEAtom displayName;
    void* clientData;
    // A digest of the record's procedures when it was registered.
    uint64_t integrity;
};
static_assert(sizeof(_t_PDCryptHandlerEntry) == 48);

static_assert(sizeof(PDCryptHandlerRec) == 208);
static_assert(offsetof(PDCryptHandlerRec, Authorize) == 8);
static_assert(offsetof(PDCryptHandlerRec, NewSecurityData) == 32);
static_assert(offsetof(PDCryptHandlerRec, GetCryptKey) == 56);
static_assert(offsetof(PDCryptHandlerRec, GetSecurityInfo) == 72);
static_assert(offsetof(PDCryptHandlerRec, FreeSecurityData) == 80);
static_assert(offsetof(PDCryptHandlerRec, FreeCryptKey) == 96);
static_assert(offsetof(PDCryptHandlerRec, GetCryptKeyEx) == 104);
static_assert(offsetof(PDCryptHandlerRec, PermRequest) == 112);
static_assert(offsetof(PDCryptHandlerRec, CanOpen) == 152);
static_assert(offsetof(PDCryptHandlerRec, CryptFilterProcs) == 160);
static_assert(offsetof(PDCryptHandlerRec, NewSecurityDataEx) == 200);
static_assert(sizeof(PDCryptFilterProcsRec) == 56);
static_assert(offsetof(PDCryptFilterProcsRec, EncryptData) == 48);
static_assert(sizeof(PDCryptStreamProcs) == 56);

// A procedure of a record, or null when the record is null, too short to
// hold it, or leaves it null.
#define PD_CRYPT_PROC(record, field) \
    (((record) && (record)->size > offsetof(PDCryptHandlerRec, field)) ? (record)->field : nullptr)
#define PD_FILTER_PROC(record, field) \
    (((record) && (record)->size > offsetof(PDCryptFilterProcsRec, field)) ? (record)->field : nullptr)

// Limits of a record's size.
constexpr uint64_t kPDCryptHandlerMinSize = 80;
constexpr uint64_t kPDCryptHandlerMaxSize = 65535;
// The shortest crypt-filter record a handler may point to.
constexpr uint64_t kPDCryptFilterProcsMinSize = 56;

// Registers record under name and displayName into the calling thread's
// registry. Raises 0x40000003 for a null record or a size outside 80 to
// 65535, 0x40050002 when either name is taken, 0x40000001 when the
// document layer has not started on the thread.
_t_PDCryptHandlerEntry* PDRegisterCryptHandlerEntry(PDCryptHandlerRec* record, const char* name,
                                                    const char* displayName, void* clientData);
_t_PDCryptHandlerEntry* PDGetCryptHandlerByName(KEAtom name) noexcept;
_t_PDCryptHandlerEntry* PDGetCryptHandlerByDisplayName(KEAtom displayName) noexcept;
// The entries in registration order: the one after `entry` (the first for
// null); null at the end or without a registry.
_t_PDCryptHandlerEntry* PDCryptHandlerNext(_t_PDCryptHandlerEntry* entry) noexcept;
// Whether the record's procedures are still those it was registered with.
bool PDCryptHandlerEntryIntact(const _t_PDCryptHandlerEntry* entry) noexcept;
// A digest of the procedures a record's size covers.
uint64_t PDCryptHandlerDigest(const PDCryptHandlerRec* record) noexcept;

// Start-up and teardown of the thread's registry, with the Standard
// handler registered first (when it is built).
void PDGlobalNewCryptHandlerList();
void PDGlobalFreeCryptHandlerList() noexcept;
