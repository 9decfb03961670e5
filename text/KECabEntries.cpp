// Single cabinet entries: the puts of every value kind, the gets with their
// numeric conversions, detaching, and the shared pointer records.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "text/KECab.h"
#include "text/KEText.h"

namespace {

using ke_cab::Slot;

// The calling thread's live pointer records.
std::vector<KECabPointerRec*>& Registry() {
    // Each thread has its own list, so a record is shared only between entries put on the same
    // thread, and its last release has to happen on that thread too.
    thread_local std::vector<KECabPointerRec*> records;
    return records;
}

KECabEntry Value(uint16_t type) {
    KECabEntry entry{};
    entry.type = type;
    return entry;
}

// A plain put: the value is stored when the path leads to an entry.
bool Put(KECab cab, const char* key, const KECabEntry& value) {
    const Slot slot = ke_cab::FindOrCreate(cab, key);
    if (!slot) return false;
    ke_cab::Store(slot, value);
    return true;
}

// Both checks run before the path is followed. Put's result is dropped, so a path that leads to no
// entry stores nothing and reports nothing; KECabPutPathName reads the value back for that reason.
void CheckedPut(KECab cab, const char* key, const KECabEntry& value) {
    ke_cab::Require(cab);
    ke_cab::CheckFirstSegment(key);
    Put(cab, key, value);
}

// The entry under key when it has the type, else null.
const KECabEntry* Typed(KECab cab, const char* key, uint16_t type) {
    // An entry of another type counts as absent, with no conversion. The result points at the
    // cabinet's own entry, not at a copy.
    const Slot slot = ke_cab::Find(cab, key);
    return slot && slot.entry->type == type ? slot.entry : nullptr;
}

// False for NaN, which equals nothing, but true for the infinities, so callers must test the range
// as well before they cast.
bool Integral(double d) { return std::trunc(d) == d; }

// The value of a pointer entry whose type name matches, or null.
KECabPointerRec* TypedPointer(KECab cab, const char* key, const char* typeName) {
    const KECabEntry* entry = Typed(cab, key, kKECabPointer);
    // The type name is compared as text, so a lookup does not intern it the way KECabPutPointer
    // does. A null typeName matches no entry.
    if (!entry || !typeName || std::strcmp(ke_cab::KeyName(entry->value.pointer->typeNameId), typeName) != 0)
        return nullptr;
    return entry->value.pointer;
}

// Removes the entry under key (null key: nothing), as a put of null does.
void RemoveIfKey(KECab cab, const char* key) {
    if (key) KECabRemove(cab, key);
}

}  // namespace

// Drops one entry's share and tears the record down with the last one. An error from the destroy
// procedure is caught and raised again only at the end, so that the record still leaves the
// registry and is deleted. A null pointer is not passed to the destroy procedure.
void ke_cab::ReleasePointerRecord(KECabPointerRec* record) {
    if (--record->refCount > 0) return;
    KEErrorCode code = 0;
    if (record->destroyProc && record->pointer)
        code = KECatchRaise([&] { record->destroyProc(record->pointer); });
    std::vector<KECabPointerRec*>& registry = Registry();
    registry.erase(std::find(registry.begin(), registry.end(), record));
    if (registry.empty()) registry.shrink_to_fit();
    delete record;
    if (code) KERaise(code, nullptr);
}

void KECabPutBool(KECab cab, const char* key, KEBool16 value) {
    KECabEntry entry = Value(kKECabBool);
    // Any nonzero value is stored as 1, so KECabGetBool returns exactly 0 or 1.
    entry.value.i32 = value ? 1 : 0;
    CheckedPut(cab, key, entry);
}

void KECabPutInt(KECab cab, const char* key, int32_t value) {
    KECabEntry entry = Value(kKECabInt);
    entry.value.i32 = value;
    CheckedPut(cab, key, entry);
}

void KECabPutUns(KECab cab, const char* key, uint32_t value) {
    KECabEntry entry = Value(kKECabUns);
    entry.value.u32 = value;
    CheckedPut(cab, key, entry);
}

void KECabPutInt64(KECab cab, const char* key, int64_t value) {
    KECabEntry entry = Value(kKECabInt64);
    entry.value.i64 = value;
    CheckedPut(cab, key, entry);
}

void KECabPutUns64(KECab cab, const char* key, uint64_t value) {
    KECabEntry entry = Value(kKECabUns64);
    entry.value.u64 = value;
    CheckedPut(cab, key, entry);
}

