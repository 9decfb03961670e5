// The entries of a file context: deciding them from the sections, the
// document objects bound to them (made on first request), placeholders for
// references to entries not decided yet, and the way back from a handle to
// its number through a table indexed by storage slot.
#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefTable.h"
#include "support/KEExceptions.h"

// ---- the accessor

int64_t CosXrefEntry::EndOffset() const noexcept {
    // The side record is asked first, so an end kept there wins over the length in the record.
    // Without one, where 1000 and aux 250 give 1250.
    const XrefSide* side = owner_ ? owner_->entries.FindSide(number_) : nullptr;
    if (side && side->endOffset != 0) return side->endOffset;
    // A parsed object at an offset keeps its length in its record.
    if (record_->state == kCosEntryInUse && record_->aux != 0) return int64_t(record_->where + record_->aux);
    return 0;
}

// Returns what is recorded without testing that the handle is still live; GetMaster makes that
// test.
CosObj CosXrefEntry::BoundObj() const noexcept { return owner_ ? owner_->entries.Obj(number_) : CosNullObj(); }

void CosXrefEntry::CompleteIfPending() {
    // The record is decided in place, so the callers below can go on reading record_ after this
    // returns. An entry without owner has no sections to ask.
    if (record_->state == kCosEntryPending && owner_) owner_->CompleteEntry(number_);
}

uint32_t CosXrefEntry::GetGeneration() {
    CompleteIfPending();
    // An entry can still be pending here, since CompleteEntry leaves a repaired file's entries
    // alone. No 16-bit generation equals the value returned for it.
    if (record_->state == kCosEntryUntouched || record_->state == kCosEntryPending) return 0xFFFFFFFFu;
    return record_->generation;
}

int64_t CosXrefEntry::GetFileOffset() {
    CompleteIfPending();
    return Offset();
}

uint32_t CosXrefEntry::GetObjStmNum() {
    CompleteIfPending();
    // The state has to be tested first: where holds a stream number for a compressed entry but a
    // file offset for one in use at an offset.
    return record_->state == kCosEntryCompressed ? uint32_t(record_->where) : 0;
}

uint32_t CosXrefEntry::GetIndexInObjStm() {
    CompleteIfPending();
    return record_->state == kCosEntryCompressed ? record_->aux : 0;
}

bool CosXrefEntry::IsBoundLive() { return !CosObjIsZero(GetMaster()); }

CosObj CosXrefEntry::GetMaster() {
    CompleteIfPending();
    if (!IsInUse() || !owner_) return CosNullObj();
    return owner_->EntryObj(number_, *record_);
}

CosObj CosXrefEntry::GetObjForGeneration(uint16_t g) {
    CompleteIfPending();
    // Compared only after completion, because deciding the entry is what sets its generation. A
    // compressed entry always has 0, so only g = 0 finds a member.
    if (!IsInUse() || !owner_ || record_->generation != g) return CosNullObj();
    return owner_->EntryObj(number_, *record_);
}

void CosXrefEntry::SetParsedExtent(int64_t start, int64_t end) {
    // Only an object at an offset has an end to keep: a member's place in
    // its object stream's data names nothing in the file.
    if (record_->state != kCosEntryInUse) {
        if (XrefSide* side = owner_ ? owner_->entries.FindSide(number_) : nullptr) {
            side->endOffset = 0;
            side->writeStamp = 0;
            owner_->entries.DropSideIfEmpty(number_);
        }
        return;
    }
    record_->where = uint64_t(start);
    record_->aux = 0;
    // The end as a length from the offset, in the record, when it fits
    // there; else in a side record.
    const bool fits = end > start && uint64_t(end - start) <= UINT32_MAX;
    // With start 1000 and end 1250 aux becomes 250. A longer object, or an end not above the
    // start, leaves aux at 0, which EndOffset takes as no length.
    if (fits) record_->aux = uint32_t(end - start);
    if (!owner_) return;
    // An end of 0 means not measured. In both cases an older end in a side record must go, since
    // EndOffset would prefer it to the new values.
    if (fits || end == 0) {
        if (XrefSide* side = owner_->entries.FindSide(number_)) {
            side->endOffset = 0;
            side->writeStamp = 0;
            owner_->entries.DropSideIfEmpty(number_);
        }
        return;
    }
    XrefSide& side = owner_->entries.Side(number_);
    side.endOffset = end;
    side.writeStamp = 0;
}

