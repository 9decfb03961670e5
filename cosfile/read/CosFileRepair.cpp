// Repair of a file whose cross-reference structure cannot be read: the
// scan (CosFileRepairScan.cpp) is run, its trailer installed, and the
// context left in repair mode, where entries are never completed from
// sections, references raise the highest object number, entries without
// an offset load as null and streams have their /Length checked.
#include "cosfile/read/CosFileRepair.h"

#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepairScan.h"
#include "cosfile/read/StreamExtent.h"
#include "support/KEErrorTranslate.h"
#include "support/KEExceptions.h"
#include "support/KEMemFailures.h"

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
// it counts as null, as an object that is not there, unless memory ran out
// while it was read.
CosType TypeOrNull(CosObj obj) {
    CosType type = kCosNull;
    const KEMemFailureWatch memory;
    const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(obj); });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    if (code != 0 && (code == KE_ERR_NO_MEMORY || memory.Failed())) KERaiseFatal(KE_ERR_NO_MEMORY);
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

    Obj chosen = scan.linearized ? scan.firstTrailer : scan.latestTrailer;
    // Without any trailer the file is read from the catalogs the scan met.
    if (!chosen.IsValid() || chosen->Type() != kCosParseDict) {
        if (scan.catalogs.empty()) KERaiseFatal(kCosErrRepairFailed);
        chosen = Obj(new DictObject(0));
    }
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
    if (TypeOrNull(doc->root) != kCosDict) {
        chosen = TakeScannedCatalog(chosen, scan.catalogs);
        dict = static_cast<const DictObject*>(chosen.get());
    }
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
    CheckEncryptEntry();
    // An /Encrypt that names nothing leaves the object streams readable now.
    if (!NamesEncryption()) AddDeferredObjStmMembers();
}

Obj CosFileContext::TakeScannedCatalog(const Obj& trailerDict, const KE_vector<CosRepairScan::FoundCatalog>& found) {
    constexpr KEAtom kAtomType = 69;
    constexpr KEAtom kAtomCatalog = 52;
    // The last catalog that is still the object of its number wins, as the
    // newest revision's would.
    for (size_t i = found.size(); i-- > 0;) {
        const CosObj obj = GetOrMakeObj(found[i].number, found[i].generation);
        if (TypeOrNull(obj) != kCosDict) continue;
        const CosObj type = CosDictGet(obj, kAtomType);
        if (CosObjGetType(type) != kCosName || CosNameValue(type) != kAtomCatalog) continue;
        doc->root = obj;
        // The trailer the document keeps names it too.
        Obj made(new DictObject(trailerDict->position));
        auto* entries = static_cast<DictObject*>(made.get());
        for (const auto& [key, value] : static_cast<const DictObject*>(trailerDict.get())->entries) {
            CosParseName copy = key;
            entries->Put(std::move(copy), value);
        }
        entries->Put(CosParseName("Root", 4), Obj(new IndirectReference(found[i].number, found[i].generation, 0)));
        return made;
    }
    return trailerDict;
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
    const KEMemFailureWatch memory;
    const KEErrorCode code = KECatchRaise([&] { Rebuild(); });
    if (code == 0) return;
    // A rebuild cut short by a refused allocation says so: the file is not
    // to blame.
    if (code == KE_ERR_NO_MEMORY || memory.Failed()) KERaiseFatal(KE_ERR_NO_MEMORY);
    // A file rebuilt whole that still names no usable encryption says so.
    if (code == kCosErrRepairPassOn || code == kCosErrKeepAsIs || code == kCosErrBadEncryptEntry) KERaiseFatal(code);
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
