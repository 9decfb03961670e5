// The incremental saver: marks what the document reaches, finds what
// changed since the file was written, and appends those objects with a
// cross-reference section of the file's own kind.
#include "cosfile/save/IncrSaver.h"

#include "cos/CosCollection.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/SaverFramework.h"
#include "support/KEExceptions.h"

namespace {

// Marks what an update must consider: objects reached at 3 or more get
// their number in the file; only an object to be written has a stream's
// indirect "Length" made direct.
class IncrSaverMarker : public SaveEnumerator {
public:
    using SaveEnumerator::SaveEnumerator;

protected:
    void Visit(CosObj obj, uint32_t level) override {
        saver_->SetDisposition(obj, level);
        if (level > kDispReachable && CosSaveIsStream(obj)) CosStreamMakeLengthDirect(obj, streamDict_);
        if (level >= kDispReachable) saver_->target->BindObject(obj);
        saver_->TickProgress();
    }
};

// Marks what the revisions that stay hold, and what it reaches, as in the
// file (level 2).
class InFileMarker : public XrefEntryHandler {
public:
    InFileMarker(_t_CosDoc* doc, CosFileContext* source, SaveEnumerator& walk)
        : XrefEntryHandler(doc), source_(source), walk_(walk) {}

    bool OnInUse(XrefSectionRec*, uint32_t number, uint64_t, uint16_t generation) override {
        if (number == 0 || number > source_->HighestObjNum()) return true;
        CosXrefEntry entry = source_->GetRawEntry(number);
        if (!entry->IsInUse() || entry->Generation() != generation) return true;
        const CosObj obj = entry->GetMaster();
        if (!CosObjIsZero(obj)) walk_.MarkFrom(obj, kDispInFile);
        return true;
    }
    bool OnFree(XrefSectionRec*, uint32_t, uint64_t, uint16_t) override { return true; }
    bool OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) override { return true; }

private:
    CosFileContext* source_;
    SaveEnumerator& walk_;
};

bool IsStream(CosObj obj) { return CosObjGetType(obj) == kCosStream; }

}  // namespace

IncrSaverRec::IncrSaverRec(CosFileContext* target, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                           const char* header, int32_t dropCount)
    : SaverRec(target->doc, target), dropCount(dropCount) {
    this->monitor = monitor;
    this->offsetReport = offsetFn;
    this->header = header;
    // New objects take the numbers the file has freed.
    reuseFreeNumbers = true;
    writesNullObject = true;
}

IncrSaverRec::~IncrSaverRec() = default;

// ---- marking

void IncrSaverRec::Begin() {
    IncrSaverMarker marker(this);
    const bool weak = CosDocHasWeakRefs(doc);
    // What was never read from the file is as the file has it, and so is
    // what it reaches, but for objects changed in memory: unless every
    // object's reach must be known (unreached objects are to be freed,
    // weak entries must know whether what they name is kept, dropped
    // revisions must be written again wherever they lie), the walk stops at
    // unread objects and starts again from every changed one.
    const bool partial = !(target->saveFlags & COS_SAVE_COLLECT_GARBAGE) && !weak && dropCount == 0;
    if (partial) marker.SkipUnloaded();
    marker.MarkFrom(doc->root, kDispReachable);
    marker.MarkFrom(doc->info, kDispReachable);
    if (target->crypt.version != 0) marker.MarkFrom(target->crypt.encryptDict, kDispReachable);
    if (partial) {
        for (const CosObj obj : ChangedInFile()) marker.MarkFrom(obj, kDispReachable);
    }
    if (weak) PromoteWeakHolders();
}

KE_vector<CosObj> IncrSaverRec::ChangedInFile() {
    KE_vector<CosObj> changed;
    CosIndirectObjIter walk;
    for (walk.Start(doc, false); walk.HasCurrent(); walk.Next()) {
        ObjMasterHolder master;
        walk.GetCurrent(master);
        if (!master || master->type == kCosTypeNotLoaded || master->serial == 0) continue;
        uint32_t number = 0;
        uint16_t generation = 0;
        if (!target->GetFileObjNumAndGen(master->handle, &number, &generation)) continue;
        const uint32_t state = target->GetRawEntry(number)->State();
        if (state != kCosEntryInUse && state != kCosEntryCompressed) continue;
        if (target->ChangedSinceWritten(master.get(), number)) changed.push_back(master->handle);
    }
    return changed;
}

