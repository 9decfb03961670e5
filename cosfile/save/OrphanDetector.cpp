// Finding objects of a file that nothing needs: a marking run over the
// document's own file context, then a look at every entry in use.
#include "cosfile/save/OrphanDetector.h"

#include <memory>

#include "cos/CosDoc.h"
#include "cos/CosIterator.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/CosWriteObject.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"

namespace {

// A parsed value that is the number 1.
bool IsOne(const Obj& value) {
    if (value->Type() == kCosParseInteger) return value->GetInt64() == 1;
    return value->Type() == kCosParseReal && value->GetReal() == 1.0;
}

// The object an in-use entry of number n stands for, when its generation
// is generation; else null.
CosObj InUseObject(CosFileContext* context, uint32_t n, uint16_t generation) {
    CosXrefEntry entry = context->FindEntry(n);
    if (!entry || !entry->IsInUse()) return CosNullObj();
    return entry->GetObjForGeneration(generation);
}

}  // namespace

// ---- the walk

void OrphanDetector::ODToWriteMarker::Visit(CosObj obj, uint32_t level) {
    saver_->SetDisposition(obj, level);
    uint32_t number = 0;
    CosXrefEntry entry = saver_->target->FindEntryForHandle(obj, &number);
    if (!entry || !entry->IsCompressed()) return;
    const CosObj stream = saver_->target->GetMasterByNumGen(entry->GetObjStmNum(), 0);
    if (CosObjIsZero(stream) || saver_->Disposition(stream) >= level) return;
    // The stream's dictionary may lead further (an indirect /Length, the
    // stream it extends); it is walked once this walk is done, so that a
    // chain of object streams costs no call stack.
    saver_->SetDisposition(stream, level);
    objStms_.push_back({stream, level});
}

void OrphanDetector::ODToWriteMarker::MarkAll(CosObj obj, uint32_t level) {
    MarkFrom(obj, level);
    while (!objStms_.empty()) {
        const Raised raised = objStms_.back();
        objStms_.pop_back();
        if (CosObjGetType(raised.stream) != kCosStream) continue;
        MarkFrom(CosStreamDict(raised.stream), raised.level);
    }
}

// ---- the detector

OrphanDetector::OrphanDetector(CosFileContext* context, KEProgressMonitorC* monitor)
    : SaverRec(context->doc, context), marker_(this) {
    this->monitor = monitor;
}

void OrphanDetector::Begin() {
    marker_.MarkAll(doc->root, kDispToWrite);
    marker_.MarkAll(doc->info, kDispToWrite);
    Obj encrypt;
    if (target->trailer.IsValid() && target->trailer->Type() == kCosParseDict &&
        static_cast<const DictObject*>(target->trailer.get())->Find("Encrypt", &encrypt) &&
        encrypt->Type() == kCosParseReference)
        marker_.MarkAll(InUseObject(target, encrypt->objNum, encrypt->generation), kDispToWrite);
    MarkXrefStreams();
    MarkLinearizationObjects();
}

void OrphanDetector::MarkXrefStreams() {
    for (XrefSectionRec* section = target->newestSection; section; section = section->older) {
        XrefSectionRec* streamSection = section;
        if (!section->IsStream()) streamSection = static_cast<XrefTable*>(section)->companion;
        if (!streamSection || !streamSection->IsStream()) continue;
        const Obj& object = static_cast<XrefStream*>(streamSection)->LoadObject();
        if (object->objNum == 0) continue;
        xrefStreamNumbers_.insert(object->objNum);
        marker_.MarkAll(InUseObject(target, object->objNum, object->generation), kDispToWrite);
    }
}

bool OrphanDetector::OnlyXrefStreamsBetween(uint32_t first, uint32_t last) const {
    // Stops at the first number that is no stream's: at most one step more
    // than there are streams.
    for (uint32_t n = first + 1; n < last; ++n)
        if (xrefStreamNumbers_.count(n) == 0) return false;
    return true;
}

