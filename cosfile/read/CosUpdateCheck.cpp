#include "cosfile/read/CosUpdateCheck.h"

#include <cstring>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/CosUpdateFile.h"
#include "cosfile/read/TokenQueue.h"
#include "include/CosObj.h"
#include "support/KEExceptions.h"

namespace {

// Notes the newest mention of every number; sections are visited newest
// first, so a number already noted is decided.
class UpdateSurvey : public XrefEntryHandler {
public:
    UpdateSurvey(_t_CosDoc* doc, CosUpdateDecisions* decisions) : XrefEntryHandler(doc), decisions_(decisions) {}

    bool OnInUse(XrefSectionRec*, uint32_t n, uint64_t offset, uint16_t generation) override {
        if (n != 0) decisions_->emplace(n, CosUpdateDecision{true, offset, generation});
        return true;
    }
    bool OnFree(XrefSectionRec*, uint32_t n, uint64_t, uint16_t generation) override {
        if (n != 0) decisions_->emplace(n, CosUpdateDecision{false, 0, generation});
        return true;
    }
    bool OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) override { return true; }
    bool OnOtherType(XrefSectionRec*, uint32_t, const KE_vector<uint64_t>&) override { return true; }

private:
    CosUpdateDecisions* decisions_;
};

}  // namespace

void CosUpdateReadSections(_t_CosDoc* doc, uint64_t requested, uint64_t actual, CosUpdateSections* sections,
                           CosUpdateDecisions* decisions) {
    CosFileContext* context = doc->fileContext;
    // The tables raise the highest object number as they are read; the
    // first pass does that again for real.
    struct KeepObjNums {
        CosFileContext* context;
        uint32_t highest;
        uint32_t declared;
        ~KeepObjNums() { context->RestoreObjNums(highest, declared); }
    } keep{context, context->HighestObjNum(), context->declaredSize};

    CosReadFileScope reading(context, true);
    UpdateSurvey survey(doc, decisions);
    // Every /Prev makes a new table: one that leads back to a table already
    // read would make tables without end.
    KE_set<uint64_t> seen;
    seen.insert(requested);
    for (;;) {
        sections->push_back(std::unique_ptr<XrefTable>(new XrefTable(doc, context, requested, actual)));
        XrefTable* table = sections->back().get();
        table->VisitEntries(&survey);
        if (table->actualOffset != requested && !seen.insert(table->actualOffset).second)
            KERaiseFatal(kCosErrBadXref);
        Obj prev;
        if (!table->TrailerFind("Prev", &prev) || !prev.IsValid()) break;
        const uint64_t older = prev->GetUInt64();
        if (!seen.insert(older).second) KERaiseFatal(kCosErrBadXref);
        requested = actual = older;
    }
}

// ---- the checks

