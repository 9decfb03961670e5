// Cabinet records, interned key names, key path walks, the release of
// values, removal, renaming and enumeration.
#include "text/KECab.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

// Key names of the calling thread; an id is the name's position. Names are
// never removed, so a name handed to a client stays valid.
struct KeyPool {
    // The map is node-based, so a key string keeps its address when the table grows; names can
    // therefore point into it.
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<const char*> names;
};

KeyPool& Keys() {
    thread_local KeyPool pool;
    return pool;
}

// Changed by DepthGuard alone, so copies, comparisons and the removal of empty cabinets on one
// thread share a single count.
thread_local int t_depth = 0;

// The segments of a key path; an empty or over-long one raises.
std::vector<std::string> Segments(const char* key) {
    std::vector<std::string> segments;
    const char* start = key;
    for (;;) {
        const char* end = std::strchr(start, ':');
        const size_t length = end ? size_t(end - start) : std::strlen(start);
        // "a:b" gives two segments, while "a::b", ":a" and "a:" reach this test with length 0 and
        // raise.
        if (length == 0 || length > kKECabMaxSegment) KERaise(KE_ERR_GENERAL, nullptr);
        segments.emplace_back(start, length);
        if (!end) return segments;
        start = end + 1;
    }
}

bool AllDigits(const char* s) {
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Keys made only of digits first, by length and then by value; the others
// in byte order.
bool EnumBefore(const char* a, const char* b) {
    const bool digitsA = AllDigits(a), digitsB = AllDigits(b);
    if (digitsA != digitsB) return digitsA;
    if (digitsA) {
        // Comparing lengths before bytes gives numeric order without a conversion that could
        // overflow: "9" comes before "10". Leading zeros count as length, so the order is "9",
        // "07", "10".
        const size_t la = std::strlen(a), lb = std::strlen(b);
        if (la != lb) return la < lb;
    }
    return std::strcmp(a, b) < 0;
}

void ReleaseTree(KECab cab);

}  // namespace

namespace ke_cab {

void Require(const void* argument) {
    if (!argument) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
}

bool LookupKey(const char* name, uint32_t* id) {
    KeyPool& pool = Keys();
    auto it = pool.ids.find(name);
    if (it == pool.ids.end()) return false;
    *id = it->second;
    return true;
}

uint32_t InternKey(const char* name) {
    KeyPool& pool = Keys();
    auto [it, added] = pool.ids.try_emplace(name, uint32_t(pool.names.size()));
    if (added) {
        try {
            pool.names.push_back(it->first.c_str());
        } catch (...) {
            // Takes the name out again when the list cannot grow; otherwise its id would lie past
            // the end of names and the next new name would get the same id.
            pool.ids.erase(it);
            throw;
        }
    }
    return it->second;
}

const char* KeyName(uint32_t id) noexcept {
    const KeyPool& pool = Keys();
    return id < pool.names.size() ? pool.names[id] : "";
}

Slot Find(KECab cab, const char* key) {
    if (!cab || !key) return {};
    // The whole path is checked before the walk, so a bad later segment raises even if the first
    // one is absent.
    const std::vector<std::string> segments = Segments(key);
    KECab current = cab;
    for (size_t i = 0; i < segments.size(); ++i) {
        uint32_t id;
        if (!LookupKey(segments[i].c_str(), &id)) return {};
        auto it = current->entries.find(id);
        if (it == current->entries.end()) return {};
        // The last segment may name an entry of whatever type, but those before it must be
        // cabinets: with a = 5, "a" is found and "a:b" is not.
        if (i + 1 == segments.size()) return {current, id, &it->second};
        if (it->second.type != kKECabCab) return {};
        current = it->second.value.cab;
    }
    return {};
}

Slot FindOrCreateId(KECab cab, uint32_t id) {
    KECabEntry empty{};
    // ReleaseValue ignores kFilling, so Store can treat a new entry like an old value. An existing
    // entry comes back unchanged.
    empty.type = kFilling;
    auto it = cab->entries.try_emplace(id, empty).first;
    return {cab, id, &it->second};
}

Slot FindOrCreate(KECab cab, const char* key) {
    Require(cab);
    if (!key) {
        // A generated key: the entry count in decimal, counted up past names in use.
        for (uint64_t n = cab->entries.size();; ++n) {
            // With the keys "0", "1" and "3" the count is 3; "3" is taken, so the result is "4".
            // The search ends because n entries cannot occupy n + 1 successive numbers.
            const std::string name = std::to_string(n);
            uint32_t id;
            if (!LookupKey(name.c_str(), &id) || !cab->entries.count(id))
                return FindOrCreateId(cab, InternKey(name.c_str()));
        }
    }
    const std::vector<std::string> segments = Segments(key);
    KECab current = cab;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        const uint32_t id = InternKey(segments[i].c_str());
        auto it = current->entries.find(id);
        if (it == current->entries.end()) {
            KECab sub = KECabNew();
            KECabEntry entry{};
            entry.type = kKECabCab;
            entry.value.cab = sub;
            try {
                it = current->entries.emplace(id, entry).first;
            } catch (...) {
                delete sub;
                throw;
            }
            sub->parent = current;
        } else if (it->second.type != kKECabCab) {
            // Reached only before a cabinet has been created, since whatever lies below a new one
            // is new too; a refused path thus adds no entries.
            return {};
        }
        current = it->second.value.cab;
    }
    return FindOrCreateId(current, InternKey(segments.back().c_str()));
}