void IncrSaverRec::PromoteWeakHolders() {
    // A holder whose weak entry names something this update does not
    // write is written again, so that the file no longer refers to it.
    KE_vector<CosObj> promote;
    for (const auto& [dict, keys] : doc->weakKeys) {
        const CosObj holder = CosObjFindIndirectOwner(dict);
        if (Disposition(holder) != kDispReachable) continue;
        for (const auto& key : keys) {
            CosObj value = CosNullObj();
            if (!CosDictLookupObj(&dict, key, &value)) continue;
            if (!CosHandleIsIndirect(value) || Disposition(value) < kDispReachable) {
                promote.push_back(holder);
                break;
            }
        }
    }
    for (const auto& [array, indexes] : doc->weakIndexes) {
        const CosObj holder = CosObjFindIndirectOwner(array);
        if (Disposition(holder) != kDispReachable) continue;
        const int32_t length = CosArrayLength(array);
        for (const uint32_t index : indexes) {
            if (index >= uint32_t(length)) continue;
            const CosObj element = CosArrayGet(array, int32_t(index));
            if (!CosHandleIsIndirect(element) || Disposition(element) < kDispReachable) {
                promote.push_back(holder);
                break;
            }
        }
    }
    for (const CosObj holder : promote) SetDisposition(holder, kDispToWrite);
}

void IncrSaverRec::MarkAll() {
    ToWriteMarker walk(this);
    MarkInFileObjects(walk);
    // Objects clients hold stay alive without being written.
    KE_vector<CosObj> held;
    for (const auto& [obj, count] : doc->acquireCounts)
        if (count != 0) held.push_back(obj);
    for (const CosObj obj : held) walk.MarkFrom(obj, kDispKept);
}

void IncrSaverRec::MarkInFileObjects(SaveEnumerator& walk) {
    CosFileContext* source = doc->fileContext;
    if (!source) return;
    // The revisions a drop removes are passed over.
    XrefSectionRec* section = source->newestSection;
    for (int32_t passed = 0; section && passed < dropCount; section = section->older) {
        if (EndsRevision(section)) ++passed;
    }
    InFileMarker marker(doc, source, walk);
    marker.context = source;
    for (; section; section = section->older) section->VisitEntries(&marker);
}

// ---- what goes into the update

void IncrSaverRec::PlaceChangedObjects(bool useObjectStreams) {
    KE_vector<CosObj> reached;
    CosIndirectObjIter walk;
    for (walk.Start(doc, true); walk.HasCurrent(); walk.Next()) {
        const CosObj obj = walk.CurrentHandle();
        if (Disposition(obj) > kDispInFile) reached.push_back(obj);
    }
    for (const CosObj obj : reached) {
        TickProgress();
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        if (!master) continue;
        CosXrefEntry entry = target->BindObject(obj);
        const bool changed = Disposition(obj) == kDispToWrite || entry->State() == kCosEntryNumbered ||
                             target->ChangedSinceWritten(master.get(), entry.Number());
        if (!changed) continue;
        SetDisposition(obj, kDispToWrite);
        const bool stream = IsStream(obj);
        if (stream) CosStreamMakeLengthDirect(obj);
        if (useObjectStreams && !stream && CosCollectionHandleTest(master->owner) &&
            (entry->State() == kCosEntryNumbered || entry->Generation() == 0)) {
            const CollectionRef collection = CollectionRefFromHandle(master->owner);
            groups[collection->index].push_back(obj);
        } else {
            numbers.insert(entry.Number());
        }
    }
}

void IncrSaverRec::WriteListedObjects() {
    for (const uint32_t n : numbers) {
        WriteObject(Output(), target->GetRawEntry(n));
        TickProgress();
    }
}

void IncrSaverRec::CompressGroups(FileObjNumSet* compressed) {
    for (const auto& [index, members] : groups) {
        FileObjNumSet local;
        for (const CosObj obj : members) {
            if (Disposition(obj) != kDispToWrite) continue;
            const uint32_t n = target->BindObject(obj).Number();
            local.insert(n);
            compressed->insert(n);
        }
        if (local.empty()) continue;
        // Every changed member of one collection goes into one stream.
        ObjStmMaker maker(doc);
        for (const uint32_t n : local) {
            const CosObj obj = target->GetRawEntry(n)->BoundObj();
            maker.AddObject(obj);
            SetDisposition(obj, kDispWritten);
        }
        const CosObj stream = maker.Finish();
        SetDisposition(stream, kDispToWrite);
        CosXrefEntry entry = target->BindObject(stream);
        compressed->insert(entry.Number());
        WriteObject(Output(), entry);
        const CollectionRef collection = CollectionRefFromHandle(doc->collections.at(index)->handle);
        collection->RegisterObjStm(target, stream);
    }
}

