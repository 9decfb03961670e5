// A list of byte ranges {offset, length}, as the file layer hands them to a
// file system that makes ranges available on request (read-ahead for data
// that arrives progressively).
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"
#include "support/KEContainers.h"

template <>
class KE_vector<BlockPair32> : public KEAlloc {
public:
    KE_vector() noexcept = default;
    KE_vector(int32_t offset, int32_t length);
    // Negative lengths are stored as 0.
    KE_vector(const BlockPair32* pairs, uint32_t count);
    ~KE_vector() override;
    KE_vector(const KE_vector&) = delete;
    KE_vector& operator=(const KE_vector&) = delete;

    // Appends a range; returns the new count.
    uint32_t Append(int32_t offset, int32_t length);
    void Clear() noexcept;
    uint32_t Count() const noexcept { return count_; }
    bool IsEmpty() const noexcept { return count_ == 0; }
    // Walk: the pair at the cursor, or an empty pair (0, 0) when the walk is
    // over.
    const BlockPair32* First() noexcept;
    const BlockPair32* Next() noexcept;
    // The pairs as one array of Count() entries, built once per change.
    const BlockPair32* Flat();

private:
    void DropFlat() noexcept;

    std::vector<BlockPair32, KEAllocator<BlockPair32>> pairs_;
    uint32_t count_ = 0;
    uint32_t cursor_ = 0;
    BlockPair32* flat_ = nullptr;
};
