// Writing classic cross-reference tables through a save target: the line
// of each entry as the target recorded it, in one subsection from 0 (a
// full save), in runs of the numbers an update touched, or in the two
// subsections of a linearized file.
#include <algorithm>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "files/KEIOStmFormat.h"
#include "files/KEStmFormat.h"
#include "support/KEExceptions.h"

namespace {

// An output is required as well, since the table's lines go straight to the one held by the
// target.
CosFileContext* TargetOf(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosFileContext* target = doc->saveInProgress;
    if (!target || !target->isTarget || !target->output) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return target;
}

}  // namespace

XrefTable* XrefTable::XrefTableForWrite(_t_CosDoc* doc) {
    CosFileContext* target = TargetOf(doc);
    auto* table = new XrefTable(doc, target, 0, 0);
    table->complete_ = true;
    table->entrySize = kLineSize;
    table->fieldsPerEntry = 3;
    table->fields.assign(3, 0);
    table->entryBuffer.assign(kLineSize, 0);
    table->writeStamp = target->targetWriteStamp;
    return table;
}

// Takes the current position as the table's offset, so it must run before the xref keyword is
// printed. With check set, a table starting beyond the largest offset a table line can hold raises
// before anything is written.
void XrefTable::StartWrite(bool check) {
    const KEIOStmPtr& out = context->output;
    CosSaveCheckOutput(out);
    const int64_t position = out->Tell();
    if (position < 0) KERaiseFatal(kKEErrStmFailed);
    if (check && uint64_t(position) > kCosMaxTableOffset) KERaiseFatal(kCosErrTableTooFar);
    requestedOffset = actualOffset = uint64_t(position);
}

// Records the output position as the place of the first entry line. It must therefore be called
// after the first subsection header is printed and before any entry.
void XrefTable::LocateAtOutput(uint32_t first, uint32_t highest, uint32_t runs) {
    entryDataStart = entryDataPos = uint64_t(context->output->Tell());
    fieldsPerEntry = 3;
    entrySize = kLineSize;
    subsectionCount = runs;
    firstObjNum = first;
    highestObjNum = highest;
    located = true;
}

