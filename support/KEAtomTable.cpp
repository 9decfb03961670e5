#include "support/KEAtomTable.h"

#include <cstring>
#include <memory>

#include "include/KEErrors.h"
#include "support/KEAtomNames.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Bucket counts: roughly doubling primes.
constexpr uint64_t kBucketCounts[] = {
    53ull,        97ull,        193ull,       389ull,       769ull,        1543ull,       3079ull,
    6151ull,      12289ull,     24593ull,     49157ull,     98317ull,      196613ull,     393241ull,
    786433ull,    1572869ull,   3145739ull,   6291469ull,   12582917ull,   25165843ull,   50331653ull,
    100663319ull, 201326611ull, 402653189ull, 805306457ull, 1610612741ull, 3221225473ull, 4294967291ull,
};

// The table starts with room for this many names, so that it does not grow
// while the predefined names go in.
constexpr size_t kInitialRoom = 2000;

// Names of this many bytes or more are refused.
constexpr size_t kNameLengthLimit = 0x7FFFFFFE;

}  // namespace

uint64_t KEAtomTable::Hash(const char* name) noexcept {
    uint64_t hash = 0;
    for (const char* p = name; *p; ++p) hash = 5 * hash + uint64_t(int64_t(static_cast<signed char>(*p)));
    return hash;
}

size_t KEAtomTable::BucketCountFor(uint64_t count) noexcept {
    for (uint64_t buckets : kBucketCounts)
        if (buckets >= count) return size_t(buckets);
    return size_t(kBucketCounts[sizeof(kBucketCounts) / sizeof(kBucketCounts[0]) - 1]);
}

KEAtomTable* KEAtomTable::Create() {
    std::unique_ptr<KEAtomTable> table(new KEAtomTable);
    table->GrowBucketsFor(kInitialRoom);
    table->entries_ = static_cast<NOV_NT_MT::CNOVStringAtom*>(
        KEMemCallocOrRaise(uint32_t(kInitialRoom), sizeof(NOV_NT_MT::CNOVStringAtom)));
    table->capacity_ = kInitialRoom;
    // Entry 0 is the empty name; then the predefined names in order. Should a
    // name occur twice, looking it up gives its first atom.
    for (KEAtom atom = 0; atom <= kKEAtomPredefinedCount; ++atom) {
        const char* name = kKEAtomPredefinedNames[atom];
        table->ReserveEntries(table->size_ + 1);
        const uint64_t hash = Hash(name);
        if (!table->FindNode(name, hash)) {
            table->GrowBucketsFor(table->nodeCount_ + 1);
            table->Link(new Node{nullptr, name, hash, atom});
        }
        table->entries_[table->size_++] = {atom, name};
    }
    return table.release();
}

KEAtomTable::~KEAtomTable() {
    for (size_t i = 0; i < bucketCount_; ++i) {
        Node* node = buckets_[i];
        while (node) {
            Node* next = node->next;
            // Only names added at run time are copies of the table's own.
            if (node->atom >= kKEAtomFirstRunTime) KEMemFree(const_cast<char*>(node->name));
            delete node;
            node = next;
        }
    }
    delete[] buckets_;
    KEMemFree(entries_);
}

const KEAtomTable::Node* KEAtomTable::FindNode(const char* name, uint64_t hash) const noexcept {
    if (bucketCount_ == 0) return nullptr;
    for (const Node* node = buckets_[hash % bucketCount_]; node; node = node->next)
        if (node->hash == hash && strcmp(node->name, name) == 0) return node;
    return nullptr;
}

bool KEAtomTable::Find(const char* name, KEAtom* atom) const noexcept {
    const Node* node = FindNode(name, Hash(name));
    if (node) *atom = node->atom;
    return node != nullptr;
}

KEAtom KEAtomTable::FindOrAdd(const char* name) {
    // A name this long cannot be in the table; refuse it before reading
    // further.
    const size_t length = strnlen(name, kNameLengthLimit);
    if (length >= kNameLengthLimit) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint64_t hash = Hash(name);
    if (const Node* node = FindNode(name, hash)) return node->atom;

    // The new atom is the vector's size; 0xFFFFFFFF is not an atom.
    if (size_ >= kKEAtomNone) KERaiseFatal(KE_ERR_NO_MEMORY);
    const KEAtom atom = KEAtom(size_);
    // Make room first, so that a failure leaves the table as it was.
    ReserveEntries(size_ + 1);
    GrowBucketsFor(nodeCount_ + 1);
    KEMemPtr<char> copy(static_cast<char*>(KEMemAllocOrRaise(length + 1)));
    memcpy(copy.get(), name, length + 1);
    Link(new Node{nullptr, copy.get(), hash, atom});
    entries_[size_++] = {atom, copy.release()};
    return atom;
}

const NOV_NT_MT::CNOVStringAtom* KEAtomTable::Entry(KEAtom atom) const noexcept {
    return atom < size_ ? &entries_[atom] : nullptr;
}

void KEAtomTable::ReserveEntries(size_t count) {
    if (count <= capacity_) return;
    // The room doubles whenever it is full.
    size_t room = capacity_ * 2;
    if (room < count) room = count;
    if (room > SIZE_MAX / sizeof(NOV_NT_MT::CNOVStringAtom)) KERaiseFatal(KE_ERR_NO_MEMORY);
    entries_ = static_cast<NOV_NT_MT::CNOVStringAtom*>(
        KEMemReallocOrRaise(entries_, room * sizeof(NOV_NT_MT::CNOVStringAtom)));
    capacity_ = room;
}

void KEAtomTable::GrowBucketsFor(size_t nodeCount) {
    if (nodeCount <= bucketCount_) return;
    const size_t count = BucketCountFor(nodeCount);
    if (count <= bucketCount_) return;
    Node** fresh = new Node*[count]();
    for (size_t i = 0; i < bucketCount_; ++i) {
        Node* node = buckets_[i];
        while (node) {
            Node* next = node->next;
            Node*& head = fresh[node->hash % count];
            node->next = head;
            head = node;
            node = next;
        }
    }
    delete[] buckets_;
    buckets_ = fresh;
    bucketCount_ = count;
}

void KEAtomTable::Link(Node* node) noexcept {
    Node*& head = buckets_[node->hash % bucketCount_];
    node->next = head;
    head = node;
    ++nodeCount_;
}
