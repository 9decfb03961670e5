// Cabinets: small typed dictionaries whose values may be cabinets again, so
// that a cabinet is a tree addressed by key paths 'a:b:c'. Everything of a
// cabinet (its records, its interned key names, its shared pointer records)
// belongs to the thread that made it.
//
// Ownership: strings, binaries, texts and sub-cabinets handed to a put are
// adopted by the cabinet; the Get forms lend what the cabinet owns; the
// Detach forms hand it back to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "include/KEExtraHFT.h"

// A pointer stored in cabinets; every entry holding the same pointer shares
// one record, and the destroy procedure runs when the last entry goes.
struct KECabPointerRec {
    uint32_t typeNameId;
    int32_t refCount;
    KECabPointerDestroyProc destroyProc;
    void* pointer;
};

struct KECabEntry {
    uint16_t type;  // KECabValueType
    union {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double number;
        KEAtom atom;
        KEText text;
        KECab cab;
        KECabPointerRec* pointer;
    } value;
    void* buffer;     // string and binary bytes
    uint32_t length;  // string (with its terminator) and binary sizes
};

struct _t_KECab {
    KECab parent = nullptr;                 // the cabinet whose entry holds this one
    std::map<uint32_t, KECabEntry> entries;  // by key id
};

// Nesting levels a copy or a comparison follows before it gives up with
// KE_ERR_ARRAY_OVERFLOW: deep trees must not exhaust the stack.
constexpr int kKECabMaxDepth = 256;
// Longest key path segment.
constexpr size_t kKECabMaxSegment = 1024;

// Lifecycle and queries.
KECab KECabNew();
void KECabDestroy(KECab cab);

// Owns a cabinet and destroys it at the end of a scope; an error of a
// destroy procedure is dropped there.
struct KECabDeleter {
    void operator()(KECab cab) const noexcept;
};
using KECabHolder = std::unique_ptr<_t_KECab, KECabDeleter>;
uint32_t KECabNumKeys(KECab cab);
KEBool16 KECabKnown(KECab cab, const char* key);
KECabValueType KECabGetType(KECab cab, const char* key);
void KECabRemove(KECab cab, const char* key);
void KECabRename(KECab cab, const char* oldKey, const char* newKey);
void KECabEnum(KECab cab, KECabEnumProc proc, void* clientData);
void KECabEnumEntries(KECab cab, KECabEnumProc proc, void* clientData);

// Checking puts (the key's first segment is checked).
void KECabPutBool(KECab cab, const char* key, KEBool16 value);
void KECabPutInt(KECab cab, const char* key, int32_t value);
void KECabPutUns(KECab cab, const char* key, uint32_t value);
void KECabPutInt64(KECab cab, const char* key, int64_t value);
void KECabPutUns64(KECab cab, const char* key, uint64_t value);
void KECabPutAtom(KECab cab, const char* key, KEAtom value);
void KECabPutDouble(KECab cab, const char* key, double value);
void KECabPutNull(KECab cab, const char* key);
void KECabPutString(KECab cab, const char* key, char* value);
void KECabPutBinary(KECab cab, const char* key, void* bytes, int32_t size);
void KECabPutText(KECab cab, const char* key, KEText value);
void KECabPutCab(KECab cab, const char* key, KECab value);
void KECabPutPointer(KECab cab, const char* key, const char* typeName, void* pointer,
                     KECabPointerDestroyProc destroyProc);

// Gets: the default (or null) for an absent entry or one of another type.
KEBool16 KECabGetBool(KECab cab, const char* key, KEBool16 defaultValue);
int32_t KECabGetInt(KECab cab, const char* key, int32_t defaultValue);
uint32_t KECabGetUns(KECab cab, const char* key, uint32_t defaultValue);
int64_t KECabGetInt64(KECab cab, const char* key, int64_t defaultValue);
uint64_t KECabGetUns64(KECab cab, const char* key, uint64_t defaultValue);
KEAtom KECabGetAtom(KECab cab, const char* key, KEAtom defaultValue);
double KECabGetDouble(KECab cab, const char* key, double defaultValue);
const char* KECabGetString(KECab cab, const char* key);
char* KECabGetStringCopy(KECab cab, const char* key);
KEText KECabGetText(KECab cab, const char* key);
const void* KECabGetBinary(KECab cab, const char* key, int32_t* size);
void* KECabGetBinaryCopy(KECab cab, const char* key, int32_t* size);
KECab KECabGetCab(KECab cab, const char* key);
void* KECabGetPointer(KECab cab, const char* key, const char* typeName);
KECabPointerDestroyProc KECabGetPointerDestroyProc(KECab cab, const char* key);
const char* KECabGetPointerType(KECab cab, const char* key);