void KECabPutAtom(KECab cab, const char* key, KEAtom value) {
    KECabEntry entry = Value(kKECabAtom);
    entry.value.atom = value;
    CheckedPut(cab, key, entry);
}

void KECabPutDouble(KECab cab, const char* key, double value) {
    KECabEntry entry = Value(kKECabDouble);
    entry.value.number = value;
    CheckedPut(cab, key, entry);
}

void KECabPutNull(KECab cab, const char* key) { CheckedPut(cab, key, Value(kKECabNull)); }

// Stores the buffer itself, without a copy, so the entry holds the caller's memory from then on. A
// null value removes the entry instead.
void KECabPutString(KECab cab, const char* key, char* value) {
    ke_cab::Require(cab);
    ke_cab::CheckFirstSegment(key);
    if (!value) return RemoveIfKey(cab, key);
    const Slot slot = ke_cab::FindOrCreate(cab, key);
    // Nothing was stored here, so the buffer remains the caller's.
    if (!slot) return;
    // The very buffer stored again under its own key must not be freed.
    if ((slot.entry->type == kKECabString || slot.entry->type == kKECabBinary) && slot.entry->buffer == value)
        slot.entry->type = kKECabNull;
    KECabEntry entry = Value(kKECabString);
    entry.buffer = value;
    // The length counts the terminating zero: "abc" is stored with length 4.
    entry.length = uint32_t(std::strlen(value) + 1);
    ke_cab::Store(slot, entry);
}

void KECabPutBinary(KECab cab, const char* key, void* bytes, int32_t size) {
    ke_cab::Require(cab);
    // A negative size raises even when bytes is null and the call would only remove the entry. The
    // later cast to uint32_t relies on this check.
    if (size < 0) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    ke_cab::CheckFirstSegment(key);
    if (!bytes) return RemoveIfKey(cab, key);
    const Slot slot = ke_cab::FindOrCreate(cab, key);
    if (!slot) return;
    // As in KECabPutString, a buffer that the entry already holds is disowned before the store.
    // Both types are tested because the same memory may change from a string entry to a binary
    // one.
    if ((slot.entry->type == kKECabString || slot.entry->type == kKECabBinary) && slot.entry->buffer == bytes)
        slot.entry->type = kKECabNull;
    KECabEntry entry = Value(kKECabBinary);
    entry.buffer = bytes;
    entry.length = uint32_t(size);
    ke_cab::Store(slot, entry);
}

void KECabPutText(KECab cab, const char* key, KEText value) {
    ke_cab::Require(cab);
    ke_cab::CheckFirstSegment(key);
    if (!value) return RemoveIfKey(cab, key);
    // Putting the text that the entry already holds changes nothing, so Store is not asked to
    // replace a text with itself.
    if (Typed(cab, key, kKECabText) && Typed(cab, key, kKECabText)->value.text == value) return;
    KECabEntry entry = Value(kKECabText);
    entry.value.text = value;
    Put(cab, key, entry);
}

// Moves a whole cabinet in as a value. It must have no parent, and it may be neither cab nor one
// of the cabinets above cab; the upward walk starts at cab itself, so storing a cabinet directly
// into itself raises too. When the path leads to no entry, value stays with the caller.
void KECabPutCab(KECab cab, const char* key, KECab value) {
    ke_cab::Require(cab);
    ke_cab::CheckFirstSegment(key);
    if (!value) return RemoveIfKey(cab, key);
    // This test must come before the parent test: a cabinet already held under this key has a
    // parent, and putting it again would otherwise raise instead of doing nothing.
    if (const KECabEntry* held = Typed(cab, key, kKECabCab); held && held->value.cab == value) return;
    if (value->parent) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    // A cabinet stored below itself would make a cycle.
    for (KECab up = cab; up; up = up->parent)
        if (up == value) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    KECabEntry entry = Value(kKECabCab);
    entry.value.cab = value;
    Put(cab, key, entry);
}

