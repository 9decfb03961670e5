// The cross-reference index of a file context: one small fixed record per
// object number, in pages of 1024 numbers made when a number of the page
// is first touched, so that a huge or sparse /Size costs nothing until it
// is used. What only some entries need (their document object, the
// placeholders made for references met before the entry was decided,
// where a parsed object ended) lives in a side table filled only for the
// entries that need it. Pages never move once made: a record's address
// stays valid until the index is cleared.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "include/CosObj.h"
#include "support/KEContainers.h"

// A placeholder object made for a reference to a pending entry.
struct CosEntryPlaceholder {
    uint16_t generation;
    CosObj obj;
};

struct XrefRecord {
    // In use: the offset from the header; compressed: the number of the
    // object stream holding the object.
    uint64_t where = 0;
    // Compressed: the index in the object stream; free: the next free
    // number.
    uint32_t aux = 0;
    uint16_t generation = 0;
    uint8_t state = 0;  // kCosEntry*; 0 is untouched
    uint8_t spare = 0;
};
static_assert(sizeof(XrefRecord) == 16, "records stay small");

struct XrefSide {
    // The document object standing for the entry once somebody asked for
    // it; null before.
    CosObj obj = CosNullObj();
    int64_t endOffset = 0;  // past "endobj"; 0 until measured
    uint64_t writeStamp = 0;
    KE_vector<CosEntryPlaceholder> placeholders;
};

class XrefIndex {
public:
    static constexpr uint32_t kPageBits = 10;
    static constexpr uint32_t kPageSize = uint32_t(1) << kPageBits;

    // The record of n, or null when its page was never made.
    XrefRecord* Find(uint32_t n) noexcept {
        const uint32_t page = n >> kPageBits;
        if (page >= pages_.size() || pages_[page].empty()) return nullptr;
        return &pages_[page][n & (kPageSize - 1)];
    }
    // The record of n, its page made when missing.
    XrefRecord& At(uint32_t n);

    // The side record of n, or null when n has none.
    XrefSide* FindSide(uint32_t n) noexcept {
        const uint32_t page = n >> kPageBits;
        if (page >= sidePages_.size() || sidePages_[page].empty()) return nullptr;
        const uint32_t index = sidePages_[page][n & (kPageSize - 1)];
        return index == 0 ? nullptr : &sides_[index >> kPageBits][index & (kPageSize - 1)];
    }
    // The side record of n, made when missing. Side records move when more
    // are made: hold no pointer across another call of Side.
    XrefSide& Side(uint32_t n);

    // Calls visit(number, record) for every touched record, by number.
    template <class Visit>
    void ForEach(Visit&& visit) {
        for (uint32_t page = 0; page < pages_.size(); ++page) {
            if (pages_[page].empty()) continue;
            for (uint32_t i = 0; i < kPageSize; ++i) {
                XrefRecord& record = pages_[page][i];
                if (record.state != 0) visit((page << kPageBits) | i, record);
            }
        }
    }

    // Records touched so far, pages made, side records made.
    size_t TouchedCount() const noexcept;
    size_t PageCount() const noexcept;
    size_t SideCount() const noexcept { return sideCount_ == 0 ? 0 : sideCount_ - 1; }

    void Clear() noexcept;

private:
    void AppendSide();

    KE_vector<KE_vector<XrefRecord>> pages_;
    // Per number: 0, or the index of its side record (the first, index 0,
    // is unused).
    KE_vector<KE_vector<uint32_t>> sidePages_;
    // Side records by index, in chunks of kPageSize: copying an index (a
    // save target starts from its source's) takes one allocation a chunk.
    KE_vector<KE_vector<XrefSide>> sides_;
    size_t sideCount_ = 0;
};
