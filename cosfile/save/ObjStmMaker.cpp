#include "cosfile/save/ObjStmMaker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpillView.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "cosfile/save/ObjStmPacker.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEIOStmFormat.h"
#include "files/KEIOStmGrow.h"
#include "files/KERamFileSysLink.h"
#include "filters/KEFilter.h"
#include "filters/KEFilterFactories.h"
#include "filters/KEFlateWhole.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomFirst = 191;
constexpr KEAtom kAtomN = 519;
constexpr KEAtom kAtomFlateDecode = 599;
constexpr KEAtom kAtomObjStm = 1959;

constexpr int32_t kSpoolBuffer = 4096;
constexpr int kDeflateEffort = 8;
// Streams whose members take at most this much are compressed in one piece
// in memory; larger ones go through the incremental encoder.
constexpr uint64_t kWholeDeflateMax = uint64_t(16) << 20;
// libdeflate's level 6 packs object streams as tightly as the incremental
// encoder at effort 8 (within a tenth of a percent on large files), in a
// fraction of the time; its own level 8 gains nothing measurable there.
constexpr int kWholeDeflateLevel = 6;
// Members are gathered in memory until they pass kWholeDeflateMax, then in
// files of the RAM file system; a single member may take up to this much
// in memory before it is moved there.
constexpr int64_t kMemorySpoolLimit = int64_t(1) << 30;
constexpr int32_t kDataReserve = 32 << 10;
constexpr int32_t kOffsetReserve = 2 << 10;
// Compressed data up to this size stays in memory as the stream's data;
// more goes to a file of the RAM file system.
constexpr size_t kPackedInMemoryMax = size_t(256) << 10;

// Adds the whole of a spool file to buffer.
void AppendSpool(const tams::ke::File& file, KE_vector<uint8_t>& buffer) {
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    const size_t at = buffer.size();
    buffer.resize(at + size_t(size));
    if (size > 0 && KEFileReadAt(file.GetKEFile(), 0, buffer.data() + at, uint64_t(size), 0) != uint64_t(size))
        KERaiseFatal(kKEErrStmFailed);
}

KEIOGrowStm* Grown(const KEIOStmPtr& writer) { return static_cast<KEIOGrowStm*>(writer.get()); }

// Writes size bytes at data to writer, in runs a single write takes.
void WriteRuns(const KEIOStmPtr& writer, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const int32_t run = int32_t(std::min<size_t>(size - done, size_t(1) << 30));
        writer->Write(data + done, run);
        done += size_t(run);
    }
    CosSaveCheckOutput(writer);
}

// The stream's data: bytes in memory as a string of the document, which
// the body holds.
void SetPackedData(_t_CosDoc* doc, CosObj stream, CosObj dict, const uint8_t* bytes, size_t size) {
    ObjMasterHolder master;
    CosObjGetMaster(master, stream);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    struct Holder {
        CosStreamSource source;
        ~Holder() { CosStreamSourceRelease(source); }
    } holder;
    holder.source.object = CosNewString(doc, 0, reinterpret_cast<const char*>(bytes), int32_t(size));
    CosObjAcquire(holder.source.object);
    holder.source.length = uint64_t(size);
    // "Length" is set to the size.
    CosMasterSetStreamSource(master.get(), dict, holder.source);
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
    // The packer reads whole_ until its job is done.
    if (packer_) {
        uint8_t* block = nullptr;
        size_t size = 0;
        packer_->Wait(job_, &block, &size);
        KEMemFree(block);
    }
    CloseSpools();
}

void ObjStmMaker::CloseSpools() noexcept {
    offsetWriter = KEIOStmPtr();
    offsetFile = tams::ke::File();
    dataWriter = KEIOStmPtr();
    dataFile = tams::ke::File();
    inMemory = false;
}

void ObjStmMaker::InitForStream(CosObj objStm) {
    ObjMasterHolder master;
    CosObjGetMaster(master, objStm);
    if (!master || !master->indirect || master->type != kCosStream || !master->objStm) KERaiseFatal(kCosErrNotObjStm);
    doc = master->Doc();
    fileEncrypt_ = -1;
    stream = objStm;
    pending = 0;
    count = 0;
    CloseSpools();
    OpenSpools();
}

void ObjStmMaker::OpenSpools() {
    KEIOStmNewGrowWriter(dataWriter, kDataReserve, kMemorySpoolLimit);
    KEIOStmNewGrowWriter(offsetWriter, kOffsetReserve, kMemorySpoolLimit);
    inMemory = true;
    dict = CosStreamDict(stream);
}

