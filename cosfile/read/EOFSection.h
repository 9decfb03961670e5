// The "startxref" records at the end of a file's revisions: where the
// keyword stands, the cross-reference offset it names, where the revision
// ends (just past "%%EOF" and the line feed that may follow it), and the
// section it leads to. The file context keeps them in an EOFMap by the
// keyword's position. Positions are counted from the header.
#pragma once

#include <cstdint>
#include <utility>

#include "support/KEAlloc.h"
#include "support/KEContainers.h"

class CosFileContext;
class XrefSectionRec;

class EOFSectionRec : public KEAlloc {
public:
    // Enters the record in ctx's map, replacing (and deleting) a record at
    // the same position; links it to section when one is given, else to
    // the section its offset names, if that was read already.
    EOFSectionRec(CosFileContext* ctx, uint64_t startxrefPos, uint64_t xrefOffset, uint64_t endPos,
                  XrefSectionRec* section);
    ~EOFSectionRec() override;
    EOFSectionRec(const EOFSectionRec&) = delete;
    EOFSectionRec& operator=(const EOFSectionRec&) = delete;

    uint64_t startxrefPos;
    uint64_t xrefOffset;
    uint64_t endPos;
    XrefSectionRec* section;
};

// The records of a file by the position of their "startxref"; owns them.
class EOFMap {
public:
    EOFMap() = default;
    ~EOFMap() { DeleteAll(); }
    EOFMap(const EOFMap&) = delete;
    EOFMap& operator=(const EOFMap&) = delete;

    EOFSectionRec* Find(uint64_t startxrefPos) const;
    void DeleteAll() noexcept;
    // Notes the cross-reference offset a record names, so that the records
    // naming an offset are found without visiting them all.
    void NoteOffset(const EOFSectionRec* record);
    // The first record by position that names offset and leads to no
    // section, or null.
    EOFSectionRec* FirstUnlinkedNaming(uint64_t offset);

    KE_map<uint64_t, EOFSectionRec*> records;
    // Pairs FirstUnlinkedNaming has looked at, for the tests that bound it.
    uint64_t visits = 0;

private:
    // (offset named, position) of every record noted. A record taken out
    // of the map by other hands leaves its pair behind: each pair is
    // checked against the map when it is used.
    KE_set<std::pair<uint64_t, uint64_t>> naming_;
};