// Entries that hold the same pointer share one counted record, so that the destroy procedure runs
// once, when the last of them goes. The record is found or made first, then the entry is found,
// and only then is the count raised.
void KECabPutPointer(KECab cab, const char* key, const char* typeName, void* pointer,
                     KECabPointerDestroyProc destroyProc) {
    ke_cab::Require(cab);
    ke_cab::Require(typeName);
    ke_cab::CheckFirstSegment(key);
    const uint32_t typeId = ke_cab::InternKey(typeName);
    std::vector<KECabPointerRec*>& registry = Registry();
    KECabPointerRec* record = nullptr;
    // With a destroy procedure the pointer alone decides the match; without one the type name must
    // agree as well. A record that is found keeps its own type name and destroy procedure, and
    // those passed in are not applied to it.
    for (KECabPointerRec* r : registry)
        if (r->pointer == pointer && (destroyProc || r->typeNameId == typeId)) {
            record = r;
            break;
        }
    const bool made = !record;
    if (made) {
        // Reserving first means that push_back cannot fail for lack of memory after the record is
        // allocated, which would leave the record in no list.
        registry.reserve(registry.size() + 1);
        // The count starts at 0 because no entry holds the record yet.
        record = new KECabPointerRec{typeId, 0, destroyProc, pointer};
        registry.push_back(record);
    }
    // A new record that no entry takes is dropped again.
    auto drop = [&] {
        if (made) {
            registry.erase(std::find(registry.begin(), registry.end(), record));
            delete record;
        }
    };
    Slot slot;
    try {
        slot = ke_cab::FindOrCreate(cab, key);
    } catch (...) {
        // Only a record made by this call is dropped; one that other entries share stays as it
        // was. The pointer itself is not destroyed, so the caller still has it, as PutBundle
        // expects when it frees its bundle.
        drop();
        throw;
    }
    if (!slot) return drop();
    // The count goes up before the store: if the entry already holds this same record, releasing
    // the old value then takes the count from 2 to 1 and not to 0, which would delete the record
    // being stored.
    ++record->refCount;
    KECabEntry entry = Value(kKECabPointer);
    entry.value.pointer = record;
    ke_cab::Store(slot, entry);
}

KEBool16 KECabGetBool(KECab cab, const char* key, KEBool16 defaultValue) {
    const KECabEntry* entry = Typed(cab, key, kKECabBool);
    return entry ? KEBool16(entry->value.i32) : defaultValue;
}

// Converts between the number types only when the value survives unchanged; otherwise the default
// is returned, as for a missing key. A double of 3.0 gives 3, while 3.5 gives the default.
int32_t KECabGetInt(KECab cab, const char* key, int32_t defaultValue) {
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot) return defaultValue;
    const auto& v = slot.entry->value;
    switch (slot.entry->type) {
        case kKECabInt: return v.i32;
        case kKECabDouble:
            // Both limits are exact as doubles, so inclusive comparisons are right here, and they
            // also keep out the infinities that Integral lets through.
            if (Integral(v.number) && v.number >= -2147483648.0 && v.number <= 2147483647.0) return int32_t(v.number);
            break;
        case kKECabUns: if (v.u32 < 0x80000000u) return int32_t(v.u32); break;
        case kKECabInt64: if (v.i64 >= INT32_MIN && v.i64 <= INT32_MAX) return int32_t(v.i64); break;
        case kKECabUns64: if (v.u64 < 0x80000000u) return int32_t(v.u64); break;
        default: break;
    }
    return defaultValue;
}

uint32_t KECabGetUns(KECab cab, const char* key, uint32_t defaultValue) {
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot) return defaultValue;
    const auto& v = slot.entry->value;
    switch (slot.entry->type) {
        case kKECabInt: if (v.i32 >= 0) return uint32_t(v.i32); break;
        case kKECabDouble:
            if (Integral(v.number) && v.number >= 0.0 && v.number <= 4294967295.0) return uint32_t(v.number);
            break;
        case kKECabUns: return v.u32;
        // The cast turns a negative value into a huge one, so one comparison covers both ends: -1
        // becomes 18446744073709551615 and is refused.
        case kKECabInt64: if (uint64_t(v.i64) <= UINT32_MAX) return uint32_t(v.i64); break;
        case kKECabUns64: if (v.u64 <= UINT32_MAX) return uint32_t(v.u64); break;
        default: break;
    }
    return defaultValue;
}

int64_t KECabGetInt64(KECab cab, const char* key, int64_t defaultValue) {
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot) return defaultValue;
    const auto& v = slot.entry->value;
    switch (slot.entry->type) {
        case kKECabInt: return v.i32;
        case kKECabDouble:
            // The upper bound is strict because INT64_MAX has no exact double; the nearest one is
            // 2 to the power 63, which no longer fits and would make the cast undefined.
            if (Integral(v.number) && v.number >= -9223372036854775808.0 && v.number < 9223372036854775808.0)
                return int64_t(v.number);
            break;
        case kKECabUns: return v.u32;
        case kKECabInt64: return v.i64;
        case kKECabUns64: if (v.u64 <= uint64_t(INT64_MAX)) return int64_t(v.u64); break;
        default: break;
    }
    return defaultValue;
}

