// Repair of a file whose cross-reference structure cannot be read: the
// scan (CosFileRepairScan.cpp) is run, its trailer installed, and the
// context left in repair mode, where entries are never completed from
// sections, references raise the highest object number, entries without
// an offset load as null and streams have their /Length checked.
#include "cosfile/read/CosFileRepair.h"

#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepairScan.h"
#include "cosfile/read/StreamExtent.h"
#include "support/KEExceptions.h"

namespace {

// Failures of the Cos layer and of PDF syntax (systems 1 and 2).
bool IsSyntaxOrCosFailure(KEErrorCode code) {
    const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
    return system == 1 || system == 2;
}

// "ID" as the file holds it: an array whose first two elements are strings.
bool IsWellFormedID(const Obj& id) {
    return id->Type() == kCosParseArray && id->Count() >= 2 && id->ArrayGet(0)->Type() == kCosParseString &&
           id->ArrayGet(1)->Type() == kCosParseString;
}

// The type of an object that may have to be read first; a failure to read
// it counts as null, as an object that is not there.
CosType TypeOrNull(CosObj obj) {
    CosType type = kCosNull;
    const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(obj); });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    return code == 0 ? type : kCosNull;
}

}  // namespace

void CosFileContext::SkipToStreamEnd(const KEIOStmPtr& stream) {
    const int64_t found = CosFindStreamEnd(stream.get(), stream->Tell(), fileLength, true);
    if (found < 0) KERaiseFatal(kCosErrRepairFailed);
    stream->SeekTo(found);
}

// ---- entry setters of the scan

void CosFileContext::SetEntryScanned(CosObj obj, uint32_t n, uint16_t generation, int64_t start, int64_t end) {
    XrefRecord& record = entries.At(n);
    record.generation = generation;
    record.where = uint64_t(start);
    record.aux = 0;
    record.state = kCosEntryInUse;
    entries.SetObj(n, obj);
    if (XrefSide* side = entries.FindSide(n)) {
        side->endOffset = 0;
        side->placeholders.clear();
        side->writeStamp = 0;
        entries.DropSideIfEmpty(n);
    }
    CosXrefEntry(this, n, &record).SetParsedExtent(start, end);
}

void CosFileContext::SetEntryInUseNoOffset(uint32_t n, uint16_t generation) {
    GetRawEntry(n);
    SetEntryInUse(n, 0, generation);
}

void CosFileContext::SetEntryFreeGen(uint32_t n, uint16_t generation) {
    GetRawEntry(n);
    SetEntryFree(n, 0, generation);
    entries.At(n).where = 0;
    if (XrefSide* side = entries.FindSide(n)) {
        side->endOffset = 0;
        entries.DropSideIfEmpty(n);
    }
}

// ---- the rebuild

void CosFileContext::Rebuild() {
    repaired = true;
    // Whatever an earlier reading of the structure left goes.
    ClearXrefData();
    doc->root = CosNullObj();
    doc->info = CosNullObj();
    doc->instanceID.clear();
    doc->permanentID.clear();
    doc->permanentIDAsRead.clear();

    CosRepairScan scan(this);
    scan.Run();

    const Obj chosen = scan.linearized ? scan.firstTrailer : scan.latestTrailer;
    // No trailer is made up: a file whose trailers lie only in
    // cross-reference streams cannot be repaired.
    if (!chosen.IsValid() || chosen->Type() != kCosParseDict) KERaiseFatal(kCosErrRepairFailed);
    const auto* dict = static_cast<const DictObject*>(chosen.get());
    // The object streams of an encrypted file are read once its key is in.
    if (dict->Find("Encrypt", nullptr))
        deferredObjStms = scan.objStms;
    else
        AddObjStmMembers(scan.objStms);

    Obj id;
    const bool hasID = dict->Find("ID", &id);
    const bool goodID = hasID && IsWellFormedID(id);
    if (hasID && !goodID && dict->Find("Encrypt", nullptr)) KERaiseFatal(kCosErrRepairBadID);
    if (goodID) {
        doc->permanentID = id->ArrayGet(0)->GetString();
        doc->permanentIDAsRead = doc->permanentID;
        doc->instanceID = id->ArrayGet(1)->GetString();
    }

    Obj value;
    if (dict->Find("Root", &value)) doc->root = CosMaterialiseDirect(doc, value);
    // A latest trailer without a usable root (an update that left it out)
    // takes the one before it.
    if (TypeOrNull(doc->root) == kCosNull && scan.previousTrailer.IsValid() &&
        static_cast<const DictObject*>(scan.previousTrailer.get())->Find("Root", &value))
        doc->root = CosMaterialiseDirect(doc, value);
    if (dict->Find("Info", &value)) doc->info = CosMaterialiseDirect(doc, value);

    // An identifier held otherwise (strings behind references) is taken
    // as the objects give it.
    if (hasID && !goodID) {
        const CosObj array = CosMaterialiseDirect(doc, id);
        if (TypeOrNull(array) == kCosArray && CosArrayLength(array) >= 2 &&
            TypeOrNull(CosArrayGet(array, 0)) == kCosString && TypeOrNull(CosArrayGet(array, 1)) == kCosString)
            CosDocSetIDFromArray(doc, array);
    }

    trailer = chosen;
    eofRecords.DeleteAll();
    sections.DeleteAll();
    newestSection = oldestSection = nullptr;
}

int64_t CosFileContext::FindObjectByScanning(uint32_t number, uint16_t generation) {
    if (!scanned_) {
        // One scan per document, whatever it finds.
        const KEErrorCode code = KECatchRaise([&] {
            CosRepairScan scan(this, &scanIndex_);
            scan.Run();
        });
        if (code) {
            scanIndex_.clear();
            KERaiseFatal(code);
        }
        scanned_ = true;
    }
    const auto found = scanIndex_.find(uint64_t(number) << 16 | generation);
    return found == scanIndex_.end() ? -1 : found->second;
}

void CosFileContext::RebuildGuarded() {
    const KEErrorCode code = KECatchRaise([&] { Rebuild(); });
    if (code == 0) return;
    if (code == kCosErrRepairPassOn || code == kCosErrKeepAsIs) KERaiseFatal(code);
    KERaiseFatal(kCosErrRepairFailed);
}

// ---- streams of a repaired file

int64_t CosRepairedStreamLength(_t_CosDoc* doc, const KEIOStmPtr& stream, int64_t dataStart, CosObj dict) {
    constexpr KEAtom kAtomLength = 18;
    KEIOStmRec* s = stream.get();
    s->Seek(0, 3);
    const int64_t size = s->Tell();

    int64_t length = -1;
    const CosObj value = CosDictGet(dict, kAtomLength);
    // A length object that cannot be read (damaged, or a /Length that
    // refers back to its own stream) leaves the data to be measured.
    KEErrorCode code = KECatchRaise([&] {
        if (CosObjGetType(value) == kCosInteger) length = CosInteger64Value(value);
    });
    if (code != 0 && !IsSyntaxOrCosFailure(code) && code != kCosErrLoadCycle) KERaiseFatal(code);
    bool corrected = false;
    const int64_t measured = CosMeasureStreamData(s, dataStart, length, size, &corrected);
    if (!corrected) return measured;
    CosDictPut(dict, kAtomLength, CosNewInteger64(doc, false, measured));
    doc->SetDirty(true);
    return measured;
}

bool CosDocWasRepaired(CosDoc doc) {
    _t_CosDoc* owner = CosDocCheck(doc);
    return owner->fileContext && owner->fileContext->repaired;
}
