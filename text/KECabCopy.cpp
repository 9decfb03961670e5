// Whole cabinets: emptying, removing empty sub-cabinets, deep copies,
// comparisons, key-set combinations and cabinets made from a client's list
// of entry records.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "support/KECheckedConvert.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "text/KECab.h"
#include "text/KEText.h"

// Empties, prunes, copies and combines cabinets by walking a sorted snapshot of key ids and
// looking each one up again, because releasing a value can run a destroy procedure that changes
// the cabinet. Deep copies and comparisons alternate between a value step and a cabinet step
// (CloneValue with KECabDup, ValuesEqual with KECabEqual), with a DepthGuard for each nested
// cabinet. A cloned value belongs to the copying code until Store puts it into an entry. The
// assertion pins the record layout that KECabFromEntryList reads, so a moved field stops the
// build.
static_assert(offsetof(KECabEntryRec, type) == 8 && offsetof(KECabEntryRec, value) == 12 &&
              offsetof(KECabEntryRec, bytes) == 16 && offsetof(KECabEntryRec, number) == 24 &&
              sizeof(KECabEntryRec) == 32);

namespace {

using ke_cab::Slot;

Slot TopLevel(KECab cab, uint32_t id) {
    auto it = cab->entries.find(id);
    return it == cab->entries.end() ? Slot{} : Slot{cab, id, &it->second};
}

// Copies one entry of source into destination under the same key.
void CopyEntry(const KECabEntry& value, KECab destination, uint32_t id) {
    // Cloned before the destination entry exists, so a failed clone leaves no unfilled entry
    // behind.
    KECabEntry copy = ke_cab::CloneValue(value);
    Slot slot;
    try {
        slot = ke_cab::FindOrCreateId(destination, id);
    } catch (...) {
        ke_cab::ReleaseValue(copy);
        throw;
    }
    // Kept outside the try: Store fills the entry before it releases the old value, so if that
    // release raises, the copy already belongs to the destination and must not be released here.
    ke_cab::Store(slot, copy);
}

bool EntriesEqual(const Slot& a, const Slot& b) { return a && b && ke_cab::ValuesEqual(*a.entry, *b.entry); }

// Removes empty sub-cabinets below cab; true when cab is empty afterwards.
bool DestroyEmpty(KECab cab, bool recurse) {
    ke_cab::DepthGuard depth;
    for (uint32_t id : ke_cab::OrderedKeys(cab)) {
        const Slot slot = TopLevel(cab, id);
        if (!slot || slot.entry->type != kKECabCab) continue;
        KECab sub = slot.entry->value.cab;
        // Children are handled first, so emptiness moves upward: with recurse, an a that holds
        // only an empty b loses b and then goes itself; without it, a stays because it still holds
        // b.
        if (sub->entries.empty() || (recurse && DestroyEmpty(sub, true))) ke_cab::Erase(TopLevel(cab, id));
    }
    return cab->entries.empty();
}

}  // namespace

KECabEntry ke_cab::CloneValue(const KECabEntry& value) {
    KECabEntry copy = value;
    switch (value.type) {
        case kKECabString:
        case kKECabBinary:
            // A zero length still gets one byte, so the copy has a buffer of its own.
            copy.buffer = KEMemAllocOrRaise(value.length ? value.length : 1);
            std::memcpy(copy.buffer, value.buffer, value.length);
            break;
        case kKECabText: copy.value.text = KETextDup(value.value.text); break;
        case kKECabCab: {
            DepthGuard depth;
            copy.value.cab = KECabDup(value.value.cab);
            break;
        }
        case kKECabPointer: ++copy.value.pointer->refCount; break;
        default: break;
    }
    return copy;
}

