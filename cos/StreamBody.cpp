/*
 * Holds a stream's body as a record of where its bytes lie and opens readers over them on demand.
 * A body copies the source record it is given and takes its own reference on a string object named
 * there; its destructor gives that back through CosStreamSourceRelease. Opening by handle goes
 * through CosStreamBind, which fills the caller's CosObjectRec, and then OpenData. A body over a
 * plain file range can also be written out by Pack and rebuilt by NewFromPacked, so both must keep
 * the same field order.
 */
#include "cos/StreamBody.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosObjectRec.h"
#include "cos/CosPackedValue.h"
#include "cos/CosStorage.h"
#include "cos/TellingStream.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

// Block size for the file and temporary data readers; shared streams and string copies do not use
// it.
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
    // Once the reader exists, FreeCopy frees the bytes with it. If making it raises, they are
    // freed here before the same code is raised again.
    if (const KEErrorCode code = KECatchRaise([&] { KEIOStmNewMemoryReader(out, copy, length, FreeCopy, nullptr); })) {
        KEMemFree(copy);
        KERaiseFatal(code);
    }
    return out;
}

}  // namespace

StreamBody::StreamBody(CosStorageManager* storage, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                       uint8_t flags, CosObj encodeParams)
    : CosBody(storage), dataPos_(dataPos), encodeParams_(encodeParams), source_(source), dict_(dict), flags_(flags) {
    // Works on the member copy, so the caller still has to release the record it passed in.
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
        // destroy is false when ObjMaster::SetBody could not reserve room in the queue of pending
        // frees; the dictionary is then only detached. The one child handled here matches
        // ElementCount, which sizes that reservation.
        if (destroy)
            storage_->QueueChildFree(dict_, self);
        else
            storage_->DetachChild(dict_, self);
    }
    dict_ = CosNullObj();
    encodeParams_ = CosNullObj();
}

uint32_t StreamBody::PackedSize() const noexcept {
    // A counted stream, temporary data or a referenced string cannot be written as plain numbers,
    // so such a body reports 0.
    const bool plain = source_.file && !source_.stream && !source_.tempData && CosObjIsZero(source_.object);
    if (!plain) return 0;
    // Flags, the file's index, start, length and data position, and two
    // handles.
    return 1 + kCosPackedCountRoom + 3 * 10 + 2 * kCosPackedValueRoom;
}

void StreamBody::Pack(StructuredDataBuffer& buffer) const {
    const uint32_t docIndex = GetDoc()->index;
    buffer.Put<uint8_t>(flags_);
    // The file goes out as its index in the storage's table, which StreamFileAt turns back into a
    // file.
    buffer.PutVarint(storage_->StreamFileIndex(source_.file));
    buffer.PutVarint(source_.start);
    buffer.PutVarint(source_.length);
    buffer.PutVarint(dataPos_);
    CosPackValue(buffer, dict_, docIndex);
    CosPackValue(buffer, encodeParams_, docIndex);
}

StreamBody* StreamBody::NewFromPacked(CosStorageManager* storage, StructuredDataBuffer& buffer) {
    const uint32_t docIndex = storage->doc->index;
    const uint8_t flags = buffer.Get<uint8_t>();
    CosStreamSource source;
    source.file = storage->StreamFileAt(buffer.GetVarint32());
    source.start = buffer.GetVarint();
    source.length = buffer.GetVarint();
    const uint64_t dataPos = buffer.GetVarint();
    CosObj dict = CosNullObj();
    CosObj params = CosNullObj();
    // The && chain also fixes the reading order: the dictionary is unpacked before the parameters,
    // as Pack wrote them, and the first failure stops the reading. A dictionary handle must be
    // null or belong to this document.
    const bool sound = source.file && CosUnpackValue(buffer, docIndex, &dict) &&
                       CosUnpackValue(buffer, docIndex, &params) &&
                       (CosObjIsZero(dict) || (CosHandleIsDocObj(dict) && CosHandleDocIndex(dict) == docIndex));
    if (!sound) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    // An object stream comes back without its member table: the next
    // demand for a member reads the stream's header again.
    if (flags & kCosStreamIsObjStm) return new ObjectStreamBody(storage, source, dataPos, dict, flags, params);
    return new StreamBody(storage, source, dataPos, dict, flags, params);
}

ObjectStreamBody::~ObjectStreamBody() {
    members.clear();
    positions.clear();
    damaged.clear();
}

StreamBody* CosStreamBodyCreate(_t_CosDoc* doc, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                                bool objStm, bool decoded, CosObj encodeParams, bool referenced,
                                bool extentUnchecked) {
    // For example, an object stream with an unchecked extent gets 0x1 | 0x8 = 0x9. The object
    // stream bit must agree with the class built below, because NewFromPacked chooses the class
    // from it.
    const uint8_t flags = uint8_t((objStm ? kCosStreamIsObjStm : 0) | (decoded ? kCosStreamIsDecoded : 0) |
                                  (referenced ? kCosStreamIsReferenced : 0) |
                                  (extentUnchecked ? kCosStreamExtentUnchecked : 0));
    if (objStm) return new ObjectStreamBody(doc->storage, source, dataPos, dict, flags, encodeParams);
    return new StreamBody(doc->storage, source, dataPos, dict, flags, encodeParams);
}

void CosStreamSourceRelease(CosStreamSource& source) noexcept {
    if (CosHandleIsDocObj(source.object)) {
        // The handle is cleared before the release, so a second call on the same record finds
        // nothing to give back.
        const CosObj object = source.object;
        source.object = CosNullObj();
        // This function is noexcept, so a raise has to end here; the temporary data and the stream
        // are still dropped afterwards.
        KECatchRaise([&] {
            ObjMasterHolder master;
            CosObjGetMaster(master, object);
            if (!master) return;
            _t_CosDoc* doc = master->Doc();
            // The lock has to go before the release, since CheckFreeable refuses a locked master.
            // That is why doc is fetched first.
            master.Reset();
            doc->ReleaseObjRef(object, !doc->storage->closing);
        });
    }
    source.tempData.Reset();
    source.stream.Reset();
}

KEIOStmPtr& CosStreamSourceOpen(KEIOStmPtr& out, const CosStreamSource& source) {
    if (source.file) return CosFileIStmOpen(out, source.file, kFileBlock, source.start, source.length, 0);
    // A client stream, or the stream the document was opened from, is
    // shared with its other readers.
    if (source.stream) return CosTellingStreamOpen(out, source.stream, source.start, source.length);
    if (source.tempData) return CosStreamOpenTempData(out, source.tempData, kFileBlock, source.start, source.length);
    // The last kind left is the string object; a null handle or one whose object now reads as null
    // has no bytes to copy.
    if (CosObjIsZero(source.object) || CosObjGetType(source.object) == kCosNull) KERaiseFatal(COS_ERR_OBJECT_GONE);
    return OpenStringCopy(out, source.object);
}

StreamBody* CosStreamBind(CosObjectRec& rec, CosObj stream) {
    rec.Set(stream, kCosStream);
    // GetBody gives null when the master's value is 0, which raises below. The returned pointer is
    // valid only until SetBody replaces the body, so callers keep rec alive while using it.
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

// True for a body created with referenced set; RepointFile leaves the file of such a body
// unchanged.
bool CosStreamIsSourceRef(CosObj stream) {
    CosObjectRec rec;
    return (CosStreamBind(rec, stream)->Flags() & kCosStreamIsReferenced) != 0;
}
