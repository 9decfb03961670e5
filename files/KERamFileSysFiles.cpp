// RAM files: reading, writing and sizing through their blocks.
#include "files/KERamFileSysFiles.h"

#include <cstring>

#include "files/KERamFileSys.h"
#include "files/KERamFileSysBlocks.h"
#include "support/KEExceptions.h"

namespace {

// Block numbers are 32-bit.
constexpr uint64_t kMaxBlocks = uint64_t(UINT32_MAX) + 1;

// Rounds up without first adding to size, which could wrap near the top of 64 bits: 0 gives 0
// blocks, 8192 gives 1 and 8193 gives 2.
uint64_t BlocksFor(uint64_t size) noexcept {
    return size / kKERamBlockSize + (size % kKERamBlockSize != 0 ? 1 : 0);
}

// Holds a pin for a scope.
class Pinned {
public:
    Pinned(DataBlock* block, uint32_t bytesToWrite) : block_(block), data_(block->Pin(bytesToWrite)) {}
    ~Pinned() { block_->Unpin(); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    uint8_t* Data() const noexcept { return data_; }

private:
    DataBlock* block_;
    uint8_t* data_;
};

}  // namespace

MemFile::~MemFile() {
    // Entries never written are null, which delete ignores. The blocks go while share still
    // exists, because each of them points to it.
    for (DataBlock* block : blocks) delete block;
    blocks.clear();
}

uint64_t MemFile::Read(uint64_t position, void* destination, uint64_t length) {
    if (position >= size) return 0;
    // Compares with the room left instead of adding to position, so a huge length cannot wrap:
    // size 10000, position 9000 and length 5000 leave 1000.
    if (length > size - position) length = size - position;
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t at = position + done;
        const uint64_t index = at / kKERamBlockSize;
        if (index >= kMaxBlocks) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        const uint64_t inBlock = at % kKERamBlockSize;
        uint64_t n = kKERamBlockSize - inBlock;
        if (n > length - done) n = length - done;
        DataBlock* block = index < blocks.size() ? blocks[index] : nullptr;
        if (!block) {
            if (out) memset(out + done, 0, n);
        } else if (out) {
            block->CopyOut(uint32_t(inBlock), out + done, uint32_t(n));
        } else {
            // Without a destination the block is still pinned for reading, so one that cannot be
            // brought back raises here as it would in a copying read.
            Pinned pinned(block, 0);
        }
        done += n;
    }
    return length;
}

uint64_t MemFile::Write(uint64_t position, const void* source, uint64_t length) {
    if (length == 0) return 0;
    if (position + length < position) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // Growing first gives blocks an entry for every index the loop reaches. If a later block
    // raises, the file keeps its new size and the part not written reads as before or as zeros.
    if (position + length > size) SetSize(position + length);
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t at = position + done;
        const uint64_t index = at / kKERamBlockSize;
        const uint64_t inBlock = at % kKERamBlockSize;
        uint64_t n = kKERamBlockSize - inBlock;
        if (n > length - done) n = length - done;
        DataBlock*& entry = blocks[index];
        // The block is in the list before the copy starts, so the file still owns it if CopyIn
        // raises.
        if (!entry) entry = new DataBlock(&share);
        entry->CopyIn(uint32_t(inBlock), in ? in + done : nullptr, uint32_t(n));
        done += n;
    }
    return length;
}

void MemFile::SetSize(uint64_t newSize) {
    const uint64_t needed = BlocksFor(newSize);
    if (needed > kMaxBlocks) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // Cutting 20000 bytes to 10000 gives needed 2 and tail 1808: block 1 stays and is cleared from
    // byte 1808 on, unless its used count shows nothing there.
    const uint64_t tail = newSize % kKERamBlockSize;
    if (newSize < size && tail != 0 && needed <= blocks.size()) {
        // The block that now holds the end keeps its bytes below it; this
        // comes first, so that a failure leaves the file as it was.
        if (DataBlock* block = blocks[needed - 1]; block && block->used > tail) {
            Pinned pinned(block, uint32_t(kKERamBlockSize - tail));
            memset(pinned.Data() + tail, 0, kKERamBlockSize - tail);
            block->used = uint32_t(tail);
        }
    }
    if (needed < blocks.size()) {
        for (uint64_t i = needed; i < blocks.size(); ++i) delete blocks[i];
        blocks.resize(needed);
    } else if (needed > blocks.size()) {
        blocks.resize(needed, nullptr);
    }
    // Set last, after the steps that can raise, so size does not claim blocks that the list lacks.
    size = newSize;
}
