// Classic cross-reference tables: "xref", subsections of a header line
// "first count" and count entry lines of 20 bytes ("oooooooooo ggggg n"
// and its line end), then "trailer" and the trailer dictionary.
//
// A table is visited whole when it is loaded, except the file's oldest
// table when its single subsection starts at 0 and is directly followed by
// a trailer without /Prev or /XRefStm: that one is read lazily, only the
// window of entry lines around an object being read when the object is
// first asked for, with a bitmap of the entries read. A table's trailer
// may name a companion cross-reference stream (/XRefStm, a hybrid file),
// which completes what the table leaves open.
#pragma once

#include <cstdint>

#include "cosfile/read/XrefSection.h"
#include "support/KEContainers.h"

// A growable set of bits with the count of bits set.
class CosBoolVector : public KEAlloc {
public:
    explicit CosBoolVector(uint32_t size);
    bool Test(uint32_t bit) const noexcept;
    // Sets the bit (the size grows to cover it).
    void Mark(uint32_t bit);

    uint32_t size;
    uint32_t setCount = 0;

private:
    KE_vector<uint32_t> words_;
};

class XrefTable : public XrefSectionRec {
public:
    static constexpr uint32_t kLineSize = 20;

    XrefTable(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requestedOffset, uint64_t actualOffset);
    ~XrefTable() override;
    // Complete, without a bitmap; the companion is the target's to set.
    XrefTable(const XrefTable& source, CosFileContext* target);
    XrefSectionRec* CloneForWrite(CosFileContext* target) const override;

    // A stream positioned nowhere in particular from which the entries are
    // read (the file's own).
    void OpenEntryData(KEIOStmPtr& stream, tams::ke::File& file);
    void ParseEntry(const uint8_t* bytes) override;
    bool VisitEntries(XrefEntryHandler* handler) override;
    void Load() override;
    bool IsComplete() override;
    bool IsStream() const override { return false; }

    // Reads the window of entry lines around n into the context.
    void CompleteEntry(uint32_t n);
    // Visits every entry into the context.
    void CompleteAll();
    void DropBitmapAndCompleteAll();
    // Loads the cross-reference stream that a hybrid file's /XRefStm names.
    void LoadXRefStm();
    // Whether the entry of n was read already (a lazy table).
    bool HasSeen(uint32_t n) const noexcept { return bitmap_ && bitmap_->Test(n); }
    bool IsLazy() const noexcept { return bitmap_ != nullptr; }

    XrefSectionRec* companion = nullptr;

    // ---- writing (cosfile/save/XrefTableWrite.cpp), through the
    // document's save target and its output stream.
    // A table to be written: complete, entry lines of 20 bytes.
    static XrefTable* XrefTableForWrite(_t_CosDoc* doc);
    // The cross-reference stream a hybrid file's trailer names.
    void SetXRefStmSection(XrefSectionRec* stream) noexcept { companion = stream; }
    // The line of entry n of the target, exactly 20 bytes.
    void WriteEntryLine(uint32_t n);
    // Every number from 0 to the highest, the free list rebuilt in
    // increasing order.
    void WriteFullTable();
    // An update: the numbers written, more, and freed (whose generations
    // are bumped), and new numbers not written, in runs of consecutive
    // numbers.
    void WriteTable(const FileObjNumSet* written, const FileObjNumSet* more, const FileObjNumSet* freed);
    // One subsection from 0 to highest, and one from first to the
    // target's highest number (the two tables of a linearized file).
    void WriteTableFromZero(uint32_t highest);
    void WriteTableFromObj(uint32_t first);

private:
    // Takes the output's position as the table's; with check, a position
    // beyond what entry lines can name raises 0x400A0019.
    void StartWrite(bool check);
    // The entry lines start at the output's position.
    void LocateAtOutput(uint32_t first, uint32_t highest, uint32_t runs);

    void ProbeSingleSection();
    // Whether the line at position is object 0's ("0000000000 65535 f").
    bool IsObjectZeroLine(int64_t position);
    // A trailer dictionary's /Size, -1 when it has none.
    static int64_t SizeOf(const Obj& dict);
    // The trailer's /Size, read ahead from the subsections at position
    // when the trailer is not known yet; -1 when there is none.
    int64_t PeekTrailerSize(int64_t position);
    // Whether a first run numbered from first, of count lines at linesAt,
    // must be read from 0; size is the trailer's /Size when known.
    static constexpr int64_t kSizeUnknown = -2;
    bool NumbersFromZero(uint32_t first, uint32_t count, int64_t linesAt, int64_t size);
    void ComputeWindow(uint32_t n, uint32_t* first, uint32_t* last) const;
    void LoadWindow(XrefEntryHandler* handler, uint32_t n);
    // Skips white space at the stream's position; the end of the data
    // raises 0x20020005.
    static void SkipWhite(KEIOStmRec* stream);
    // Reads one entry line; a short read raises 0x20020005.
    void ReadLine(KEIOStmRec* stream);

    CosBoolVector* bitmap_ = nullptr;
    bool complete_ = false;
};
