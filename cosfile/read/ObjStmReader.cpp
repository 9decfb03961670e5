#include "cosfile/read/ObjStmReader.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosScalars.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParseValue.h"
#include "cosfile/read/ObjStmData.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

namespace {

// What one header row costs against the file's budget of structure rows.
constexpr uint32_t kHeaderRowBytes = 8;

// Orders of the listed members: by handle, then position; by handle only.
struct PositionLess {
    bool operator()(const std::pair<CosObj, uint32_t>& a, const std::pair<CosObj, uint32_t>& b) const noexcept {
        if (CosObjLess()(a.first, b.first)) return true;
        if (CosObjLess()(b.first, a.first)) return false;
        return a.second < b.second;
    }
};
struct SameObjectLess {
    bool operator()(const std::pair<CosObj, uint32_t>& a, const std::pair<CosObj, uint32_t>& b) const noexcept {
        return CosObjLess()(a.first, b.first);
    }
};

// Marks an object stream's body as being read for a scope.
class LoadingScope {
public:
    explicit LoadingScope(ObjectStreamBody* body) noexcept : body_(body) { body_->loading = 1; }
    ~LoadingScope() { body_->loading = 0; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    ObjectStreamBody* body_;
};

// The object stream's master, loaded and locked into holder, with its body.
ObjectStreamBody* BindObjStm(ObjMasterHolder& holder, CosObj objStm) {
    CosObjGetMaster(holder, objStm);
    if (!holder || !holder->indirect || holder->GetType() != kCosStream || !holder->objStm)
        KERaiseFatal(kCosErrNotObjStm);
    auto* body = dynamic_cast<ObjectStreamBody*>(holder->GetBody());
    if (!body) KERaiseFatal(kCosErrNotObjStm);
    return body;
}

// The rows of the header: offset (from /First) -> the object of the pair's
// number with generation 0, or null when the file has no such object. A
// later pair with the same offset replaces the earlier one.
void ReadHeader(CosFileContext* context, ObjectStreamBody* body, TokenQueue& queue, int32_t count) {
    // A header cannot list more members than the file could name.
    context->ChargeStreamRows(uint64_t(count), kHeaderRowBytes);
    Token number;
    Token offset;
    for (int32_t k = 0; k < count; ++k) {
        queue.NextToken(&number, 1);
        queue.NextToken(&offset, 1);
        if (!number.IsIntegerIn(INT32_MIN, INT32_MAX) || offset.kind != kCosTokenInteger)
            KERaiseFatal(kCosErrBadObjStmHeader);
        if (number.Int() < 0 || offset.Int() < 0) KERaiseFatal(kCosErrNegativeInHeader);
        body->members.emplace_back(uint64_t(offset.Int()), context->GetMasterByNumGen(uint32_t(number.Int()), 0));
    }
    // In offset order (headers list them so, as a rule), the last pair of
    // each offset kept.
    auto& rows = body->members;
    const auto byOffset = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(rows.begin(), rows.end(), byOffset)) std::stable_sort(rows.begin(), rows.end(), byOffset);
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i + 1 == rows.size() || rows[i + 1].first != rows[i].first) rows[kept++] = rows[i];
    rows.resize(kept);
    uint32_t position = 0;
    body->positions.reserve(body->members.size());
    for (const auto& row : body->members) body->positions.emplace_back(row.second, position++);
    std::sort(body->positions.begin(), body->positions.end(), PositionLess());
}

// Whether the compressed entry names objStm as its stream.
bool IsHeldBy(CosFileContext* context, CosXrefEntry& entry, CosObj objStm) {
    uint32_t number = 0;
    uint16_t generation = 0;
    return context->GetFileObjNumAndGen(objStm, &number, &generation) && generation == 0 &&
           entry->GetObjStmNum() == number;
}

// What a pass would do for wanted once the header is known: true when the
// header lists it at the position its entry gives (the pass reads it); for
// a member listed only at other positions the pass would fail its index
// check, so that failure is raised at once; for one listed nowhere false.
// Objects the stream cannot give then do not each cost a pass.
bool NeedsPass(CosFileContext* context, const ObjectStreamBody* body, CosObj objStm, CosObj wanted) {
    uint32_t number = 0;
    CosXrefEntry entry = context->FindEntryForHandle(wanted, &number);
    if (!entry || !entry->IsCompressed() || !IsHeldBy(context, entry, objStm)) return true;
    const uint32_t index = entry->GetIndexInObjStm();
    const auto found = std::equal_range(body->positions.begin(), body->positions.end(),
                                        std::pair<CosObj, uint32_t>(wanted, 0), SameObjectLess());
    if (found.first == found.second) return false;
    for (auto it = found.first; it != found.second; ++it)
        if (it->second == index) return true;
    KERaiseFatal(kCosErrBadObjStm);
}

