// The full savers: header, the objects the catalog and Info reach (the
// client's hook may write some first), object streams for collected
// objects, and the cross-reference part with its trailer.
#include "cosfile/save/FullSavers.h"

#include <deque>
#include <memory>

#include "cos/CosCollection.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/ObjStmPacker.h"
#include "cosfile/save/SaverFramework.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"

namespace {

// A section made for writing belongs to the target once recorded there;
// until then a failure must free it.
template <class Section, class Body>
Section* WriteSection(CosFileContext* target, Section* section, Body body) {
    if (const KEErrorCode code = KECatchRaise([&] { body(section); })) {
        bool recorded = false;
        for (XrefSectionRec* s = target->newestSection; s; s = s->older) recorded |= s == section;
        if (!recorded) delete section;
        KERaiseFatal(code);
    }
    return section;
}

}  // namespace

FullSaverRec::FullSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                           ObjSaveFunction* saveFn, const char* header, bool writeXrefPart)
    : SaverRec(target->doc, target), saveFn(saveFn), writeXrefPart(writeXrefPart) {
    this->monitor = monitor;
    this->offsetReport = offsetFn;
    this->header = header;
    // Free numbers of the old file are not handed to new objects.
    reuseFreeNumbers = false;
    writesNullObject = true;
}

void FullSaverRec::MarkRoots(SaveEnumerator& marker) {
    marker.MarkFrom(doc->root, kDispToWrite);
    marker.MarkFrom(doc->info, kDispToWrite);
    // The encryption dictionary the trailer names.
    if (target->crypt.version != 0) marker.MarkFrom(target->crypt.encryptDict, kDispToWrite);
}

void FullSaverRec::Begin() {
    WriteHeader(header);
    ToWriteMarker marker(this);
    MarkRoots(marker);
}

void FullSaverRec::MarkAll() {
    // Objects clients hold stay alive without being written.
    KE_vector<CosObj> held;
    for (const auto& [obj, count] : doc->acquireCounts)
        if (count != 0) held.push_back(obj);
    ToWriteMarker marker(this);
    for (const CosObj obj : held) marker.MarkFrom(obj, kDispKept);
}

int32_t FullSaverRec::SetupProgress() { return SetProgressUnits(2 * int64_t(CosDocGetIndirectCount(doc))); }

void FullSaverRec::RunSaveHook() {
    if (saveFn) saveFn->Call(this);
}

void FullSaverRec::WriteObjectNow(CosObj obj) {
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) return;
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    if (Disposition(obj) != kDispToWrite) return;
    // A collected object goes into its object stream.
    if (!CosObjIsZero(master->owner)) return;
    WriteObject(Output(), target->BindObject(obj));
}

void FullSaverRec::WriteAllObjects() {
    for (uint32_t n = 1; n <= target->HighestObjNum(); ++n) {
        CosXrefEntry entry = target->GetRawEntry(n);
        if (entry && entry->IsInUse()) {
            const CosObj obj = entry->BoundObj();
            // (What the file's bytes do not give is written, as null.)
            if (!CosObjIsZero(obj) && Disposition(obj) == kDispToWrite &&
                (IsUnreadable(obj) || CosSaveTypeOf(obj) != kCosNull))
                WriteObject(Output(), entry);
        }
        TickProgress();
    }
}

void FullSaverRec::FreeUnwrittenNumbers() {
    for (uint32_t n = 1; n <= target->HighestObjNum(); ++n) {
        CosXrefEntry entry = target->GetRawEntry(n);
        if (entry && entry->State() == kCosEntryNumbered) entry.FreeForWrite(0);
    }
}

void FullSaverRec::WriteStreamPart() {
    FreeUnwrittenNumbers();
    WriteSection(target, XrefStream::XrefStreamForWrite(doc), [&](XrefStream* section) {
        section->WriteXrefStream(Output(), nullptr, 0, true, CosNullObj());
    });
    WriteStartXref();
}

void FullSaverRec::Finish() {
    RunSaveHook();
    WriteAllObjects();
    WriteNullObject();
    if (!writeXrefPart) {
        WriteTrailer(nullptr, false, true);
        KEStmPrintf(Output(), "%%%%EOF\n");
        CosSaveCheckOutput(Output());
        return;
    }
    const int64_t position = Output()->Tell();
    if (position >= 0 && uint64_t(position) <= kCosMaxTableOffset) {
        FreeUnwrittenNumbers();
        WriteSection(target, XrefTable::XrefTableForWrite(doc), [&](XrefTable* table) {
            table->WriteFullTable();
            WriteTrailer(table, false, true);
        });
        WriteStartXref();
    } else {
        // Entry lines cannot name offsets this far.
        WriteStreamPart();
    }
}

// ---- object streams

// The object streams whose data the packer compresses while the next ones
// are built: each is completed and written, in the order they were built,
// once the packer needs its slot or the memory they hold.
struct FullSaverRec::ObjStmPipe {
    struct Pending {
        std::unique_ptr<ObjStmMaker> maker;
        CollectionRec* collection;
        uint64_t bytes;
    };
    // Declared first: the makers below wait for it when destroyed.
    ObjStmPacker packer;
    std::deque<Pending> pending;
    uint64_t pendingBytes = 0;
};