void ObjStmMaker::MoveSpoolsToFiles() {
    // The maker takes the files only once both hold what memory held.
    KEFileSys ram = KERamFileSysGet();
    tams::ke::File newDataFile = tams::ke::File::NewScratch(ram);
    KEIOStmPtr newDataWriter;
    KEIOStmNewFileWriter(newDataWriter, newDataFile.GetKEFile(), kSpoolBuffer);
    tams::ke::File newOffsetFile = tams::ke::File::NewScratch(ram);
    KEIOStmPtr newOffsetWriter;
    KEIOStmNewFileWriter(newOffsetWriter, newOffsetFile.GetKEFile(), kSpoolBuffer);
    WriteRuns(newDataWriter, Grown(dataWriter)->Data(), Grown(dataWriter)->Size());
    WriteRuns(newOffsetWriter, Grown(offsetWriter)->Data(), Grown(offsetWriter)->Size());
    dataWriter = newDataWriter;
    offsetWriter = newOffsetWriter;
    dataFile = std::move(newDataFile);
    offsetFile = std::move(newOffsetFile);
    inMemory = false;
}

bool ObjStmMaker::IsEncryptDict(CosObj obj) const {
    // The one the save writes, and the one the document's file has.
    if (CosFileContext* target = doc->saveInProgress) {
        const CosObj written = target->crypt.encryptDict;
        if (!CosObjIsZero(written) && CosObjSame(written, obj)) return true;
    }
    CosFileContext* source = doc->fileContext;
    if (!source) return false;
    if (fileEncrypt_ < 0) {
        fileEncrypt_ = 0;
        Obj encrypt;
        if (source->trailer.IsValid() && source->trailer->Type() == kCosParseDict &&
            static_cast<const DictObject*>(source->trailer.get())->Find("Encrypt", &encrypt) &&
            encrypt->Type() == kCosParseReference) {
            fileEncrypt_ = 1;
            fileEncryptNumber_ = encrypt->objNum;
            fileEncryptGeneration_ = encrypt->generation;
        }
    }
    if (fileEncrypt_ == 0) return false;
    uint32_t number = 0;
    uint16_t generation = 0;
    return source->GetFileObjNumAndGen(obj, &number, &generation) && number == fileEncryptNumber_ &&
           generation == fileEncryptGeneration_;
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
    if (inMemory && SpooledBytes() > kWholeDeflateMax)
        MoveSpoolsToFiles();
    CosWriteObjStmPair(offsetWriter, entry.Number(), uint64_t(dataWriter->Tell() + pad));
    const int64_t start = dataWriter->Tell();
    if (!spilled || !CosWriteSpilledView(view, target, obj, dataWriter, nullptr, &pending, false))
        CosWriteIndirectObject(target, obj, dataWriter, nullptr, &pending, false);
    CosSaveCheckOutput(dataWriter);
    const uint32_t index = count++;
    const int64_t end = dataWriter->Tell();
    entry.SetLocation(uint64_t(start), uint64_t(end), stream, index);
}

uint64_t ObjStmMaker::SpooledBytes() const {
    return dataWriter && offsetWriter ? uint64_t(offsetWriter->Tell()) + uint64_t(dataWriter->Tell()) : 0;
}

uint64_t ObjStmMaker::PrepareFinish() {
    if (!dataWriter || !offsetWriter || packer_) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosDictPut(dict, kAtomFirst, CosNewInteger64(doc, 0, offsetWriter->Tell()));
    return SpooledBytes();
}

CosObj ObjStmMaker::Finish() {
    const uint64_t spooled = PrepareFinish();
    if (inMemory && spooled <= kWholeDeflateMax && FinishInMemory()) return stream;
    return FinishFromFiles(spooled);
}

bool ObjStmMaker::BeginPacking(ObjStmPacker& packer) {
    spooled_ = PrepareFinish();
    begun_ = true;
    if (!inMemory || spooled_ > kWholeDeflateMax) return false;
    size_t size = 0;
    KEMemPtr<uint8_t> whole = JoinSpools(&size);
    if (!whole) return false;
    const int job = packer.Start(whole.get(), size, kWholeDeflateLevel);
    if (job < 0) return false;
    whole_ = std::move(whole);
    packer_ = &packer;
    job_ = job;
    return true;
}

CosObj ObjStmMaker::EndPacking() {
    // Without a first half it is Finish.
    if (!begun_) return Finish();
    begun_ = false;
    if (!packer_) {
        // Not handed over: Finish's ways, /First set already.
        if (!dataWriter || !offsetWriter) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (inMemory && spooled_ <= kWholeDeflateMax && FinishInMemory()) return stream;
        return FinishFromFiles(spooled_);
    }
    uint8_t* block = nullptr;
    size_t size = 0;
    const bool packed = packer_->Wait(job_, &block, &size);
    KEMemPtr<uint8_t> owned(block);
    packer_ = nullptr;
    whole_.reset();
    if (packed) {
        StorePacked(block, size);
        return stream;
    }
    // What the in-memory way does when it is short of memory.
    return FinishFromFiles(spooled_);
}