namespace {

// A trailer value that is there and not null.
bool TrailerHas(const Obj& trailer, const char* key, Obj* out) {
    if (!trailer.IsValid() || trailer->Type() != kCosParseDict) return false;
    return static_cast<const DictObject*>(trailer.get())->Find(key, out) && (*out)->Type() != kCosParseNull;
}

// The body of object n as the update defines it.
Obj ParseDefinition(CosFileContext* context, uint32_t n, const CosUpdateDecision& decision) {
    if (decision.offset == 0 || decision.offset >= uint64_t(context->fileLength)) KERaiseFatal(kCosErrObjMismatch);
    Obj body;
    TokenQueue queue(context->stream, int64_t(decision.offset));
    CosParseIndirectObject(&body, queue, nullptr, nullptr);
    if (body->objNum != n || body->generation != decision.generation) KERaiseFatal(kCosErrObjMismatch);
    return body;
}

// A stream's /Length that names an object must find a number there once
// the update is merged: in the update, or in the document when the update
// leaves the number alone. Else 0x20010010, as reading the stream would.
void CheckStreamLength(CosFileContext* context, const Obj& body, const CosUpdateDecisions& decisions) {
    if (body->Type() != kCosParseStream) return;
    Obj length;
    const Obj& dict = static_cast<const StreamObject*>(body.get())->dict;
    if (!TrailerHas(dict, "Length", &length) || length->Type() != kCosParseReference) return;
    const auto found = decisions.find(length->objNum);
    if (found == decisions.end()) {
        const CosType type = CosObjGetType(context->GetOrMakeObj(length->objNum, length->generation));
        if (type != kCosInteger && type != kCosReal) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
        return;
    }
    if (!found->second.inUse || found->second.generation != length->generation) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    const Obj value = ParseDefinition(context, length->objNum, found->second);
    if (value->Type() != kCosParseInteger && value->Type() != kCosParseReal) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
}

// Objects made for a comparison only; destroyed when it ends.
class Scratch {
public:
    ~Scratch() {
        for (CosObj obj : made_) KECatchRaise([&] { CosObjDestroy(obj); });
    }
    CosObj Keep(CosObj obj) {
        if (CosHandleIsDocObj(obj) && !CosHandleIsIndirect(obj)) made_.push_back(obj);
        return obj;
    }

private:
    KE_vector<CosObj> made_;
};

// Whether a and b have the same value: the same indirect object when the
// update leaves its number alone, or equal contents. Indirect objects of
// the document are compared as they are now.
class ValueComparer {
public:
    ValueComparer(CosFileContext* context, const CosUpdateDecisions& decisions)
        : context_(context), decisions_(decisions) {}

    bool Same(CosObj a, CosObj b, int depth) {
        if (depth > kMaxDepth) return false;
        if (CosObjSame(a, b)) return !TouchedByUpdate(a);
        // b stands for the value after the merge: an object the update
        // changes has another value then than it has now.
        if (TouchedByUpdate(b)) return false;
        const CosType type = CosObjGetType(a);
        if (type != CosObjGetType(b)) return false;
        switch (type) {
            case kCosNull:
                return true;
            case kCosInteger:
                return CosInteger64Value(a) == CosInteger64Value(b);
            case kCosReal:
                return CosRealValue(a) == CosRealValue(b);
            case kCosBoolean:
                return CosBooleanValue(a) == CosBooleanValue(b);
            case kCosName:
                return CosObjEqual(a, b) != 0;
            case kCosString: {
                int32_t na = 0;
                int32_t nb = 0;
                const char* sa = CosStringValue(a, &na);
                const char* sb = CosStringValue(b, &nb);
                return na == nb && (na == 0 || std::memcmp(sa, sb, size_t(na)) == 0);
            }
            case kCosArray: {
                const int32_t n = CosArrayLength(a);
                if (n != CosArrayLength(b)) return false;
                for (int32_t i = 0; i < n; ++i)
                    if (!Same(CosArrayGet(a, i), CosArrayGet(b, i), depth + 1)) return false;
                return true;
            }
            case kCosDict: {
                if (CosDictCount(a) != CosDictCount(b)) return false;
                KE_vector<std::pair<CosObj, CosObj>> entries;
                CosObjEnum(a, &Collect, &entries);
                for (const auto& [key, value] : entries)
                    if (!CosDictKnownByName(b, key) || !Same(value, CosDictGetByName(b, key), depth + 1)) return false;
                return true;
            }
            default:
                // Streams are never encryption dictionaries.
                return false;
        }
    }

private:
    static constexpr int kMaxDepth = 32;

    static KEBool16 Collect(CosObj key, CosObj value, void* data) {
        static_cast<KE_vector<std::pair<CosObj, CosObj>>*>(data)->emplace_back(key, value);
        return 1;
    }
    bool TouchedByUpdate(CosObj obj) const {
        uint32_t number = 0;
        uint16_t generation = 0;
        return CosHandleIsIndirect(obj) && context_->GetFileObjNumAndGen(obj, &number, &generation) &&
               decisions_.count(number) != 0;
    }

