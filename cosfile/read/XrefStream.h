// Cross-reference streams: an indirect stream object with /Type /XRef
// whose dictionary is the section's trailer and whose data holds one row
// of fixed-width big-endian numbers per object number. /W gives the field
// widths, /Index the subsections (pairs of first number and count; one
// subsection from 0 to /Size without it). Flate-compressed rows are
// decoded once into a temporary file of the RAM file system and read from
// there; unfiltered rows are read from the PDF file itself.
#pragma once

#include <cstdint>

#include "cosfile/read/XrefSection.h"
#include "files/KEPathClasses.h"
#include "support/KEContainers.h"

class XrefStream : public XrefSectionRec {
public:
    // Widths above this many bytes are refused: a field is read into 64
    // bits.
    static constexpr uint32_t kMaxFieldWidth = 8;

    XrefStream(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requestedOffset, uint64_t actualOffset);
    ~XrefStream() override;

    // The stream object, parsed on first use.
    Obj& LoadObject();

    void OpenEntryData(KEIOStmPtr& stream, tams::ke::File& file) override;
    void ParseEntry(const uint8_t* bytes) override;
    bool VisitEntries(XrefEntryHandler* handler) override;
    void Load() override;
    bool IsComplete() override { return located; }
    bool IsStream() const override { return true; }

    Obj streamObject;
    KE_vector<uint8_t> widths;
    KE_vector<uint32_t> firsts;
    KE_vector<uint32_t> counts;
    // The decoded rows; empty when the rows are read from the PDF file.
    tams::ke::PathName decodedData;

private:
    // Reads /W, /Size and /Index; the number of rows.
    uint64_t ReadLayout();
    void DecodeData(uint64_t rows);
    void ReadEOFAfterStream();
};
