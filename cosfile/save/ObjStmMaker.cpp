#include "cosfile/save/ObjStmMaker.h"

#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpillView.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEIOStmFormat.h"
#include "files/KERamFileSysLink.h"
#include "filters/KEFilter.h"
#include "filters/KEFilterFactories.h"
#include "filters/KEFlateWhole.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomFirst = 191;
constexpr KEAtom kAtomN = 519;
constexpr KEAtom kAtomFlateDecode = 599;
constexpr KEAtom kAtomObjStm = 1959;

constexpr int32_t kSpoolBuffer = 4096;
constexpr KEFileMode kSpoolMode = KEFileMode(KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
constexpr int kDeflateEffort = 8;
// Streams whose spools hold at most this much are compressed in one piece
// in memory; larger ones go through the incremental encoder.
constexpr uint64_t kWholeDeflateMax = uint64_t(16) << 20;
// libdeflate's level 6 packs object streams as tightly as the incremental
// encoder at effort 8 (within a tenth of a percent on large files), in a
// fraction of the time; its own level 8 gains nothing measurable there.
constexpr int kWholeDeflateLevel = 6;

// Adds the whole of a spool file to buffer.
void AppendSpool(const tams::ke::PathName& path, KE_vector<uint8_t>& buffer) {
    tams::ke::File file = tams::ke::File::FromPathName(path, KE_FILE_MODE_READ, true, false);
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    const size_t at = buffer.size();
    buffer.resize(at + size_t(size));
    if (size > 0 && KEFileReadAt(file.GetKEFile(), 0, buffer.data() + at, uint64_t(size), 0) != uint64_t(size))
        KERaiseFatal(kKEErrStmFailed);
}

// Compresses both spools, offsets first, as one Flate stream written to
// writer, in one piece. false when memory is short: nothing was written
// then.
bool DeflateWhole(const tams::ke::PathName& offsetPath, const tams::ke::PathName& dataPath, uint64_t spooled,
                  const KEIOStmPtr& writer) {
    KE_vector<uint8_t> buffer;
    buffer.reserve(size_t(spooled));
    AppendSpool(offsetPath, buffer);
    AppendSpool(dataPath, buffer);
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!KEFlateDeflateWhole(buffer.data(), buffer.size(), kWholeDeflateLevel, &block, &size)) return false;
    KEMemPtr<uint8_t> packed(block);
    for (size_t done = 0; done < size;) {
        const int32_t run = int32_t(std::min<size_t>(size - done, size_t(1) << 30));
        writer->Write(block + done, run);
        done += size_t(run);
    }
    CosSaveCheckOutput(writer);
    return true;
}

}  // namespace

CosObj CosDocNewObjStm(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj dict = CosNewDict(doc, 0, 5);
    CosDictPut(dict, kAtomLength, CosNewInteger(doc, 0, 0));
    CosDictPut(dict, kAtomN, CosNewInteger(doc, 0, 0));
    CosDictPut(dict, kAtomFirst, CosNewInteger(doc, 0, 0));
    ObjMasterHolder master;
    const CosObj stream =
        CosNewComposite(doc, true, CosStreamBodyCreate(doc, CosStreamSource(), 0, dict, true), kCosStream, &master);
    master->objStm = 1;
    master->compressible = 0;
    CosObjAttach(dict, stream, true);
    CosDictPut(dict, kAtomType, CosNewName(doc, 0, kAtomObjStm));
    return stream;
}

ObjStmMaker::ObjStmMaker(_t_CosDoc* owner) : doc(owner) {
    stream = CosDocNewObjStm(doc);
    OpenSpools();
}

ObjStmMaker::ObjStmMaker(CosObj objStm) { InitForStream(objStm); }

ObjStmMaker::~ObjStmMaker() {
    offsetWriter = KEIOStmPtr();
    offsetFile = tams::ke::File();
    offsetPath = tams::ke::PathName();
    dataWriter = KEIOStmPtr();
    dataFile = tams::ke::File();
    dataPath = tams::ke::PathName();
}

void ObjStmMaker::InitForStream(CosObj objStm) {
    ObjMasterHolder master;
    CosObjGetMaster(master, objStm);
    if (!master || !master->indirect || master->type != kCosStream || !master->objStm) KERaiseFatal(kCosErrNotObjStm);
    doc = master->doc;
    stream = objStm;
    pending = 0;
    count = 0;
    OpenSpools();
}

void ObjStmMaker::OpenSpools() {
    KEFileSys ram = KERamFileSysGet();
    dataPath = tams::ke::TempPathName(ram, tams::ke::PathName());
    dataFile = tams::ke::File::FromPathName(dataPath, kSpoolMode, true, false);
    KEIOStmNewFileWriter(dataWriter, dataFile.GetKEFile(), kSpoolBuffer);
    offsetPath = tams::ke::TempPathName(ram, tams::ke::PathName());
    offsetFile = tams::ke::File::FromPathName(offsetPath, kSpoolMode, true, false);
    KEIOStmNewFileWriter(offsetWriter, offsetFile.GetKEFile(), kSpoolBuffer);
    dict = CosStreamDict(stream);
}

