// The ways a full save can be written, as the save tests drive them: a
// classic table (Cos#40 keeping the cross-reference part), one pass (the
// driver without a save function), cross-reference streams with object
// streams, and hybrid (both need the document's objects in a collection).
#pragma once

#include <string>

#include "cos/CosCollectionAPI.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveDriver.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {

enum class Way { kTable, kOnePass, kStreams, kHybrid, kUpdate };

inline const char* Name(Way way) {
    switch (way) {
        case Way::kTable:
            return "table";
        case Way::kOnePass:
            return "onepass";
        case Way::kStreams:
            return "streams";
        case Way::kHybrid:
            return "hybrid";
        default:
            return "update";
    }
}

// An object stream or a cross-reference stream: structure of a file, not
// one of the document's objects.
inline bool IsStructure(CosObj obj) {
    if (CosObjGetType(obj) != kCosStream) return false;
    const char* type = CosNameTextOrNull(CosDictGet(CosStreamDict(obj), KEAtomFromString("Type")));
    return type && (std::string(type) == "ObjStm" || std::string(type) == "XRef");
}

// Every compressible object of doc into one collection.
inline void CollectAll(_t_CosDoc* doc) {
    const CosObj collection = CosDocNewObjCollection(CosDocHandle(doc));
    CosFileContext* source = doc->fileContext;
    for (uint32_t n = 1; n <= source->HighestObjNum(); ++n) {
        CosXrefEntry entry = source->GetEntry(n);
        if (!entry->IsInUse() || entry->Generation() != 0) continue;
        const CosObj obj = entry->GetMaster();
        // An object that does not read (its bytes are damaged) is saved on
        // its own, as null.
        CosType type = kCosNull;
        if (CosObjIsZero(obj) || KECatchRaise([&] { type = CosObjGetType(obj); }) != 0 || type == kCosStream) continue;
        CosObjCollectionAddObj(collection, obj);
    }
}

// A full save of doc as a copy (it stays on its file) into a new file at
// path, the way asked; the code it raised.
inline KEErrorCode SaveWay(_t_CosDoc* doc, Way way, const std::string& path) {
    const auto mode = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    KEFile file = syntaxtest::OpenPath(path, mode);
    if (!file) return KE_ERR_BAD_PARAMETER;
    const KEErrorCode code = KECatchRaise([&] {
        const CosSaveFlags flags = COS_SAVE_FULL | COS_SAVE_COPY;
        switch (way) {
            case Way::kTable:
                CosDocSaveToFile(CosDocHandle(doc), file, flags | COS_SAVE_KEEP_XREF, nullptr);
                break;
            case Way::kOnePass: {
                KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
                CosDocSave(doc, file, flags, nullptr, CosSaveCryptInfo(), &monitor, nullptr, nullptr);
                break;
            }
            case Way::kStreams:
                CosDocSaveWithParams(CosDocHandle(doc), file, flags, nullptr);
                break;
            default:
                CosDocSaveWithParams(CosDocHandle(doc), file, flags | COS_SAVE_HYBRID_XREF, nullptr);
                break;
        }
    });
    KEFileClose(file);
    return code;
}

}  // namespace savetest
