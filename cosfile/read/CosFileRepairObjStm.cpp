// Members of object streams in a repaired file. The whole-file scan finds
// only object headers; the objects of a file written with object streams
// mostly live inside them. Every object stream the scan found (and that
// is still the object of its number) lists its members in its header;
// each member becomes a compressed entry unless a later definition of its
// number stands in the file: a top-level header further on, or a later
// object stream.
#include <algorithm>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepairScan.h"
#include "cosfile/read/ObjStmData.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"
#include "support/KEMemFailures.h"

namespace {

// The member numbers of an object stream in the order of their offsets
// (a later pair with the same offset replaces an earlier one), as the
// loader of members indexes them.
KE_vector<uint32_t> ReadMemberNumbers(CosObj objStm) {
    const int32_t count = CosIntegerValueNonNeg(CosDictGetByString(CosStreamDict(objStm), "N"));
    KEIOStmPtr data;
    CosObjStmOpenData(data, objStm);
    TokenQueue queue(data);
    KE_map<uint64_t, uint32_t> byOffset;
    CosObjStmReadPairs(queue, count, kCosMaxObjNum, &byOffset);
    KE_vector<uint32_t> numbers;
    numbers.reserve(byOffset.size());
    for (const auto& [at, member] : byOffset) numbers.push_back(member);
    return numbers;
}

}  // namespace

void CosFileContext::AddObjStmMembers(const KE_vector<CosRepairScan::FoundObjStm>& found) {
    for (const CosRepairScan::FoundObjStm& stm : found) {
        const int64_t at = stm.start - readStart;
        CosXrefEntry own = GetRawEntry(stm.number);
        // A stream replaced by a later object of its number is not read.
        if (own->State() != kCosEntryInUse || own->Generation() != stm.generation || own->Offset() != at) continue;
        KE_vector<uint32_t> members;
        const KEMemFailureWatch memory;
        const KEErrorCode code = KECatchRaise([&] { members = ReadMemberNumbers(GetOrMakeObj(stm.number, stm.generation)); });
        if (code == kCosErrKeepAsIs) KERaiseFatal(code);
        // A stream that cannot be read is passed over, unless memory ran
        // out while it was read: its members would be lost.
        if (code != 0 && (code == KE_ERR_NO_MEMORY || memory.Failed())) KERaiseFatal(KE_ERR_NO_MEMORY);
        if (code != 0) continue;
        for (uint32_t index = 0; index < members.size(); ++index) {
            const uint32_t n = members[index];
            if (n == 0 || n == stm.number) continue;
            NoteObjNum(n, true);
            CosXrefEntry entry = GetRawEntry(n);
            // A header of the number further on, or of a newer generation,
            // defines it.
            if (entry->State() == kCosEntryInUse && entry->Offset() != 0 &&
                (entry->Offset() > at || entry->Generation() > 0))
                continue;
            if (entry->IsInUse() && entry->Generation() != 0) {
                const CosObj old = TakeEntryObj(n);
                if (!CosObjIsZero(old)) doc->storage->Free(old);
            }
            SetEntryCompressed(n, stm.number, index);
        }
    }
}

void CosFileContext::AddDeferredObjStmMembers() {
    if (deferredObjStms.empty()) return;
    const KE_vector<CosRepairScan::FoundObjStm> found = std::move(deferredObjStms);
    deferredObjStms.clear();
    AddObjStmMembers(found);
}
