// Streams that hand each buffer to a client procedure ("ClientProcStm"),
// and the writer of TamsSupport 47, which stages bytes for a client's write
// procedure.
//
// A failing procedure marks the stream at the end of its data (and in error
// when it returned a negative value); the stream never calls it again. A
// procedure may also raise: the stream stays consistent, and closing it
// still releases the record.
#include <cstring>

#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

struct ClientProcPrivate {
    KEStmClientProc proc;
    void* clientData;
    int64_t total;  // bytes handed over so far
};

ClientProcPrivate* Private(KEStm stm) noexcept { return KEStmPrivate<ClientProcPrivate>(stm); }

int32_t Used(KEStm stm) noexcept { return int32_t(stm->cur - stm->base); }

// Calls the client's procedure inside a frame of its own, so that a raise
// from it comes back as a code: the caller puts the stream in order first
// and raises the code again afterwards. (A stream procedure may be called
// straight from client code, with the client's frame on top.)
template <class Body>
KEErrorCode Protected(Body&& body) {
    return KECatchRaise(body);
}

// Takes the answer of a reader's procedure: n fresh bytes at base.
void TakeReaderAnswer(KEStm stm, int32_t n) {
    if (n > 0 && !stm->base) n = -1;  // bytes claimed without a buffer
    stm->cur = stm->base;
    if (n > 0) {
        stm->count = n;
        Private(stm)->total += n;
        stm->flags &= ~KE_STM_FLAG_ERROR;
    } else if (n == 0) {
        KEStmSetEOF(stm);
    } else {
        KEStmSetError(stm);
        KEStmSetEOF(stm);
    }
}

int32_t ClientProcFill(KEStm stm) {
    if (stm->flags & KE_STM_FLAG_EOF) return -1;
    ClientProcPrivate* p = Private(stm);
    const int32_t used = Used(stm);
    stm->count = 0;
    TakeReaderAnswer(stm, p->proc(&stm->base, used, 0, p->clientData));
    if (stm->count <= 0) return -1;
    --stm->count;
    return *stm->cur++;
}

int32_t ClientProcCloseReader(KEStm stm) {
    KEErrorCode raised = 0;
    if (!(stm->flags & KE_STM_FLAG_EOF)) {
        ClientProcPrivate* p = Private(stm);
        raised = Protected([&] { p->proc(&stm->base, Used(stm), 1, p->clientData); });
    }
    KEStmFree(stm);
    if (raised) KERaiseFatal(raised);
    return 0;
}

