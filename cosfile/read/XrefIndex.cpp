/*
 * Stores records, side records and bound objects in pages picked by the upper bits of the object
 * number. Records and objects sit directly in their pages, while a side page holds only an index
 * into a shared pool of side records. Side draws from that pool, first from the list of records
 * given back and then by appending, and DropSideIfEmpty returns records to it.
 */
#include "cosfile/read/XrefIndex.h"

XrefRecord& XrefIndex::At(uint32_t n) {
    // Number 2500 lies in page 2, slot 452 (2500 - 2 * 1024).
    const uint32_t page = n >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (pages_[page].empty()) pages_[page].resize(kPageSize);
    return pages_[page][n & (kPageSize - 1)];
}

XrefSide& XrefIndex::Side(uint32_t n) {
    const uint32_t page = n >> kPageBits;
    if (page >= sidePages_.size()) sidePages_.resize(page + 1);
    if (sidePages_[page].empty()) sidePages_[page].resize(kPageSize, 0);
    uint32_t& index = sidePages_[page][n & (kPageSize - 1)];
    if (index != 0) return SideAt(index);
    if (freeSide_ != 0) {
        const uint32_t reused = freeSide_;
        XrefSide& side = SideAt(reused);
        // While a record is on the free list its endOffset holds the next free index, so it is
        // reset to 0 before the new owner sees it.
        freeSide_ = uint32_t(side.endOffset);
        --freeSides_;
        side.endOffset = 0;
        index = reused;
        return side;
    }
    // Index 0 is never used. The record is made before the number names
    // it, so that a refused allocation leaves no index to nothing.
    if (sideCount_ == 0) AppendSide();
    AppendSide();
    // The first call ever appends two records, leaving a count of 2, and hands out index 1.
    index = uint32_t(sideCount_ - 1);
    return SideAt(index);
}

void XrefIndex::DropSideIfEmpty(uint32_t n) noexcept {
    const uint32_t page = n >> kPageBits;
    if (page >= sidePages_.size() || sidePages_[page].empty()) return;
    uint32_t& index = sidePages_[page][n & (kPageSize - 1)];
    if (index == 0) return;
    XrefSide& side = SideAt(index);
    if (side.endOffset != 0 || side.writeStamp != 0 || !side.placeholders.empty()) return;
    // Swapping with an empty vector gives up the storage too, which clear() would keep.
    KE_vector<CosEntryPlaceholder>().swap(side.placeholders);
    // Pushes the record on the free list: with 3 at the head, giving back 7 stores 3 in record 7
    // and makes 7 the head.
    side.endOffset = int64_t(freeSide_);
    freeSide_ = index;
    ++freeSides_;
    index = 0;
}

void XrefIndex::AppendSide() {
    const size_t chunk = sideCount_ >> kPageBits;
    if (chunk == sides_.size()) sides_.emplace_back();
    KE_vector<XrefSide>& records = sides_[chunk];
    // A copied chunk has only the room it needed.
    if (records.capacity() < kPageSize) records.reserve(kPageSize);
    records.emplace_back();
    // Counted last: if an allocation above fails, the next call works out the same chunk again and
    // fills it.
    ++sideCount_;
}

void XrefIndex::SetObj(uint32_t n, CosObj obj) {
    const uint32_t page = n >> kPageBits;
    if (CosObjIsZero(obj)) {
        (void)TakeObj(n);
        return;
    }
    if (page >= objPages_.size()) objPages_.resize(page + 1);
    if (objPages_[page].empty()) objPages_[page].resize(kPageSize, CosNullObj());
    objPages_[page][n & (kPageSize - 1)] = obj;
}

CosObj XrefIndex::TakeObj(uint32_t n) noexcept {
    const uint32_t page = n >> kPageBits;
    if (page >= objPages_.size() || objPages_[page].empty()) return CosNullObj();
    CosObj& slot = objPages_[page][n & (kPageSize - 1)];
    const CosObj obj = slot;
    slot = CosNullObj();
    return obj;
}

size_t XrefIndex::TouchedCount() const noexcept {
    size_t count = 0;
    for (const auto& page : pages_)
        for (const XrefRecord& record : page) count += record.state != 0 ? 1 : 0;
    return count;
}

size_t XrefIndex::PageCount() const noexcept {
    size_t count = 0;
    for (const auto& page : pages_) count += page.empty() ? 0 : 1;
    return count;
}

void XrefIndex::Clear() noexcept {
    pages_.clear();
    pages_.shrink_to_fit();
    sidePages_.clear();
    sidePages_.shrink_to_fit();
    sides_.clear();
    sides_.shrink_to_fit();
    // The count must go back with the chunks, because AppendSide derives the chunk from it: a
    // leftover 1500 would mean chunk 1 of an empty vector.
    sideCount_ = 0;
    freeSide_ = 0;
    freeSides_ = 0;
    objPages_.clear();
    objPages_.shrink_to_fit();
}
