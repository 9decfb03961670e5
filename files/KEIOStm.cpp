// The stream-object base and the bridge between objects and KEStm handles:
// the "KEIOStm" procedures, which find the object from its embedded record
// and report every failure through their results and the record's flags.
#include "files/KEIOStm.h"

#include <cstring>

#include "files/KEIOStmOnStm.h"
#include "files/KEStmRegistry.h"
#include "support/KEExceptions.h"

KEIOStmRec::KEIOStmRec() noexcept : _t_KEStmRec{} { procs = &kKEStmClosedProcs; }

KEIOStmRec::~KEIOStmRec() {
    if (handlesOut > 0) KEStmUnregister(this);
    procs = &kKEStmClosedProcs;
}

KEIOStmPtr KEIOStmRec::Unget() { return Failed(); }
KEIOStmPtr KEIOStmRec::Read(void*, int32_t) {
    lastCount = 0;
    return Failed();
}
KEIOStmPtr KEIOStmRec::Write(const void*, int32_t) { return Failed(); }
KEIOStmPtr KEIOStmRec::Flush() { return Failed(); }
int64_t KEIOStmRec::Tell() {
    SetState(kBad);
    return -1;
}
KEIOStmPtr KEIOStmRec::SeekTo(int64_t) { return Failed(); }
KEIOStmPtr KEIOStmRec::Seek(int64_t, int32_t) { return Failed(); }
KEFile KEIOStmRec::GetKEFile() { return nullptr; }
int32_t KEIOStmRec::Mode() { return 0; }
bool KEIOStmRec::DecodeFailed() { return false; }

void KEIOStmRec::SetState(int32_t bits) {
    state |= bits;
    if (state & exceptionMask) KERaiseFatal(kKEErrStmFailed);
}

int32_t KEIOStmRec::SetFlags(int32_t bits, int32_t mask) noexcept {
    const int32_t previous = userFlags;
    if (bits || mask) userFlags = (bits & mask) | (userFlags & ~mask);
    return previous;
}

namespace {

KEIOStmRec* Object(KEStm stm) noexcept { return KEIOStmRec::FromKEStm(stm); }

constexpr int32_t kFailed = KEIOStmRec::kBad | KEIOStmRec::kFail;

// Shows the object's state in the record's flags after a step that did not
// succeed. The bad and fail bits stay with the object: a stream that lost
// data keeps failing instead of pretending to go on.
int32_t ReportState(KEIOStmRec* object) {
    if (object->state & KEIOStmRec::kEnd) object->flags |= KE_STM_FLAG_EOF;
    if (object->state & kFailed) object->flags |= KE_STM_FLAG_ERROR;
    if (object->count < 0) object->count = 0;
    return -1;
}

int32_t BridgeFill(KEStm stm) {
    KEIOStmRec* object = Object(stm);
    const int32_t c = object->FillBuffer(true);
    if (c >= 0) return c;
    return ReportState(object);
}

int32_t BridgeFlushByte(int32_t byte, KEStm stm) {
    KEIOStmRec* object = Object(stm);
    const int32_t r = object->FlushBuffer(byte);
    if (r >= 0 && !(object->state & kFailed)) return r;
    object->flags |= KE_STM_FLAG_ERROR;
    if (object->count < 0) object->count = 0;
    return -1;
}

int32_t BridgeRead(void* destination, int32_t itemSize, int32_t itemCount, KEStm stm) {
    if (itemSize < 1 || itemCount < 1) return 0;
    if (int64_t(itemSize) * itemCount > 0x7FFFFFFF) itemCount = 0x7FFFFFFF / itemSize;
    KEIOStmRec* object = Object(stm);
    object->Read(destination, itemSize * itemCount);
    if (object->state != 0) ReportState(object);
    // Whole items only: the bytes of a partial item are not an item.
    return object->lastCount / itemSize;
}

int32_t BridgeWrite(const void* source, int32_t itemSize, int32_t itemCount, KEStm stm) {
    if (itemSize < 1 || itemCount < 1 || int64_t(itemSize) * itemCount > 0x7FFFFFFF) return 0;
    KEIOStmRec* object = Object(stm);
    object->Write(source, itemSize * itemCount);
    if (!(object->state & kFailed)) return itemCount;
    object->flags |= KE_STM_FLAG_ERROR;
    return 0;
}

int32_t BridgeUnget(int32_t byte, KEStm stm) {
    if (byte < 0) return -1;
    KEIOStmRec* object = Object(stm);
    object->Unget();
    if (object->state != 0) return ReportState(object);
    object->flags &= ~KE_STM_FLAG_EOF;
    return byte & 0xFF;
}

int32_t BridgeFlush(KEStm stm) {
    KEIOStmRec* object = Object(stm);
    const int32_t mode = object->Mode();
    if (mode & KEIOStmRec::kModeWrite) object->Flush();
    if (mode & KEIOStmRec::kModeRead) {
        if (mode & KEIOStmRec::kModeSeek) {
            object->Seek(0, 3);
        } else {
            // Discard the input up to its end.
            while (!(object->state & (KEIOStmRec::kEnd | kFailed))) {
                if (object->count > 0) object->cur += object->count;
                object->count = 0;
                if (object->FillBuffer(true) < 0) break;
            }
            if (object->count > 0) object->cur += object->count;
            object->count = 0;
        }
    }
    if (object->state & kFailed) {
        object->flags |= KE_STM_FLAG_ERROR;
        return -1;
    }
    return 0;
}

int32_t BridgeClose(KEStm stm) {
    KEIOStmRec* object = Object(stm);
    int32_t result = 0;
    // Finishing may run a client's procedures; a raise from them passes on
    // only after the handle's reference is gone.
    const KEErrorCode raised = KECatchRaise([&] {
        if (object->flags & KE_STM_FLAG_WRITE) {
            // A writer that took the handle's error flag (an encoder that
            // could not code its data) left the object incomplete.
            if (object->flags & KE_STM_FLAG_ERROR) object->SetState(KEIOStmRec::kBad);
            const int32_t flushed = object->procs->flush(stm);
            result = object->procs->finish(stm) == -1 ? -1 : flushed;
        }
        // Data that stopped at a decoding failure is not a complete stream.
        if (object->DecodeFailed()) result = -1;
    });
    if (--object->handlesOut <= 0) {
        object->handlesOut = 0;
        object->exceptionMask = object->savedExceptionMask;
        KEStmUnregister(stm);
    }
    object->Release();
    if (raised) KERaiseFatal(raised);
    return result;
}

int32_t BridgeFail(KEStm) { return -1; }

int32_t BridgeSeek(KEStm stm, int64_t offset, int32_t whence) {
    if (whence < 0 || whence > 2) return -1;
    KEIOStmRec* object = Object(stm);
    object->Seek(offset, whence + 1);
    if (object->state & kFailed) return ReportState(object);
    object->flags &= ~KE_STM_FLAG_EOF;
    return 0;
}

int32_t BridgeTell(KEStm stm) {
    KEIOStmRec* object = Object(stm);
    const int64_t position = object->Tell();
    if ((object->state & kFailed) || position < 0 || position > 0x7FFFFFFF)
        return -1;
    return int32_t(position);
}

const KEStmProcs kBridgeProcs = {
    BridgeFill,  BridgeFlushByte, BridgeRead,  BridgeWrite, BridgeUnget,   BridgeFlush,     BridgeClose,
    BridgeFail,  BridgeFail,      BridgeFlush, BridgeSeek,  BridgeTell,    KEStmNoWindow,   kKEStmKindIOStm,
};

}  // namespace

