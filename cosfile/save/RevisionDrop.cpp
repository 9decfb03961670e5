// Dropping the newest revisions of a file before an update: what they
// changed is loaded and marked changed, so that the update writes it
// again, and the file is cut behind the revision that stays. The bytes
// cut off go to a temporary file first (in memory, spilled encrypted), so
// that a save that fails afterwards can put them back.
#include <algorithm>

#include "cos/CosDoc.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/IncrSaver.h"
#include "files/KEFileAPI.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"

namespace {

constexpr int64_t kCopyChunk = 65536;

// Visits the entries of the revisions being removed: their objects are
// loaded and marked changed (and taken out of the file when they are
// streams, whose data lies in the part being cut); their numbers, when
// nothing holds them any more, are freed by the update.
class ObjToucher : public XrefEntryHandler {
public:
    ObjToucher(_t_CosDoc* doc, CosFileContext* target, SaverRec* saver)
        : XrefEntryHandler(doc), target_(target), saver_(saver) {
        context = target;
    }

    bool OnInUse(XrefSectionRec*, uint32_t number, uint64_t, uint16_t) override {
        Touch(number);
        return true;
    }
    bool OnCompressed(XrefSectionRec*, uint32_t number, uint64_t, uint32_t) override {
        Touch(number);
        return true;
    }
    bool OnFree(XrefSectionRec*, uint32_t, uint64_t, uint16_t) override { return true; }

private:
    void Touch(uint32_t number) {
        if (number == 0 || number > target_->HighestObjNum()) return;
        CosXrefEntry entry = target_->GetRawEntry(number);
        const uint32_t state = entry->State();
        if (state == kCosEntryFree || state == kCosEntryFreeOther || state == kCosEntryMissing) {
            target_->freedNumbers.insert(number);
            return;
        }
        if (state != kCosEntryInUse && state != kCosEntryCompressed && state != kCosEntryNumbered) return;
        const CosObj obj = entry->BoundObj();
        ObjMasterHolder master;
        if (!CosObjIsZero(obj)) CosObjGetMaster(master, obj);
        if (!master) {
            target_->freedNumbers.insert(number);
            return;
        }
        if (master->type == kCosTypeNotLoaded) master->Load();
        if (master->type == kCosStream) CosStreamDetachFromFile(&obj);
        master->Touch();
        if (saver_->Disposition(obj) <= kDispKept) entry.ResetToUnwritten();
    }

    CosFileContext* target_;
    SaverRec* saver_;
};

}  // namespace

bool IncrSaverRec::EndsRevision(const XrefSectionRec* section) {
    return section->eofRecord && section->eofRecord->startxrefPos >= section->actualOffset;
}

XrefSectionRec* IncrSaverRec::SectionToKeep(int32_t n, int64_t* cut) {
    XrefSectionRec* newest = target->newestSection;
    int32_t counted = 0;
    for (XrefSectionRec* section = newest ? newest->older : nullptr; section;) {
        // The first-page section of a linearized file and the main section
        // it leads to (later in the file) are one revision.
        XrefSectionRec* last = section;
        if (section->older && section->older->actualOffset > section->actualOffset) last = section->older;
        int64_t end = -1;
        for (XrefSectionRec* s : {section, last}) {
            if (s->eofRecord) end = std::max<int64_t>(end, int64_t(s->eofRecord->endPos));
        }
        if (EndsRevision(section) || EndsRevision(last)) {
            if (++counted == n) {
                *cut = end < 0 ? -1 : target->readStart + end;
                return section;
            }
        }
        section = last->older;
    }
    return nullptr;
}

void IncrSaverRec::RemoveNewestRevisions() {
    int64_t cut = -1;
    XrefSectionRec* keep = SectionToKeep(dropCount, &cut);
    if (!keep || cut < 0) return;
    KEFile file = target->file;
    const int64_t end = KEFileGetEOF64(file);
    if (cut >= end) return;
    if (cut <= INT32_MAX && KEFileCanTruncateAt(file, intptr_t(cut), 0, keep->eofRecord) == 0) return;

    // What the removed revisions changed is written again by this update.
    ObjToucher toucher(doc, target, this);
    for (XrefSectionRec* section = target->newestSection; section && section != keep; section = section->older)
        section->VisitEntries(&toucher);

    // The bytes to be cut off are kept until the save has succeeded.
    tailFile = tams::ke::File::NewScratch(KERamFileSysGet());
    {
        const tams::ke::File& copy = tailFile;
        KE_vector<char> buffer(static_cast<size_t>(kCopyChunk));
        for (int64_t done = 0; done < end - cut;) {
            const int64_t n = std::min<int64_t>(kCopyChunk, end - cut - done);
            if (KEFileReadAt(file, uint64_t(cut + done), buffer.data(), uint64_t(n), 0) != uint64_t(n) ||
                KEFileWriteAt(copy.GetKEFile(), uint64_t(done), buffer.data(), uint64_t(n)) != uint64_t(n))
                KERaiseFatal(kKEErrStmFailed);
            done += n;
        }
        if (const KEErrorCode flushed = KEFileHardFlush(copy.GetKEFile())) KERaiseFatal(flushed);
    }
    tailLength = end - cut;

    Output()->SeekTo(cut - target->readStart);
    CosSaveCheckOutput(Output());
    cutAt = cut;
    KEFileSetEOF64(file, cut);

    // The removed sections and their end-of-file records go.
    KE_vector<XrefSectionRec*> removed;
    for (XrefSectionRec* section = target->newestSection; section && section != keep; section = section->older) {
        removed.push_back(section);
        if (!section->IsStream()) {
            if (XrefSectionRec* companion = static_cast<XrefTable*>(section)->companion) removed.push_back(companion);
        }
    }
    for (auto it = target->eofRecords.records.begin(); it != target->eofRecords.records.end();) {
        EOFSectionRec* record = it->second;
        const bool gone = target->readStart + int64_t(record->startxrefPos) >= cut ||
                          std::find(removed.begin(), removed.end(), record->section) != removed.end();
        if (!gone) {
            ++it;
            continue;
        }
        if (record->section && record->section->eofRecord == record) record->section->eofRecord = nullptr;
        delete record;
        it = target->eofRecords.records.erase(it);
    }
    for (XrefSectionRec* section : removed) {
        const auto found = target->sections.sections.find(section->actualOffset);
        if (found != target->sections.sections.end() && found->second == section) target->sections.sections.erase(found);
        delete section;
    }
    target->newestSection = keep;
}

void IncrSaverRec::RestoreFile(KEFile file, int64_t originalLength) noexcept {
    if (!file) return;
    KECatchRaise([&] {
        if (cutAt >= 0 && tailLength > 0 && tailFile.GetKEFile()) {
            const tams::ke::File& copy = tailFile;
            KE_vector<char> buffer(static_cast<size_t>(kCopyChunk));
            for (int64_t done = 0; done < tailLength;) {
                const int64_t n = std::min<int64_t>(kCopyChunk, tailLength - done);
                if (KEFileReadAt(copy.GetKEFile(), uint64_t(done), buffer.data(), uint64_t(n), 0) != uint64_t(n) ||
                    KEFileWriteAt(file, uint64_t(cutAt + done), buffer.data(), uint64_t(n)) != uint64_t(n))
                    KERaiseFatal(kKEErrStmFailed);
                done += n;
            }
        }
        if (originalLength >= 0 && KEFileGetEOF64(file) != originalLength) KEFileSetEOF64(file, originalLength);
        KEFileFlush(file);
    });
}
