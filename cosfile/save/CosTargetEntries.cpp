// What a save target records as it writes: where each object went, which
// numbers are free (the free list runs from entry 0 through the next-free
// numbers of the free entries), and the sections the new file holds.
#include "cos/CosHandle.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/SaverRec.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint16_t kNeverReused = 0xFFFF;

}  // namespace

bool CosFileContext::SaverReusesFreeNumbers() const noexcept { return saver && saver->reuseFreeNumbers; }

bool CosFileContext::ChangedSinceWritten(const ObjMaster* master, uint32_t n) noexcept {
    const XrefSide* side = entries.FindSide(n);
    return master->serial > (side ? side->writeStamp : 0);
}

// ---- entries

void CosXrefEntry::SetLocation(uint64_t offset, uint64_t end, CosObj container, uint32_t index) {
    if (!owner_) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!CosObjIsZero(container)) {
        // A member: the record names the object stream by its number in
        // the target (given it on first use) and the index in it.
        const uint32_t stream = owner_->BindObject(container).Number();
        record_->state = kCosEntryCompressed;
        record_->where = stream;
        record_->aux = index;
    } else {
        record_->state = kCosEntryInUse;
        record_->where = offset;
        record_->aux = 0;
    }
    XrefSide& side = owner_->entries.Side(number_);
    side.endOffset = int64_t(end);
    side.writeStamp = owner_->targetWriteStamp;
}

void CosXrefEntry::ResetToUnwritten() {
    record_->state = kCosEntryNumbered;
    record_->where = 0;
    record_->aux = 0;
    if (XrefSide* side = owner_ ? owner_->entries.FindSide(number_) : nullptr) {
        side->endOffset = 0;
        side->writeStamp = 0;
    }
}

void CosXrefEntry::ShiftOffsets(uint64_t delta, bool add) {
    // Only objects written at an offset have offsets; a member's record
    // names its stream.
    if (record_->state != kCosEntryInUse) return;
    record_->where = add ? record_->where + delta : record_->where - delta;
    if (XrefSide* side = owner_ ? owner_->entries.FindSide(number_) : nullptr; side && side->endOffset != 0)
        side->endOffset = add ? side->endOffset + int64_t(delta) : side->endOffset - int64_t(delta);
}

void CosXrefEntry::FreeForWrite(int kind) {
    if (!owner_) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (const CosObj bound = owner_->entries.TakeObj(number_); !CosObjIsZero(bound)) owner_->Unbind(bound);
    if (XrefSide* side = owner_->entries.FindSide(number_)) {
        side->placeholders.clear();
        side->endOffset = 0;
        side->writeStamp = 0;
    }
    record_->state = kCosEntryFree;
    record_->where = 0;
    if (number_ == 0) return;
    XrefRecord& head = owner_->entries.At(0);
    const auto push = [&] {
        record_->aux = head.aux;
        head.aux = number_;
    };
    switch (kind) {
        case 0:
            record_->generation = 0;
            push();
            break;
        case 1:
            // A generation at its limit is never bumped past it (it would
            // wrap to 0) and the number is never handed out again.
            if (record_->generation != kNeverReused) {
                ++record_->generation;
                push();
            } else {
                record_->aux = 0;
            }
            break;
        case 2:
            record_->aux = 0;
            record_->generation = kNeverReused;
            break;
        default:
            break;
    }
}

// ---- the free list

CosXrefEntry CosFileContext::PopFreeEntry() {
    XrefRecord& head = entries.At(0);
    const uint32_t first = head.aux;
    if (first == 0 || first > highestObjNum_) return CosXrefEntry();
    CosXrefEntry entry = GetRawEntry(first);
    if (!CosEntryStateFree(entry->State()) || entry->Generation() == kNeverReused) return CosXrefEntry();
    XrefRecord& record = entries.At(first);
    head.aux = record.aux <= highestObjNum_ ? record.aux : 0;
    record.aux = 0;
    return entry;
}

void CosFileContext::ResetFreeList() { entries.At(0).aux = 0; }

// ---- sections

void CosFileContext::AddSection(XrefSectionRec* section) {
    if (!section) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    XrefSectionRec* const previousNewest = newestSection;
    XrefSectionRec* const previousOlder = section->older;
    if (section != newestSection) section->older = newestSection;
    newestSection = section;
    const auto enter = [&](XrefSectionRec* added) {
        XrefSectionRec* old = sections.Find(added->actualOffset);
        if (old == added) return;
        // The slot takes the section over (replacing old in place); a
        // refused slot leaves it the caller's.
        sections.Put(added);
        if (!old) return;
        // The replaced section goes unless the chain still leads to it.
        for (XrefSectionRec* s = newestSection; s; s = s->older)
            if (s == old) return;
        if (oldestSection == old) oldestSection = nullptr;
        delete old;
    };
    // Not recorded until the map holds it: a refusal leaves the chain as it
    // was and the section to the caller, who frees what is not recorded.
    if (const KEErrorCode code = KECatchRaise([&] { enter(section); })) {
        newestSection = previousNewest;
        section->older = previousOlder;
        KERaiseFatal(code);
    }
    NoteObjNum(section->highestObjNum, true);
    if (!section->older) oldestSection = section;
    if (!section->IsStream()) {
        if (XrefSectionRec* companion = static_cast<XrefTable*>(section)->companion) enter(companion);
    }
}
