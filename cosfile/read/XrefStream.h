// Cross-reference streams: an indirect stream object with /Type /XRef
// whose dictionary is the section's trailer and whose data holds one row
// of fixed-width big-endian numbers per object number. /W gives the field
// widths, /Index the subsections (pairs of first number and count; one
// subsection from 0 to /Size without it). The rows are decoded (or, when
// unfiltered, read) once into memory and visited there in one loop.
#pragma once

#include <cstdint>

#include "cosfile/read/XrefSection.h"
#include "files/KEPathClasses.h"
#include "filters/CosXrefStreamDecoder.h"
#include "support/KEContainers.h"

// The decoding stages a cross-reference stream's dictionary names in
// /Filter (a name or an array of names, abbreviations accepted) with
// /DecodeParms (a dictionary, or an array running parallel to the filters);
// "F" and "DP" stand in for them. None for data stored as it is. A filter
// that cannot encode rows, or parameters of another kind, raise
// 0x2002001F; predictor values out of range 0x4001001F.
KE_vector<CosXrefFilterStage> CosXrefStreamStages(const Obj& dict);

class XrefStream : public XrefSectionRec {
public:
    // Widths above this many bytes are refused: a field is read into 64
    // bits.
    static constexpr uint32_t kMaxFieldWidth = 8;

    XrefStream(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requestedOffset, uint64_t actualOffset);
    ~XrefStream() override;
    // The stream object, layout and rows shared or copied.
    XrefStream(const XrefStream& source, CosFileContext* target);
    XrefSectionRec* CloneForWrite(CosFileContext* target) const override;

    // The stream object, parsed on first use.
    Obj& LoadObject();

    void ParseEntry(const uint8_t* bytes) override;
    bool VisitEntries(XrefEntryHandler* handler) override;
    void Load() override;
    bool IsComplete() override { return located; }
    bool IsStream() const override { return true; }

    Obj streamObject;
    KE_vector<uint8_t> widths;
    KE_vector<uint32_t> firsts;
    KE_vector<uint32_t> counts;
    // The rows, exactly as many bytes as /W and /Index call for.
    KE_vector<uint8_t> rowData;
    // A section written by a save keeps its rows in this scratch file (read
    // into rowData when the section is visited).
    tams::ke::File rowsFile;

    // ---- writing (cosfile/save/XrefStreamWrite.cpp), through the
    // document's save target.
    static XrefStream* XrefStreamForWrite(_t_CosDoc* doc);
    // Writes the section at the output's position: the numbers of list
    // (all up to the target's highest without one) and the stream's own,
    // /Prev when prev is not 0, with documentKeys the trailer's document
    // entries (and the section becomes the target's newest). A given
    // stream object is filled instead of a new one.
    void WriteXrefStream(const KEIOStmPtr& out, FileObjNumSet* list, uint64_t prev, bool documentKeys,
                         CosObj given);

private:
    // Reads /W, /Size and /Index; the number of rows.
    uint64_t ReadLayout();
    void DecodeData(uint64_t rows);
    // The stream's encoded data, as far as it really reaches.
    void ReadRawData(KE_vector<uint8_t>* raw);
    // Visits the rows with the completer, without a virtual call per row.
    template <class Handler>
    bool VisitRows(Handler* handler);
    void ReadEOFAfterStream();
    // Reads a written section's rows file into rowData.
    void ReadRowsFile();
};
