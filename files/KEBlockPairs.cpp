// Byte-range lists.
#include "files/KEBlockPairs.h"

#include <cstring>

#include "support/KEMem.h"

namespace {
// Keeps byte ranges in the order they were appended and serves them as a cursor walk or as one
// flat array. Append and Clear drop the array, so a pointer from Flat lasts only until the next
// change. Only the constructor taking an array clamps negative lengths.
const BlockPair32 kEmptyPair = {0, 0};
}

KE_vector<BlockPair32>::KE_vector(int32_t offset, int32_t length) { Append(offset, length); }

KE_vector<BlockPair32>::KE_vector(const BlockPair32* pairs, uint32_t count) {
    for (uint32_t i = 0; pairs && i < count; ++i) Append(pairs[i].offset, pairs[i].length < 0 ? 0 : pairs[i].length);
}

KE_vector<BlockPair32>::~KE_vector() { DropFlat(); }

uint32_t KE_vector<BlockPair32>::Append(int32_t offset, int32_t length) {
    DropFlat();
    pairs_.push_back(BlockPair32{offset, length});
    count_ = uint32_t(pairs_.size());
    return count_;
}

void KE_vector<BlockPair32>::Clear() noexcept {
    DropFlat();
    pairs_.clear();
    count_ = 0;
    cursor_ = 0;
}

const BlockPair32* KE_vector<BlockPair32>::First() noexcept {
    cursor_ = 0;
    return Next();
}

const BlockPair32* KE_vector<BlockPair32>::Next() noexcept {
    // A stored pair of 0, 0 looks the same as this end mark; Count tells them apart.
    if (cursor_ >= count_) return &kEmptyPair;
    return &pairs_[cursor_++];
}

const BlockPair32* KE_vector<BlockPair32>::Flat() {
    // An empty list allocates nothing and yields null.
    if (!flat_ && count_ > 0) {
        flat_ = static_cast<BlockPair32*>(KEMemAllocOrRaise(size_t(count_) * sizeof(BlockPair32)));
        memcpy(flat_, pairs_.data(), size_t(count_) * sizeof(BlockPair32));
    }
    return flat_;
}

void KE_vector<BlockPair32>::DropFlat() noexcept {
    KEMemFree(flat_);
    flat_ = nullptr;
}
