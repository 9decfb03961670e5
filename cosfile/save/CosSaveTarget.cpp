// Building save targets from a document's source context. What a target
// starts with depends on its kind: a full save renumbers nothing but
// rewrites every object, so every object in use becomes numbered and
// unwritten; an incremental save keeps every entry where the old file has
// it; an auto-save keeps the numbers and forgets the places; a linearized
// save starts empty and numbers everything itself.
#include "cosfile/save/CosSaveTarget.h"

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileOStm.h"
#include "cosfile/read/XrefTable.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kTargetBlockSize = 4096;

CosFileContext* NewTarget(CosFileContext* source, KEFile destination, uint8_t kind) {
    if (!source || !source->doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!destination) KERaiseFatal(KE_ERR_FILE_BAD_HANDLE);
    auto* target = new CosFileContext(source->doc, KEIOStmPtr());
    if (const KEErrorCode code = KECatchRaise([&] { target->InitTarget(source, destination, kind); })) {
        delete target;
        KERaiseFatal(code);
    }
    return target;
}

}  // namespace

void CosFileContext::InitTarget(CosFileContext* source, KEFile destination, uint8_t kind) {
    isTarget = true;
    targetKind = kind;
    settled = true;
    saver = nullptr;
    saveFlags = 0;
    targetWriteStamp = doc->serialCounter;
    // Nothing is encrypted until the save sets the target's encryption up.
    cryptVersion = 0;

    const bool linearized = kind == kCosTargetLinearized;
    const bool incremental = kind == kCosTargetIncremental;
    uint64_t base = 0;
    if (!linearized) {
        highestObjNum_ = source->highestObjNum_;
        declaredSize = kind == kCosTargetFull ? 0 : source->declaredSize;
        binding_ = source->binding_;
        entries = source->entries;
        freedNumbers = source->freedNumbers;
    }
    if (incremental) {
        readStart = source->readStart;
        fileLength = source->fileLength;
        headerFound = source->headerFound;
        headerMajor = source->headerMajor;
        headerMinor = source->headerMinor;
        hybrid = source->hybrid;
        blockSize = source->blockSize;
        base = uint64_t(source->readStart);
        // The old revisions are read where the source reads them.
        stream = source->stream;
        CloneSections(source);
    } else {
        blockSize = kind == kCosTargetAutoSave ? 0 : kTargetBlockSize;
    }
    if (incremental || kind == kCosTargetAutoSave) {
        file = destination;
        ownsFile = false;
    }

    // Entries: the placeholders belong to the source, which drops them
    // when it decides their entries; the target never frees them.
    entries.ForEach([&](uint32_t n, XrefRecord& record) {
        if (XrefSide* side = entries.FindSide(n)) side->placeholders.clear();
        if (n == 0 || incremental) return;
        XrefSide* side = entries.FindSide(n);
        if (record.state == kCosEntryPending) {
            // Nothing the target writes can decide it any more.
            record.state = kCosEntryMissing;
            record.generation = 0xFFFF;
            return;
        }
        if (!CosEntryStateInUse(record.state)) return;
        if (kind == kCosTargetFull || record.state == kCosEntryNumbered) {
            record.state = kCosEntryNumbered;
        } else {
            record.state = kCosEntryInUse;
        }
        record.where = 0;
        record.aux = 0;
        if (side) {
            side->endOffset = 0;
            side->writeStamp = 0;
        }
    });
    // A full save numbers nothing beyond the entries that hold something:
    // a /Size far above the file's objects (a damaged or hostile trailer)
    // would otherwise make the save walk, index and write millions of
    // empty entries for a file of a few bytes. Only a settled source says
    // so: there, every number its sections name was decided, and a number
    // nobody touched is free.
    if (kind == kCosTargetFull && source->settled) {
        uint32_t used = 0;
        entries.ForEach([&](uint32_t n, XrefRecord& record) {
            if (record.state != kCosEntryFree && record.state != kCosEntryFreeOther) used = n;
        });
        if (used < highestObjNum_) highestObjNum_ = used;
    }

    CosFileOStmOpen(output, destination, base);
}

void CosFileContext::CloneSections(CosFileContext* source) {
    KE_map<const XrefSectionRec*, XrefSectionRec*> clones;
    for (const auto& [offset, section] : source->sections.sections) {
        XrefSectionRec* clone = section->CloneForWrite(this);
        sections.Insert(clone);
        clones[section] = clone;
    }
    const auto cloneOf = [&](const XrefSectionRec* section) -> XrefSectionRec* {
        const auto found = clones.find(section);
        return found == clones.end() ? nullptr : found->second;
    };
    for (const auto& [section, clone] : clones) {
        clone->older = cloneOf(section->older);
        if (!section->IsStream())
            static_cast<XrefTable*>(clone)->companion = cloneOf(static_cast<const XrefTable*>(section)->companion);
    }
    newestSection = cloneOf(source->newestSection);
    oldestSection = cloneOf(source->oldestSection);
    for (const auto& [position, record] : source->eofRecords.records) {
        if (XrefSectionRec* clone = record->section ? cloneOf(record->section) : nullptr)
            new EOFSectionRec(this, record->startxrefPos, record->xrefOffset, record->endPos, clone);
    }
}

CosFileContext* CosFileContextNewFullTarget(CosFileContext* source, KEFile destination) {
    return NewTarget(source, destination, kCosTargetFull);
}

CosFileContext* CosFileContextNewIncrTarget(CosFileContext* source, KEFile destination) {
    return NewTarget(source, destination, kCosTargetIncremental);
}

CosFileContext* CosFileContextNewAutoSaveTarget(CosFileContext* source, KEFile destination) {
    return NewTarget(source, destination, kCosTargetAutoSave);
}

CosFileContext* CosFileContextNewLinTarget(CosFileContext* source, KEFile destination) {
    return NewTarget(source, destination, kCosTargetLinearized);
}

void CosSaveCheckOutput(const KEIOStmPtr& out) {
    if (!out) KERaiseFatal(kKEErrStmFailed);
    if (out->state & (KEIOStmRec::kBad | KEIOStmRec::kFail)) KERaiseFatal(kKEErrStmFailed);
}

void CosSaveFlushOutput(const KEIOStmPtr& out) {
    CosSaveCheckOutput(out);
    out->Flush();
    CosSaveCheckOutput(out);
}