// ---- entries

CosXrefEntry CosFileContext::GetRawEntry(uint32_t n) {
    XrefRecord& record = entries.At(n);
    // A record in the untouched state is not among the known ones, so it gets its first real state
    // here.
    if (!CosEntryStateKnown(record.state)) {
        if (settled && !repaired) {
            // Everything the sections name was decided when the entries
            // were settled.
            record.state = kCosEntryFree;
            record.generation = 0;
            record.aux = 0xFFFF;
        } else {
            record.state = kCosEntryPending;
        }
    }
    return CosXrefEntry(this, n, &record);
}

CosXrefEntry CosFileContext::GetEntry(uint32_t n) {
    // This entry tests true as it has a record, unlike the default one FindEntry returns. Callers
    // recognise it by its null Owner().
    if (n > highestObjNum_) return CosXrefEntry(nullptr, n, &nullRecord_);
    return GetRawEntry(n);
}

CosXrefEntry CosFileContext::FindEntry(uint32_t number) {
    // The entry returned here has no record at all, so the caller must test it before using its
    // arrow.
    if (number > highestObjNum_) return CosXrefEntry();
    CosXrefEntry entry = GetRawEntry(number);
    entry->CompleteIfPending();
    return entry;
}

void CosFileContext::CompleteEntry(uint32_t n) {
    // After a rebuild the entries come from the scan, and the old sections are not asked. A number
    // the scan did not set stays pending.
    if (repaired) return;
    XrefSectionRec* oldest = oldestSection;
    // The newer sections were visited at opening, so only the oldest can still have something to
    // say, and only about numbers up to its own highest.
    if (oldest && !oldest->IsComplete() && n <= oldest->highestObjNum) {
        if (oldest->IsStream()) {
            oldest->Load();
        } else {
            auto* table = static_cast<XrefTable*>(oldest);
            const KEErrorCode code = KECatchRaise([&] { table->CompleteEntry(n); });
            // The keep-as-is code is tolerated only if the table has already met n; any other
            // failure is raised again, so that n is not taken for missing because of a read error.
            if (code != 0 && !(code == kCosErrKeepAsIs && table->HasSeen(n))) KERaiseFatal(code);
        }
    }
    XrefRecord* record = entries.Find(n);
    if (!record || record->state == kCosEntryUntouched) return;
    if (!CosEntryStateKnown(record->state) || record->state == kCosEntryPending) {
        // No section names the number.
        record->state = kCosEntryMissing;
        // The missing state belongs to the free class, so references to the number resolve to null
        // from now on and its placeholders can go.
        record->generation = 0xFFFF;
        DropAllPlaceholders(n);
    }
}

void CosFileContext::FreeAllPending() {
    if (settled || repaired) return;
    if (XrefSectionRec* oldest = oldestSection; oldest && !oldest->IsComplete()) {
        if (oldest->IsStream())
            oldest->Load();
        else
            static_cast<XrefTable*>(oldest)->DropBitmapAndCompleteAll();
    }
    // Only entries somebody asked for were touched; numbers never asked
    // for become free when they are (GetRawEntry).
    entries.ForEach([&](uint32_t number, XrefRecord& record) {
        // Number 0 is left as it is. SetEntryFree also frees the placeholders that references to
        // the number had been given.
        if (number != 0 && record.state == kCosEntryPending) SetEntryFree(number, 0xFFFF, 0);
    });
    // Set last: if a section fails to load above, the flag stays clear, untouched entries still
    // start pending, and a later call tries again.
    settled = true;
}

// ---- binding and placeholders

void CosFileContext::Bindings::Set(uint32_t slot, uint16_t stamp, uint32_t number, uint16_t generation) {
    // The top bit marks a slot as bound, so a number that uses it could not be told from the mark.
    if (number >= kBound) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const uint32_t page = slot >> kPageBits;
    if (page >= pages_.size()) pages_.resize(size_t(page) + 1);
    if (pages_[page].empty()) pages_[page].resize(size_t(1) << kPageBits);
    // Slot 2500 lies in page 2 at index 452. An earlier binding of the slot is overwritten,
    // whatever its stamp.
    pages_[page][slot & ((1u << kPageBits) - 1)] = Binding{kBound | number, generation, stamp};
}

