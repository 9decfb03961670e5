// An output stream object keeping everything written in one heap block
// that grows as needed: the embedded record's buffer is the block itself,
// so bytes are written once, and the whole can be read back in place.
// A block that cannot grow (no memory, or past the stream's limit) fails
// the write that needed it and raises like any refused write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/KEIOStm.h"

class KEIOGrowStm : public KEIOStmRec {
public:
    // initial: room to reserve at once; limit: most bytes the stream takes
    // before it refuses more.
    KEIOGrowStm(int32_t initial, int64_t limit);
    ~KEIOGrowStm() override;
    KEIOGrowStm(const KEIOGrowStm&) = delete;
    KEIOGrowStm& operator=(const KEIOGrowStm&) = delete;

    KEIOStmPtr Write(const void* source, int32_t n) override;
    KEIOStmPtr Flush() override { return Self(); }
    int64_t Tell() override { return cur - base; }
    int32_t FillBuffer(bool markEnd) override;
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override { return kModeWrite; }

    // The bytes written so far, in place.
    const uint8_t* Data() const noexcept { return base; }
    size_t Size() const noexcept { return size_t(cur - base); }
    // Forgets what was written, keeping the block.
    void Clear() noexcept;

private:
    // Room for at least needed bytes past the cursor; false when refused.
    bool Grow(int64_t needed);

    int64_t capacity_ = 0;
    int64_t limit_ = 0;
};

// A new growing output stream.
KEIOStmPtr& KEIOStmNewGrowWriter(KEIOStmPtr& out, int32_t initial, int64_t limit);
