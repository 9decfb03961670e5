// The revision walk: Cos#46 and #96 call a client procedure once per
// cross-reference section of the document's file, from the newest, with
// the position where that section's revision ends.
#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"

namespace {

// Selector 46 hands out positions that an older client keeps in 32 bits.
constexpr int64_t kMaxOldWalkLength = 0x7FFFFFFF;
constexpr KEErrorCode kErrFileTooLarge = 0x400A0001;

}  // namespace

bool CosFileContext::EnumXrefEntries(CosDocXrefEnumProc oldProc, CosDocXrefEnumExProc newProc, void* clientData) {
    FreeAllPending();
    XrefSectionRec* newest = newestSection;
    if (!newest) return true;
    for (XrefSectionRec* section = newest; section; section = section->older) {
        if (!section->eofRecord) {
            if (section != newest) continue;
            // The newest section's record is the one at the tail.
            if (FindStartXref() != section || !section->eofRecord) KERaiseFatal(kCosErrBadTail);
        }
        const EOFSectionRec* record = section->eofRecord;
        // A record before its section (a linearized file's first page) is
        // no revision end.
        if (record->startxrefPos < section->actualOffset) continue;
        const KEBool16 more = oldProc ? oldProc(CosDocHandle(doc), record->endPos, clientData, section->actualOffset)
                                      : newProc(CosDocHandle(doc), record->endPos, clientData);
        if (more == 0) return false;
    }
    return true;
}

namespace {

CosFileContext* WalkContext(CosDoc doc, bool hasProc) {
    _t_CosDoc* owner = CosDocCheck(doc);
    CosFileContext* context = owner->fileContext;
    if (!context || !context->stream || !hasProc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return context;
}

}  // namespace

KEBool16 CosDocEnumXrefEntries(CosDoc doc, CosDocXrefEnumProc proc, void* clientData) {
    CosFileContext* context = WalkContext(doc, proc != nullptr);
    if (context->Length() > kMaxOldWalkLength) KERaiseFatal(kErrFileTooLarge);
    return context->EnumXrefEntries(proc, nullptr, clientData) ? 1 : 0;
}

KEBool16 CosDocEnumXrefEntriesEx(CosDoc doc, CosDocXrefEnumExProc proc, void* clientData) {
    CosFileContext* context = WalkContext(doc, proc != nullptr);
    return context->EnumXrefEntries(nullptr, proc, clientData) ? 1 : 0;
}