bool CosFileContext::Bindings::Get(uint32_t slot, uint16_t stamp, uint32_t* number,
                                   uint16_t* generation) const noexcept {
    const uint32_t page = slot >> kPageBits;
    if (page >= pages_.size() || pages_[page].empty()) return false;
    const Binding& binding = pages_[page][slot & ((1u << kPageBits) - 1)];
    // The bound bit tells a binding to number 0 from an empty slot, and the stamp rejects a handle
    // from the slot's earlier life. The outputs are untouched on false.
    if (!(binding.number & kBound) || binding.stamp != stamp) return false;
    *number = binding.number & ~kBound;
    *generation = binding.generation;
    return true;
}

void CosFileContext::Bindings::Erase(uint32_t slot) noexcept {
    const uint32_t page = slot >> kPageBits;
    // Clears the slot without looking at a stamp, so Unbind first checks with Get that the binding
    // is the handle's own.
    if (page < pages_.size() && !pages_[page].empty()) pages_[page][slot & ((1u << kPageBits) - 1)] = Binding{};
}

void CosFileContext::Bind(CosObj obj, uint32_t number, uint16_t generation) {
    binding_.Set(CosHandleSlot(obj), CosHandleStamp(obj), number, generation);
}

uint32_t CosFileContext::Unbind(CosObj obj) {
    uint32_t number = 0;
    uint16_t generation = 0;
    // Slot and stamp mean something only within one document, so a handle of another document must
    // be turned away before the lookup.
    if (!CosHandleIsIndirect(obj) || CosHandleDocIndex(obj) != doc->index ||
        !binding_.Get(CosHandleSlot(obj), CosHandleStamp(obj), &number, &generation))
        return 0;
    binding_.Erase(CosHandleSlot(obj));
    return number;
}

bool CosFileContext::GetFileObjNumAndGen(CosObj obj, uint32_t* number, uint16_t* generation) const {
    if (!CosHandleIsIndirect(obj) || CosHandleDocIndex(obj) != doc->index) return false;
    return binding_.Get(CosHandleSlot(obj), CosHandleStamp(obj), number, generation);
}

CosObj CosFileContext::NewPlaceholder(uint32_t n, uint16_t generation) {
    const CosObj obj = doc->storage->NewIndirect(nullptr);
    try {
        Bind(obj, n, generation);
    } catch (...) {
        // Nothing is bound yet, so giving back the slot undoes everything.
        doc->storage->indirect.ReleaseSlot(CosHandleSlot(obj), CosHandleStamp(obj));
        throw;
    }
    return obj;
}

void CosFileContext::DropPlaceholder(CosObj obj) {
    // Unbound before it is freed, so that OnIndObjFreed, should the free lead there, finds no
    // number and leaves the entry alone.
    Unbind(obj);
    // A placeholder nobody gave a master yet has nothing to refuse with.
    KECatchRaise([&] { doc->storage->Free(obj); });
}

void CosFileContext::DropAllPlaceholders(uint32_t n) {
    XrefSide* side = entries.FindSide(n);
    if (!side || side->placeholders.empty()) return;
    // The list is taken out of the side record first: the record may be dropped on the next line,
    // and freeing the handles must not disturb the loop.
    const KE_vector<CosEntryPlaceholder> list = std::exchange(side->placeholders, {});
    entries.DropSideIfEmpty(n);
    for (const CosEntryPlaceholder& placeholder : list) DropPlaceholder(placeholder.obj);
}

void CosFileContext::AttachEntryObj(uint32_t n, uint16_t generation) {
    XrefSide* side = entries.FindSide(n);
    // Without placeholders the entry gets its object on first request.
    if (!side || !CosObjIsZero(entries.Obj(n)) || side->placeholders.empty()) return;
    CosObj kept = CosNullObj();
    KE_vector<CosEntryPlaceholder> list = std::exchange(side->placeholders, {});
    entries.DropSideIfEmpty(n);
    for (const CosEntryPlaceholder& placeholder : list) {
        if (placeholder.generation != generation) continue;
        // When several placeholders have the decided generation, the last one stays and the
        // earlier ones are freed. With placeholders for generations 0 and 1 and an entry decided
        // as 1, the second becomes the entry's object.
        if (!CosObjIsZero(kept)) DropPlaceholder(kept);
        kept = placeholder.obj;
    }
    for (const CosEntryPlaceholder& placeholder : list)
        if (placeholder.generation != generation) DropPlaceholder(placeholder.obj);
    if (CosObjIsZero(kept)) return;
    // Without memory to keep it bound, the kept placeholder goes too.
    const KEErrorCode code = KECatchRaise([&] { entries.SetObj(n, kept); });
    if (code != 0) {
        DropPlaceholder(kept);
        KERaiseFatal(code);
    }
}

