/*
 * Delivers an object stream's decoded bytes while charging each block to a counter shared by the
 * whole file, and moves streams to the positions where members start. CosObjStmOpenData wraps the
 * decoded data in an ObjStmDataStm, whose FillBuffer does the charging. CosStmMoveTo seeks only to
 * go back and otherwise leaves the move to CosStmSkipTo, which first asks the reader whether the
 * budget can reach the target.
 */
#include "cosfile/read/ObjStmData.h"

#include "cos/CosDoc.h"
#include "cos/CosObjectRec.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kDataBlock = 4096;
constexpr int32_t kSkipChunk = 1024;

}  // namespace

uint64_t CosObjStmDataBudget(uint64_t fileLength) noexcept {
    // The largest length whose product and sum still fit in 64 bits; longer ones are cut to it. A
    // file of 1048576 bytes gets 33554432 + 67108864 = 100663296.
    const uint64_t limit = (UINT64_MAX - kCosObjStmMinBudget) / kCosObjStmBudgetPerByte;
    if (fileLength > limit) fileLength = limit;
    return kCosObjStmMinBudget + fileLength * kCosObjStmBudgetPerByte;
}

ObjStmDataStm::ObjStmDataStm(const KEIOStmPtr& source, uint64_t* used, uint64_t budget)
    : KEIStmRec(kDataBlock), source_(source), used_(used), budget_(budget) {}

ObjStmDataStm::~ObjStmDataStm() = default;

uint64_t ObjStmDataStm::Reachable() const noexcept {
    const uint64_t held = count > 0 ? uint64_t(count) : 0;
    // The count may already stand above the budget, where a plain subtraction would wrap around.
    return held + (*used_ < budget_ ? budget_ - *used_ : 0);
}

int32_t ObjStmDataStm::FillBuffer(bool markEnd) {
    count = 0;
    cur = base;
    int32_t got = 0;
    if (source_) {
        source_->Read(base, bufferSize);
        got = source_->GetLastCount();
    }
    // Data that stops at a decoding failure raises instead of passing for
    // the end of the members.
    if (got <= 0) {
        if (source_ && source_->DecodeFailed()) {
            decodeStopped_ = true;
            KERaiseFatal(kKEErrStmFailed);
        }
        if (markEnd) SetState(kEnd);
        return -1;
    }
    *used_ += uint64_t(got);
    if (*used_ > budget_) KERaiseFatal(kCosErrBadObjStm);
    nextPos += got;
    // The first byte is the return value, so the buffer holds one less: 4096 bytes read leave
    // 4095.
    count = got - 1;
    cur = base + 1;
    return base[0];
}

KEIOStmPtr ObjStmDataStm::SeekTo(int64_t position) {
    if (position < 0 || !source_ || !(source_->Mode() & kModeSeek)) KERaiseFatal(kCosErrBadObjStm);
    source_->SeekTo(position);
    if (source_->Tell() != position) KERaiseFatal(kCosErrObjStmShort);
    // Dropping the end mark and the buffered bytes makes the next read refill from the new
    // position. Bytes read again are charged again.
    state &= ~kEnd;
    count = 0;
    cur = base;
    nextPos = position;
    return Self();
}

int32_t ObjStmDataStm::Mode() {
    return kModeRead | (source_ && (source_->Mode() & kModeSeek) ? kModeSeek : 0);
}

KEIOStmPtr& CosObjStmOpenData(KEIOStmPtr& out, CosObj objStm) {
    CosFileContext* context = nullptr;
    {
        CosObjectRec rec;
        CosStreamBind(rec, objStm);
        context = rec.GetDoc()->fileContext;
    }
    if (!context) KERaiseFatal(kCosErrBadObjStm);
    KEIOStmPtr decoded;
    CosStreamOpenWholeStm(decoded, objStm, kCosStreamDecoded);
    const uint64_t length = context->Length() > 0 ? uint64_t(context->Length()) : 0;
    // Opening the same stream again starts at its first byte but goes on with the file's count.
    out = KEIOStmPtr(new ObjStmDataStm(decoded, &context->objStmBytes, CosObjStmDataBudget(length)));
    return out;
}

void CosStmSkipTo(const KEIOStmPtr& stream, uint64_t position) {
    KEIOStmRec* s = stream.get();
    const int64_t at = s->Tell();
    if (at < 0 || position < uint64_t(at)) KERaiseFatal(kCosErrBadObjStm);
    // What the budget does not let object-stream data reach is not tried.
    if (auto* data = dynamic_cast<ObjStmDataStm*>(s); data && position - uint64_t(at) > data->Reachable())
        KERaiseFatal(kCosErrBadObjStm);
    char chunk[kSkipChunk];
    for (uint64_t left = position - uint64_t(at); left > 0;) {
        // A distance of 2500 is read as 1024, 1024 and 452 bytes.
        const int32_t want = left < uint64_t(kSkipChunk) ? int32_t(left) : kSkipChunk;
        s->Read(chunk, want);
        if (s->GetLastCount() < want) KERaiseFatal(kCosErrObjStmShort);
        left -= uint64_t(want);
    }
}

void CosStmMoveTo(const KEIOStmPtr& stream, uint64_t position) {
    KEIOStmRec* s = stream.get();
    // Forward moves read: the gaps between members are small, and a
    // position beyond the data is then found the same way for every kind
    // of data. Only a move back needs a stream that seeks.
    const int64_t at = s->Tell();
    // A move back without the seek bit falls through to CosStmSkipTo, which raises for it.
    if (at >= 0 && position < uint64_t(at) && (s->Mode() & KEIOStmRec::kModeSeek)) {
        s->SeekTo(int64_t(position));
        return;
    }
    CosStmSkipTo(stream, position);
}

bool CosObjStmReadPairs(TokenQueue& queue, int32_t count, uint32_t maxNumber, KE_map<uint64_t, uint32_t>* byOffset) {
    Token number;
    Token offset;
    for (int32_t k = 0; k < count; ++k) {
        queue.NextToken(&number, 1);
        queue.NextToken(&offset, 1);
        // Pairs read before a bad one stay in byOffset, so a caller that gets false may hold a
        // partial map.
        if (!number.IsIntegerIn(0, int64_t(maxNumber)) || !offset.IsIntegerIn(0, INT64_MAX)) return false;
        (*byOffset)[uint64_t(offset.Int())] = uint32_t(number.Int());
    }
    return true;
}