uint64_t KECabGetUns64(KECab cab, const char* key, uint64_t defaultValue) {
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot) return defaultValue;
    const auto& v = slot.entry->value;
    switch (slot.entry->type) {
        case kKECabInt: if (v.i32 >= 0) return uint64_t(v.i32); break;
        case kKECabDouble:
            // The bound is 2 to the power 64, strict for the same reason as in KECabGetInt64.
            if (Integral(v.number) && v.number >= 0.0 && v.number < 18446744073709551616.0) return uint64_t(v.number);
            break;
        case kKECabUns: return v.u32;
        case kKECabInt64: if (v.i64 >= 0) return uint64_t(v.i64); break;
        case kKECabUns64: return v.u64;
        default: break;
    }
    return defaultValue;
}

KEAtom KECabGetAtom(KECab cab, const char* key, KEAtom defaultValue) {
    const KECabEntry* entry = Typed(cab, key, kKECabAtom);
    return entry ? entry->value.atom : defaultValue;
}

double KECabGetDouble(KECab cab, const char* key, double defaultValue) {
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot) return defaultValue;
    const auto& v = slot.entry->value;
    switch (slot.entry->type) {
        case kKECabInt: return v.i32;
        case kKECabDouble: return v.number;
        case kKECabUns: return v.u32;
        case kKECabInt64: {
            // Only when the double holds the value exactly.
            const double d = double(v.i64);
            // The cast back proves that nothing was rounded: 9007199254740993 becomes
            // 9007199254740992.0 and is refused. The range test must come first, since INT64_MAX
            // rounds up to 2 to the power 63, which cannot be cast back.
            if (d < 9223372036854775808.0 && int64_t(d) == v.i64) return d;
            break;
        }
        case kKECabUns64: {
            const double d = double(v.u64);
            if (d < 18446744073709551616.0 && uint64_t(d) == v.u64) return d;
            break;
        }
        default: break;
    }
    return defaultValue;
}

// The string still belongs to the cabinet; use it only while the entry stays as it is, or take a
// copy or detach it.
const char* KECabGetString(KECab cab, const char* key) {
    const KECabEntry* entry = Typed(cab, key, kKECabString);
    return entry ? static_cast<const char*>(entry->buffer) : nullptr;
}

char* KECabGetStringCopy(KECab cab, const char* key) {
    const char* string = KECabGetString(cab, key);
    if (!string) return nullptr;
    char* copy = KEstrdup(string);
    // Raising here keeps a null result for one meaning: there is no string under the key.
    if (!copy) KERaise(KE_ERR_NO_MEMORY, nullptr);
    return copy;
}

KEText KECabGetText(KECab cab, const char* key) {
    const KECabEntry* entry = Typed(cab, key, kKECabText);
    return entry ? entry->value.text : nullptr;
}

const void* KECabGetBinary(KECab cab, const char* key, int32_t* size) {
    const KECabEntry* entry = Typed(cab, key, kKECabBinary);
    if (!entry) return nullptr;
    // The size is written only when a binary entry is found, so callers must test the result
    // before they read it.
    if (size) *size = int32_t(entry->length);
    return entry->buffer;
}

void* KECabGetBinaryCopy(KECab cab, const char* key, int32_t* size) {
    const KECabEntry* entry = Typed(cab, key, kKECabBinary);
    if (!entry) return nullptr;
    // At least one byte is allocated, so an entry of length 0 still gives a non-null result and
    // differs from a missing one. A failed allocation raises before the size is written.
    void* copy = KEMemAllocOrRaise(entry->length ? entry->length : 1);
    std::memcpy(copy, entry->buffer, entry->length);
    if (size) *size = int32_t(entry->length);
    return copy;
}

KECab KECabGetCab(KECab cab, const char* key) {
    const KECabEntry* entry = Typed(cab, key, kKECabCab);
    return entry ? entry->value.cab : nullptr;
}

void* KECabGetPointer(KECab cab, const char* key, const char* typeName) {
    const KECabPointerRec* record = TypedPointer(cab, key, typeName);
    return record ? record->pointer : nullptr;
}