// ---- the cross-reference part

namespace {

// A section made for writing belongs to the target once recorded there;
// until then a failure must free it.
template <class Section, class Body>
void WriteSection(CosFileContext* target, Section* section, Body body) {
    if (const KEErrorCode code = KECatchRaise([&] { body(section); })) {
        bool recorded = false;
        for (XrefSectionRec* s = target->newestSection; s; s = s->older) recorded |= s == section;
        if (!recorded) delete section;
        KERaiseFatal(code);
    }
}

}  // namespace

void IncrSaverRec::FinishTable() {
    WriteListedObjects();
    if (const uint32_t null = WriteNullObject()) numbers.insert(null);
    const FileObjNumSet none;
    WriteSection(target, XrefTable::XrefTableForWrite(doc), [&](XrefTable* table) {
        table->WriteTable(&numbers, &none, &target->freedNumbers);
        WriteTrailer(table, false, true);
    });
    WriteStartXref();
}

void IncrSaverRec::FinishStream() {
    WriteListedObjects();
    FileObjNumSet compressed;
    CompressGroups(&compressed);
    numbers.insert(compressed.begin(), compressed.end());
    if (const uint32_t null = WriteNullObject()) numbers.insert(null);
    const uint64_t previous = target->newestSection->actualOffset;
    WriteSection(target, XrefStream::XrefStreamForWrite(doc), [&](XrefStream* section) {
        section->WriteXrefStream(Output(), &numbers, previous, true, CosNullObj());
    });
    WriteStartXref();
    target->freedNumbers.clear();
}

void IncrSaverRec::FinishHybrid() {
    FileObjNumSet compressed;
    CompressGroups(&compressed);
    // Packed objects are listed by a companion stream that only readers
    // of streams follow; it is no section of its own.
    XrefStream* companion = nullptr;
    if (!compressed.empty()) {
        companion = XrefStream::XrefStreamForWrite(doc);
        if (const KEErrorCode code = KECatchRaise(
                [&] { companion->WriteXrefStream(Output(), &compressed, 0, false, CosNullObj()); })) {
            delete companion;
            KERaiseFatal(code);
        }
    }
    const KEErrorCode code = KECatchRaise([&] {
        WriteListedObjects();
        if (const uint32_t null = WriteNullObject()) numbers.insert(null);
        WriteSection(target, XrefTable::XrefTableForWrite(doc), [&](XrefTable* table) {
            table->WriteTable(&numbers, &compressed, &target->freedNumbers);
            WriteTrailer(table, false, true);
        });
    });
    if (code) {
        delete companion;
        KERaiseFatal(code);
    }
    if (companion) {
        XrefTable* second = XrefTable::XrefTableForWrite(doc);
        second->SetXRefStmSection(companion);
        const KEErrorCode failed = KECatchRaise([&] {
            WriteSection(target, second, [&](XrefTable* table) {
                const FileObjNumSet none;
                table->WriteTable(&none, &none, &none);
                WriteTrailer(table, false, true);
            });
        });
        if (failed) {
            // The companion is the target's once the second table recorded it.
            if (target->sections.Find(companion->actualOffset) != companion) delete companion;
            KERaiseFatal(failed);
        }
    }
    WriteStartXref();
}

void IncrSaverRec::Finish() {
    if ((doc->majorVersion != doc->fileMajorVersion || doc->minorVersion != doc->fileMinorVersion) &&
        !(target->saveFlags & COS_SAVE_VERSION_CHANGE))
        KERaiseFatal(kCosErrFullSaveRequired);
    if (!target->newestSection) KERaiseFatal(kCosErrFullSaveRequired);
    if (dropCount > 0) RemoveNewestRevisions();
    const bool streams = target->HeadIsXrefStream();
    const bool hybrid = !streams && target->IsHybrid();
    PlaceChangedObjects(streams || hybrid);
    Output()->Seek(0, 3);
    CosSaveCheckOutput(Output());
    if (streams)
        FinishStream();
    else if (hybrid)
        FinishHybrid();
    else
        FinishTable();
}
