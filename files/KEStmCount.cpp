// A sink that counts the bytes written to it ("CountStm"): a 512-byte buffer
// that is emptied without being written anywhere.
#include "files/KEStm.h"
#include "files/KEStmRegistry.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Takes bytes into a small buffer and discards them, keeping only how many there were. The
// position is total plus the bytes between base and cur, so a drain adds to total and rewinds cur
// together, and its caller then sets count to the full size again. Closing finishes the stream,
// takes it off the registry and frees the block.
constexpr int32_t kCountBufferSize = 512;

// Record, total and buffer in one block, without the leading word.
struct CountStmBlock {
    // Must stay the first member: Block casts the record's address straight to the block's.
    _t_KEStmRec record;
    int64_t total;
    uint8_t buffer[kCountBufferSize];
};

CountStmBlock* Block(KEStm stm) noexcept { return reinterpret_cast<CountStmBlock*>(stm); }

void Drain(KEStm stm) noexcept {
    Block(stm)->total += stm->cur - stm->base;
    stm->cur = stm->base;
}

int32_t CountPutByte(int32_t byte, KEStm stm) {
    if (stm->flags & KE_STM_FLAG_EOF) {
        if (stm->count <= 0) return KEStmSetError(stm);
    } else {
        // The 513th byte finds the buffer full: total becomes 512, the byte goes in at base and
        // count ends at 511.
        Drain(stm);
        stm->count = kCountBufferSize;
    }
    *stm->cur++ = uint8_t(byte);
    --stm->count;
    return byte & 0xFF;
}

int32_t CountFlush(KEStm stm) {
    if (stm->flags & KE_STM_FLAG_EOF) return (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0;
    Drain(stm);
    stm->count = kCountBufferSize;
    return 0;
}

int32_t CountFinish(KEStm stm) {
    if (stm->flags & KE_STM_FLAG_EOF) return -1;
    CountFlush(stm);
    if (!(stm->flags & KE_STM_FLAG_KEEP_OPEN)) KEStmSetEOF(stm);
    return 0;
}

int32_t CountClose(KEStm stm) {
    CountFinish(stm);
    // Comes before the free so that the registry never lists a released record.
    KEStmUnregister(stm);
    KEMemFree(Block(stm));
    return 0;
}

int32_t CountTell(KEStm stm) {
    const int64_t position = Block(stm)->total + (stm->cur - stm->base);
    return position > 0x7FFFFFFF ? -1 : int32_t(position);
}

const KEStmProcs kCountProcs = {
    KEStmFailNoArgs, CountPutByte, KEStmNoRead,           KEStmMemWrite,   KEStmFailByte,
    CountFlush,      CountClose,   KEStmAvailableDefault, KEStmFailNoArgs, CountFinish,
    KEStmFailSeek,   CountTell,    KEStmNoWindow,         "CountStm",
};

}  // namespace

KEStm KEStmNewCountStm() {
    // Nothing below sets total; it starts at 0 because the block comes zeroed.
    auto* block = static_cast<CountStmBlock*>(KEMemCallocOrRaise(1, sizeof(CountStmBlock)));
    KEStm stm = &block->record;
    if (!KEStmRegister(stm)) {
        KEMemFree(block);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    stm->procs = &kCountProcs;
    stm->flags = KE_STM_FLAG_WRITE;
    stm->count = kCountBufferSize;
    stm->base = stm->cur = block->buffer;
    return stm;
}
