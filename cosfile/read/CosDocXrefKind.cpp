// What kind of cross-reference data the file of a document has: Cos#74
// and Cos#75. A document made in memory has neither.
#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"

KEBool16 CosDocHasXrefStream(CosDoc doc) {
    const CosFileContext* context = CosDocCheck(doc)->fileContext;
    return context && context->HeadIsXrefStream() ? 1 : 0;
}

KEBool16 CosDocHasHybridXref(CosDoc doc) {
    const CosFileContext* context = CosDocCheck(doc)->fileContext;
    return context && context->IsHybrid() ? 1 : 0;
}
