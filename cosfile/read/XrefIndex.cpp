#include "cosfile/read/XrefIndex.h"

XrefRecord& XrefIndex::At(uint32_t n) {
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
    if (index == 0) {
        if (sideCount_ == 0) AppendSide();
        index = uint32_t(sideCount_);
        AppendSide();
    }
    return sides_[index >> kPageBits][index & (kPageSize - 1)];
}

void XrefIndex::AppendSide() {
    const size_t chunk = sideCount_ >> kPageBits;
    if (chunk == sides_.size()) sides_.emplace_back();
    KE_vector<XrefSide>& records = sides_[chunk];
    // A copied chunk has only the room it needed.
    if (records.capacity() < kPageSize) records.reserve(kPageSize);
    records.emplace_back();
    ++sideCount_;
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
    sideCount_ = 0;
}