KECabPointerDestroyProc KECabGetPointerDestroyProc(KECab cab, const char* key) {
    const KECabEntry* entry = Typed(cab, key, kKECabPointer);
    // Null means either no pointer entry or one stored without a destroy procedure.
    return entry ? entry->value.pointer->destroyProc : nullptr;
}

const char* KECabGetPointerType(KECab cab, const char* key) {
    const KECabEntry* entry = Typed(cab, key, kKECabPointer);
    return entry ? ke_cab::KeyName(entry->value.pointer->typeNameId) : nullptr;
}

namespace {

// The entry under key when it has the type, taken out of its cabinet.
bool Detach(KECab cab, const char* key, uint16_t type, KECabEntry* value) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    const Slot slot = ke_cab::Find(cab, key);
    if (!slot || slot.entry->type != type) return false;
    *value = *slot.entry;
    // The entry was copied out first, and it is unlinked rather than removed with KECabRemove, so
    // the value passes to the caller. An entry of another type is left in place.
    ke_cab::Unlink(slot);
    return true;
}

}  // namespace

KECab KECabDetachCab(KECab cab, const char* key) {
    KECabEntry value;
    if (!Detach(cab, key, kKECabCab, &value)) return nullptr;
    // Without this the cabinet could not be stored again, as KECabPutCab refuses one that has a
    // parent.
    value.value.cab->parent = nullptr;
    return value.value.cab;
}

char* KECabDetachString(KECab cab, const char* key) {
    KECabEntry value;
    return Detach(cab, key, kKECabString, &value) ? static_cast<char*>(value.buffer) : nullptr;
}

KEText KECabDetachText(KECab cab, const char* key) {
    KECabEntry value;
    return Detach(cab, key, kKECabText, &value) ? value.value.text : nullptr;
}

void* KECabDetachBinary(KECab cab, const char* key, int32_t* size) {
    KECabEntry value;
    if (!Detach(cab, key, kKECabBinary, &value)) return nullptr;
    if (size) *size = int32_t(value.length);
    return value.buffer;
}

void* KECabDetachPointer(KECab cab, const char* key, const char* typeName, KEBool16* wasLast) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    if (wasLast) *wasLast = 0;
    KECabPointerRec* record = TypedPointer(cab, key, typeName);
    if (!record) return nullptr;
    // Read before the removal below, which may delete the record.
    void* pointer = record->pointer;
    if (record->refCount <= 1) {
        // The caller takes the pointer over: its destroy procedure never runs.
        if (wasLast) *wasLast = 1;
        // Both fields are cleared before KECabRemove, so that releasing the record finds nothing
        // to destroy.
        record->destroyProc = nullptr;
        record->pointer = nullptr;
    }
    // While other entries share the record, this only lowers the count; the pointer is still
    // theirs and the destroy procedure stays in force, which the caller learns from wasLast being
    // 0.
    KECabRemove(cab, key);
    return pointer;
}

int32_t KECabGetIntLenient(KECab cab, const char* key, int32_t defaultValue) {
    switch (KECabValueType type = cab && key ? KECabGetType(cab, key) : -1) {
        case kKECabInt: return KECabGetInt(cab, key, defaultValue);
        case kKECabDouble: {
            const double d = KECabGetDouble(cab, key, 0);
            // Unlike KECabGetInt, this drops the fraction: 2.9 gives 2 and -2147483648.5 gives
            // -2147483648. The open bounds admit each double whose truncated value fits, and NaN
            // fails both tests.
            return d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : defaultValue;
        }
        // Large values wrap instead of giving the default: 3000000000 becomes -1294967296.
        case kKECabUns: return int32_t(KECabGetUns(cab, key, uint32_t(defaultValue)));
        default: (void)type; return defaultValue;
    }
}

KEAtom KECabGetAtomLenient(KECab cab, const char* key, KEAtom defaultValue) {
    switch (cab && key ? KECabGetType(cab, key) : -1) {
        case kKECabAtom: return KECabGetAtom(cab, key, defaultValue);
        case kKECabText: {
            char* utf8 = static_cast<char*>(KETextGetUnicodeCopy(KECabGetText(cab, key), kKEUTF8));
            KEAtom atom = kKEAtomNone;
            // The error is held back until the UTF-8 copy is freed, then raised again.
            const KEErrorCode code = KECatchRaise([&] { atom = KEAtomFromString(utf8); });
            KEMemFree(utf8);
            if (code) KERaise(code, nullptr);
            return atom;
        }
        case kKECabString: return KEAtomFromString(KECabGetString(cab, key));
        default: return defaultValue;
    }
}