// Later segments are not looked at: "a b:c-d" passes, while "a-b" and " a" raise. A null key
// passes because it asks FindOrCreate for a generated name.
void CheckFirstSegment(const char* key) {
    if (!key) return;
    const char* end = std::strchr(key, ':');
    const size_t length = end ? size_t(end - key) : std::strlen(key);
    if (length == 0 || length > 1023 || key[0] == ' ' || key[length - 1] == ' ')
        KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!std::isalnum(c) && c != ' ' && c != '_') KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    }
}

void Store(const Slot& slot, const KECabEntry& value) {
    const KECabEntry old = *slot.entry;
    *slot.entry = value;
    if (value.type == kKECabCab) value.value.cab->parent = slot.holder;
    // Released last, when the entry already holds the new value, so a destroy procedure that
    // raises leaves no entry pointing to a released value.
    ReleaseValue(old);
}

void ReleaseValue(const KECabEntry& value) {
    switch (value.type) {
        case kKECabString:
        case kKECabBinary: KEMemFree(value.buffer); break;
        case kKECabText: KETextDestroy(value.value.text); break;
        case kKECabCab:
            value.value.cab->parent = nullptr;
            ReleaseTree(value.value.cab);
            break;
        case kKECabPointer: ReleasePointerRecord(value.value.pointer); break;
        default: break;
    }
}

void Unlink(const Slot& slot) { slot.holder->entries.erase(slot.id); }

void Erase(const Slot& slot) {
    const KECabEntry value = *slot.entry;
    // Ends the life of the entry that slot.entry points to, hence the copy above. Unlinking first
    // also means that a destroy procedure no longer finds the entry.
    Unlink(slot);
    ReleaseValue(value);
}

// The map is ordered by id, that is by first interning, so the names need a sort of their own. The
// result is a snapshot: a loop over it may remove entries but has to look each id up again.
std::vector<uint32_t> OrderedKeys(KECab cab) {
    std::vector<uint32_t> ids;
    ids.reserve(cab->entries.size());
    for (const auto& [id, entry] : cab->entries) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [](uint32_t a, uint32_t b) { return EnumBefore(KeyName(a), KeyName(b)); });
    return ids;
}

DepthGuard::DepthGuard() {
    // Tested before counting, because a constructor that raises gets no destructor call to undo
    // the increment. With 256 guards alive, the next one raises.
    if (t_depth >= kKECabMaxDepth) KERaise(KE_ERR_ARRAY_OVERFLOW, nullptr);
    ++t_depth;
}

DepthGuard::~DepthGuard() { --t_depth; }

}  // namespace ke_cab

