// A table of values by slot key (a non-zero 64-bit word), for the spill
// layer's per-slot records: open addressing with linear probing, so that
// a lookup touches one or two cache lines instead of walking a tree. It
// keeps at most three quarters of its places in use, grows by doubling
// and shrinks when an eighth or less is in use. Growing raises KE_ERR_NO_MEMORY and
// leaves the table as it was.
#pragma once

#include <cstdint>
#include <utility>

#include "support/KEContainers.h"

template <class T>
class CosSlotTable {
public:
    // The value of key, or null. The pointer holds until the next Put or
    // Erase.
    T* Find(uint64_t key) noexcept {
        if (count_ == 0) return nullptr;
        for (size_t at = Home(key);; at = (at + 1) & mask_) {
            Place& place = places_[at];
            if (place.key == key) return &place.value;
            if (place.key == 0) return nullptr;
        }
    }
    // Sets key's value, adding the key when it is missing.
    void Put(uint64_t key, const T& value) {
        if (T* found = Find(key)) {
            *found = value;
            return;
        }
        if ((count_ + 1) * 4 > places_.size() * 3) Resize(places_.empty() ? kSmallest : places_.size() * 2);
        Insert(key, value);
        ++count_;
    }
    void Erase(uint64_t key) noexcept {
        if (count_ == 0) return;
        size_t hole = Home(key);
        for (;; hole = (hole + 1) & mask_) {
            if (places_[hole].key == key) break;
            if (places_[hole].key == 0) return;
        }
        // Later keys of the run move back into the hole when their home
        // does not lie between the hole and them.
        for (size_t next = (hole + 1) & mask_; places_[next].key != 0; next = (next + 1) & mask_) {
            const size_t home = Home(places_[next].key);
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (stays) continue;
            places_[hole] = places_[next];
            hole = next;
        }
        places_[hole] = Place();
        --count_;
        if (places_.size() > kSmallest && count_ * 8 <= places_.size()) {
            // Shrinking is only an economy: without memory the table stays.
            KECatchRaise([&] { Resize(places_.size() / 2); });
        }
    }
    void Clear() noexcept {
        KE_vector<Place>().swap(places_);
        count_ = 0;
        mask_ = 0;
    }
    size_t Size() const noexcept { return count_; }

private:
    struct Place {
        uint64_t key = 0;
        T value{};
    };
    static constexpr size_t kSmallest = 1024;

    size_t Home(uint64_t key) const noexcept { return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
    void Insert(uint64_t key, const T& value) noexcept {
        size_t at = Home(key);
        while (places_[at].key != 0) at = (at + 1) & mask_;
        places_[at].key = key;
        places_[at].value = value;
    }
    void Resize(size_t size) {
        KE_vector<Place> fresh(size);
        std::swap(places_, fresh);
        mask_ = size - 1;
        for (const Place& place : fresh)
            if (place.key != 0) Insert(place.key, place.value);
    }

    KE_vector<Place> places_;
    size_t count_ = 0;
    size_t mask_ = 0;
};