CosObj ObjStmMaker::FinishFromFiles(uint64_t spooled) {
    if (inMemory) MoveSpoolsToFiles();
    CosSaveFlushOutput(offsetWriter);
    CosSaveFlushOutput(dataWriter);
    offsetWriter = KEIOStmPtr();
    dataWriter = KEIOStmPtr();

    const tams::ke::File packed = tams::ke::File::NewScratch(KERamFileSysGet());
    {
        KEIOStmPtr writer;
        KEIOStmNewFileWriter(writer, packed.GetKEFile(), kSpoolBuffer);
        if (!(spooled <= kWholeDeflateMax && DeflateWholeFromFiles(spooled, writer))) {
            KEFlateParams params{};
            params.options = 0;
            params.predictor = KEPredictorParams{1, 1, 1, 8, nullptr};
            params.Effort = kDeflateEffort;
            KEIOStmPtr encoder;
            KEIOStmNewFlateEncode(encoder, writer, &params);
            CosStmAppendFile(offsetFile, encoder);
            CosStmAppendFile(dataFile, encoder);
            CosSaveCheckOutput(encoder);
        }  // the encoder writes its last bytes as it goes
        CosSaveFlushOutput(writer);
    }
    offsetFile = tams::ke::File();
    dataFile = tams::ke::File();
    SetStreamKeys();
    {
        ObjMasterHolder master;
        CosObjGetMaster(master, stream);
        if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
        // The compressed file becomes the data as it is; /Length is set
        // to its size.
        CosMasterSetStreamDataFromFile(master.get(), dict, packed);
    }
    return stream;
}

void ObjStmMaker::SetStreamKeys() {
    CosDictPut(dict, kAtomFilter, CosNewName(doc, 0, kAtomFlateDecode));
    CosDictPut(dict, kAtomN, CosNewInteger(doc, 0, int32_t(count)));
}

bool ObjStmMaker::DeflateWholeFromFiles(uint64_t spooled, const KEIOStmPtr& writer) {
    KE_vector<uint8_t> buffer;
    buffer.reserve(size_t(spooled));
    AppendSpool(offsetFile, buffer);
    AppendSpool(dataFile, buffer);
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!KEFlateDeflateWhole(buffer.data(), buffer.size(), kWholeDeflateLevel, &block, &size)) return false;
    KEMemPtr<uint8_t> packed(block);
    WriteRuns(writer, block, size);
    return true;
}

KEMemPtr<uint8_t> ObjStmMaker::JoinSpools(size_t* size) const {
    const KEIOGrowStm* offsets = Grown(offsetWriter);
    const KEIOGrowStm* data = Grown(dataWriter);
    const size_t total = offsets->Size() + data->Size();
    KEMemPtr<uint8_t> whole(static_cast<uint8_t*>(KEMemAlloc(total + 1)));
    if (!whole) return whole;
    if (offsets->Size() > 0) memcpy(whole.get(), offsets->Data(), offsets->Size());
    if (data->Size() > 0) memcpy(whole.get() + offsets->Size(), data->Data(), data->Size());
    *size = total;
    return whole;
}

bool ObjStmMaker::FinishInMemory() {
    // The header pairs, then the members, as one block; without memory for
    // it the members take the incremental way.
    size_t total = 0;
    KEMemPtr<uint8_t> whole = JoinSpools(&total);
    if (!whole) return false;
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!KEFlateDeflateWhole(whole.get(), total, kWholeDeflateLevel, &block, &size)) return false;
    KEMemPtr<uint8_t> owned(block);
    whole.reset();
    StorePacked(block, size);
    return true;
}

void ObjStmMaker::StorePacked(const uint8_t* block, size_t size) {
    CloseSpools();
    SetStreamKeys();
    if (size <= kPackedInMemoryMax) {
        SetPackedData(doc, stream, dict, block, size);
        return;
    }
    const tams::ke::File file = tams::ke::File::NewScratch(KERamFileSysGet());
    {
        KEIOStmPtr writer;
        KEIOStmNewFileWriter(writer, file.GetKEFile(), kSpoolBuffer);
        WriteRuns(writer, block, size);
        CosSaveFlushOutput(writer);
    }
    ObjMasterHolder master;
    CosObjGetMaster(master, stream);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    CosMasterSetStreamDataFromFile(master.get(), dict, file);
}
