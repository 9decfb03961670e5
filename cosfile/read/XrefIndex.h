// The cross-reference index of a file context: one small fixed record per
// object number, in pages of 1024 numbers made when a number of the page
// is first touched, so that a huge or sparse /Size costs nothing until it
// is used. The document object bound to a number lives in pages of its own
// beside them (8 bytes a number), and where a parsed object ended in its
// record, as a length from its offset. What only some entries need (the
// placeholders made for references met before the entry was decided, the
// stamp and end of an object a save wrote) lives in a side table filled
// only for the entries that need it; a side record that no longer holds
// anything is given back and used again. Pages never move once made: a
// record's address stays valid until the index is cleared.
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
    // number; in use at an offset: 0, or how far past the offset the
    // object's "endobj" ends, once it was parsed.
    uint32_t aux = 0;
    uint16_t generation = 0;
    uint8_t state = 0;  // kCosEntry*; 0 is untouched
    uint8_t spare = 0;
};
static_assert(sizeof(XrefRecord) == 16, "records stay small");

struct XrefSide {
    // Past "endobj", when that is not held by the record; 0 otherwise.
    int64_t endOffset = 0;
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
        return index == 0 ? nullptr : &SideAt(index);
    }
    // The side record of n, made when missing. Side records move when more
    // are made: hold no pointer across another call of Side.
    XrefSide& Side(uint32_t n);
    // Gives n's side record back when it holds nothing (no end, no stamp,
    // no placeholders), for the next one made.
    void DropSideIfEmpty(uint32_t n) noexcept;

    // The document object bound to n; null when none.
    CosObj Obj(uint32_t n) const noexcept {
        const uint32_t page = n >> kPageBits;
        if (page >= objPages_.size() || objPages_[page].empty()) return CosNullObj();
        return objPages_[page][n & (kPageSize - 1)];
    }
    // Binds obj to n; a null obj unbinds, and then takes no memory.
    void SetObj(uint32_t n, CosObj obj);
    // Unbinds n, returning what was bound.
    CosObj TakeObj(uint32_t n) noexcept;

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
    size_t SideCount() const noexcept { return sideCount_ == 0 ? 0 : sideCount_ - 1 - freeSides_; }

    void Clear() noexcept;

private:
    void AppendSide();
    XrefSide& SideAt(uint32_t index) noexcept { return sides_[index >> kPageBits][index & (kPageSize - 1)]; }

    KE_vector<KE_vector<XrefRecord>> pages_;
    // Per number: 0, or the index of its side record (the first, index 0,
    // is unused).
    KE_vector<KE_vector<uint32_t>> sidePages_;
    // Side records by index, in chunks of kPageSize: copying an index (a
    // save target starts from its source's) takes one allocation a chunk.
    KE_vector<KE_vector<XrefSide>> sides_;
    size_t sideCount_ = 0;
    // Side records given back: the first one's index, each one's
    // endOffset the next one's (0 ends the list), and their number.
    uint32_t freeSide_ = 0;
    size_t freeSides_ = 0;
    // The document objects bound to numbers, in pages like the records'.
    KE_vector<KE_vector<CosObj>> objPages_;
};