bool ke_cab::ValuesEqual(const KECabEntry& a, const KECabEntry& b) {
    // Values of different types are unequal even when the numbers agree, such as an int 1 and an
    // unsigned 1.
    if (a.type != b.type) return false;
    const auto &x = a.value, &y = b.value;
    switch (a.type) {
        case kKECabBool: return (x.i32 != 0) == (y.i32 != 0);
        // The tolerance is absolute: 1.0 equals 1.0000005, and 1e-7 equals 3e-7. The == test is
        // needed for infinities, since the difference of two equal ones is NaN. A NaN value equals
        // nothing.
        case kKECabDouble: return x.number == y.number || std::fabs(x.number - y.number) < 1e-6;
        case kKECabNull: return true;
        case kKECabString:
        case kKECabBinary: return a.length == b.length && std::memcmp(a.buffer, b.buffer, a.length) == 0;
        case kKECabText: return KETextCmp(x.text, y.text) == 0;
        // Compares the stored addresses; type names and destroy procedures play no part.
        case kKECabPointer: return x.pointer->pointer == y.pointer->pointer;
        case kKECabCab: {
            DepthGuard depth;
            return KECabEqual(x.cab, y.cab) != 0;
        }
        case kKECabInt64:
        case kKECabUns64: return x.u64 == y.u64;
        default: return x.u32 == y.u32;
    }
}

void KECabMakeEmpty(KECab cab) {
    ke_cab::Require(cab);
    // Erased one at a time, because clearing the map would drop the entries without releasing what
    // they own.
    for (uint32_t id : ke_cab::OrderedKeys(cab))
        if (const Slot slot = TopLevel(cab, id)) ke_cab::Erase(slot);
}

void KECabDestroyEmptyCabs(KECab cab, KEBool16 recurse) {
    ke_cab::Require(cab);
    DestroyEmpty(cab, recurse != 0);
}

void KECabCopy(KECab source, KECab destination) {
    ke_cab::Require(source);
    ke_cab::Require(destination);
    // A key present in both is replaced whole, not merged: copying a:x over a destination with a:y
    // leaves just x under a. Destination keys that the source lacks stay.
    for (uint32_t id : ke_cab::OrderedKeys(source))
        if (const Slot slot = TopLevel(source, id)) CopyEntry(*slot.entry, destination, id);
}

KECab KECabDup(KECab cab) {
    ke_cab::Require(cab);
    KECab copy = KECabNew();
    try {
        KECabCopy(cab, copy);
    } catch (...) {
        // An error during this cleanup is dropped, so the caller gets the one that stopped the
        // copy.
        KECatchRaise([&] { KECabDestroy(copy); });
        throw;
    }
    return copy;
}

KEBool16 KECabValueEqual(KECab cab1, const char* key1, KECab cab2, const char* key2) {
    if (!cab1 || !cab2) return 0;
    return EntriesEqual(ke_cab::Find(cab1, key1), ke_cab::Find(cab2, key2)) ? 1 : 0;
}

KEBool16 KECabEqual(KECab cab1, KECab cab2) {
    // Two null cabinets are equal by this test; a single null raises below.
    if (cab1 == cab2) return 1;
    ke_cab::Require(cab1);
    ke_cab::Require(cab2);
    if (cab1->entries.size() != cab2->entries.size()) return 0;
    // Equal counts: every key of the first found in the second covers both ways.
    for (const auto& [id, entry] : cab1->entries) {
        auto other = cab2->entries.find(id);
        if (other == cab2->entries.end() || !ke_cab::ValuesEqual(entry, other->second)) return 0;
    }
    return 1;
}

void KECabCombine(KECab destination, KECab source, int32_t mode) {
    ke_cab::Require(destination);
    ke_cab::Require(source);
    if (mode < kKECabRemoveSourceKeys || mode > kKECabRemoveSourceNulls) return;
    // Keeping source keys means finding destination keys the source lacks, so this mode walks the
    // destination; the others act on source keys. For destination {a, b} and source {b, c},
    // removing source keys leaves {a}, keeping them {b}, and copying unknown ones {a, b, c}.
    const bool overDestination = mode == kKECabKeepSourceKeys;
    for (uint32_t id : ke_cab::OrderedKeys(overDestination ? destination : source)) {
        const Slot from = TopLevel(source, id), to = TopLevel(destination, id);
        if (!(overDestination ? to : from)) continue;  // removed meanwhile
        switch (mode) {
            case kKECabRemoveSourceKeys:
                if (to) ke_cab::Erase(to);
                break;
            case kKECabKeepSourceKeys:
                if (!from) ke_cab::Erase(to);
                break;
            case kKECabRemoveEqualValues:
                if (EntriesEqual(to, from)) ke_cab::Erase(to);
                break;
            case kKECabRemoveDifferentValues:
                // An absent entry also counts as not equal, so to is tested first: Erase needs a
                // real entry.
                if (to && !EntriesEqual(to, from)) ke_cab::Erase(to);
                break;
            case kKECabCopyAll: CopyEntry(*from.entry, destination, id); break;
            case kKECabCopyKnown:
                if (to) CopyEntry(*from.entry, destination, id);
                break;
            case kKECabCopyUnknown:
                if (!to) CopyEntry(*from.entry, destination, id);
                break;
            case kKECabRemoveSourceNulls:
                // A null in the source marks a key to drop, whatever the destination holds there.
                if (to && from.entry->type == kKECabNull) ke_cab::Erase(to);
                break;
        }
    }
}

