// Giving a stream new data: the data is never changed in place; a new body
// with a new source replaces the old one. Data is copied (kept in a string
// object up to 6143 bytes, else in a temporary file of the RAM file
// system), or a seekable client stream is referenced and read on demand.
#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEIOStmMemory.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr int32_t kInMemoryLimit = 6143;
constexpr int32_t kCopyChunk = 32768;
constexpr KEErrorCode kErrShortCopy = 0x40010008;

// Holds a source record's references until a body has taken its own.
struct SourceHolder {
    CosStreamSource source;
    ~SourceHolder() { CosStreamSourceRelease(source); }
};

}  // namespace

// Gives a dictionary that a new body can take. A zero or null dict becomes a new one, so callers
// must go on with the returned object, not the one they passed; anything else must be a direct
// dictionary of doc.
CosObj CosStreamCheckedDict(_t_CosDoc* doc, CosObj dict) {
    if (CosObjIsZero(dict) || CosObjGetType(dict) == kCosNull) return CosNewDict(doc, 0, 0);
    if (CosObjGetType(dict) != kCosDict) KERaiseFatal(COS_ERR_EXPECTED_DICT);
    if (CosObjIsIndirect(dict)) KERaiseFatal(COS_ERR_DIRECT_IS_INDIRECT);
    if (CosObjGetDocRecord(dict) != doc) KERaiseFatal(COS_ERR_ATTACH_REFUSED);
    return dict;
}

namespace {

// Copies count bytes (all for -1) from source to destination; the number
// copied.
int64_t Copy(KEIOStmRec* source, KEIOStmRec* destination, int64_t count) {
    char buffer[kCopyChunk];
    int64_t copied = 0;
    while (count < 0 || copied < count) {
        // With a count, the last read is cut to what remains: for 40000 bytes, full reads ask for
        // 32768 and then 7232.
        const int32_t want = int32_t(count < 0 ? kCopyChunk : std::min<int64_t>(kCopyChunk, count - copied));
        source->Read(buffer, want);
        const int32_t got = source->GetLastCount();
        if (got <= 0) {
            // Data that stopped at a decoding failure is not kept as if whole.
            if (source->DecodeFailed()) KERaiseFatal(kKEErrStmFailed);
            break;
        }
        destination->Write(buffer, got);
        copied += got;
    }
    return copied;
}

void SetLength(_t_CosDoc* doc, CosObj dict, int64_t length) {
    CosDictPut(dict, kAtomLength, CosNewInteger64(doc, 0, length));
}

}  // namespace

void CosMasterInstallStreamBody(ObjMaster* master, const CosStreamSource& source, uint64_t dataPos, CosObj dict,
                                bool decoded, CosObj params, bool referenced) {
    if (auto* old = static_cast<StreamBody*>(master->GetBody())) {
        // The same dictionary passes from the old body to the new one.
        if (CosObjSame(old->Dict(), dict)) {
            // The dictionary is released by the old body and loses its container before the new
            // body is made with it; it is attached again, to the master's handle, once that body
            // is in place.
            old->GiveUpDict();
            CosObjAttach(dict, CosNullObj(), false);
        }
    }
    master->SetBody(CosStreamBodyCreate(master->Doc(), source, dataPos, dict, master->objStm != 0, decoded, params,
                                        referenced),
                    kCosStream);
    CosObjAttach(dict, master->handle, true);
}

// The result counts bytes read from source, while *size is the length of the file afterwards. The
// two differ when the filters change the data: 1000 bytes copied may leave 300 stored.
int64_t CosStreamWriteTempFile(const tams::ke::File& file, KEIOStmRec* source, int64_t count, CosObj dict,
                               CosObj params, bool encode, int64_t* size) {
    KEIOStmPtr writer;
    KEIOStmNewFileWriter(writer, file.GetKEFile(), kCopyChunk);
    int64_t copied = 0;
    {
        KEIOStmPtr sink = writer;
        if (encode && CosObjGetType(CosDictGet(dict, kAtomFilter)) != kCosNull)
            CosStreamOpenFilterChain(sink, dict, params, false, writer, false);
        copied = Copy(source, sink.get(), count);
    }  // encoders finish their data as the chain goes
    // The flush comes after the chain has gone and before the size is read, so that the encoders'
    // last output is part of the measured length.
    writer->Flush();
    writer.Reset();
    *size = KEFileGetEOF64(file.GetKEFile());
    return copied;
}

