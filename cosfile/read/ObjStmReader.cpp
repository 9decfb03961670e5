#include "cosfile/read/ObjStmReader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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
#include "cosfile/read/CosReadDamage.h"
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

// The code a member was found damaged with by an earlier pass; 0 when it
// was not.
KEErrorCode DamageOf(const ObjectStreamBody* body, CosObj member) {
    const auto byObject = [](const std::pair<CosObj, int32_t>& row, CosObj obj) { return CosObjLess()(row.first, obj); };
    const auto found = std::lower_bound(body->damaged.begin(), body->damaged.end(), member, byObject);
    return found != body->damaged.end() && CosObjSame(found->first, member) ? found->second : 0;
}

void NoteDamage(ObjectStreamBody* body, CosObj member, KEErrorCode code) {
    const auto byObject = [](const std::pair<CosObj, int32_t>& row, CosObj obj) { return CosObjLess()(row.first, obj); };
    const auto at = std::lower_bound(body->damaged.begin(), body->damaged.end(), member, byObject);
    if (at == body->damaged.end() || !CosObjSame(at->first, member)) body->damaged.insert(at, {member, code});
}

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

// A member the parser broke off inside may have read past the next one;
// decoded data that cannot seek back is then read again from its start,
// this many times per pass at most (each time costs the data up to there).
constexpr int32_t kMaxReopens = 4;

// Failures after which the data cannot give any later member: it ends
// (or stops decoding), or the budget of the file's object streams is spent.
bool EndsTheData(KEErrorCode code) noexcept { return code == kCosErrObjStmShort || code == kCosErrBadObjStm; }

// A failure of the data's filters is damage of the stream's bytes: the
// members it cuts off fail as members of a damaged object stream
// (0x2002001F), never as if the data had ended there. The same code from
// anywhere else (a file that cannot be read) stays what it is.
KEErrorCode MemberFailure(KEErrorCode code, const KEIOStmPtr& data) {
    const auto* reader = dynamic_cast<const ObjStmDataStm*>(data.get());
    return code == kKEErrStmFailed && reader && reader->DecodeStopped() ? kCosErrBadObjStm : code;
}

// Whether member is this stream's to read at position index (raises
// 0x2002001F when its entry gives another position) and not read yet.
bool IsToRead(Pass& pass, CosObj member, uint32_t index, ObjMasterHolder& master, CosXrefEntry& entry) {
    CosObjGetMaster(master, member);
    if (!master) return false;
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    uint32_t number = 0;
    entry = pass.context->FindEntryForHandle(member, &number);
    // Objects the file keeps elsewhere (at an offset, in another stream)
    // are not this stream's to read.
    if (!entry || !entry->IsCompressed() || !IsHeldBy(pass.context, entry, pass.objStm)) return false;
    if (entry->GetIndexInObjStm() != index) KERaiseFatal(kCosErrBadObjStm);
    return master->type > kCosStream;
}

// One row of the table, a member to read at offset.
void LoadMember(Pass& pass, uint64_t offset, CosObj member, ObjMaster* master, CosXrefEntry& entry) {
    const uint64_t at = pass.first + offset;
    const int64_t position = pass.queue->GetPos();
    if (position < 0 || uint64_t(position) != at) {
        pass.queue->Clear();
        CosStmMoveTo(pass.data, at);
    }
    const int64_t start = pass.queue->GetPos();
    // Straight into the object's value: members are many, and a parse tree
    // of each would only be built to be turned into values and dropped.
    CosParseIntoMaster(master, *pass.queue, &pass.values, pass.context->repairAllowed);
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
    // A member found damaged before fails again without another pass.
    if (const KEErrorCode damage = CosObjIsZero(wanted) ? 0 : DamageOf(body, wanted)) KERaiseFatal(damage);
    if (body->headerRead && !CosObjIsZero(wanted) && !NeedsPass(context, body, objStm, wanted)) return;
    LoadingScope loading(body);

    const CosObj dict = body->Dict();
    Pass pass{context, objStm, CosNullObj(), KEIOStmPtr(), nullptr, 0, CosParseStack()};
    pass.first = uint32_t(CosIntegerValueNonNeg(CosDictGetByString(dict, "First")));

    // Every pass gets a collection of its own, also when it loads nothing.
    pass.collection = CosDocAppendCollection(doc);

    CosObjStmOpenData(pass.data, objStm);
    std::optional<TokenQueue> queue(std::in_place, pass.data);
    pass.queue = &*queue;
    if (!body->headerRead) {
        const int32_t count = CosIntegerValueNonNeg(CosDictGetByString(dict, "N"));
        // A header that cannot be read whole is not kept: the next demand
        // reads it again and fails the same way.
        if (const KEErrorCode code = KECatchRaise([&] { ReadHeader(context, body, *queue, count); })) {
            body->members.clear();
            body->positions.clear();
            // Data that stops decoding within the header is damage too.
            KERaiseFatal(MemberFailure(code, pass.data));
        }
        body->headerRead = 1;
    }
    queue->Clear();
    CosStmMoveTo(pass.data, pass.first);

    // A member that does not parse is passed over: the members around it
    // are read all the same, and it stays unread (each demand of it fails
    // again). Data that ends or stops decoding ends the pass; the members
    // after that point fail with it.
    KEErrorCode wantedFailure = 0;
    KEErrorCode firstFailure = 0;
    KEErrorCode dataEnded = 0;
    bool afterFailure = false;
    int32_t reopens = 0;
    uint32_t index = 0;
    for (const auto& slot : body->members) {
        // Named copies rather than a structured binding: the lambdas below
        // capture them, which not every supported compiler allows.
        const auto& offset = slot.first;
        const auto& member = slot.second;
        const uint32_t position = index++;
        const bool isWanted = !CosObjIsZero(wanted) && CosObjSame(member, wanted);
        ObjMasterHolder master;
        CosXrefEntry entry;
        bool toRead = false;
        KEErrorCode code = KECatchRaise([&] { toRead = IsToRead(pass, member, position, master, entry); });
        if (code == 0 && toRead && dataEnded) code = dataEnded;
        const bool reading = code == 0 && toRead;
        if (reading) {
            code = KECatchRaise([&] {
                if (afterFailure) {
                    // Where the broken member left the reader is not known:
                    // data that cannot seek back is opened again.
                    afterFailure = false;
                    pass.queue->Clear();
                    const int64_t at = pass.data->Tell();
                    if ((at < 0 || uint64_t(at) > pass.first + offset) &&
                        !(pass.data->Mode() & KEIOStmRec::kModeSeek)) {
                        if (++reopens > kMaxReopens) KERaiseFatal(kCosErrBadObjStm);
                        CosObjStmOpenData(pass.data, objStm);
                        queue.emplace(pass.data);
                        pass.queue = &*queue;
                    }
                }
                LoadMember(pass, offset, member, master.get(), entry);
            });
            code = MemberFailure(code, pass.data);
        }
        if (code == 0) continue;
        if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
        if (toRead) NoteDamage(body, member, code);
        if (!firstFailure) firstFailure = code;
        if (isWanted) wantedFailure = code;
        if (!reading) continue;
        afterFailure = true;
        if (EndsTheData(code)) dataEnded = code;
    }
    // The member asked for is read, or its own failure is raised; asked
    // for none, the first failure is.
    if (wantedFailure) KERaiseFatal(wantedFailure);
    if (CosObjIsZero(wanted) && firstFailure) KERaiseFatal(firstFailure);
}