    CosFileContext* context_;
    const CosUpdateDecisions& decisions_;
};

// The encryption dictionary the update gives the document, as an object of
// the document: an object the update defines is read from the update.
CosObj UpdateEncrypt(CosFileContext* context, const Obj& value, const CosUpdateDecisions& decisions, Scratch& scratch,
                     bool* freed) {
    if (value->Type() != kCosParseReference) return scratch.Keep(CosMaterialiseDirect(context->doc, value));
    const auto found = decisions.find(value->objNum);
    if (found == decisions.end()) return context->GetOrMakeObj(value->objNum, value->generation);
    if (!found->second.inUse || found->second.generation != value->generation) {
        *freed = true;
        return CosNullObj();
    }
    Obj body;
    {
        CosReadFileScope reading(context, true);
        body = ParseDefinition(context, value->objNum, found->second);
    }
    if (body->Type() == kCosParseStream) return CosNullObj();
    return scratch.Keep(CosMaterialiseDirect(context->doc, body));
}

void CheckEncryption(_t_CosDoc* doc, const XrefSectionRec* newest, const CosUpdateDecisions& decisions) {
    CosFileContext* context = doc->fileContext;
    Obj current;
    Obj update;
    const bool documentHas = TrailerHas(context->trailer, "Encrypt", &current);
    const bool updateHas = TrailerHas(newest->trailer, "Encrypt", &update);
    if (!documentHas && !updateHas) return;
    if (documentHas != updateHas) KERaiseFatal(kCosErrUpdateEncryptMismatch);
    if (current->Type() == kCosParseReference && update->Type() == kCosParseReference &&
        current->objNum == update->objNum && current->generation == update->generation &&
        !decisions.count(update->objNum))
        return;
    // The document's own file is read for the document's value.
    CosReadFileScope reading(context, false);
    Scratch scratch;
    const CosObj before = scratch.Keep(CosMaterialiseDirect(doc, current));
    bool freed = false;
    const CosObj after = UpdateEncrypt(context, update, decisions, scratch, &freed);
    if (freed || CosObjGetType(before) != kCosDict || !ValueComparer(context, decisions).Same(before, after, 0))
        KERaiseFatal(kCosErrUpdateEncryptMismatch);
}

// A document object the update frees, or replaces by another generation,
// must be free to go; one it keeps must not be in use while its value is
// replaced.
void CheckReplaceable(CosFileContext* context, uint32_t n, const CosUpdateDecision& decision) {
    if (n > context->HighestObjNum()) return;
    CosXrefEntry entry = context->GetRawEntry(n);
    if (!entry->IsInUse()) return;
    const CosObj obj = entry->BoundObj();
    CosStorageManager* storage = context->doc->storage;
    if (CosObjIsZero(obj) || !storage->IsLiveIndirect(obj)) return;
    ObjMaster* master = storage->FindMaster(obj);
    if (!master) return;
    if (!decision.inUse || decision.generation != entry->Generation())
        master->CheckFreeable();
    else if (master->IsLocked())
        KERaiseFatal(COS_ERR_OBJECT_GONE);
}

}  // namespace

void CosUpdateCheck(_t_CosDoc* doc, const CosUpdateSections& sections, const CosUpdateDecisions& decisions) {
    CosFileContext* context = doc->fileContext;
    const XrefSectionRec* newest = sections.front().get();
    Obj root;
    if (!TrailerHas(newest->trailer, "Root", &root)) KERaiseFatal(kCosErrBadXref);
    {
        CosReadFileScope reading(context, true);
        for (const auto& [n, decision] : decisions)
            if (decision.inUse) CheckStreamLength(context, ParseDefinition(context, n, decision), decisions);
    }
    for (const auto& [n, decision] : decisions) CheckReplaceable(context, n, decision);
    CheckEncryption(doc, newest, decisions);
}