namespace {

void PutFromRecord(KECab cab, const KECabEntryRec& rec) {
    switch (rec.type) {
        case kKECabBool: return KECabPutBool(cab, rec.key, KEBool16(rec.value & 0xFFFF));
        case kKECabInt: return KECabPutInt(cab, rec.key, rec.value);
        case kKECabAtom: return KECabPutAtom(cab, rec.key, KEAtom(rec.value));
        case kKECabDouble: return KECabPutDouble(cab, rec.key, rec.number);
        case kKECabString: {
            // The put adopts its buffer while the record's bytes stay with the client, so a copy
            // is handed over.
            char* copy = KEstrdup(static_cast<const char*>(rec.bytes));
            if (!copy) KERaise(KE_ERR_NO_MEMORY, nullptr);
            try {
                KECabPutString(cab, rec.key, copy);
            } catch (...) {
                KEMemFree(copy);
                throw;
            }
            // A key that leads through a value that is not a cabinet stores nothing.
            if (KECabGetString(cab, rec.key) != copy) KEMemFree(copy);
            return;
        }
        case kKECabText: {
            KETextPtr text(KETextFromScriptText(static_cast<const char*>(rec.bytes), rec.value));
            KECabPutText(cab, rec.key, text.get());
            // The put returns nothing, so reading the text back shows whether it was adopted; if
            // not, the holder still owns and destroys it.
            if (KECabGetText(cab, rec.key) == text.get()) text.release();
            return;
        }
        case kKECabBinary: {
            // Checked before the conversion to size_t, which would turn -1 into a huge size.
            if (rec.value < 0) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
            void* bytes = KEMemAllocOrRaise(rec.value ? size_t(rec.value) : 1);
            // Without source bytes the value is zero-filled: a size of 4 gives four zero bytes.
            if (rec.bytes) std::memcpy(bytes, rec.bytes, size_t(rec.value));
            else std::memset(bytes, 0, size_t(rec.value));
            try {
                KECabPutBinary(cab, rec.key, bytes, rec.value);
            } catch (...) {
                KEMemFree(bytes);
                throw;
            }
            if (KECabGetBinary(cab, rec.key, nullptr) != bytes) KEMemFree(bytes);
            return;
        }
        case kKECabNull: return KECabPutNull(cab, rec.key);
        // Numbers out of range (or NaN) are refused rather than wrapped.
        case kKECabUns: return KECabPutUns(cab, rec.key, KEConvRealToU32(rec.number));
        // The 64-bit types arrive as a double, which is exact for whole numbers up to 2^53:
        // 9007199254740993 comes in as 9007199254740992.
        case kKECabInt64: return KECabPutInt64(cab, rec.key, KEConvRealToI64(rec.number));
        case kKECabUns64: return KECabPutUns64(cab, rec.key, KEConvRealToU64(rec.number));
        // Cabinets and pointers have no record form and end up here.
        default: KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    }
}

}  // namespace

KECab KECabFromEntryList(const KECabEntryRec* entries) {
    KECab cab = KECabNew();
    if (!entries) return cab;
    try {
        // A null key ends the list; the other fields of that last record are not read.
        for (const KECabEntryRec* rec = entries; rec->key; ++rec) PutFromRecord(cab, *rec);
    } catch (...) {
        KECatchRaise([&] { KECabDestroy(cab); });
        throw;
    }
    return cab;
}