CosObj CosFileContext::EntryObj(uint32_t n, XrefRecord& record) {
    // A handle that is recorded but no longer live gives null and is not replaced; a new one is
    // made only when none is recorded.
    if (const CosObj bound = entries.Obj(n); !CosObjIsZero(bound))
        return doc->storage->IsLiveIndirect(bound) ? bound : CosNullObj();
    // The new handle has no master yet; it is bound to the number and generation, from which its
    // value can be found when it is loaded.
    const CosObj obj = NewPlaceholder(n, record.generation);
    try {
        entries.SetObj(n, obj);
    } catch (...) {
        DropPlaceholder(obj);
        throw;
    }
    return obj;
}

void CosFileContext::MakeAllHandles() {
    entries.ForEach([&](uint32_t n, XrefRecord& record) {
        if (n == 0 || !CosEntryStateInUse(record.state)) return;
        // For member 5 of stream 40, number 40 gets its handle before 5 does. When the walk
        // reaches 40 later, EntryObj returns that same handle.
        if (record.state == kCosEntryCompressed && record.where > n && record.where <= highestObjNum_) {
            // The stream's handle came first when the entry was decided.
            if (XrefRecord* stream = entries.Find(uint32_t(record.where));
                stream && CosEntryStateInUse(stream->state) && stream->generation == 0)
                EntryObj(uint32_t(record.where), *stream);
        }
        EntryObj(n, record);
    });
}

CosObj CosFileContext::GetOrMakeObj(uint32_t number, uint16_t generation) {
    // In a repaired file every reference names a number, up to the cap.
    if (repaired && number <= kCosMaxObjNum) NoteObjNum(number, true);
    CosXrefEntry entry = GetEntry(number);
    if (!entry.Owner()) return CosNullObj();
    // A pending entry is not completed here, so meeting a reference reads no section. References
    // with the same number and generation share one placeholder, which keeps their handles equal.
    if (entry->IsPending()) {
        if (XrefSide* side = entries.FindSide(number))
            for (const CosEntryPlaceholder& placeholder : side->placeholders)
                if (placeholder.generation == generation) return placeholder.obj;
        const CosObj obj = NewPlaceholder(number, generation);
        try {
            entries.Side(number).placeholders.push_back(CosEntryPlaceholder{generation, obj});
        } catch (...) {
            // A placeholder missing from the list would never be kept or freed once the entry is
            // decided, so it must not survive the failure.
            DropPlaceholder(obj);
            throw;
        }
        return obj;
    }
    // For a decided entry a free number or another generation gives null.
    return entry->GetObjForGeneration(generation);
}

CosObj CosFileContext::GetMasterByNumGen(uint32_t number, uint16_t generation) {
    // Unlike GetOrMakeObj, this decides a pending entry at once and makes no placeholder for it.
    CosXrefEntry entry = GetEntry(number);
    return entry.Owner() ? entry->GetObjForGeneration(generation) : CosNullObj();
}

CosXrefEntry CosFileContext::FindEntryForHandle(CosObj obj, uint32_t* number) {
    uint32_t n = 0;
    uint16_t generation = 0;
    // Number 0 stands for no object here, just as Unbind uses it for "not bound".
    if (!GetFileObjNumAndGen(obj, &n, &generation) || n == 0) return CosXrefEntry();
    CosXrefEntry entry = FindEntry(n);
    // FindEntry may just have decided the entry and freed obj as a placeholder of the wrong
    // generation. Comparing with the entry's own handle catches that, as a binding alone does not
    // prove that obj stands for the entry.
    if (!entry || !entry->IsInUse() || !CosObjSame(entry->BoundObj(), obj)) return CosXrefEntry();
    *number = n;
    return entry;
}

