/*
 * Reads textual cross-reference tables, either whole or a window of lines at a time. Load first
 * probes for a simple table: one run from object 0 and a trailer naming no other section. Such a
 * table gets a bitmap and is filled by CompleteEntry as numbers are asked for; other tables are
 * read through by CompleteAll, together with a companion stream if the trailer names one. Token
 * queues, line reads and handlers share the context's stream, so positions are noted and sought
 * again around calls that may move it.
 */
#include "cosfile/read/XrefTable.h"

#include <algorithm>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"

namespace {

// Takes an int32_t so that the negative value CosLexGet gives at the end of the data matches
// nothing and ends the loop in SkipWhite.
bool IsEntryWhite(int32_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- the bitmap of entries read

CosBoolVector::CosBoolVector(uint32_t bits) : size(bits) { words_.resize((size_t(bits) + 31) / 32); }

// A bit beyond size reads as not marked. Bit 37 is bit 5 of word 1.
bool CosBoolVector::Test(uint32_t bit) const noexcept {
    if (bit >= size) return false;
    return ((words_[bit >> 5] >> (bit & 31)) & 1u) != 0;
}

// Marking beyond the end enlarges the vector. A repeated mark leaves setCount alone, because
// IsComplete compares it with size to tell when the whole table has been read.
void CosBoolVector::Mark(uint32_t bit) {
    if (bit >= size) size = bit + 1;
    if (words_.size() <= (bit >> 5)) words_.resize((bit >> 5) + 1);
    uint32_t& word = words_[bit >> 5];
    const uint32_t mask = 1u << (bit & 31);
    if (word & mask) return;
    word |= mask;
    ++setCount;
}

// ---- the table

XrefTable::XrefTable(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requested, uint64_t actual)
    : XrefSectionRec(doc, ctx, requested, actual) {
    entrySize = kLineSize;
    fieldsPerEntry = 3;
    fields.resize(3);
    entryBuffer.resize(kLineSize);
}

// The table owns the bitmap; it is also deleted, and the pointer cleared, when the table becomes
// complete.
XrefTable::~XrefTable() { delete bitmap_; }

// The lines stand in the document's own file, so its stream is handed out and no separate file.
void XrefTable::OpenEntryData(KEIOStmPtr& out, tams::ke::File& file) {
    out = context->stream;
    file = tams::ke::File();
}

// Fills fields from one line: "0000000300 00002 n" gives in use, 300 and 2. A malformed line
// raises before fields is changed.
void XrefTable::ParseEntry(const uint8_t* bytes) {
    // A line end left over from the line before shifts the line by one or
    // two bytes.
    const uint8_t* p = bytes;
    if (int8_t(p[0]) <= 32) {
        ++p;
        if (int8_t(p[0]) < 33) ++p;
    }
    // Ten digits go up to 9999999999, which does not fit in 32 bits.
    uint64_t offset = 0;
    bool negative = false;
    for (int k = 0; k < 10; ++k) {
        if (IsDigit(p[k]))
            offset = offset * 10 + uint64_t(p[k] - '0');
        else if (k == 0 && p[k] == '-')
            negative = true;
        else
            KERaiseFatal(kCosErrBadXrefEntry);
    }
    if (p[10] != ' ') KERaiseFatal(kCosErrBadXrefEntry);
    uint64_t generation = 0;
    for (int k = 11; k < 16; ++k) {
        if (!IsDigit(p[k])) KERaiseFatal(kCosErrBadXrefEntry);
        generation = generation * 10 + uint64_t(p[k] - '0');
    }
    if (p[16] != ' ' || (p[17] != 'f' && p[17] != 'n')) KERaiseFatal(kCosErrBadXrefEntry);
    // A minus sign is tolerated in the first place. The entry is then free with generation 0xFFFF,
    // whatever its letter says, and a warning is sent instead of giving up the table.
    if (negative) {
        fields[0] = kXrefEntryFree;
        fields[1] = 0;
        fields[2] = 0xFFFF;
        XrefSendWarning(doc, KE_WARNING_XREF_NEGATIVE_OFFSET);
        return;
    }
    fields[0] = p[17] == 'n' ? kXrefEntryInUse : kXrefEntryFree;
    fields[1] = offset;
    fields[2] = generation;
}

// Leaves the stream on the first byte that is not white, by putting that byte back. Reaching the
// end of the data is an error, as a line or trailer must follow.
void XrefTable::SkipWhite(KEIOStmRec* stream) {
    int32_t c = CosLexGet(stream);
    while (IsEntryWhite(c)) c = CosLexGet(stream);
    if (c < 0) KERaiseFatal(kCosErrBadXref);
    stream->Unget();
}

// A short read raises, so a last line cut off by the end of the file is not parsed with bytes left
// from the line before.
void XrefTable::ReadLine(KEIOStmRec* stream) {
    stream->Read(entryBuffer.data(), int32_t(kLineSize));
    if (stream->GetLastCount() != int32_t(kLineSize)) KERaiseFatal(kCosErrBadXref);
}

// Tries the line as an entry and takes a raise for "no", except kCosErrKeepAsIs, which is passed
// on. It overwrites entryBuffer and fields, so it belongs before the reading of the lines, not
// between ReadLine and the use of its result.
bool XrefTable::IsObjectZeroLine(int64_t position) {
    KEIOStmRec* s = context->stream.get();
    XrefStreamPositionKeeper keep(s);
    bool zero = false;
    const KEErrorCode code = KECatchRaise([&] {
        s->SeekTo(position);
        SkipWhite(s);
        ReadLine(s);
        ParseEntry(entryBuffer.data());
        // Object 0 heads the list of free entries, and its usual line is "0000000000 65535 f".
        zero = fields[0] == kXrefEntryFree && fields[1] == 0 && fields[2] == 0xFFFF;
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    return code == 0 && zero;
}

// Gives -1 when there is no integer /Size; NumbersFromZero takes a negative result as unknown.
int64_t XrefTable::SizeOf(const Obj& dict) {
    Obj size;
    if (dict->Type() != kCosParseDict || !static_cast<const DictObject*>(dict.get())->Find("Size", &size)) return -1;
    return size->Type() == kCosParseInteger ? size->GetInt64() : -1;
}

// The position must be just past a subsection's lines. A trailer already held answers at once;
// otherwise the remaining subsections are skipped by their counts without parsing their lines.
// Malformed input gives -1.
int64_t XrefTable::PeekTrailerSize(int64_t position) {
    if (trailer.IsValid()) return SizeOf(trailer);
    int64_t found = -1;
    const KEErrorCode code = KECatchRaise([&] {
        // Past the entry lines of every subsection to the trailer.
        TokenQueue queue(context->stream, position);
        for (;;) {
            Token first;
            queue.NextToken(&first, 1);
            if (first.IsWord("trailer")) break;
            Token count;
            queue.NextToken(&count, 1);
            if (!first.IsIntegerIn(0, 0x7FFFFFFF) || !count.IsIntegerIn(0, 0x7FFFFFFF)) return;
            KEIOStmRec* s = context->stream.get();
            SkipWhite(s);
            // The lines have a fixed width, so the next header is found by arithmetic from the
            // first byte that is not white after the count.
            queue.Seek(s->Tell() + int64_t(kLineSize) * count.Int());
        }
        Obj dict;
        CosParseDirectObject(&dict, queue, 0);
        found = SizeOf(dict);
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    return found;
}

bool XrefTable::NumbersFromZero(uint32_t first, uint32_t count, int64_t linesAt, int64_t size) {
    // Some writers number a table's only run from 1 while its first line is
    // object 0's. Read as written, the run would name one object more than
    // the trailer's /Size allows; such a run is read from 0.
    if (first == 0 || count == 0 || !IsObjectZeroLine(linesAt)) return false;
    if (size == kSizeUnknown) size = PeekTrailerSize(linesAt + int64_t(kLineSize) * count);
    // With /Size 5, a run "1 5" would name objects 1 to 5, and 1 + 5 > 5, so it is read as 0 to 4.
    // With /Size 6 it fits and is kept as written. Without a usable /Size the object 0 line
    // decides alone.
    return size < 0 || int64_t(first) + int64_t(count) > size;
}

// Reads the whole table from the keyword on, then the trailer, then the companion if there is one.
// When the handler stops the visit, the result is false and the trailer is not reached.
bool XrefTable::VisitEntries(XrefEntryHandler* handler) {
    // A handler may visit a table once. A second visit with the same handler raises, which also
    // ends a chain of sections that leads back here.
    if (!handler->visitedTables.insert(this).second) KERaiseFatal(kCosErrBadXref);
    KEIOStmRec* s = context->stream.get();
    TokenQueue queue(context->stream, context->Absolute(int64_t(actualOffset)));
    Token token;
    queue.NextToken(&token, 1);
    if (!token.IsWord("xref")) KERaiseFatal(kCosErrBadXrefTable);
    handler->SetSectionOffset(this, uint64_t(token.start - context->readStart));
    subsectionCount = 0;
    for (;;) {
        Token first;
        queue.NextToken(&first, 1);
        if (first.IsWord("trailer")) {
            // Kept because a table without subsections takes the position of this keyword as its
            // entryDataPos.
            token = std::move(first);
            break;
        }
        Token count;
        queue.NextToken(&count, 1);
        if (!first.IsIntegerIn(0, 0x7FFFFFFF) || !count.IsIntegerIn(0, 0x7FFFFFFF)) KERaiseFatal(kCosErrBadXrefTable);
        uint32_t from = uint32_t(first.Int());
        const uint32_t n = uint32_t(count.Int());
        ++subsectionCount;
        SkipWhite(s);
        const int64_t linesAt = s->Tell();
        // The wrong start is looked for in the first subsection alone, as later ones rightly start
        // above 0.
        if (subsectionCount == 1 && NumbersFromZero(from, n, linesAt, kSizeUnknown)) {
            XrefSendWarning(doc, KE_WARNING_XREF_FIRST_NOT_ZERO);
            from = 0;
        }
        if (n > 0 && uint64_t(from) + n - 1 > kCosMaxObjNum) KERaiseFatal(kCosErrBadXrefTable);
        // An empty subsection is counted but not announced to the handler.
        if (n > 0) handler->OnSubsection(this, from, n);
        // Every entry line is in the file: a count the rest of the file
        // cannot hold is refused before anything is read.
        if (uint64_t(n) * kLineSize > uint64_t(context->fileLength - linesAt)) KERaiseFatal(kCosErrBadXref);
        // Looking ahead to the trailer and the handler's OnSubsection may have moved the shared
        // stream.
        s->SeekTo(linesAt);
        if (subsectionCount == 1) {
            entryDataPos = uint64_t(linesAt - context->readStart);
            located = true;
        }
        for (uint32_t i = from; i < from + n; ++i) {
            ReadLine(s);
            const int64_t next = s->Tell();
            // The handler may read elsewhere in the file, so the position of the next line is
            // noted before this call and sought after it.
            if (!DispatchEntry(handler, entryBuffer.data(), i)) return false;
            s->SeekTo(next);
        }
        queue.Seek(s->Tell());
    }
    if (subsectionCount == 0) {
        XrefSendWarning(doc, KE_WARNING_XREF_NO_SUBSECTION);
        entryDataPos = uint64_t(token.start - context->readStart);
        located = true;
    }
    queue.Clear();
    Obj dict;
    CosParseDirectObject(&dict, queue, 0);
    if (dict->Type() != kCosParseDict) KERaiseFatal(kCosErrBadXref);
    trailer = dict;
    Obj size;
    // A /Size of 0 or less is ignored, since size - 1 would be no object number. A /Size of 12
    // gives 11, and it can raise highestObjNum but not lower it.
    if (TrailerFind("Size", &size) && size->Type() == kCosParseInteger && size->GetInt64() > 0)
        highestObjNum = std::max<uint32_t>(highestObjNum,
                                           uint32_t(std::min<int64_t>(size->GetInt64() - 1, kCosMaxObjNum)));
    context->NoteObjNum(highestObjNum, true);
    // The revision's end record is looked for; whatever stands there
    // instead is no fault of the table.
    const int64_t after = queue.GetPos();
    KECatchRaise([&] { context->ReadEOFSection(after); });
    if (companion) companion->VisitEntries(handler);
    return true;
}

// Decides whether the table can be read lazily, by jumping over its lines to the trailer. Doing
// without is signalled by returning with trailer unset; the members are assigned at the end, after
// all tests have passed.
void XrefTable::ProbeSingleSection() {
    TokenQueue queue(context->stream, context->Absolute(int64_t(actualOffset)));
    Token xref;
    queue.NextToken(&xref, 1);
    if (!xref.IsWord("xref")) KERaiseFatal(kCosErrBadXrefTable);
    Token first;
    Token count;
    queue.NextToken(&first, 1);
    queue.NextToken(&count, 1);
    // Anything but one run of lines from 0 followed by a trailer without
    // /Prev or /XRefStm leaves the table to be read whole.
    if (!first.IsIntegerIn(0, 0xFFFFFFFF) || !count.IsIntegerIn(0, 0xFFFFFFFF)) return;
    const int64_t n = count.Int();
    Obj dict;
    int64_t linesAt = 0;
    int64_t after = 0;
    const KEErrorCode code = KECatchRaise([&] {
        Token line;
        queue.NextToken(&line, 1);
        // The first integer after the header marks where the lines begin. Refusing n == 0 here
        // also keeps n - 1 below from going negative.
        if (line.kind != kCosTokenInteger || n == 0 || n - 1 > int64_t(kCosMaxObjNum)) return;
        if (line.start + int64_t(kLineSize) * n > context->fileLength) return;
        queue.Seek(line.start + int64_t(kLineSize) * n);
        Token keyword;
        queue.NextToken(&keyword, 1);
        if (!keyword.IsWord("trailer")) return;
        Obj parsed;
        CosParseDirectObject(&parsed, queue, 0);
        if (parsed->Type() != kCosParseDict) return;
        const auto* entries = static_cast<const DictObject*>(parsed.get());
        if (entries->Find("Prev", nullptr) || entries->Find("XRefStm", nullptr)) return;
        // Set after the last test, so a valid dict is the sign that the probe succeeded.
        dict = parsed;
        linesAt = line.start;
        after = queue.GetPos();
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    if (code != 0 || !dict.IsValid()) return;
    // Only a run that is, or must be read, from 0 stays lazy.
    const uint32_t firstNumber = uint32_t(std::min<int64_t>(first.Int(), 0x7FFFFFFF));
    if (firstNumber != 0) {
        if (!NumbersFromZero(firstNumber, uint32_t(n), linesAt, SizeOf(dict))) return;
        XrefSendWarning(doc, KE_WARNING_XREF_FIRST_NOT_ZERO);
    }
    KECatchRaise([&] { context->ReadEOFSection(after); });
    // Without /Prev no older section follows.
    context->oldestSection = this;
    trailer = dict;
    firstObjNum = 0;
    subsectionCount = 1;
    highestObjNum = uint32_t(n - 1);
    context->NoteObjNum(highestObjNum, true);
    located = true;
    actualOffset = uint64_t(xref.start - context->readStart);
    entryDataStart = entryDataPos = uint64_t(linesAt - context->readStart);
}

// After a successful probe just the window around object 0 is read, and complete_ stays false
// until IsComplete finds all entries marked. If the probe leaves trailer unset, the table is read
// whole.
void XrefTable::Load() {
    if (complete_) return;
    if (!trailer.IsValid()) {
        ProbeSingleSection();
        if (trailer.IsValid() && !bitmap_) bitmap_ = new CosBoolVector(highestObjNum + 1);
    }
    if (bitmap_)
        CompleteEntry(0);
    else
        CompleteAll();
}

// With 50 lines to a block and 999 as the highest number, object 100 gives 75 to 125, both
// included. If 75 to 80 are already marked, the window slides to 81 to 131. Near the end, object
// 990 gives 949 to 999.
void XrefTable::ComputeWindow(uint32_t n, uint32_t* first, uint32_t* last) const {
    const int64_t width = context->blockSize / kLineSize;
    int64_t high = std::min<int64_t>(int64_t(n) + width / 2, highestObjNum);
    int64_t low = std::max<int64_t>(high - width, 0);
    while (low <= int64_t(n) && bitmap_->Test(uint32_t(low))) {
        ++low;
        if (high < int64_t(highestObjNum)) ++high;
    }
    *first = uint32_t(low);
    *last = uint32_t(high);
}

// Reads the lines of one window and marks each after its dispatch, so an entry whose dispatch
// raises stays unmarked and can be tried again.
void XrefTable::LoadWindow(XrefEntryHandler* handler, uint32_t n) {
    uint32_t first = 0;
    uint32_t last = 0;
    ComputeWindow(n, &first, &last);
    subsectionCount = 1;
    KEIOStmRec* s = context->stream.get();
    XrefStreamPositionKeeper keep(s);
    // A lazy table is one run from 0, so the object number is also the line's index.
    s->SeekTo(context->Absolute(int64_t(entryDataPos + uint64_t(kLineSize) * first)));
    SkipWhite(s);
    for (uint32_t i = first; i <= last; ++i) {
        ReadLine(s);
        // Lines from here on were at least partly read by an earlier window, so the rest is left
        // to a later call.
        if (bitmap_->Test(i)) return;
        const int64_t next = s->Tell();
        DispatchEntry(handler, entryBuffer.data(), i);
        bitmap_->Mark(i);
        s->SeekTo(next);
    }
    if (last != highestObjNum) return;
    // The window reached the end of the table: the trailer follows.
    TokenQueue queue(context->stream, s->Tell());
    Token keyword;
    queue.NextToken(&keyword, 1);
    // Failing to find the trailer here is no error; the one found by the probe stays in place.
    if (!keyword.IsWord("trailer")) return;
    Obj dict;
    CosParseDirectObject(&dict, queue, 0);
    if (dict->Type() != kCosParseDict) return;
    trailer = dict;
    Obj size;
    if (TrailerFind("Size", &size) && size->Type() == kCosParseInteger && size->GetInt64() > 0)
        context->NoteObjNum(uint32_t(std::min<int64_t>(size->GetInt64() - 1, kCosMaxObjNum)), true);
    const int64_t after = queue.GetPos();
    KECatchRaise([&] { context->ReadEOFSection(after); });
}

// Does nothing for a table without a bitmap or for a number beyond its end, so it can be called
// without checking first.
void XrefTable::CompleteEntry(uint32_t n) {
    if (!bitmap_ || n > highestObjNum) return;
    TableCompleter completer(doc);
    LoadWindow(&completer, n);
}

namespace {

// The completer of a table that may name a companion stream: the table's
// in-use entries decide first, the companion's next, and the table's free
// entries last, so that objects a writer hid from older readers as free
// lines are found in the companion.
class HybridTableCompleter : public TableCompleter {
public:
    using TableCompleter::TableCompleter;

    // Holds the entry back and lets the visit go on; it takes effect in ApplyFrees.
    bool OnFree(XrefSectionRec*, uint32_t number, uint64_t nextFree, uint16_t generation) override {
        frees_.push_back(Free{number, generation, nextFree});
        return true;
    }
    void ApplyFrees(XrefSectionRec* section) {
        // The qualified call is needed: the override above would append to frees_ while it is
        // being walked.
        for (const Free& free : frees_) TableCompleter::OnFree(section, free.number, free.nextFree, free.generation);
        frees_.clear();
    }

private:
    struct Free {
        uint32_t number;
        uint16_t generation;
        uint64_t nextFree;
    };
    KE_vector<Free> frees_;
};

}  // namespace

// The order carries the precedence: in-use lines during the visit, then the companion's entries,
// then the free lines held back.
void XrefTable::CompleteAll() {
    HybridTableCompleter completer(doc);
    VisitEntries(&completer);
    // Set before the companion is loaded, so a Load of this table reached from there returns at
    // once.
    complete_ = true;
    entryDataStart = entryDataPos;
    LoadXRefStm();
    completer.ApplyFrees(this);
}

// Entries already read through windows are dispatched again, as the whole table is visited from
// its keyword.
void XrefTable::DropBitmapAndCompleteAll() {
    delete bitmap_;
    bitmap_ = nullptr;
    CompleteAll();
}

// The companion is looked up once and must be a stream section. Its Load is called each time, but
// returns at once when it is already located.
void XrefTable::LoadXRefStm() {
    if (!companion) {
        Obj offset;
        if (!TrailerFind("XRefStm", &offset)) return;
        context->hybrid = true;
        XrefSectionRec* section = context->LoadSectionAt(offset->GetUInt64());
        if (!section->IsStream()) KERaiseFatal(kCosErrBadXref);
        companion = section;
    }
    companion->Load();
}

// Asking can change the table: once all bits are set and the trailer is known, the bitmap is freed
// and complete_ is set. CompleteEntry does nothing from then on.
bool XrefTable::IsComplete() {
    if (complete_) return true;
    if (bitmap_ && bitmap_->setCount >= bitmap_->size && trailer.IsValid()) {
        complete_ = true;
        delete bitmap_;
        bitmap_ = nullptr;
        return true;
    }
    return false;
}