int32_t ClientProcFlush(KEStm stm) {
    ClientProcPrivate* p = Private(stm);
    if (stm->flags & KE_STM_FLAG_READ) {
        while (!(stm->flags & KE_STM_FLAG_EOF)) {
            const int32_t used = Used(stm) + (stm->count > 0 ? stm->count : 0);
            stm->count = 0;
            TakeReaderAnswer(stm, p->proc(&stm->base, used, 0, p->clientData));
        }
        stm->count = 0;
        return 0;
    }
    if (stm->flags & KE_STM_FLAG_EOF) return (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0;
    const int32_t used = Used(stm);
    stm->count = 0;
    int32_t room = p->proc(&stm->base, used, 0, p->clientData);
    if (room > 0 && !stm->base) room = -1;  // room claimed without a buffer
    stm->cur = stm->base;
    if (room > 0) {
        stm->count = room;
        p->total += used;
        return 0;
    }
    stm->count = 0;
    if (room == 0) {
        stm->flags |= KE_STM_FLAG_EOF;
        return 0;
    }
    stm->flags |= KE_STM_FLAG_EOF | KE_STM_FLAG_ERROR;
    return -1;
}

int32_t ClientProcPutByte(int32_t byte, KEStm stm) {
    ClientProcFlush(stm);
    if (stm->count <= 0) return KEStmSetError(stm);
    *stm->cur++ = uint8_t(byte);
    --stm->count;
    return byte & 0xFF;
}

int32_t ClientProcFinish(KEStm stm) {
    if (stm->flags & KE_STM_FLAG_EOF) return -1;
    ClientProcPrivate* p = Private(stm);
    const int32_t used = Used(stm);
    stm->count = 0;
    int32_t answer = 0;
    const KEErrorCode raised = Protected([&] { answer = p->proc(&stm->base, used, 1, p->clientData); });
    if (raised) {
        // The last call happened: the procedure is never called again.
        stm->flags |= KE_STM_FLAG_ERROR;
        KEStmSetEOF(stm);
        KERaiseFatal(raised);
    }
    if (answer > 0) p->total += used;
    if (answer < 0) {
        // The last bytes were refused: the output is incomplete.
        stm->flags |= KE_STM_FLAG_ERROR;
    }
    if (!(stm->flags & KE_STM_FLAG_KEEP_OPEN)) KEStmSetEOF(stm);
    return answer < 0 ? -1 : 0;
}

int32_t ClientProcCloseWriter(KEStm stm) {
    const KEErrorCode raised = Protected([&] { ClientProcFinish(stm); });
    const int32_t result = (stm->flags & KE_STM_FLAG_ERROR) ? -1 : 0;
    KEStmFree(stm);
    if (raised) KERaiseFatal(raised);
    return result;
}

int32_t ClientProcTell(KEStm stm) {
    const ClientProcPrivate* p = Private(stm);
    const int64_t position =
        (stm->flags & KE_STM_FLAG_WRITE) ? p->total + Used(stm) : p->total - (stm->count > 0 ? stm->count : 0);
    return position > 0x7FFFFFFF ? -1 : int32_t(position);
}

const KEStmProcs kReaderProcs = {
    ClientProcFill,  KEStmFailByte,         KEStmMemRead,          KEStmNoWrite,    KEFilterUngetByte,
    ClientProcFlush, ClientProcCloseReader, KEStmAvailableDefault, KEStmFailNoArgs, KEStmFailNoArgs,
    KEStmFailSeek,   ClientProcTell,        KEStmNoWindow,         "ClientProcStm",
};

const KEStmProcs kWriterProcs = {
    KEStmFailNoArgs, ClientProcPutByte,     KEStmNoRead,           KEStmMemWrite,   KEStmFailByte,
    ClientProcFlush, ClientProcCloseWriter, KEStmAvailableDefault, KEStmFailNoArgs, ClientProcFinish,
    KEStmFailSeek,   ClientProcTell,        KEStmNoWindow,         "ClientProcStm",
};

// The client procedure behind TamsSupport 47.
constexpr int32_t kStagingSize = 2048;

struct ProcWriterAdapter {
    KEStmWriteProc writeProc;
    void* clientData;
    uint8_t buffer[kStagingSize];
    KEStmDoneProc doneProc;
};

// Hands all n bytes to the client's procedure, which may take them in
// parts; false when it refuses any.
bool WriteAll(ProcWriterAdapter* adapter, int32_t n) {
    const uint8_t* data = adapter->buffer;
    while (n > 0) {
        int32_t taken = adapter->writeProc(data, n, adapter->clientData);
        if (taken <= 0) return false;
        if (taken > n) taken = n;
        data += taken;
        n -= taken;
    }
    return true;
}

int32_t ProcWriterAdapterProc(uint8_t** baseField, int32_t used, int32_t final, void* clientData) {
    ProcWriterAdapter* adapter = static_cast<ProcWriterAdapter*>(clientData);
    if (!final) {
        if (!*baseField) *baseField = adapter->buffer;
        // A raise from the client's procedure leaves the adapter to the
        // stream, which calls it once more when it is closed.
        if (used <= 0 || WriteAll(adapter, used)) return kStagingSize;
    }
    // The last call, or the client refused bytes: end the writer for good.
    *baseField = nullptr;
    if (!final) {
        // A refusal has brought us here; the stream reports it. The adapter
        // is gone when this returns, so a raise from the done procedure
        // must not pass through a stream that would call it again.
        if (KEStmDoneProc done = adapter->doneProc) {
            void* data = adapter->clientData;
            Protected([&] { done(data); });
        }
        KEMemFree(adapter);
        return -1;
    }
    // The last call: the stream is finished whatever happens here.
    bool written = false;
    const KEErrorCode raised = Protected([&] {
        written = used <= 0 || WriteAll(adapter, used);
        if (adapter->doneProc) adapter->doneProc(adapter->clientData);
    });
    KEMemFree(adapter);
    if (raised) KERaiseFatal(raised);
    return written ? 0 : -1;
}

}  // namespace

KEStm KEStmNewClientProc(KEStmClientProc proc, uint16_t direction, void* clientData) {
    if (direction > 1) return nullptr;
    KEStm stm = KEStmAlloc(direction == 0 ? &kReaderProcs : &kWriterProcs, sizeof(ClientProcPrivate));
    if (!stm) return nullptr;
    ClientProcPrivate* p = Private(stm);
    p->proc = proc;
    p->clientData = clientData;
    stm->flags = direction == 0 ? KE_STM_FLAG_READ : KE_STM_FLAG_WRITE;
    return stm;
}

KEStm KEStmNewProcWriter(KEStmWriteProc writeProc, KEStmDoneProc doneProc, void* clientData) {
    if (!writeProc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    auto* adapter = static_cast<ProcWriterAdapter*>(KEMemAllocOrRaise(sizeof(ProcWriterAdapter)));
    adapter->writeProc = writeProc;
    adapter->clientData = clientData;
    adapter->doneProc = doneProc;
    KEStm stm = KEStmNewClientProc(ProcWriterAdapterProc, 1, adapter);
    if (!stm) {
        KEMemFree(adapter);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    return stm;
}