// Either refers to the client's stream or copies it. A reference needs a source that can seek; one
// that cannot is copied instead, without an error. A copy goes through a scratch file first,
// because the stored size is known only after any encoding.
void CosMasterSetStreamData(ObjMaster* master, const KEIOStmPtr& given, int64_t start, bool encode, CosObj dict,
                            CosObj params, int64_t length, bool reference) {
    _t_CosDoc* doc = master->Doc();
    dict = CosStreamCheckedDict(doc, dict);
    KEIOStmPtr source = given;
    // A null stream becomes a reader of length 0, so the steps below need no null test and the
    // stream gets empty data.
    if (!source) KEIOStmNewMemoryReader(source, "", 0, nullptr, nullptr);
    // The length argument counts only together with encode; otherwise count is -1 and the source
    // is read to its end.
    int64_t count = encode && length >= 0 ? length : -1;
    KEIOStmRec* s = source.get();
    const bool seekable = (s->Mode() & KEIOStmRec::kModeSeek) != 0;

    if (reference && seekable) {
        if (start < 0) start = s->Tell();
        if (count < 0) {
            const int64_t saved = s->Tell();
            s->Seek(0, 3);
            // Held at 0 or more: a position of 1000 after the seek gives 800 for start 200, and 0
            // for start 1200. The client's own position is put back afterwards.
            count = std::max<int64_t>(0, s->Tell() - start);
            s->SeekTo(saved);
        }
        SetLength(doc, dict, count);
        // The range is kept with the source, so reads begin at start.
        SourceHolder holder;
        holder.source.stream = source;
        holder.source.start = uint64_t(start);
        holder.source.length = uint64_t(count);
        // Nothing is encoded here. The encode request is passed as the decoded flag along with
        // params, and StreamBody::OpenData runs the filters when the raw form is asked for; until
        // then Length states the unencoded count.
        CosMasterInstallStreamBody(master, holder.source, uint64_t(start), dict, encode, params, true);
        return;
    }

    tams::ke::File file = tams::ke::File::NewScratch(KERamFileSysGet());
    const int64_t saved = s->Tell();
    // With a negative start, or a source that cannot seek, reading begins where the source stands
    // and its position is not put back.
    const bool moved = start >= 0 && seekable;
    if (moved) s->SeekTo(start);
    int64_t size = 0;
    const int64_t copied = CosStreamWriteTempFile(file, s, count, dict, params, encode, &size);
    if (moved) s->SeekTo(saved);
    // A stated length must be met in full: 900 bytes read of 1000 is an error. It is raised before
    // the new body is installed, so the master still has its old data.
    if (count >= 0 && copied < count) KERaiseFatal(kErrShortCopy);
    SourceHolder holder;
    // The size compared is the stored one, after encoding: 6143 bytes go into a string object,
    // 6144 stay in the scratch file.
    if (size <= kInMemoryLimit) {
        char* bytes = static_cast<char*>(KEMemAllocOrRaise(size_t(size) + 1));
        const uint64_t got = KEFileReadAt(file.GetKEFile(), 0, bytes, uint64_t(size), 0);
        // Errors are held back until the buffer is freed, then raised again. The holder's own
        // reference keeps the string until the body has been installed.
        const KEErrorCode code = KECatchRaise([&] {
            holder.source.object = CosNewString(doc, 0, bytes, int32_t(got));
            CosObjAcquire(holder.source.object);
        });
        KEMemFree(bytes);
        if (code) KERaiseFatal(code);
        holder.source.length = got;
    }
    if (size > kInMemoryLimit) {
        holder.source.tempData = StreamDataInTempPtr(new StreamDataInTempRec(file));
        holder.source.length = uint64_t(size);
    }
    SetLength(doc, dict, size);
    CosMasterInstallStreamBody(master, holder.source, 0, dict, false, CosNullObj(), false);
}

// The stream object is made first with an empty body, then filled the same way as an existing
// stream, which replaces that body.
CosObj CosNewStreamFromStm(_t_CosDoc* doc, const KEIOStmPtr& source, int64_t start, bool encode, CosObj dict,
                           CosObj params, int64_t length, bool reference) {
    ObjMasterHolder master;
    const CosObj stream =
        CosNewComposite(doc, true, new StreamBody(doc->storage, CosStreamSource(), 0, CosNullObj(), 0, CosNullObj()),
                        kCosStream, &master);
    master->compressible = 0;
    const KEErrorCode code = KECatchRaise(
        [&] { CosMasterSetStreamData(master.get(), source, start, encode, dict, params, length, reference); });
    if (code) {
        // The master is let go before the object is destroyed, and an error from destroying it is
        // dropped so that the caller gets the first one.
        master.Reset();
        KECatchRaise([&] { CosObjDestroy(stream); });
        KERaiseFatal(code);
    }
    return stream;
}

CosObj CosNewStream64(CosDoc doc, KEBool16 indirect, KEStm source, int64_t start, KEBool16 encode, CosObj dict,
                      CosObj params, int64_t length, KEBool16 reference) {
    _t_CosDoc* owner = CosDocCheck(doc);
    if (!indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    KEIOStmPtr stream;
    // The client's stream stays the client's: it is not closed here.
    if (source) KEIOStmFromKEStm(stream, source, 1);
    return CosNewStreamFromStm(owner, stream, start, encode != 0, dict, params, length, reference != 0);
}

// The reference argument is fixed at 0, so the data is copied before this returns.
CosObj CosNewStream(CosDoc doc, KEBool16 indirect, KEStm source, int32_t start, KEBool16 encode, CosObj dict,
                    CosObj params, int32_t length) {
    return CosNewStream64(doc, indirect, source, start, encode, dict, params, length, 0);
}