// Detaching: the value passes to the caller.
KECab KECabDetachCab(KECab cab, const char* key);
char* KECabDetachString(KECab cab, const char* key);
KEText KECabDetachText(KECab cab, const char* key);
void* KECabDetachBinary(KECab cab, const char* key, int32_t* size);
void* KECabDetachPointer(KECab cab, const char* key, const char* typeName, KEBool16* wasLast);

// Whole cabinets.
void KECabMakeEmpty(KECab cab);
void KECabDestroyEmptyCabs(KECab cab, KEBool16 recurse);
void KECabCopy(KECab source, KECab destination);
KECab KECabDup(KECab cab);
KEBool16 KECabValueEqual(KECab cab1, const char* key1, KECab cab2, const char* key2);
KEBool16 KECabEqual(KECab cab1, KECab cab2);
void KECabCombine(KECab destination, KECab source, int32_t mode);
KECab KECabFromEntryList(const KECabEntryRec* entries);

// File-system paths kept in a cabinet.
void KECabPutPathName(KECab cab, const char* key, KEFileSys fileSys, KEPathName path);
void KECabGetPathNameCopy(KECab cab, const char* key, KEFileSys* fileSys, KEPathName* path);
void KECabDetachPathName(KECab cab, const char* key, KEFileSys* fileSys, KEPathName* path);

// Lenient reads used by library code.
int32_t KECabGetIntLenient(KECab cab, const char* key, int32_t defaultValue);
KEAtom KECabGetAtomLenient(KECab cab, const char* key, KEAtom defaultValue);

// Shared by the cabinet modules.
namespace ke_cab {

constexpr uint16_t kFilling = 0xFFFF;  // an entry created for a put, not filled yet

// An entry found by a key path: the cabinet holding it and its key id.
struct Slot {
    KECab holder = nullptr;
    uint32_t id = 0;
    KECabEntry* entry = nullptr;
    explicit operator bool() const { return entry != nullptr; }
};

// Raises KE_ERR_BAD_PARAMETER for a null argument.
void Require(const void* argument);
// The entry a key path names; empty when there is none (a null key or
// cabinet finds nothing). An empty or over-long segment raises KE_ERR_GENERAL.
Slot Find(KECab cab, const char* key);
// The entry for a put, created when missing (a null key asks for a
// generated one); empty when an intermediate entry is not a cabinet.
Slot FindOrCreate(KECab cab, const char* key);
// The entry of a key id at the top of a cabinet, created when missing.
Slot FindOrCreateId(KECab cab, uint32_t id);
// Raises KE_ERR_BAD_PARAMETER unless the key's first segment is a valid name.
void CheckFirstSegment(const char* key);
// Stores value into a found entry (adopting what it owns; a cabinet value
// gets its parent), then releases the value the entry held before.
void Store(const Slot& slot, const KECabEntry& value);
// Releases what a value owns. A destroy procedure that raises has its code
// raised again once its pointer record is gone.
void ReleaseValue(const KECabEntry& value);
// Drops one reference on a pointer record; the last one calls the destroy
// procedure and frees the record.
void ReleasePointerRecord(KECabPointerRec* record);
// Removes an entry from its cabinet without releasing its value.
void Unlink(const Slot& slot);
// Removes an entry and releases its value.
void Erase(const Slot& slot);
// Key ids: interned names of the calling thread, never removed.
bool LookupKey(const char* name, uint32_t* id);
uint32_t InternKey(const char* name);
const char* KeyName(uint32_t id) noexcept;
// The top-level key ids in enumeration order.
std::vector<uint32_t> OrderedKeys(KECab cab);
// A deep copy of a value: new buffers, texts and cabinets, one more
// reference on a pointer record.
KECabEntry CloneValue(const KECabEntry& value);
bool ValuesEqual(const KECabEntry& a, const KECabEntry& b);

// Counts nesting levels of a copy or comparison on the calling thread and
// raises KE_ERR_ARRAY_OVERFLOW past kKECabMaxDepth.
class DepthGuard {
public:
    DepthGuard();
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace ke_cab