bool CosFileContext::AcceptPlaceholder(CosObj obj) {
    uint32_t number = 0;
    return bool(FindEntryForHandle(obj, &number));
}

void CosFileContext::OnIndObjFreed(CosObj obj) {
    const uint32_t n = Unbind(obj);
    if (n == 0) return;
    XrefRecord* record = entries.Find(n);
    if (!record || record->state == kCosEntryUntouched) return;
    if (record->state == kCosEntryPending) {
        // A placeholder let go before its entry was decided.
        XrefSide* side = entries.FindSide(n);
        if (!side) return;
        auto& list = side->placeholders;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (CosObjSame(it->obj, obj)) {
                list.erase(it);
                break;
            }
        entries.DropSideIfEmpty(n);
        return;
    }
    // Only the handle the entry itself holds may change its state; the freeing of another one
    // bound to the same number is ignored.
    if (!CosEntryStateInUse(record->state) || !CosObjSame(entries.Obj(n), obj)) return;
    (void)entries.TakeObj(n);
    // A missing entry is of the free class: its record names no next free
    // number, and no length.
    record->state = kCosEntryMissing;
    record->aux = 0;
    // A failure to note the number is swallowed, so it does not reach whoever is freeing the
    // object.
    KECatchRaise([&] { freedNumbers.insert(n); });
}

// ---- entry setters

void CosFileContext::SetEntryInUse(uint32_t n, int64_t offset, uint16_t generation) {
    XrefRecord& record = entries.At(n);
    record.generation = generation;
    record.where = uint64_t(offset);
    record.aux = 0;
    record.state = kCosEntryInUse;
    // The old end belongs to the earlier location and would otherwise be reported for the new
    // offset.
    if (XrefSide* side = entries.FindSide(n)) {
        side->endOffset = 0;
        side->writeStamp = 0;
        entries.DropSideIfEmpty(n);
    }
    // Comes after the record is filled, so if binding the kept placeholder raises, the entry is
    // already decided as in use.
    AttachEntryObj(n, generation);
}

void CosFileContext::SetEntryFree(uint32_t n, uint32_t nextFree, uint16_t generation) {
    XrefRecord& record = entries.At(n);
    record.state = kCosEntryFree;
    record.generation = generation;
    // For a free entry aux is the next free number; in the other states it is a length or a member
    // index, so it must be read by state.
    record.aux = nextFree;
    DropAllPlaceholders(n);
    if (XrefSide* side = entries.FindSide(n)) {
        side->writeStamp = 0;
        entries.DropSideIfEmpty(n);
    }
    (void)entries.TakeObj(n);
}

bool CosFileContext::CanHoldObjStm(uint64_t streamNumber) {
    // Tested before narrowing: 4294967301 would otherwise pass as object 5.
    if (streamNumber > UINT32_MAX) return false;
    CosXrefEntry stream = GetEntry(uint32_t(streamNumber));
    if (!stream.Owner()) return false;
    // A pending stream is accepted because its own row may not have been read yet.
    return stream->IsPending() || (stream->IsInUse() && stream->Generation() == 0);
}

void CosFileContext::SetEntryCompressed(uint32_t n, uint32_t streamNumber, uint32_t index) {
    XrefRecord& record = entries.At(n);
    record.state = kCosEntryCompressed;
    // An entry that names its own number as its stream names no stream:
    // the stream was not known when the row was read.
    record.where = streamNumber == n ? 0 : streamNumber;
    // Members of object streams have generation 0 by the PDF format, so AttachEntryObj below keeps
    // only a placeholder for generation 0 and frees the others.
    record.generation = 0;
    record.aux = index;
    if (XrefSide* side = entries.FindSide(n)) {
        side->endOffset = 0;
        side->writeStamp = 0;
        entries.DropSideIfEmpty(n);
    }
    AttachEntryObj(n, 0);
}

// Sets only the way from number to handle. The way back, which FindEntryForHandle needs, is made
// by Bind.
void CosFileContext::SetEntryObj(uint32_t n, CosObj obj) { entries.SetObj(n, obj); }

// The handle's binding to n stays in place, so the handle still reports its number through
// GetFileObjNumAndGen until it is unbound.
CosObj CosFileContext::TakeEntryObj(uint32_t n) { return entries.TakeObj(n); }
