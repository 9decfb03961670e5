// Fuzz target for updates: any input is opened as a PDF, its catalog
// changed, and an update written after a copy of it in a file of the RAM
// file system (dropping up to two of its newest revisions first, by the
// input's length); the result is opened again and every object loaded.
// An auto-save pass of the same change is merged into a fresh open of the
// input. Whatever the input holds, an update must end in a file or a
// raised error code, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNewObj.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosUpdateFile.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "files/KEIOStm.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "fuzz/FuzzPdf.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint32_t kMaxObjects = 1 << 14;

void Change(_t_CosDoc* doc) {
    KECatchRaise([&] {
        if (CosObjGetType(doc->root) != kCosDict) return;
        CosDictPut(doc->root, KEAtomFromString("FuzzSaved"), CosNewInteger(doc, 0, 1));
        const CosObj extra = CosNewDict(doc, 1, 1);
        CosDictPut(extra, KEAtomFromString("Value"), CosNewInteger(doc, 0, 2));
        CosDictPut(doc->root, KEAtomFromString("FuzzExtra"), extra);
    });
}

tams::ke::File NewRamFile(tams::ke::PathName& path) {
    path = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
    return tams::ke::File::FromPathName(path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE),
                                        true, true);
}

// Saves doc with flags into a new RAM file and calls then(file) when the
// save succeeded.
template <class Then>
void SaveInto(_t_CosDoc* doc, CosSaveFlags flags, const char* header, int32_t drop, Then then) {
    KECatchRaise([&] {
        KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
        tams::ke::PathName path;
        tams::ke::File file = NewRamFile(path);
        if (KECatchRaise([&] {
                CosDocSave(doc, file.GetKEFile(), flags, header, CosSaveCryptInfo(), &monitor, nullptr, nullptr,
                           drop);
            }) == 0)
            then(file.GetKEFile());
    });
}

KEIOStmPtr ReaderOf(KEFile file) {
    KEIOStmPtr reader;
    CosFileIStmOpen(reader, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    if (!initialised || size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    _t_CosDoc* doc = FuzzOpenPdf(data, size, false);
    if (!doc) return 0;
    Change(doc);
    SaveInto(doc, 0, nullptr, int32_t(size % 3), [&](KEFile file) {
        _t_CosDoc* written = nullptr;
        KECatchRaise([&] { written = CosDocOpenFromStream(ReaderOf(file), false); });
        if (!written) return;
        FuzzForEachStream(written, kMaxObjects,
                          [](CosObj obj) { FuzzDrainStream(obj, kCosStreamOwnRaw, int64_t(1) << 24); });
        CosDocFree(written);
    });
    CosDocFree(doc);

    // The same change as an auto-save, merged into a fresh open.
    doc = FuzzOpenPdf(data, size, false);
    if (!doc) return 0;
    Change(doc);
    SaveInto(doc, COS_SAVE_AUTOSAVE, "%PDFUpdate-1.7", 0, [&](KEFile file) {
        _t_CosDoc* fresh = FuzzOpenPdf(data, size, false);
        if (!fresh) return;
        KECatchRaise([&] { CosDocMergeUpdateFile(fresh, ReaderOf(file)); });
        CosDocFree(fresh);
    });
    CosDocFree(doc);
    return 0;
}
