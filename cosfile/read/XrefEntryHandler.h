// Visitors of cross-reference entries. A section calls OnSubsection before
// the entries of each subsection, then one of the four entry operations
// per entry; an operation returning false stops the visit. The completing
// visitors fill the file context's entries: the first section that names
// a number while its entry is still pending decides it, and sections are
// visited from the newest, so the newest wins.
#pragma once

#include <cstdint>

#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;
class XrefSectionRec;

class XrefEntryHandler : public KEAlloc {
public:
    explicit XrefEntryHandler(_t_CosDoc* doc);
    ~XrefEntryHandler() override;

    virtual bool OnInUse(XrefSectionRec* section, uint32_t number, uint64_t offset, uint16_t generation);
    virtual bool OnFree(XrefSectionRec* section, uint32_t number, uint64_t nextFree, uint16_t generation);
    virtual bool OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index);
    // Entries of a type no reader knows: raises 0x20020005.
    virtual bool OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>& fields);

    // Called by a visit after it counted a subsection and before its
    // entries: the first subsection of the visit gives the section's first
    // number; a non-empty one raises the section's and the context's
    // highest object numbers.
    void OnSubsection(XrefSectionRec* section, uint32_t first, uint32_t count);
    void SetSectionOffset(XrefSectionRec* section, uint64_t position);

    _t_CosDoc* doc;
    CosFileContext* context;
    // Classic tables this handler visited: a table met again through
    // /Prev or /XRefStm is a loop.
    KE_set<XrefSectionRec*> visitedTables;
};

// Fills pending entries of the context from the entries visited.
class Completer : public XrefEntryHandler {
public:
    using XrefEntryHandler::XrefEntryHandler;

    bool OnInUse(XrefSectionRec* section, uint32_t number, uint64_t offset, uint16_t generation) override;
    bool OnFree(XrefSectionRec* section, uint32_t number, uint64_t nextFree, uint16_t generation) override;
    bool OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index) override;
    bool OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>& fields) override;
};

// The completer of classic tables, which have only free and in-use
// entries: anything else raises 0x20020007.
class TableCompleter : public Completer {
public:
    using Completer::Completer;

    bool OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index) override;
    bool OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>& fields) override;
};

// A warning of the cross-reference readers (category 2) for the document,
// about the object of that number and generation when one is given.
void XrefSendWarning(_t_CosDoc* doc, uint32_t code, uint32_t number = 0, uint16_t generation = 0);
