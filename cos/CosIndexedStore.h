// Values too large for a handle, kept once per thread and named by index:
// 64-bit integers outside the inline range and names that have no atom.
// Each document of the thread holds one counted reference per value it
// uses (DocIndexedStore) and drops them all when it is destroyed; an entry
// whose count falls to 0 is freed and its index reused, and the store
// gives all its room back once no entry is left.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/KEAtom.h"
#include "support/KEContainers.h"

// Orders name keys by their text; two keys with one text pointer are equal
// without a comparison of the bytes.
struct CNSALess {
    bool operator()(const NOV_NT_MT::CNOVStringAtom& a, const NOV_NT_MT::CNOVStringAtom& b) const noexcept {
        if (a.name == b.name) return false;
        const char* x = a.name ? a.name : "";
        const char* y = b.name ? b.name : "";
        // Most keys differ in their first byte.
        if (*x != *y) return uint8_t(*x) < uint8_t(*y);
        return strcmp(x, y) < 0;
    }
};

// Hashes and compares name keys by their text, for the value stores.
struct CNSAHash {
    size_t operator()(const NOV_NT_MT::CNOVStringAtom& key) const noexcept {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (const char* p = key.name ? key.name : ""; *p; ++p) hash = (hash ^ uint8_t(*p)) * 0x100000001B3ull;
        return size_t(hash ^ (hash >> 32));
    }
};
struct CNSAEqual {
    bool operator()(const NOV_NT_MT::CNOVStringAtom& a, const NOV_NT_MT::CNOVStringAtom& b) const noexcept {
        return a.name == b.name || strcmp(a.name ? a.name : "", b.name ? b.name : "") == 0;
    }
};

template <class T, class Hash, class Equal>
class GlobalIndexedStore : public KEAlloc {
public:
    struct CountedIndexedItem {
        int32_t count;     // references while in use; 0 when free
        int32_t nextFree;  // the next free entry while free, else -1
        T value;
    };

    // Adds one reference to value, entering it when it is new; returns its
    // index.
    uint32_t Add(const T& value) {
        if (auto found = map_.find(value); found != map_.end()) {
            ++items_[found->second].count;
            return found->second;
        }
        T own = Adopt(value);
        uint32_t index;
        try {
            if (freeHead_ < 0) {
                if (items_.size() >= 0x3FFFFFFFu) KERaiseFatal(KE_ERR_NO_MEMORY);
                items_.push_back(CountedIndexedItem{0, -1, T()});
                index = uint32_t(items_.size() - 1);
                try {
                    map_.emplace(own, index);
                } catch (...) {
                    items_.pop_back();
                    throw;
                }
            } else {
                index = uint32_t(freeHead_);
                map_.emplace(own, index);
                freeHead_ = items_[index].nextFree;
            }
        } catch (...) {
            Reset(own);
            throw;
        }
        items_[index] = CountedIndexedItem{1, -1, own};
        return index;
    }

    // Drops one reference; at 0 the entry is freed.
    void Release(uint32_t index) noexcept {
        if (index >= items_.size() || items_[index].count <= 0) return;
        CountedIndexedItem& item = items_[index];
        if (--item.count > 0) return;
        map_.erase(item.value);
        Reset(item.value);
        item.value = T();
        item.nextFree = freeHead_;
        freeHead_ = int32_t(index);
        // The last entry gone (every document that used the store is), the
        // table goes too: a thread that read many names once does not keep
        // their room.
        if (map_.empty()) {
            // An emptied hash map keeps its buckets until it is replaced.
            KE_unordered_map<T, uint32_t, Hash, Equal>().swap(map_);
            KE_vector<CountedIndexedItem>().swap(items_);
            freeHead_ = -1;
        }
    }

    // The index of value when the store holds it; takes no reference.
    bool Find(const T& value, uint32_t* index) const {
        auto found = map_.find(value);
        if (found == map_.end()) return false;
        *index = found->second;
        return true;
    }

