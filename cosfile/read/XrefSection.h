// Cross-reference sections: what a classic "xref" table and a
// cross-reference stream share. A file holds one section per revision,
// each naming the next older one through its trailer's /Prev; the file
// context keeps them by position in an XrefMap and links them from the
// newest to the oldest. A section hands its entries, one parsed entry at
// a time, to a visitor (XrefEntryHandler, XrefEntryHandler.h).
#pragma once

#include <cstdint>

#include "cosfile/read/ParseTree.h"
#include "files/KEIOStm.h"
#include "files/KEPathClasses.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;
class EOFSectionRec;
class XrefEntryHandler;

// A set of object numbers (the savers' lists of written and freed
// objects).
using FileObjNumSet = KE_set<uint32_t>;

// Entry types of a section's first field.
constexpr uint64_t kXrefEntryFree = 0;
constexpr uint64_t kXrefEntryInUse = 1;
constexpr uint64_t kXrefEntryCompressed = 2;

class XrefSectionRec : public KEAlloc {
public:
    // An unread section of ctx's file, asked for at requestedOffset and
    // starting at actualOffset (both counted from the header).
    XrefSectionRec(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requestedOffset, uint64_t actualOffset);
    ~XrefSectionRec() override;
    XrefSectionRec(const XrefSectionRec&) = delete;
    XrefSectionRec& operator=(const XrefSectionRec&) = delete;

    // A copy of the section for an incremental save target (without its
    // end-of-file record and older link, which the target sets).
    virtual XrefSectionRec* CloneForWrite(CosFileContext* target) const = 0;
    // Parses one entry of entrySize bytes into fields.
    virtual void ParseEntry(const uint8_t* bytes) = 0;
    // Calls the handler for every subsection and entry; false when the
    // handler stopped the visit.
    virtual bool VisitEntries(XrefEntryHandler* handler) = 0;
    // Makes the section ready: reads what must be read and completes the
    // context's entries it decides.
    virtual void Load() = 0;
    // Whether every entry of the section has gone into the context.
    virtual bool IsComplete() = 0;
    virtual bool IsStream() const = 0;

    // Parses bytes and hands the entry of number to the handler by its
    // type; the handler's result.
    bool DispatchEntry(XrefEntryHandler* handler, const uint8_t* bytes, uint32_t number);
    // The section named by the trailer's /Prev (not loaded yet), or null
    // when there is none. A /Prev that leads to no section or to one of the
    // other kind raises 0x20020005.
    XrefSectionRec* LoadPrev();

    // Looks a key of the trailer up; false when the trailer is not a
    // dictionary or lacks the key.
    bool TrailerFind(const char* key, Obj* out) const;

    _t_CosDoc* doc;
    CosFileContext* context;
    uint64_t writeStamp = 0;
    EOFSectionRec* eofRecord = nullptr;
    Obj trailer;
    XrefSectionRec* older = nullptr;
    uint64_t requestedOffset;
    uint64_t actualOffset;
    // Where the entries begin: the first entry line of a table, the data of
    // a stream.
    uint64_t entryDataStart = 0;
    // Where entries are read from (a table's lines).
    uint64_t entryDataPos = 0;
    bool located = false;
    uint32_t firstObjNum = 0;
    uint32_t subsectionCount = 0;
    uint32_t highestObjNum = 0;
    uint32_t fieldsPerEntry = 3;
    // The entry parsed last: type, then the fields its type defines.
    KE_vector<uint64_t> fields;
    uint32_t entrySize = 0;
    KE_vector<uint8_t> entryBuffer;

protected:
    // The copy that CloneForWrite makes (cosfile/save/XrefSectionClone.cpp).
    XrefSectionRec(const XrefSectionRec& source, CosFileContext* target);
};

// Puts a stream back where it was on every way out.
class XrefStreamPositionKeeper {
public:
    explicit XrefStreamPositionKeeper(KEIOStmRec* stream) : stream_(stream), position_(stream->Tell()) {}
    ~XrefStreamPositionKeeper();
    XrefStreamPositionKeeper(const XrefStreamPositionKeeper&) = delete;
    XrefStreamPositionKeeper& operator=(const XrefStreamPositionKeeper&) = delete;

private:
    KEIOStmRec* stream_;
    int64_t position_;
};

// The sections of a file by the position of their first token; owns them.
class XrefMap {
public:
    XrefMap() = default;
    ~XrefMap() { DeleteAll(); }
    XrefMap(const XrefMap&) = delete;
    XrefMap& operator=(const XrefMap&) = delete;

    XrefSectionRec* Find(uint64_t actualOffset) const;
    // Takes ownership; the section's actual offset is its key.
    void Insert(XrefSectionRec* section);
    // As Insert, but the map owns the section only once it holds it: when
    // an allocation is refused the section stays the caller's.
    void Put(XrefSectionRec* section);
    void DeleteAll() noexcept;
    // The first section by position without a "startxref" record that
    // offset names (as where it stands, or as where it was asked for), or
    // null.
    XrefSectionRec* FirstUnlinkedNamedBy(uint64_t offset);

    KE_map<uint64_t, XrefSectionRec*> sections;
    // Sections FirstUnlinkedNamedBy has looked at, for the tests that
    // bound it.
    uint64_t visits = 0;

private:
    // Where each section found away from the offset that named it stands,
    // by that offset. A section taken out of the map by other hands leaves
    // its pair behind: each pair is checked against the map when used.
    KE_map<uint64_t, uint64_t> moved_;
};