bool KEStmIsIOStm(KEStm stm) noexcept {
    return !stm->procs || !stm->procs->name || std::strcmp(stm->procs->name, kKEStmKindIOStm) == 0;
}

bool KEStmDecodeFailed(KEStm stm) {
    if (!stm) return false;
    // Only a handle given out by KEIOStmGetKEStm is taken for an object: a
    // client's record without a kind name is not one.
    if (stm->procs == &kBridgeProcs) return KEIOStmRec::FromKEStm(stm)->DecodeFailed();
    return (stm->flags & KE_STM_FLAG_ERROR) != 0;
}

KEStm KEIOStmGetKEStm(const KEIOStmPtr& stream) {
    KEIOStmRec* object = stream.get();
    if (!object) return nullptr;
    if (object->handlesOut == 0 && !KEStmRegister(object->Record())) KERaiseFatal(KE_ERR_NO_MEMORY);
    const int32_t mode = object->Mode();
    uint8_t flags = 0;
    if (mode & KEIOStmRec::kModeRead) flags |= KE_STM_FLAG_READ;
    if (mode & KEIOStmRec::kModeWrite) flags |= KE_STM_FLAG_WRITE;
    if ((mode & KEIOStmRec::kModeRead) && (mode & KEIOStmRec::kModeWrite)) flags |= KE_STM_FLAG_READ_WRITE;
    if (mode & KEIOStmRec::kModeSeek) flags |= KE_STM_FLAG_SEEKABLE;
    if (object->state & KEIOStmRec::kEnd) flags |= KE_STM_FLAG_EOF;
    if (object->state & KEIOStmRec::kBad) flags |= KE_STM_FLAG_ERROR;
    object->flags = flags;
    object->procs = &kBridgeProcs;
    if (object->handlesOut++ == 0) {
        object->savedExceptionMask = object->exceptionMask;
        object->exceptionMask = 0;
    }
    object->AddRef();
    return object->Record();
}

KEIOStmPtr& KEIOStmFromKEStm(KEIOStmPtr& out, KEStm stm, uint8_t leaveOpen) {
    if (stm && KEStmIsIOStm(stm)) {
        out = KEIOStmPtr(KEIOStmRec::FromKEStm(stm));
        return out;
    }
    out = KEIOStmPtr(new KEIOStmOnAnKEStm(stm, leaveOpen != 0));
    return out;
}

KEFile KEStmIOGetKEFile(KEStm stm) {
    if (!stm || !KEStmIsIOStm(stm)) return nullptr;
    return KEIOStmRec::FromKEStm(stm)->GetKEFile();
}