namespace {

// What the streams in flight may hold together; one larger stream goes alone.
constexpr uint64_t kObjStmPipeBytes = uint64_t(4) << 20;

}  // namespace

void FullSaverRec::WriteOldestObjStm(ObjStmPipe& pipe) {
    if (pipe.pending.empty()) return;
    ObjStmPipe::Pending& oldest = pipe.pending.front();
    const CosObj stream = oldest.maker->EndPacking();
    CollectionRec* collection = oldest.collection;
    pipe.pendingBytes -= oldest.bytes;
    pipe.pending.pop_front();
    collection->RegisterObjStm(target, stream);
    SetDisposition(stream, kDispToWrite);
    WriteObject(Output(), target->BindObject(stream));
}

void FullSaverRec::BuildObjectStreams(CollectionRec* collection, FileObjNumSet* numbers, ObjStmPipe& pipe) {
    KE_vector<CosObj> members;
    for (const CosObj obj : collection->members) {
        if (Disposition(obj) != kDispToWrite) continue;
        // What an object stream cannot hold is written on its own.
        if (IsUnreadable(obj) || CosSaveIsStream(obj) || CosSaveIsEncryptDict(target, obj)) continue;
        CosXrefEntry entry = target->BindObject(obj);
        if (entry->Generation() != 0) continue;
        members.push_back(obj);
    }
    KE_vector<CosObj> streams;
    for (size_t first = 0; first < members.size(); first += kObjStmCapacity) {
        auto maker = std::make_unique<ObjStmMaker>(doc);
        const size_t end = std::min(members.size(), first + kObjStmCapacity);
        for (size_t k = first; k < end; ++k) {
            maker->AddObject(members[k]);
            SetDisposition(members[k], kDispWritten);
            TickProgress();
            if (numbers) numbers->insert(target->BindObject(members[k]).Number());
        }
        // Streams are written in the order they are built.
        const uint64_t bytes = maker->SpooledBytes();
        while (!pipe.pending.empty() && (pipe.pending.size() >= size_t(ObjStmPacker::kJobSlots) ||
                                         pipe.pendingBytes + bytes > kObjStmPipeBytes))
            WriteOldestObjStm(pipe);
        maker->BeginPacking(pipe.packer);
        const CosObj stream = maker->Stream();
        pipe.pending.push_back({std::move(maker), collection, bytes});
        pipe.pendingBytes += bytes;
        streams.push_back(stream);
        if (numbers) numbers->insert(target->BindObject(stream).Number());
    }
    // New streams are numbered before the next collection's members, as
    // when each collection's streams were written at once.
    for (const CosObj stream : streams) target->BindObject(stream);
}

void FullSaverRec::WriteObjectStreams(FileObjNumSet* numbers) {
    ObjStmPipe pipe;
    CollectionInDocE walk(doc);
    CollectionRef collection;
    while (walk.Next(&collection)) {
        if (collection->GetSize() == 0) continue;
        // (The document holds its collections while it is saved.)
        BuildObjectStreams(collection.get(), numbers, pipe);
    }
    while (!pipe.pending.empty()) WriteOldestObjStm(pipe);
}

// ---- one pass

void OnePassTablesFullSaverRec::Begin() {
    WriteHeader(header);
    WriteNowMarker marker(this);
    MarkRoots(marker);
}

// ---- cross-reference streams

int32_t StreamsFullSaverRec::SetupProgress() { return SetProgressUnits(4 * int64_t(CosDocGetIndirectCount(doc))); }

void StreamsFullSaverRec::Finish() {
    RunSaveHook();
    WriteObjectStreams(nullptr);
    WriteAllObjects();
    WriteNullObject();
    WriteStreamPart();
}

// ---- hybrid

int32_t HybridFullSaverRec::SetupProgress() { return SetProgressUnits(4 * int64_t(CosDocGetIndirectCount(doc))); }

void HybridFullSaverRec::Finish() {
    RunSaveHook();
    FileObjNumSet packed;
    WriteObjectStreams(&packed);
    // The written file is hybrid: updates of it follow the same pattern.
    target->hybrid = true;
    // The companion stream lists the packed objects and their streams for
    // readers that understand it; it is no section of its own.
    std::unique_ptr<XrefStream> companion(XrefStream::XrefStreamForWrite(doc));
    companion->WriteXrefStream(Output(), &packed, 0, false, CosNullObj());
    WriteAllObjects();
    WriteNullObject();
    FreeUnwrittenNumbers();
    XrefTable* full = WriteSection(target, XrefTable::XrefTableForWrite(doc), [&](XrefTable* table) {
        table->WriteFullTable();
        WriteTrailer(table, true, true);
    });
    (void)full;
    XrefTable* update = XrefTable::XrefTableForWrite(doc);
    update->SetXRefStmSection(companion.get());
    XrefStream* stream = companion.release();
    WriteSection(target, update, [&](XrefTable* table) {
        const FileObjNumSet none;
        table->WriteTable(&none, &none, &none);
        WriteTrailer(table, false, true);
    });
    // Recorded now (through the table's companion), or owned by the table
    // when it failed before.
    (void)stream;
    WriteStartXref();
}
