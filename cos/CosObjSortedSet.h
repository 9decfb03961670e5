// A set of handles in CosObjLess order at about 8 bytes a member: a sorted
// vector, a bit per entry of it marking members taken out, and a short
// unsorted run of recent additions that joins the vector before the set is
// walked. An object collection holds one member per object of its object
// stream (or of its tree, for the ones a compressing save makes), so that a
// tree node of 48 bytes each cost more than any other record a loaded object
// keeps. Additions in order go straight to the vector; a removal only marks
// its entry, and the marked entries are dropped once they are many, so that
// taking members out one by one stays cheap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cos/CosHandle.h"
#include "support/KEContainers.h"

class CosObjSortedSet {
public:
    // Walks the members in order, passing over entries taken out.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CosObj;
        using difference_type = std::ptrdiff_t;
        using pointer = const CosObj*;
        using reference = const CosObj&;

        const_iterator() noexcept = default;
        reference operator*() const noexcept { return set_->sorted_[at_]; }
        pointer operator->() const noexcept { return &set_->sorted_[at_]; }
        const_iterator& operator++() noexcept {
            at_ = set_->NextLive(at_ + 1);
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const noexcept { return at_ != other.at_; }

    private:
        friend class CosObjSortedSet;
        const_iterator(const CosObjSortedSet* set, size_t at) noexcept : set_(set), at_(at) {}
        const CosObjSortedSet* set_ = nullptr;
        size_t at_ = 0;
    };

    // Adds obj (a member already there stays once). May raise
    // KE_ERR_NO_MEMORY, with the set as it was.
    void insert(CosObj obj) {
        const size_t at = LowerBound(obj);
        if (at < sorted_.size() && CosObjSame(sorted_[at], obj)) {
            if (IsGone(at)) {
                gone_[at / 64] &= ~(uint64_t(1) << (at % 64));
                --goneCount_;
            }
            return;
        }
        if (pending_.empty() && at == sorted_.size()) {
            if (sorted_.size() % 64 == 0) gone_.reserve(sorted_.size() / 64 + 1);
            sorted_.push_back(obj);
            if (gone_.size() * 64 < sorted_.size()) gone_.push_back(0);
            return;
        }
        if (pending_.size() >= kMinPending && pending_.size() >= sorted_.size() / 8) {
            // obj may have been waiting among them: look again.
            Merge();
            return insert(obj);
        }
        pending_.push_back(obj);
    }
    // Takes obj out; 1 when it was there, else 0. Takes no memory.
    size_t erase(CosObj obj) noexcept {
        SortPending();
        size_t gone = 0;
        const auto first = std::lower_bound(pending_.begin(), pending_.end(), obj, CosObjLess());
        auto last = first;
        while (last != pending_.end() && CosObjSame(*last, obj)) ++last;
        if (first != last) {
            pending_.erase(first, last);
            gone = 1;
        }
        const size_t at = LowerBound(obj);
        if (at < sorted_.size() && CosObjSame(sorted_[at], obj) && !IsGone(at)) {
            gone_[at / 64] |= uint64_t(1) << (at % 64);
            ++goneCount_;
            gone = 1;
        }
        return gone;
    }
    // The number of members. Takes no memory.
    size_t size() const noexcept {
        SortPending();
        size_t count = sorted_.size() - goneCount_;
        for (size_t i = 0; i < pending_.size(); ++i)
            if (i == 0 || !CosObjSame(pending_[i], pending_[i - 1])) ++count;
        return count;
    }
    bool empty() const noexcept { return sorted_.size() == goneCount_ && pending_.empty(); }
    void clear() noexcept {
        KE_vector<CosObj>().swap(sorted_);
        KE_vector<uint64_t>().swap(gone_);
        KE_vector<CosObj>().swap(pending_);
        goneCount_ = 0;
    }
    // The walk in order. These bring the recent additions in first, which
    // may raise KE_ERR_NO_MEMORY (the set stays as it was); an iterator
    // stays valid until the set is next changed.
    const_iterator begin() const {
        Merge();
        return const_iterator(this, NextLive(0));
    }
    const_iterator end() const {
        Merge();
        return const_iterator(this, sorted_.size());
    }
    // The first member after obj.
    const_iterator upper_bound(CosObj obj) const {
        Merge();
        const size_t at = size_t(std::upper_bound(sorted_.begin(), sorted_.end(), obj, CosObjLess()) - sorted_.begin());
        return const_iterator(this, NextLive(at));
    }

private:
    static constexpr size_t kMinPending = 64;

    bool IsGone(size_t at) const noexcept { return (gone_[at / 64] >> (at % 64)) & 1u; }
    size_t NextLive(size_t at) const noexcept {
        while (at < sorted_.size() && IsGone(at)) ++at;
        return at;
    }
    size_t LowerBound(CosObj obj) const noexcept {
        return size_t(std::lower_bound(sorted_.begin(), sorted_.end(), obj, CosObjLess()) - sorted_.begin());
    }
    void SortPending() const noexcept { std::sort(pending_.begin(), pending_.end(), CosObjLess()); }
    // Brings the recent additions in (repeats dropped) and, once they are
    // a quarter of the entries, drops the entries taken out; without
    // memory for that nothing changes.
    void Merge() const {
        if (pending_.empty()) {
            if (goneCount_ > 0 && goneCount_ >= sorted_.size() / 4) Compact();
            return;
        }
        SortPending();
        KE_vector<CosObj> merged;
        merged.reserve(sorted_.size() - goneCount_ + pending_.size());
        KE_vector<uint64_t> bits;
        bits.reserve(merged.capacity() / 64 + 1);
        size_t a = 0, b = 0;
        while (a < sorted_.size() || b < pending_.size()) {
            if (a < sorted_.size() && IsGone(a)) {
                ++a;
                continue;
            }
            CosObj next;
            if (b == pending_.size() || (a < sorted_.size() && CosObjLess()(sorted_[a], pending_[b])))
                next = sorted_[a++];
            else
                next = pending_[b++];
            if (merged.empty() || !CosObjSame(merged.back(), next)) merged.push_back(next);
        }
        bits.resize((merged.size() + 63) / 64, 0);
        sorted_.swap(merged);
        gone_.swap(bits);
        pending_.clear();
        goneCount_ = 0;
    }
    // Drops the entries taken out, in place.
    void Compact() const noexcept {
        size_t kept = 0;
        for (size_t at = 0; at < sorted_.size(); ++at)
            if (!IsGone(at)) sorted_[kept++] = sorted_[at];
        sorted_.resize(kept);
        std::fill(gone_.begin(), gone_.end(), 0);
        gone_.resize((kept + 63) / 64);
        goneCount_ = 0;
    }

    mutable KE_vector<CosObj> sorted_;
    // A bit per entry of sorted_: set for a member taken out.
    mutable KE_vector<uint64_t> gone_;
    mutable KE_vector<CosObj> pending_;
    mutable size_t goneCount_ = 0;
};