CosObj OrphanDetector::FindLinearizationDict() {
    linearization_ = Obj();
    if (!target->stream) return CosNullObj();
    {
        // A file whose first token is no object header is not linearized.
        TokenQueue queue(target->stream, target->Absolute(0));
        Token number, generation;
        if (!CosReadObjectHeader(queue, &number, &generation)) return CosNullObj();
    }
    Obj first;
    int64_t start = 0;
    {
        TokenQueue queue(target->stream, target->Absolute(0));
        CosParseIndirectObject(&first, queue, &start, nullptr);
    }
    if (first->Type() != kCosParseDict) return CosNullObj();
    Obj linearized;
    if (!static_cast<const DictObject*>(first.get())->Find("Linearized", &linearized) || !IsOne(linearized))
        return CosNullObj();

    // The dictionary must be the object its entry names, where the entry
    // says it is.
    CosXrefEntry entry = target->FindEntry(first->objNum);
    if (!entry || entry->State() != kCosEntryInUse || entry->Generation() != first->generation ||
        entry->Offset() != start - target->readStart) {
        error = true;
        return CosNullObj();
    }
    const CosObj dict = entry->GetObjForGeneration(first->generation);
    if (CosObjIsZero(dict) || CosObjGetType(dict) != kCosDict) {
        error = true;
        return CosNullObj();
    }
    {
        CosObjReusableIterator entries;
        entries.Reset(dict);
        CosObj key = CosNullObj(), value = CosNullObj();
        bool weak = false;
        bool valid = true;
        while (entries.Next(&key, &value, &weak)) valid = valid && CosIsValidLinearizationEntry(key, value, nullptr);
        if (!valid) return CosNullObj();
    }

    // The dictionary is numbered just below the catalog; a writer that
    // gives the first page's cross-reference stream the number between
    // them is accepted as well.
    uint32_t catalog = 0;
    uint16_t catalogGeneration = 0;
    if (!target->GetFileObjNumAndGen(doc->root, &catalog, &catalogGeneration) || first->objNum >= catalog ||
        !OnlyXrefStreamsBetween(first->objNum, catalog))
        return CosNullObj();
    linearization_ = first;
    return dict;
}

void OrphanDetector::MarkLinearizationObjects() {
    const CosObj dict = FindLinearizationDict();
    if (CosObjIsZero(dict)) return;
    marker_.MarkAll(dict, kDispToWrite);
    Obj hints;
    if (!static_cast<const DictObject*>(linearization_.get())->Find("H", &hints) ||
        hints->Type() != kCosParseArray)
        return;
    // Elements 0 and 2 are the offsets of the primary and the overflow
    // hint streams, each followed by its length.
    const auto* array = static_cast<const ArrayObject*>(hints.get());
    if (array->Count() == 0) {
        error = true;
        return;
    }
    MarkObjectAtOffset(array->elements[0]);
    if (array->Count() > 2) MarkObjectAtOffset(array->elements[2]);
}

void OrphanDetector::MarkObjectAtOffset(const Obj& offset) {
    if (offset->Type() != kCosParseInteger) {
        error = true;
        return;
    }
    const int64_t at = offset->GetInt64();
    if (at < 0 || at >= target->Length()) {
        error = true;
        return;
    }
    Obj body;
    {
        TokenQueue queue(target->stream, target->Absolute(at));
        CosParseIndirectObject(&body, queue, nullptr, nullptr);
    }
    CosXrefEntry entry = target->FindEntry(body->objNum);
    const CosObj obj = entry && entry->IsInUse() ? entry->GetMaster() : CosNullObj();
    if (CosObjIsZero(obj)) {
        error = true;
        return;
    }
    marker_.MarkAll(obj, kDispToWrite);
}

bool OrphanDetector::HasUnmarkedObjects() {
    if (error) return true;
    for (uint32_t n = 1; n <= target->HighestObjNum(); ++n) {
        CosXrefEntry entry = target->GetRawEntry(n);
        entry->CompleteIfPending();
        const uint32_t state = entry->State();
        if (state == kCosEntryFree || state == kCosEntryFreeOther || state == kCosEntryMissing) continue;
        // No section names the number (a file rebuilt by scanning leaves
        // numbers it did not find undecided): no object of the file.
        if (state == kCosEntryPending || state == kCosEntryUntouched) continue;
        const CosObj obj = entry->BoundObj();
        if (CosObjIsZero(obj) || !doc->storage->IsLiveIndirect(obj) || Disposition(obj) != kDispToWrite) return true;
    }
    return false;
}

bool CosDocHasOrphans(_t_CosDoc* doc) {
    if (!doc || !doc->fileContext) return false;
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
    auto detector = std::make_unique<OrphanDetector>(doc->fileContext, &monitor);
    detector->Begin();
    detector->Finish();
    return detector->HasUnmarkedObjects();
}
