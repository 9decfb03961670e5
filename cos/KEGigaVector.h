// A paged array indexed by any 32-bit number: four levels selected by the
// four bytes of the index (bits 24..31, 16..23, 8..15, 0..7), each level a
// page of 256 entries made on first use. Any index can be used without
// reserving memory for the numbers below it, neighbouring indexes share one
// page, and nothing is released before Clear or destruction, so references
// returned by At stay valid until then.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "support/KEAlloc.h"
#include "support/KEMem.h"

template <class T>
class KEGigaVector : public KEAlloc {
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_destructible_v<T>);

public:
    static constexpr uint32_t kPage = 256;

    // The path to index 0 is built at once.
    KEGigaVector() { BuildInitial(); }
    // A deep copy of every level and of the highest index.
    KEGigaVector(const KEGigaVector& other) : KEAlloc() {
        try {
            top_ = NewPointers<SecondPage>();
            for (uint32_t a = 0; a < kPage; ++a) {
                const SecondPage s = other.top_[a];
                if (!s) continue;
                SecondPage sc = top_[a] = NewPointers<ThirdPage>();
                for (uint32_t b = 0; b < kPage; ++b) {
                    const ThirdPage t = s[b];
                    if (!t) continue;
                    ThirdPage tc = sc[b] = NewPointers<Leaf>();
                    for (uint32_t c = 0; c < kPage; ++c)
                        if (t[c]) tc[c] = NewLeaf(t[c]);
                }
            }
        } catch (...) {
            Release();
            throw;
        }
        lastKey_ = 0;
        lastLeaf_ = top_[0][0][0];
        highest_ = other.highest_;
    }
    KEGigaVector& operator=(const KEGigaVector&) = delete;
    ~KEGigaVector() override { Release(); }

    // The element at index, making the pages on its path when missing. Every
    // access, also a read, records the highest index and builds the path;
    // callers that only test compare the index with a bound of their own.
    T& At(uint32_t index) {
        if (index > highest_) highest_ = index;
        // Mostly the leaf of the last access: that case stays inline.
        if (lastLeaf_ && (index & ~(kPage - 1)) == lastKey_) [[likely]]
            return lastLeaf_[index & 0xFF];
        return AtOtherLeaf(index);
    }

    // Destroys every element and page, then starts again as a new container.
    void Clear() {
        Release();
        BuildInitial();
    }

    uint32_t HighestIndex() const noexcept { return highest_; }
    // The number of pages of every level made so far (for tests).
    uint32_t PageCount() const noexcept { return pages_; }

private:
    using Leaf = T*;                 // 256 elements
    using ThirdPage = Leaf*;         // 256 leaves
    using SecondPage = ThirdPage*;   // 256 third-level pages

    [[gnu::noinline]] T& AtOtherLeaf(uint32_t index) {
        SecondPage& s = top_[index >> 24];
        if (!s) s = NewPointers<ThirdPage>();
        ThirdPage& t = s[(index >> 16) & 0xFF];
        if (!t) t = NewPointers<Leaf>();
        Leaf& leaf = t[(index >> 8) & 0xFF];
        if (!leaf) leaf = NewLeaf(nullptr);
        lastLeaf_ = leaf;
        lastKey_ = index & ~(kPage - 1);
        return leaf[index & 0xFF];
    }

    template <class P>
    P* NewPointers() {
        auto* page = static_cast<P*>(KEMemCallocOrRaise(kPage, sizeof(P)));
        ++pages_;
        return page;
    }
    T* NewLeaf(const T* source) {
        T* leaf = static_cast<T*>(KEMemCallocOrRaise(kPage, sizeof(T)));
        for (uint32_t i = 0; i < kPage; ++i) {
            if (source)
                new (&leaf[i]) T(source[i]);
            else
                new (&leaf[i]) T();
        }
        ++pages_;
        return leaf;
    }
    void BuildInitial() {
        top_ = nullptr;
        lastLeaf_ = nullptr;
        lastKey_ = 0;
        highest_ = 0;
        pages_ = 0;
        try {
            top_ = NewPointers<SecondPage>();
            At(0);
        } catch (...) {
            Release();
            throw;
        }
        highest_ = 0;
    }
    void Release() noexcept {
        if (top_) {
            for (uint32_t a = 0; a < kPage; ++a) {
                SecondPage s = top_[a];
                if (!s) continue;
                for (uint32_t b = 0; b < kPage; ++b) {
                    ThirdPage t = s[b];
                    if (!t) continue;
                    for (uint32_t c = 0; c < kPage; ++c) {
                        T* leaf = t[c];
                        if (!leaf) continue;
                        for (uint32_t i = 0; i < kPage; ++i) leaf[i].~T();
                        KEMemFree(leaf);
                    }
                    KEMemFree(t);
                }
                KEMemFree(s);
            }
            KEMemFree(top_);
        }
        top_ = nullptr;
        lastLeaf_ = nullptr;
        lastKey_ = 0;
        highest_ = 0;
        pages_ = 0;
    }

    SecondPage* top_ = nullptr;
    T* lastLeaf_ = nullptr;
    uint32_t lastKey_ = 0;
    uint32_t highest_ = 0;
    uint32_t pages_ = 0;
};
