/*
 * Joins the decoded data of several content streams into one readable stream. CosContentsOpenStm
 * uses the joining reader only for arrays of two or more; a single stream is opened directly.
 * FillBuffer opens one source at a time, passes its blocks on and puts a space between sources.
 */
#include "cos/ContentsStream.h"

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kBlock = 32768;

}  // namespace

MultiSourceRdStmRec::MultiSourceRdStmRec(CosObj array)
    : KEIStmRec(kBlock), array_(array), count_(CosArrayLength(array)) {}

MultiSourceRdStmRec::~MultiSourceRdStmRec() = default;

int32_t MultiSourceRdStmRec::FillBuffer(bool markEnd) {
    if ((state & (kBad | kEnd)) || !(Mode() & kModeRead)) return -1;
    cur = base;
    count = 0;
    // Empty sources are passed over in this loop, but each still gets its space: three streams
    // with an empty middle one give two spaces in a row.
    while (current_ || index_ < count_) {
        if (!current_) CosStreamOpenStm(current_, CosArrayGet(array_, index_), kCosStreamDecoded);
        current_->Read(base, bufferSize);
        const int32_t got = current_->GetLastCount();
        if (got > 0) {
            // The first byte is returned at once, so count holds the rest. After a first block of
            // 100 bytes total_ is 100 and count 99, and Tell gives 1.
            total_ += uint64_t(got);
            count = got - 1;
            return *cur++;
        }
        if ((current_->state & kBad) || current_->DecodeFailed()) {
            // The result is kept here because the source that knows it is dropped on the next
            // line.
            decodeFailed_ = current_->DecodeFailed();
            current_.Reset();
            SetState(kBad);
            return -1;
        }
        current_.Reset();
        ++index_;
        if (index_ < count_) {
            // Streams of one contents array are separate token runs.
            base[0] = ' ';
            // The space counts as a byte read, so Tell includes it; count is still 0, and the next
            // call opens the next source.
            ++total_;
            cur = base + 1;
            return ' ';
        }
    }
    if (markEnd) SetState(kEnd);
    return -1;
}

KEIOStmPtr& CosContentsOpenStm(KEIOStmPtr& out, CosObj contents) {
    if (CosObjGetType(contents) == kCosStream) return CosStreamOpenStm(out, contents, kCosStreamDecoded);
    const int32_t length = CosArrayLength(contents);
    if (length == 0) return KEIOStmNewMemoryReader(out, "", 0, nullptr, nullptr);
    if (length == 1) return CosStreamOpenStm(out, CosArrayGet(contents, 0), kCosStreamDecoded);
    out = KEIOStmPtr(new MultiSourceRdStmRec(contents));
    return out;
}