    // The value of a live entry; null for a free entry or an index beyond
    // the store.
    const T* Get(uint32_t index) const noexcept {
        if (index >= items_.size() || items_[index].count <= 0) return nullptr;
        return &items_[index].value;
    }
    int32_t RefCount(uint32_t index) const noexcept { return index < items_.size() ? items_[index].count : 0; }
    uint32_t LiveCount() const noexcept { return uint32_t(map_.size()); }

protected:
    // The store's own copy of a value, and its release when the entry is
    // freed.
    virtual T Adopt(const T& value) { return value; }
    virtual void Reset(T&) noexcept {}

    // Derived stores that own resources release them in their destructor.
    void ResetAll() noexcept {
        for (CountedIndexedItem& item : items_)
            if (item.count > 0) Reset(item.value);
    }

private:
    KE_vector<CountedIndexedItem> items_;
    KE_unordered_map<T, uint32_t, Hash, Equal> map_;
    int32_t freeHead_ = -1;
};

class CosGlobalInt64Store : public GlobalIndexedStore<long long, std::hash<long long>, std::equal_to<long long>> {};

// Extended names own a copy of their text; the key record of a live entry
// is {kKEAtomNone, that copy}.
class CosGlobalExtendedNameStore : public GlobalIndexedStore<NOV_NT_MT::CNOVStringAtom, CNSAHash, CNSAEqual> {
public:
    ~CosGlobalExtendedNameStore() override { ResetAll(); }

protected:
    NOV_NT_MT::CNOVStringAtom Adopt(const NOV_NT_MT::CNOVStringAtom& value) override;
    void Reset(NOV_NT_MT::CNOVStringAtom& value) noexcept override;
};

// A document's references into one of the thread's stores: the indexes of
// the entries the document uses, each holding one reference. The store's
// indexes are dense (freed ones are reused), so the document marks its own
// in a bit set: every name read from a file asks whether it holds one.
template <class T, class Global>
class DocIndexedStore : public KEAlloc {
public:
    explicit DocIndexedStore(Global* global) noexcept : global_(global) {}
    DocIndexedStore(const DocIndexedStore&) = delete;
    DocIndexedStore& operator=(const DocIndexedStore&) = delete;
    ~DocIndexedStore() override {
        for (size_t word = 0; word < held_.size(); ++word)
            for (uint64_t bits = held_[word]; bits != 0; bits &= bits - 1)
                global_->Release(uint32_t(word * 64 + uint32_t(__builtin_ctzll(bits))));
    }

    // The index of value in the thread's store, taking the document's
    // reference on first use.
    uint32_t Intern(const T& value) {
        uint32_t index = 0;
        if (global_->Find(value, &index) && Holds(index)) return index;
        index = global_->Add(value);
        try {
            Hold(index);
        } catch (...) {
            global_->Release(index);
            throw;
        }
        return index;
    }
    // Takes the document's reference on an entry named by its index; false
    // when the entry is free.
    bool InternIndex(uint32_t index) {
        if (Holds(index)) return true;
        const T* value = global_->Get(index);
        if (!value) return false;
        Intern(*value);
        return true;
    }
    bool Find(const T& value, uint32_t* index) const {
        uint32_t found = 0;
        if (!global_->Find(value, &found) || !Holds(found)) return false;
        *index = found;
        return true;
    }
    uint32_t Count() const noexcept { return count_; }
    Global* GetGlobal() const noexcept { return global_; }

private:
    bool Holds(uint32_t index) const noexcept {
        const size_t word = index / 64;
        return word < held_.size() && ((held_[word] >> (index % 64)) & 1u) != 0;
    }
    // Marks index held; the caller has just taken its reference.
    void Hold(uint32_t index) {
        const size_t word = index / 64;
        if (word >= held_.size()) held_.resize(word + 1, 0);
        const uint64_t bit = uint64_t(1) << (index % 64);
        if (!(held_[word] & bit)) ++count_;
        held_[word] |= bit;
    }

    Global* global_;
    KE_vector<uint64_t> held_;
    uint32_t count_ = 0;
};

using CosDocInt64Store = DocIndexedStore<long long, CosGlobalInt64Store>;
using CosDocExtendedNameStore = DocIndexedStore<NOV_NT_MT::CNOVStringAtom, CosGlobalExtendedNameStore>;
