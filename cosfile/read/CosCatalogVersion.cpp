// The catalog's /Version at open, when the catalog is a member of an object
// stream: the stream's header pairs are read and the catalog alone is
// parsed, into a parse tree that is dropped afterwards. The catalog is not
// made a document object and no other member is read, so opening a file
// does not cost the whole object stream. Anything out of the ordinary
// leaves the question to the document layer, which loads the catalog.
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/ObjStmData.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

int CosFileContext::PeekCatalogVersion(int16_t out[2]) {
    const CosObj root = doc->root;
    uint32_t number = 0;
    uint16_t generation = 0;
    if (!GetFileObjNumAndGen(root, &number, &generation)) return -1;
    CosXrefEntry entry = FindEntryForHandle(root, &number);
    if (!entry || !entry->IsCompressed()) return -1;
    // A catalog somebody already read is asked the usual way.
    const RecyclableIndexedStorageEntry* slot =
        doc->storage->indirect.Find(CosHandleSlot(root), CosHandleStamp(root));
    if (!slot || slot->State() != kCosSlotPlaceholder) return -1;
    const uint32_t index = entry->GetIndexInObjStm();
    const CosObj objStm = GetMasterByNumGen(entry->GetObjStmNum(), 0);
    if (CosObjIsZero(objStm)) return -1;

    int result = -1;
    const KEErrorCode code = KECatchRaise([&] {
        ObjMasterHolder stream;
        CosObjGetMaster(stream, objStm);
        if (!stream || stream->GetType() != kCosStream || !stream->objStm) return;
        auto* body = dynamic_cast<ObjectStreamBody*>(stream->GetBody());
        if (!body || body->loading) return;
        const CosObj dict = body->Dict();
        const uint64_t first = uint32_t(CosIntegerValueNonNeg(CosDictGetByString(dict, "First")));
        const int32_t count = CosIntegerValueNonNeg(CosDictGetByString(dict, "N"));
        // The bytes read here count against a budget of their own: the
        // file's budget is left for the members' real reading.
        uint64_t used = 0;
        const uint64_t length = Length() > 0 ? uint64_t(Length()) : 0;
        KEIOStmPtr decoded;
        CosStreamOpenStm(decoded, objStm, kCosStreamDecoded);
        KEIOStmPtr data(new ObjStmDataStm(decoded, &used, CosObjStmDataBudget(length)));
        TokenQueue queue(data);
        // The members by offset, as the loader orders them: a later pair
        // at the same offset replaces the earlier one.
        KE_map<uint64_t, uint32_t> members;
        if (!CosObjStmReadPairs(queue, count, INT32_MAX, &members)) return;
        // The catalog must stand once, at its entry's index: otherwise the
        // loader's own checks decide.
        uint64_t at = 0;
        uint32_t seen = 0;
        uint32_t position = 0;
        for (const auto& [offset, member] : members) {
            if (member == number) {
                if (position != index) return;
                at = offset;
                ++seen;
            }
            ++position;
        }
        if (seen != 1) return;
        queue.Clear();
        CosStmMoveTo(data, first + at);
        Obj catalog;
        CosParseDirectObject(&catalog, queue, 0);
        if (catalog->Type() != kCosParseDict) return;
        Obj version;
        if (!static_cast<const DictObject*>(catalog.get())->Find("Version", &version)) {
            result = 0;
            return;
        }
        // A reference is followed by the document layer; any other kind is
        // no version.
        if (version->Type() == kCosParseReference) return;
        if (version->Type() != kCosParseName) {
            result = 0;
            return;
        }
        result = CosVersionFromText(static_cast<const NameObject*>(version.get())->name.text.c_str(), out) ? 1 : 0;
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    return code == 0 ? result : -1;
}
