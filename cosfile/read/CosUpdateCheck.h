// Reading an update file's tables ahead of merging it, and the checks that
// let a merge go through whole or leave the document untouched: every
// table of the chain, every object the update defines, the document's
// objects it replaces, its catalog and its encryption.
#pragma once

#include <cstdint>
#include <memory>

#include "cosfile/read/XrefTable.h"
#include "support/KEContainers.h"

struct _t_CosDoc;

// What the newest mention of a number in the update says.
struct CosUpdateDecision {
    bool inUse;
    uint64_t offset;
    uint16_t generation;
};
using CosUpdateDecisions = KE_map<uint32_t, CosUpdateDecision>;
// The update's tables, newest first.
using CosUpdateSections = KE_vector<std::unique_ptr<XrefTable>>;

// Reads the chain of tables of the update file the document's context
// reads now (its newest asked for at requested, its "xref" at actual)
// through /Prev, with the newest mention of every number. A /Prev that
// leads back to a table already read raises 0x20020005; reading a table
// raises as the table reader does (0x20020006 for a /Prev that leads to
// no "xref"). The context's highest object number is left as it was.
void CosUpdateReadSections(_t_CosDoc* doc, uint64_t requested, uint64_t actual, CosUpdateSections* sections,
                           CosUpdateDecisions* decisions);

// Raises, before anything of the document changes, when the merge could
// not go through whole: a newest trailer without a catalog (0x20020005),
// an object of the update that is not where or what its entry says
// (0x20020009, or what parsing it raises), an object of the document that
// is in use and would be replaced or freed (0x40010017), an encryption
// other than the document's (0x20020034).
void CosUpdateCheck(_t_CosDoc* doc, const CosUpdateSections& sections, const CosUpdateDecisions& decisions);