struct Pass {
    CosFileContext* context;
    CosObj objStm;
    CosObj collection;
    KEIOStmPtr data;
    TokenQueue* queue;
    uint64_t first;
    // The value reader's room, shared by the members of the pass.
    CosParseStack values;
};

// One row of the table, the index-th in offset order.
void LoadMember(Pass& pass, uint64_t offset, CosObj member, uint32_t index) {
    ObjMasterHolder master;
    CosObjGetMaster(master, member);
    if (!master) return;
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    uint32_t number = 0;
    CosXrefEntry entry = pass.context->FindEntryForHandle(member, &number);
    // Objects the file keeps elsewhere (at an offset, in another stream)
    // are not this stream's to read.
    if (!entry || !entry->IsCompressed() || !IsHeldBy(pass.context, entry, pass.objStm)) return;
    if (entry->GetIndexInObjStm() != index) KERaiseFatal(kCosErrBadObjStm);
    if (master->type <= kCosStream) return;

    const uint64_t at = pass.first + offset;
    const int64_t position = pass.queue->GetPos();
    if (position < 0 || uint64_t(position) != at) {
        pass.queue->Clear();
        CosStmMoveTo(pass.data, at);
    }
    const int64_t start = pass.queue->GetPos();
    // Straight into the object's value: members are many, and a parse tree
    // of each would only be built to be turned into values and dropped.
    CosParseIntoMaster(master.get(), *pass.queue, &pass.values, pass.context->repairAllowed);
    const int64_t end = pass.queue->GetPos();
    entry->SetParsedExtent(start, end);

    // A member already grouped (by an earlier pass over this stream, or by
    // the client) or marked not compressible keeps that; it was read all
    // the same.
    if (CosCollectionHandleTest(master->owner) || !master->compressible)
        return;
    if (!CosObjCollectionAddObj(pass.collection, member)) KERaiseFatal(COS_ERR_STALE_OBJECT);
}

}  // namespace

void CosObjStmLoadMembers(CosObj objStm, CosObj wanted) {
    ObjMasterHolder stream;
    ObjectStreamBody* body = BindObjStm(stream, objStm);
    _t_CosDoc* doc = stream->Doc();
    CosFileContext* context = doc->fileContext;
    if (!context) KERaiseFatal(kCosErrNotObjStm);
    // Reached again while its members are read: the stream's own data or
    // filter parameters lie in the stream.
    if (body->loading) KERaiseFatal(kCosErrLoadCycle);
    if (body->headerRead && !CosObjIsZero(wanted) && !NeedsPass(context, body, objStm, wanted)) return;
    LoadingScope loading(body);

    const CosObj dict = body->Dict();
    Pass pass{context, objStm, CosNullObj(), KEIOStmPtr(), nullptr, 0, CosParseStack()};
    pass.first = uint32_t(CosIntegerValueNonNeg(CosDictGetByString(dict, "First")));

    // Every pass gets a collection of its own, also when it loads nothing.
    pass.collection = CosDocAppendCollection(doc);

    CosObjStmOpenData(pass.data, objStm);
    TokenQueue queue(pass.data);
    pass.queue = &queue;
    if (!body->headerRead) {
        const int32_t count = CosIntegerValueNonNeg(CosDictGetByString(dict, "N"));
        // A header that cannot be read whole is not kept: the next demand
        // reads it again and fails the same way.
        if (const KEErrorCode code = KECatchRaise([&] { ReadHeader(context, body, queue, count); })) {
            body->members.clear();
            body->positions.clear();
            KERaiseFatal(code);
        }
        body->headerRead = 1;
    }
    queue.Clear();
    CosStmMoveTo(pass.data, pass.first);

    uint32_t index = 0;
    for (const auto& [offset, member] : body->members) LoadMember(pass, offset, member, index++);
}