namespace {

// Destroys a cabinet and everything below it without recursion, so that a
// deep tree cannot exhaust the stack. Every value is released even when a
// destroy procedure raises; the first such code is raised at the end.
void ReleaseTree(KECab cab) {
    std::vector<KECab> pending{cab};
    KEErrorCode first = 0;
    while (!pending.empty()) {
        KECab current = pending.back();
        pending.pop_back();
        for (auto& item : current->entries) {
            KECabEntry& entry = item.second;
            if (entry.type == kKECabCab) {
                // The holder is deleted before this child is handled, so the link would dangle.
                // The child is queued because ReleaseValue would recurse into ReleaseTree.
                entry.value.cab->parent = nullptr;
                pending.push_back(entry.value.cab);
            } else {
                const KEErrorCode code = KECatchRaise([&] { ke_cab::ReleaseValue(entry); });
                if (code && !first) first = code;
            }
        }
        delete current;
    }
    if (first) KERaise(first, nullptr);
}

}  // namespace

KECab KECabNew() { return new _t_KECab; }

// A cabinet that has gained a parent makes KECabDestroy raise; the code is dropped and the cabinet
// stays with its parent.
void KECabDeleter::operator()(KECab cab) const noexcept {
    KECatchRaise([&] { KECabDestroy(cab); });
}

void KECabDestroy(KECab cab) {
    ke_cab::Require(cab);
    // A held cabinet has to go through its parent's entry, which would otherwise keep pointing to
    // deleted memory.
    if (cab->parent) KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    ReleaseTree(cab);
}

uint32_t KECabNumKeys(KECab cab) {
    ke_cab::Require(cab);
    return uint32_t(cab->entries.size());
}

KEBool16 KECabKnown(KECab cab, const char* key) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    return ke_cab::Find(cab, key) ? 1 : 0;
}

KECabValueType KECabGetType(KECab cab, const char* key) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    const ke_cab::Slot slot = ke_cab::Find(cab, key);
    return slot ? KECabValueType(slot.entry->type) : -1;
}

// A sub-cabinet goes with everything below it; the cabinets above it stay, even when this empties
// them. An absent key is no error.
void KECabRemove(KECab cab, const char* key) {
    ke_cab::Require(cab);
    ke_cab::Require(key);
    if (const ke_cab::Slot slot = ke_cab::Find(cab, key)) ke_cab::Erase(slot);
}

void KECabRename(KECab cab, const char* oldKey, const char* newKey) {
    ke_cab::Require(cab);
    ke_cab::Require(oldKey);
    ke_cab::Require(newKey);
    uint32_t oldId;
    if (std::strchr(oldKey, ':') || std::strchr(newKey, ':') || !ke_cab::LookupKey(oldKey, &oldId))
        KERaise(KE_ERR_BAD_PARAMETER, nullptr);
    const size_t newLength = std::strlen(newKey);
    if (newLength == 0 || newLength > kKECabMaxSegment) KERaise(KE_ERR_GENERAL, nullptr);
    const uint32_t newId = ke_cab::InternKey(newKey);
    // Equal ids mean equal names. Without this return the entry would be its own target and be
    // erased below.
    if (newId == oldId) return;
    auto it = cab->entries.find(oldId);
    if (it == cab->entries.end()) return;
    const KECabEntry moved = it->second;
    // Creating the target can fail, so it comes before the erase, while the old entry is still in
    // place. Erasing another map entry leaves target.entry valid.
    const ke_cab::Slot target = ke_cab::FindOrCreateId(cab, newId);
    cab->entries.erase(oldId);
    const KECabEntry old = *target.entry;
    *target.entry = moved;
    // With a = 1 and b = 2, renaming a to b leaves b = 1 and releases the 2.
    ke_cab::ReleaseValue(old);
}

void KECabEnum(KECab cab, KECabEnumProc proc, void* clientData) {
    ke_cab::Require(cab);
    ke_cab::Require(reinterpret_cast<const void*>(proc));
    for (uint32_t id : ke_cab::OrderedKeys(cab)) {
        auto it = cab->entries.find(id);
        // Entries that proc removed are skipped, and those it adds under new keys are not visited.
        // proc must not destroy cab itself, which is read again for the next id.
        if (it == cab->entries.end()) continue;
        if (!proc(cab, ke_cab::KeyName(id), KECabValueType(it->second.type), clientData)) return;
    }
}

void KECabEnumEntries(KECab cab, KECabEnumProc proc, void* clientData) { KECabEnum(cab, proc, clientData); }
