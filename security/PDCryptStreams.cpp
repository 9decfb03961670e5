/*
 * Presents a security handler's own crypt procedures as a library stream. The two constructors
 * fetch the handler's open procedure, and NewStream allocates a stream with a private record, lets
 * the open procedure fill that record and copies its window and states to the stream. After that,
 * calls such as flush and unget go through Pass, which copies the stream to the record, runs the
 * handler's procedure and copies the record back, so both sides agree on the count, cursor and end
 * or error state. Reads and writes work on the stream's window first and bring the record up to
 * date afterwards.
 */
#include "security/PDCryptStreams.h"

#include "files/KEStm.h"
#include "security/PDCryptHandlerRegistry.h"
#include "support/KEExceptions.h"

namespace {

// NewStream points rec.procs at the procs member beside it, so this block must stay where it was
// allocated.
struct CryptStreamPrivate {
    PDCryptStreamRec rec;
    PDCryptStreamProcs procs;
    // The opener asked for the source to go with the stream (options not
    // 0, as for every filter).
    bool closeSource;
};

CryptStreamPrivate* Priv(KEStm stm) { return KEStmPrivate<CryptStreamPrivate>(stm); }

// The library stream's window and states into the handler's record.
void ToRecord(KEStm stm) {
    PDCryptStreamRec& rec = Priv(stm)->rec;
    rec.count = stm->count;
    rec.cursor = stm->cur;
    rec.base = stm->base;
    // Just the end and error bits are replaced; the record's direction bits keep their values.
    rec.flags = (stm->flags & KE_STM_FLAG_EOF) ? (rec.flags | PD_CRYPT_STM_EOF) : (rec.flags & ~PD_CRYPT_STM_EOF);
    rec.flags =
        (stm->flags & KE_STM_FLAG_ERROR) ? (rec.flags | PD_CRYPT_STM_ERROR) : (rec.flags & ~PD_CRYPT_STM_ERROR);
}

// The handler's record back into the library stream.
void FromRecord(KEStm stm) {
    const PDCryptStreamRec& rec = Priv(stm)->rec;
    stm->count = rec.count;
    stm->cur = rec.cursor;
    stm->base = rec.base;
    // The other stream flags survive: a stream with READ and EOF whose record comes back with the
    // error bit alone ends up with READ and ERROR.
    stm->flags = uint8_t((stm->flags & ~(KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR)) |
                         ((rec.flags & PD_CRYPT_STM_EOF) ? KE_STM_FLAG_EOF : 0) |
                         ((rec.flags & PD_CRYPT_STM_ERROR) ? KE_STM_FLAG_ERROR : 0));
}

// Marks both sides itself, because its callers return without Pass and nothing else would carry
// the state across.
void EndOfData(KEStm stm) {
    PDCryptStreamRec& rec = Priv(stm)->rec;
    stm->count = 0;
    rec.count = 0;
    stm->flags |= KE_STM_FLAG_EOF;
    rec.flags |= PD_CRYPT_STM_EOF;
}

// The record goes last, after the call's own arguments. A procedure the handler left null gives -1
// and leaves both sides untouched.
template <class Proc, class... Args>
int32_t Pass(KEStm stm, Proc proc, Args... args) {
    if (!proc) return -1;
    ToRecord(stm);
    const int32_t result = proc(args..., &Priv(stm)->rec);
    FromRecord(stm);
    return result;
}

int32_t Fill(KEStm stm) {
    // A hint of 0 means there is nothing to read, so the handler is not asked. NewStream also
    // gives writers a hint of 0.
    if (Priv(stm)->rec.lengthHint == 0) {
        EndOfData(stm);
        return -1;
    }
    return Pass(stm, Priv(stm)->procs.fill);
}

int32_t FlushByte(int32_t byte, KEStm stm) {
    PDCryptStreamRec& rec = Priv(stm)->rec;
    const bool sourceBad = rec.source && (rec.source->flags & KE_STM_FLAG_ERROR);
    if (sourceBad || (stm->flags & (KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR))) {
        EndOfData(stm);
        // With the count at 0, both cursors return to the base, leaving an empty window on each
        // side.
        rec.cursor = rec.base;
        stm->cur = stm->base;
        return -1;
    }
    return Pass(stm, Priv(stm)->procs.flushByte, byte);
}

int32_t Read(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm) {
    const int32_t n = KEStmMemRead(destination, itemSize, itemCount, stm);
    // The copy routine moved the stream's count and cursor but was not given the record, which the
    // handler's next procedure will read.
    ToRecord(stm);
    return n;
}

int32_t Write(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm) {
    const int32_t n = KEStmMemWrite(source, itemSize, itemCount, stm);
    ToRecord(stm);
    return n;
}

int32_t Unget(int32_t byte, KEStm stm) { return Pass(stm, Priv(stm)->procs.unget, byte); }
int32_t Flush(KEStm stm) { return Pass(stm, Priv(stm)->procs.flush); }
int32_t Reset(KEStm stm) { return Pass(stm, Priv(stm)->procs.reset); }
int32_t Finish(KEStm stm) { return Pass(stm, Priv(stm)->procs.finish); }

int32_t Close(KEStm stm) {
    // The source has to be chosen from this block before KEStmFree ends its life. The result is 0
    // whatever the handler's close returns.
    CryptStreamPrivate* priv = Priv(stm);
    // A handler with a close procedure looks after its source; without
    // one, the source it was handed to own goes here, or it would never
    // be closed (and, over a file, would hold the file for ever).
    KEStm source = !priv->procs.close && priv->closeSource ? priv->rec.source : nullptr;
    Pass(stm, priv->procs.close);
    KEStmFree(stm);
    if (source) KEStmClose(source);
    return 0;
}

int32_t Fail(KEStm) { return -1; }
int32_t FailSeek(KEStm, int64_t, int32_t) { return -1; }
uint8_t* NoWindow(KEStm, int32_t, int32_t) { return nullptr; }
int32_t NoRead(void*, int32_t, int32_t, KEStm) { return 0; }
int32_t NoWrite(const void*, int32_t, int32_t, KEStm) { return 0; }

// The two tables differ only in the read and write slots: writing to a reader, or reading from a
// writer, moves 0 items.
const KEStmProcs kReaderProcs = {Fill,  FlushByte, Read,   NoWrite, Unget,    Flush,    Close,
                                 Fail,  Reset,     Finish, FailSeek, Fail,    NoWindow, "Crypt"};
const KEStmProcs kWriterProcs = {Fill,  FlushByte, NoRead, Write,   Unget,    Flush,    Close,
                                 Fail,  Reset,     Finish, FailSeek, Fail,    NoWindow, "Crypt"};

using OpenProc = void (*)(CosDoc, KEAtom, PDCryptStreamRec*, uint16_t, CosObj, int32_t);

KEStm NewStream(bool reader, OpenProc open, KEAtom filter, CosDoc doc, KEStm source, uint16_t options,
                CosObj params, int32_t value) {
    KEStm stm = KEStmAlloc(reader ? &kReaderProcs : &kWriterProcs, sizeof(CryptStreamPrivate));
    if (!stm) KERaiseFatal(KE_ERR_NO_MEMORY);
    CryptStreamPrivate* priv = Priv(stm);
    stm->flags = reader ? KE_STM_FLAG_READ : KE_STM_FLAG_WRITE;
    priv->rec.flags = reader ? PD_CRYPT_STM_READ : PD_CRYPT_STM_WRITE;
    priv->rec.source = source;
    // Only a reader's value is a length; a writer's goes to the open procedure alone.
    priv->rec.lengthHint = reader ? value : 0;
    priv->rec.procs = &priv->procs;
    priv->closeSource = options != 0;
    // A raise is held back here so that the half-made stream can be freed before the same code is
    // raised again.
    const KEErrorCode code = KECatchRaise([&] { open(doc, filter, &priv->rec, options, params, value); });
    if (code != 0) {
        KEStmFree(stm);
        KERaiseFatal(code);
    }
    stm->count = priv->rec.count;
    stm->cur = priv->rec.cursor;
    stm->base = priv->rec.base;
    // Rebuilt from the record, since the open procedure may already have reported an end or an
    // error: a reader opened on no data can start with READ and EOF.
    uint8_t flags = 0;
    if (priv->rec.flags & PD_CRYPT_STM_READ) flags |= KE_STM_FLAG_READ;
    if (priv->rec.flags & PD_CRYPT_STM_WRITE) flags |= KE_STM_FLAG_WRITE;
    if (priv->rec.flags & PD_CRYPT_STM_EOF) flags |= KE_STM_FLAG_EOF;
    if (priv->rec.flags & PD_CRYPT_STM_ERROR) flags |= KE_STM_FLAG_ERROR;
    stm->flags = flags;
    return stm;
}

}  // namespace

KEStm PDCryptStreamNewReader(const PDCryptFilterProcsRec* procs, KEAtom filter, CosDoc doc, KEStm source,
                             uint16_t options, CosObj params, int32_t lengthHint) {
    auto open = PD_FILTER_PROC(procs, OpenDecryptStream);
    // Raised before any stream is allocated, so there is nothing to undo.
    if (!open) KERaiseFatal(0x20010028);
    return NewStream(true, open, filter, doc, source, options, params, lengthHint);
}

KEStm PDCryptStreamNewWriter(const PDCryptFilterProcsRec* procs, KEAtom filter, CosDoc doc, KEStm target,
                             uint16_t options, CosObj params, int32_t value) {
    auto open = PD_FILTER_PROC(procs, OpenEncryptStream);
    if (!open) KERaiseFatal(0x20010029);
    return NewStream(false, open, filter, doc, target, options, params, value);
}
