// Streams over a caller's memory ("ReadFromCharVec", "WriteToCharVec"). The
// whole vector is the buffer from the start: a reader that runs dry is at
// the end of its data, and a writer that fills it stops accepting bytes.
#include "files/KEStm.h"

namespace {

// Lays a stream record over a block of memory, with base at its start and count as the bytes still
// ahead of cur. Because count falls as bytes move, the full length is kept in the private area,
// and tell, seek and window all work from it. The block stays the caller's and must outlive the
// stream.
struct CharVecPrivate {
    int32_t length;
};

int32_t Length(KEStm stm) noexcept { return KEStmPrivate<CharVecPrivate>(stm)->length; }

int32_t CharVecFill(KEStm stm) { return KEStmSetEOF(stm); }

int32_t CharVecOverflow(int32_t, KEStm stm) { return KEStmSetEOF(stm); }

int32_t CharVecTell(KEStm stm) { return Length(stm) - stm->count; }

int32_t CharVecSeek(KEStm stm, int64_t offset, int32_t whence) {
    const int64_t length = Length(stm);
    // Any whence other than 1 or 2 counts from the start. With length 10 and count 4 the position
    // is 6, so an offset of -2 with whence 1 gives 4, and count becomes 6.
    if (whence == 1)
        offset += length - stm->count;
    else if (whence == 2)
        offset += length;
    if (offset < 0 || offset > length) return -1;
    stm->flags &= ~KE_STM_FLAG_EOF;
    stm->count = int32_t(length - offset);
    stm->cur = stm->base + offset;
    return 0;
}

uint8_t* CharVecWindow(KEStm stm, int32_t offset, int32_t length) {
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the check.
    if (offset < 0 || length < 0 || int64_t(offset) + length > Length(stm)) return nullptr;
    return stm->base + offset;
}

const KEStmProcs kReaderProcs = {
    CharVecFill,       KEStmFailByte,         KEStmMemRead,    KEStmNoWrite, KEFilterUngetByte,
    KEStmFlushDefault, KEStmCloseDefault,     KEStmAvailableDefault, KEStmFailNoArgs, KEStmFailNoArgs,
    CharVecSeek,       CharVecTell,           CharVecWindow,   "ReadFromCharVec",
};

const KEStmProcs kWriterProcs = {
    KEStmFailNoArgs, CharVecOverflow,   KEStmNoRead,     KEStmMemWrite,   KEStmFailByte,
    KEStmFailNoArgs, KEStmCloseDefault, KEStmFailNoArgs, KEStmFailNoArgs, KEStmFailNoArgs,
    CharVecSeek,     CharVecTell,       CharVecWindow,   "WriteToCharVec",
};

}  // namespace

KEStm KEStmNewCharVec(uint8_t* data, int32_t length, bool forReading) {
    if (length < 0 || (!data && length > 0)) return nullptr;
    KEStm stm = KEStmAlloc(forReading ? &kReaderProcs : &kWriterProcs, sizeof(CharVecPrivate));
    if (!stm) return nullptr;
    stm->base = stm->cur = data;
    stm->count = length;
    KEStmPrivate<CharVecPrivate>(stm)->length = length;
    stm->flags = uint8_t((forReading ? KE_STM_FLAG_READ : KE_STM_FLAG_WRITE) | KE_STM_FLAG_SEEKABLE);
    stm->flags2 |= 1;
    return stm;
}
