// Writing cross-reference streams: the rows of the numbers a save lists,
// each field as narrow as its largest value allows, written into a rows
// file of the RAM file system and compressed with Flate and the PNG Up
// predictor into the data of a /Type /XRef stream object.
#pragma once

#include <cstdint>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefStream.h"
#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

class ObjMaster;

// The row writer of one section: appends rows and tracks the runs of
// consecutive numbers that become /Index. Holds a lock on the stream's
// master while it lives.
class XrefStreamDataWriter : public KEAlloc {
public:
    XrefStreamDataWriter(_t_CosDoc* doc, const KEIOStmPtr& out, const int32_t widths[3], CosObj stream,
                         uint64_t sectionOffset, XrefStream* section);
    ~XrefStreamDataWriter() override;
    XrefStreamDataWriter(const XrefStreamDataWriter&) = delete;
    XrefStreamDataWriter& operator=(const XrefStreamDataWriter&) = delete;

    // One row for entry, whose number is number.
    void WriteEntry(CosXrefEntry entry);
    // A row for every number of list (every number from 0 to highest
    // without one), then /Index and the section's subsections.
    void WriteEntries(const FileObjNumSet* list, uint32_t highest);

    uint32_t lastNumber = 0;
    uint32_t runLength = 0;
    uint32_t runFirst = 0;
    _t_CosDoc* doc;
    KEIOStmPtr output;
    int32_t widths[3];
    CosObj stream;
    KE_vector<uint32_t> runs;
    uint64_t sectionOffset;
    ObjMaster* master = nullptr;
    XrefStream* section;
};

// The three fields of the row of entry (type, field 2, field 3); the
// stream's own entry (number ownNumber) is in use at sectionOffset.
void XrefStreamRowFields(CosXrefEntry entry, uint32_t ownNumber, uint64_t sectionOffset, uint64_t fields[3]);
// The bytes a field needs for value: 0 for 0, 1 up to 255, and so on.
int32_t XrefStreamFieldWidth(uint64_t value);

// A Flate encoder with the PNG Up predictor over rows of columns bytes,
// writing into destination.
KEIOStmPtr& XrefStreamNewRowEncoder(KEIOStmPtr& out, const KEIOStmPtr& destination, int32_t columns);
// /Filter /FlateDecode and /DecodeParms << /Predictor 12 /Columns columns >>.
void XrefStreamSetFilter(CosObj stream, int32_t columns);
// /Type /XRef, and the master marked as a cross-reference stream.
void XrefStreamMarkType(CosObj stream);