void XrefTable::WriteEntryLine(uint32_t n) {
    if (n > context->HighestObjNum()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosXrefEntry entry = context->GetRawEntry(n);
    const uint32_t state = entry->State();
    // Twenty characters of line and the terminating null.
    char line[21];
    int32_t length;
    if (CosEntryStateFree(state)) {
        // A next-free number beyond any object number (read from a damaged
        // file) names nothing: the list ends there.
        uint32_t next = context->entries.At(n).aux;
        if (next > kCosMaxObjNum) next = 0;
        length = KEsprintf(line, sizeof line, "%010u %05u f\r\n", next, uint32_t(entry->Generation()));
    } else if (entry->IsInObjStm()) {
        // A classic table has no form for an object inside an object stream, so its number is
        // shown as free with generation 65535.
        length = KEsprintf(line, sizeof line, "0000000000 65535 f\r\n");
    } else if (state == kCosEntryNumbered || !entry->IsInUse()) {
        length = KEsprintf(line, sizeof line, "0000000000 00000 f\r\n");
    } else {
        // Ten digits hold the offset; a larger one would be cut and name
        // another place.
        const uint64_t offset = context->entries.At(n).where;
        if (offset > kCosMaxTableOffset) KERaiseFatal(kCosErrTableTooFar);
        length = KEsprintf(line, sizeof line, "%010lu %05u n\r\n", (unsigned long)offset,
                           uint32_t(entry->Generation()));
    }
    // Readers find an entry by multiplying its index by the line size, so one line of another
    // length would shift all that follow.
    if (length != int32_t(kLineSize)) KERaiseFatal(KE_ERR_GENERAL);
    KEStmWriteBytes(context->output, line, kLineSize);
}

void XrefTable::WriteFullTable() {
    StartWrite(true);
    const uint32_t highest = context->HighestObjNum();
    KEStmPrintf(context->output, "xref\n0 %u\n", highest + 1);
    LocateAtOutput(0, highest, 1);
    // The free list runs from entry 0 through the free numbers in
    // increasing order.
    context->ResetFreeList();
    // Runs downwards so that the lowest free number is linked last and comes first in the list. It
    // has to finish before any line is written, because a free line prints the link.
    for (uint32_t n = highest; n >= 1; --n) {
        CosXrefEntry entry = context->GetRawEntry(n);
        if (CosEntryStateFree(entry->State())) entry.FreeForWrite(0);
    }
    for (uint32_t n = 0; n <= highest; ++n) WriteEntryLine(n);
    CosSaveCheckOutput(context->output);
}

// Writes the union of the three sets, each of which may be null, merged in an ordered set so that
// a number named twice gets one line.
void XrefTable::WriteTable(const FileObjNumSet* written, const FileObjNumSet* more, const FileObjNumSet* freed) {
    const uint32_t highest = context->HighestObjNum();
    FileObjNumSet listed;
    const auto add = [&](const FileObjNumSet* set) {
        if (!set) return;
        for (uint32_t n : *set) {
            if (n > highest) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            listed.insert(n);
        }
    };
    add(written);
    add(more);
    add(freed);
    // Entry 0 is always listed, so the set is never empty and its last element can be read below.
    listed.insert(0);
    // New numbers that nothing wrote are listed too, as not in use.
    const uint32_t from = std::max<uint32_t>(context->newestSection ? context->newestSection->highestObjNum : 1, 1);
    for (uint32_t n = from; n <= highest; ++n) {
        XrefRecord* record = context->entries.Find(n);
        if (record && record->state == kCosEntryNumbered) listed.insert(n);
    }
    // The entries are freed before the lines are written, so that the lines show the new links and
    // generations.
    if (freed)
        for (uint32_t n : *freed)
            if (n != 0) context->GetRawEntry(n).FreeForWrite(1);

    StartWrite(true);
    KEStmPrintf(context->output, "xref\n");
    uint32_t runs = 0;
    // Each pass takes one run of consecutive numbers: 0, 3, 4, 9 gives the headers "0 1", "3 2"
    // and "9 1". The length is counted ahead because the header comes before its lines.
    for (auto it = listed.begin(); it != listed.end();) {
        auto end = it;
        uint32_t length = 0;
        for (uint32_t expected = *it; end != listed.end() && *end == expected; ++end, ++expected) ++length;
        KEStmPrintf(context->output, "%u %u\n", *it, length);
        // Only the first header fixes where the entry data begins. The zeros are placeholders,
        // replaced after the loop when the number of runs is known.
        if (runs++ == 0) LocateAtOutput(0, 0, 0);
        for (; it != end; ++it) WriteEntryLine(*it);
    }
    subsectionCount = runs;
    firstObjNum = 0;
    highestObjNum = *listed.rbegin();
    CosSaveCheckOutput(context->output);
}

// Covers 0 to highest, which may be less than the target's highest number. Unlike WriteFullTable
// it does not link the free entries again after resetting the list.
void XrefTable::WriteTableFromZero(uint32_t highest) {
    if (highest > context->HighestObjNum()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    StartWrite(true);
    KEStmPrintf(context->output, "xref\n0 %u\n", highest + 1);
    LocateAtOutput(0, highest, 1);
    context->ResetFreeList();
    for (uint32_t n = 0; n <= highest; ++n) WriteEntryLine(n);
    CosSaveCheckOutput(context->output);
}

void XrefTable::WriteTableFromObj(uint32_t first) {
    const uint32_t highest = context->HighestObjNum();
    if (first > highest) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // The table's own position is not limited here, but WriteEntryLine still checks the offset of
    // each object in use.
    StartWrite(false);
    // Both ends are included: from 12 to 20 makes 9 lines.
    KEStmPrintf(context->output, "xref\n%u %u\n", first, highest - first + 1);
    LocateAtOutput(first, highest, 1);
    for (uint32_t n = first; n <= highest; ++n) WriteEntryLine(n);
    CosSaveCheckOutput(context->output);
}
