// Preparing a document for a full save: a full save writes every object
// afresh and builds its own object streams, so nothing may remain stored
// only in an object stream of the old file, and no collection may keep
// grouping objects the way the file (or a client) grouped them.
#include "cos/CosCollection.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosReadDamage.h"
#include "support/KEExceptions.h"

void _t_CosDoc::LoadCompressedObjects() {
    CosFileContext* context = fileContext;
    // Only files with cross-reference streams have object streams; a
    // document without them and without collections has nothing to do.
    if (!context || (!context->HeadIsXrefStream() && !context->IsHybrid())) {
        CollectionInDocE probe(this);
        CollectionRef any;
        if (!probe.Next(&any)) return;
    }
    if (context) {
        // Every section is read whole first, so that every entry the file
        // has stored in an object stream is known.
        context->FreeAllPending();
        KE_vector<uint32_t> compressed;
        context->entries.ForEach([&](uint32_t number, const XrefRecord& record) {
            if (number != 0 && record.state == kCosEntryCompressed && record.generation == 0)
                compressed.push_back(number);
        });
        // Reading one member reads the rest of its stream: most of these
        // are loaded by then.
        for (const uint32_t number : compressed) {
            CosXrefEntry entry = context->FindEntry(number);
            if (!entry || !entry->IsCompressed()) continue;
            const CosObj obj = entry->GetMaster();
            if (CosObjIsZero(obj)) continue;
            // A member whose bytes are damaged stays unread (a full save
            // writes it as null); the stream's other members are read.
            if (const KEErrorCode code = KECatchRaise([&] { CosObjGetType(obj); }))
                if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
        }
    }
    // Collections made while dissolving (a member read now makes one) are
    // reached by the same walk.
    CollectionInDocE walk(this);
    CollectionRef collection;
    while (walk.Next(&collection)) collection->Dissolve();
}
