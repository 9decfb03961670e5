/*
 * Reads a "startxref" record, its offset and "%%EOF" from the file and enters it in the context's
 * map, pairing it with the cross-reference section it leads to. Record and section point at each
 * other, and replacing, relinking or deleting a record clears the other side's pointer as well.
 * The map also keeps an index ordered by named offset, whose outdated pairs are dropped when a
 * search meets them.
 */
#include "cosfile/read/EOFSection.h"

#include <memory>
#include <utility>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/XrefSection.h"

EOFSectionRec::EOFSectionRec(CosFileContext* ctx, uint64_t startxref, uint64_t offset, uint64_t end,
                             XrefSectionRec* leadsTo)
    : startxrefPos(startxref), xrefOffset(offset), endPos(end), section(nullptr) {
    // Noted first: a failure to note it leaves the map as it was.
    ctx->eofRecords.NoteOffset(this);
    auto& records = ctx->eofRecords.records;
    auto found = records.find(startxref);
    bool replaced = false;
    if (found != records.end()) {
        EOFSectionRec* old = found->second;
        // The section outlives its record here, so its pointer is cleared before the delete below.
        if (old->section && old->section->eofRecord == old) old->section->eofRecord = nullptr;
        found->second = this;
        delete old;
        replaced = true;
    } else {
        records[startxref] = this;
    }
    if (leadsTo) {
        // A section has one record at a time: the one it had loses its link before this one takes
        // over.
        if (leadsTo->eofRecord && leadsTo->eofRecord->section == leadsTo) leadsTo->eofRecord->section = nullptr;
        section = leadsTo;
        leadsTo->eofRecord = this;
    } else if (replaced) {
        // The replaced record's section may take another record now.
        ctx->LinkEOFRecords();
    } else {
        // Only this record is new: it goes to the first section without a
        // record that it names.
        if (XrefSectionRec* named = ctx->sections.FirstUnlinkedNamedBy(xrefOffset)) {
            section = named;
            named->eofRecord = this;
        }
    }
}

EOFSectionRec::~EOFSectionRec() = default;

EOFSectionRec* EOFMap::Find(uint64_t startxrefPos) const {
    auto found = records.find(startxrefPos);
    return found == records.end() ? nullptr : found->second;
}

// Follows each record's section pointer, so sections still linked must be alive when this runs,
// the map's destructor included.
void EOFMap::DeleteAll() noexcept {
    for (auto& [position, record] : records) {
        if (record->section && record->section->eofRecord == record) record->section->eofRecord = nullptr;
        delete record;
    }
    records.clear();
    naming_.clear();
}

void EOFMap::NoteOffset(const EOFSectionRec* record) { naming_.insert({record->xrefOffset, record->startxrefPos}); }

EOFSectionRec* EOFMap::FirstUnlinkedNaming(uint64_t offset) {
    // Pairs sort by offset, then position, so starting at (offset, 0) meets the lowest position
    // first.
    for (auto it = naming_.lower_bound({offset, 0}); it != naming_.end() && it->first == offset;) {
        ++visits;
        EOFSectionRec* record = Find(it->second);
        if (!record || record->xrefOffset != offset) {
            // The record noted there is gone.
            it = naming_.erase(it);
            continue;
        }
        if (!record->section) return record;
        ++it;
    }
    return nullptr;
}

EOFSectionRec* CosFileContext::ReadEOFSection(int64_t position) {
    TokenQueue queue(stream, position);
    Token keyword;
    queue.NextToken(&keyword, 1);
    const uint64_t at = uint64_t(keyword.start - readStart);
    // A position already in the map gives its record back without checking the tokens or making a
    // second one.
    if (EOFSectionRec* known = eofRecords.Find(at)) return known;
    Token offset;
    Token eof;
    queue.NextToken(&offset, 1);
    // Comments are words here, so that "%%EOF" arrives as one.
    queue.NextToken(&eof, 0);
    if (!keyword.IsWord("startxref") || !offset.IsIntegerIn(1, INT64_MAX) || !eof.IsWord("%%EOF")) return nullptr;
    int64_t end = eof.end;
    stream->SeekTo(end);
    const int32_t next = CosLexGet(stream.get());
    // Only a line feed directly after "%%EOF" counts: with eof.end 1000 and '\n' there, end
    // becomes 1001; a carriage return leaves it at 1000.
    if (next == '\n') ++end;
    return new EOFSectionRec(this, at, uint64_t(offset.Int()), uint64_t(end - readStart), nullptr);
}