bool ObjStmMaker::IsEncryptDict(CosObj obj) const {
    // The one the save writes, and the one the document's file has.
    if (CosFileContext* target = doc->saveInProgress) {
        const CosObj written = target->crypt.encryptDict;
        if (!CosObjIsZero(written) && CosObjSame(written, obj)) return true;
    }
    CosFileContext* source = doc->fileContext;
    if (!source || !source->trailer.IsValid() || source->trailer->Type() != kCosParseDict) return false;
    Obj encrypt;
    if (!static_cast<const DictObject*>(source->trailer.get())->Find("Encrypt", &encrypt)) return false;
    if (encrypt->Type() != kCosParseReference) return false;
    uint32_t number = 0;
    uint16_t generation = 0;
    return source->GetFileObjNumAndGen(obj, &number, &generation) && number == encrypt->objNum &&
           generation == encrypt->generation;
}

void ObjStmMaker::AddObject(CosObj obj) {
    if (!dataWriter || !offsetWriter) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A member in the cache file is written from its record, which is read
    // once; anything else is read back.
    CosSpillView view;
    const bool spilled = CosHandleIsIndirect(obj) && view.Read(obj) && view.WeakMarks() == 0;
    ObjMasterHolder master;
    if (!spilled) {
        CosObjGetMaster(master, obj);
        if (!master) return;
        if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    }
    CosFileContext* target = doc->saveInProgress;
    if (!target || !target->isTarget) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint8_t type = spilled ? view.Type() : master->GetType();
    // A stream's data cannot stand inside another stream, and a reader
    // needs the encryption dictionary before it can read any stream.
    if (type == kCosStream || IsEncryptDict(obj)) KERaiseFatal(kCosErrNotCompressible);
    CosXrefEntry entry = target->BindObject(obj);
    // Members are named by number alone: generation 0.
    if (entry->Generation() != 0) KERaiseFatal(kCosErrNotCompressible);

    // Values of these types begin with a regular character: the writer
    // puts a space before them after a token that needs one.
    const uint32_t pad = pending != 0 && type <= kCosBoolean ? 1 : 0;
    KEStmPrintf(offsetWriter, "%u %U ", entry.Number(), uint64_t(dataWriter->Tell() + pad));
    const int64_t start = dataWriter->Tell();
    if (!spilled || !CosWriteSpilledView(view, target, obj, dataWriter, nullptr, &pending, false))
        CosWriteIndirectObject(target, obj, dataWriter, nullptr, &pending, false);
    CosSaveCheckOutput(dataWriter);
    const uint32_t index = count++;
    const int64_t end = dataWriter->Tell();
    entry.SetLocation(uint64_t(start), uint64_t(end), stream, index);
}

CosObj ObjStmMaker::Finish() {
    if (!dataWriter || !offsetWriter) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDictPut(dict, kAtomFirst, CosNewInteger64(doc, 0, offsetWriter->Tell()));
    CosSaveFlushOutput(offsetWriter);
    CosSaveFlushOutput(dataWriter);
    const uint64_t spooled = uint64_t(offsetWriter->Tell()) + uint64_t(dataWriter->Tell());
    offsetWriter = KEIOStmPtr();
    dataWriter = KEIOStmPtr();
    offsetFile = tams::ke::File();
    dataFile = tams::ke::File();

    tams::ke::TempPathName packedPath(KERamFileSysGet(), tams::ke::PathName());
    {
        tams::ke::File packed = tams::ke::File::FromPathName(packedPath, kSpoolMode, true, false);
        KEIOStmPtr writer;
        KEIOStmNewFileWriter(writer, packed.GetKEFile(), kSpoolBuffer);
        if (!(spooled <= kWholeDeflateMax && DeflateWhole(offsetPath, dataPath, spooled, writer))) {
            KEFlateParams params{};
            params.options = 0;
            params.predictor = KEPredictorParams{1, 1, 1, 8, nullptr};
            params.Effort = kDeflateEffort;
            KEIOStmPtr encoder;
            KEIOStmNewFlateEncode(encoder, writer, &params);
            CosStmAppendFile(offsetPath, encoder);
            CosStmAppendFile(dataPath, encoder);
            CosSaveCheckOutput(encoder);
        }  // the encoder writes its last bytes as it goes
        CosSaveFlushOutput(writer);
    }
    CosDictPut(dict, kAtomFilter, CosNewName(doc, 0, kAtomFlateDecode));
    CosDictPut(dict, kAtomN, CosNewInteger(doc, 0, int32_t(count)));
    {
        ObjMasterHolder master;
        CosObjGetMaster(master, stream);
        if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
        // The compressed file becomes the data as it is; /Length is set
        // to its size.
        CosMasterSetStreamDataFromFile(master.get(), dict, packedPath);
    }
    return stream;
}
