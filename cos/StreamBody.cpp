#include "cos/StreamBody.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosObjectRec.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr int32_t kFileBlock = 32768;

// Copies the references a source holds so that the copy owns its own.
void TakeReferences(CosStreamSource& source) {
    if (CosHandleIsDocObj(source.object)) CosObjAcquire(source.object);
}

void FreeCopy(void*, const void* block) { KEMemFree(const_cast<void*>(block)); }

// A memory reader over bytes copied out of a string object.
KEIOStmPtr& OpenStringCopy(KEIOStmPtr& out, CosObj string) {
    int32_t length = 0;
    char* copy = CosStringCopy(string, &length);
    if (const KEErrorCode code = KECatchRaise([&] { KEIOStmNewMemoryReader(out, copy, length, FreeCopy, nullptr); })) {
        KEMemFree(copy);
        KERaiseFatal(code);
    }
    return out;
}

// The bytes [start, start + length) of a seekable stream that is not a
// file of the file layer (a document opened from a client's stream), copied
// into memory. The range is cut at the stream's end, so a wrong length
// costs no more memory than the stream holds.
KEIOStmPtr& OpenStreamRange(KEIOStmPtr& out, const KEIOStmPtr& stream, uint64_t start, uint64_t length) {
    KEIOStmRec* s = stream.get();
    const int64_t saved = s->Tell();
    s->Seek(0, 3);
    const int64_t size = s->Tell();
    uint64_t available = 0;
    if (size > 0 && start < uint64_t(size)) available = uint64_t(size) - start;
    if (length > available) length = available;
    if (length > 0x7FFFFFFF) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    char* bytes = static_cast<char*>(KEMemAllocOrRaise(length ? length : 1));
    const KEErrorCode code = KECatchRaise([&] {
        s->SeekTo(int64_t(start));
        s->Read(bytes, int32_t(length));
        const int32_t got = s->GetLastCount();
        s->SeekTo(saved);
        KEIOStmNewMemoryReader(out, bytes, got, FreeCopy, nullptr);
    });
    if (code) {
        KEMemFree(bytes);
        KERaiseFatal(code);
    }
    return out;
}

}  // namespace

StreamBody::StreamBody(CosStorageManager* storage, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                       uint8_t flags, CosObj encodeParams)
    : CosBody(storage), dataPos_(dataPos), encodeParams_(encodeParams), source_(source), dict_(dict), flags_(flags) {
    TakeReferences(source_);
    RegisterFootprint();
}

StreamBody::~StreamBody() {
    CosStreamSourceRelease(source_);
    UnregisterFootprint();
}

void StreamBody::ReleaseChildren(bool destroy, CosObj self) {
    // The encoding parameters belong to whoever gave them (often the
    // dictionary itself): only the dictionary is the stream's.
    if (CosHandleIsDirectComposite(dict_)) {
        if (destroy)
            storage_->QueueChildFree(dict_, self);
        else
            storage_->DetachChild(dict_, self);
    }
    dict_ = CosNullObj();
    encodeParams_ = CosNullObj();
}

ObjectStreamBody::~ObjectStreamBody() {
    members.clear();
    positions.clear();
}

StreamBody* CosStreamBodyCreate(_t_CosDoc* doc, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                                bool objStm, bool decoded, CosObj encodeParams, bool referenced,
                                bool extentUnchecked) {
    const uint8_t flags = uint8_t((objStm ? kCosStreamIsObjStm : 0) | (decoded ? kCosStreamIsDecoded : 0) |
                                  (referenced ? kCosStreamIsReferenced : 0) |
                                  (extentUnchecked ? kCosStreamExtentUnchecked : 0));
    if (objStm) return new ObjectStreamBody(doc->storage, source, dataPos, dict, flags, encodeParams);
    return new StreamBody(doc->storage, source, dataPos, dict, flags, encodeParams);
}

void CosStreamSourceRelease(CosStreamSource& source) noexcept {
    if (CosHandleIsDocObj(source.object)) {
        const CosObj object = source.object;
        source.object = CosNullObj();
        KECatchRaise([&] {
            ObjMasterHolder master;
            CosObjGetMaster(master, object);
            if (!master) return;
            _t_CosDoc* doc = master->doc;
            master.Reset();
            doc->ReleaseObjRef(object, !doc->storage->closing);
        });
    }
    source.tempData.Reset();
    source.stream.Reset();
}

KEIOStmPtr& CosStreamSourceOpen(KEIOStmPtr& out, const CosStreamSource& source) {
    if (source.file) return CosFileIStmOpen(out, source.file, kFileBlock, source.start, source.length, 0);
    if (source.stream) return OpenStreamRange(out, source.stream, source.start, source.length);
    if (source.tempData) return CosStreamOpenTempData(out, source.tempData, kFileBlock, source.start, source.length);
    if (CosObjIsZero(source.object) || CosObjGetType(source.object) == kCosNull) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return OpenStringCopy(out, source.object);
}

StreamBody* CosStreamBind(CosObjectRec& rec, CosObj stream) {
    rec.Set(stream, kCosStream);
    auto* body = static_cast<StreamBody*>(rec.GetMaster() ? rec.GetMaster()->GetBody() : nullptr);
    if (!body) KERaiseFatal(COS_ERR_EXPECTED_STREAM);
    return body;
}

KEIOStmPtr& CosStreamOpenStm(KEIOStmPtr& out, CosObj stream, uint8_t mode) {
    CosObjectRec rec;
    StreamBody* body = CosStreamBind(rec, stream);
    body->OpenData(out, rec, mode);
    return out;
}

KEIOStmPtr& CosStreamOpenWholeStm(KEIOStmPtr& out, CosObj stream, uint8_t mode) {
    CosObjectRec rec;
    StreamBody* body = CosStreamBind(rec, stream);
    body->OpenData(out, rec, mode, true);
    return out;
}

bool CosStreamIsSourceRef(CosObj stream) {
    CosObjectRec rec;
    return (CosStreamBind(rec, stream)->Flags() & kCosStreamIsReferenced) != 0;
}
