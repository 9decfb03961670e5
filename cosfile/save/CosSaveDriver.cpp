// The Cos-level save. A full save writes a new file; when the document is
// to go on with the written file, every object and every stream's data is
// first taken out of the old file (objects the old file still held are
// read, stream data copied into storage the document owns), so nothing
// depends on the old file once the save has succeeded. A save into the
// document's own file writes a temporary file beside it, created
// exclusively, which replaces the old file only once it is complete: a
// failed or cancelled save leaves the old file as it was.
#include "cosfile/save/CosSaveDriver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cos/CosCollection.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/FullSavers.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"

namespace {

constexpr CosSaveFlags kCollect = COS_SAVE_COLLECT_GARBAGE;
constexpr CosSaveFlags kFull = COS_SAVE_FULL;
constexpr CosSaveFlags kCopy = COS_SAVE_COPY;
constexpr CosSaveFlags kHybrid = COS_SAVE_HYBRID_XREF;
constexpr CosSaveFlags kNoXref = COS_SAVE_NO_XREF;
constexpr CosSaveFlags kAutoSave = COS_SAVE_AUTOSAVE;
constexpr uint64_t kMaxParamsSize = 65536;
constexpr size_t kParamsRead = 56;
constexpr uint32_t kReadBlockSize = 4096;

bool HasCollectedObject(_t_CosDoc* doc) {
    CollectionInDocE walk(doc);
    CollectionRef collection;
    while (walk.Next(&collection))
        if (collection->GetSize() != 0) return true;
    return false;
}

// Whether file is another handle of the file other.
bool SameFile(KEFile file, KEFile other) {
    KEFileSys fs = nullptr;
    KEPathName path = nullptr;
    bool same = false;
    KECatchRaise([&] {
        fs = KEFileGetFileSys(other);
        path = KEFileGetPathName(other);
        same = path && KEFileIsSameAsPath(file, path, fs);
    });
    if (path) KEFileSysReleasePathName(fs, path);
    return same;
}

// Reads every object the old file still holds and copies every stream's
// data out of it.
void DetachFromFile(_t_CosDoc* doc) {
    KE_vector<CosObj> objects;
    CosIndirectObjIter walk;
    for (walk.Start(doc, true); walk.HasCurrent(); walk.Next()) objects.push_back(walk.CurrentHandle());
    for (const CosObj obj : objects) {
        if (CosObjGetType(obj) == kCosStream) CosStreamDetachFromFile(&obj);
    }
}

// The written file becomes the document's: the target turns into the
// context that reads it.
void Rebind(_t_CosDoc* doc, CosFileContext* target, KEFile file, bool ownsFile, const KEIOStmPtr& reader) {
    CosFileContext* old = doc->fileContext;
    target->output = KEIOStmPtr();
    target->isTarget = false;
    target->targetKind = 0;
    target->saver = nullptr;
    target->saveFlags = 0;
    target->file = file;
    target->ownsFile = ownsFile;
    target->readStart = 0;
    target->fileLength = KEFileGetEOF64(file);
    target->headerFound = true;
    target->headerMajor = doc->majorVersion;
    target->headerMinor = doc->minorVersion;
    target->stream = reader;
    doc->fileContext = target;
    // Offsets are reported once, for the save that asked.
    CosIndirectObjIter walk;
    for (walk.Start(doc, false); walk.HasCurrent(); walk.Next()) {
        ObjMasterHolder master;
        walk.GetCurrent(master);
        if (master) master->reportMark = 0;
    }
    doc->SetDirty(false);
    doc->fileMajorVersion = doc->majorVersion;
    doc->fileMinorVersion = doc->minorVersion;
    CosFileContextDelete(old);
}

struct SaveRun {
    explicit SaveRun(_t_CosDoc* owner) noexcept : doc(owner) {}
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;
    _t_CosDoc* doc;
    CosFileContext* target = nullptr;
    std::unique_ptr<FullSaverRec> saver;

    ~SaveRun() {
        doc->saveInProgress = nullptr;
        if (target) {
            target->saver = nullptr;
            CosFileContextDelete(target);
        }
    }
};

}  // namespace

void CosDocSave(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const char* header,
                const CosSaveCryptInfo& crypt, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                ObjSaveFunction* saveFn) {
    doc = CosDocRequire(doc);
    if (!monitor) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (doc->saveInProgress) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Only full saves are built; encrypted output needs the security layer.
    if (!(flags & kFull) || (flags & kAutoSave)) KERaiseFatal(kCosErrSaveNotBuilt);
    if (crypt.keyLength < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (crypt.keyLength > 0) KERaiseFatal(kCosErrSaveNotBuilt);

    CosFileContext* source = CosDocSourceContext(doc);
    if (source->cryptVersion != 0) KERaiseFatal(kCosErrSaveNotBuilt);
    source->FreeAllPending();
    source->MakeAllHandles();

    // The document's own file is never written over while it is read: a
    // save into it writes a new file that replaces it; another handle of
    // the same file is refused.
    const bool ownFile = !destination || (source->file && destination == source->file);
    if (!ownFile && source->file && SameFile(destination, source->file)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool rebind = ownFile || !(flags & kCopy);
    if (!rebind) flags &= ~kCollect;
    const bool writeXref = !(flags & kNoXref);

    KEFile output = destination;
    KEPathName tempPath = nullptr;
    KEFileSys fs = nullptr;
    KEPathName path = nullptr;
    if (ownFile) {
        if (!source->file) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        fs = KEFileGetFileSys(source->file);
        path = KEFileGetPathName(source->file);
        if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        KEPathName folder = KEFileSysGetParentPath(fs, path);
        const KEErrorCode opened = KEFileOpenNewTemp(
            fs, folder, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), &output, &tempPath);
        if (folder) KEFileSysReleasePathName(fs, folder);
        if (opened) {
            KEFileSysReleasePathName(fs, path);
            KERaiseFatal(opened);
        }
    }
    bool renamed = false;
    const auto dropTemp = [&] {
        if (!ownFile) return;
        // Once in the old file's place the new file is the document's file
        // on disk: it is closed, never removed.
        if (output) renamed ? KEFileClose(output) : KEFileCloseAndRemove(output);
        output = nullptr;
        if (tempPath) KEFileSysReleasePathName(fs, tempPath);
        tempPath = nullptr;
        if (path) KEFileSysReleasePathName(fs, path);
        path = nullptr;
    };

    bool complete = false;
    const KEErrorCode failed = KECatchRaise([&] {
        if (rebind) DetachFromFile(doc);
        SaveRun run(doc);
        run.target = CosFileContextNewFullTarget(source, output);
        run.target->saveFlags = flags;
        if (HasCollectedObject(doc)) {
            if (flags & kHybrid)
                run.saver.reset(new HybridFullSaverRec(run.target, monitor, offsetFn, saveFn, header, true));
            else
                run.saver.reset(new StreamsFullSaverRec(run.target, monitor, offsetFn, saveFn, header, true));
        } else if (saveFn || CosDocHasWeakRefs(doc)) {
            run.saver.reset(new FullSaverRec(run.target, monitor, offsetFn, saveFn, header, writeXref));
        } else {
            run.saver.reset(new OnePassTablesFullSaverRec(run.target, monitor, offsetFn, header, writeXref));
        }
        run.target->saver = run.saver.get();
        doc->saveInProgress = run.target;
        if (doc->majorVersion < 1) {
            doc->majorVersion = 1;
            doc->minorVersion = 9;
        }

        PMScope scope(monitor);
        monitor->SetDuration(run.saver->SetupProgress());
        run.saver->Begin();
        if (flags & kCollect) run.saver->MarkAll();
        run.saver->Finish();
        doc->saveInProgress = nullptr;
        CosSaveFlushOutput(run.target->output);
        if (const KEErrorCode flushed = KEFileHardFlush(output)) KERaiseFatal(flushed);
        complete = true;

        if (!rebind) return;
        if (ownFile) {
            // The complete file takes the old one's place.
            if (const KEErrorCode moved = KEFileRename(output, path)) KERaiseFatal(moved);
            renamed = true;
        }
        doc->storage->FreeOrphanDirect();
        KEIOStmPtr reader;
        CosFileIStmOpen(reader, output, int32_t(kReadBlockSize), 0, uint64_t(KEFileGetEOF64(output)), 0);
        std::unique_ptr<FullSaverRec> saver = std::move(run.saver);
        CosFileContext* target = run.target;
        run.target = nullptr;
        target->saver = nullptr;
        Rebind(doc, target, output, ownFile, reader);
        if (ownFile) output = nullptr;
        if (flags & kCollect) saver->FreeUnreached();
    });
    if (failed) {
        dropTemp();
        // The file is complete but the document could not be moved onto
        // it: it goes on with its old file.
        if (complete) KERaiseFatal(kCosErrSaveSettle);
        KERaiseFatal((failed >> 28) == 3 ? kCosErrSaveFailed : failed);
    }
    if (tempPath) KEFileSysReleasePathName(fs, tempPath);
    if (path) KEFileSysReleasePathName(fs, path);
}

void CosDocSaveWithProcs(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const char* header,
                         const uint8_t* key, int32_t keyLength, int32_t cryptVersion, CosSaveObjProc saveProc,
                         void* saveData, const KEProgressMonitorProcs* monitorProcs, void* monitorData,
                         KECancelProc cancelProc, void* cancelData, CosObjOffsetProc64 offsetProc,
                         void* offsetData) {
    CosSaveCryptInfo crypt;
    crypt.key = key;
    crypt.keyLength = keyLength;
    crypt.cryptVersion = cryptVersion;
    KEProgressMonitorC monitor(monitorProcs, monitorData, cancelProc, cancelData, kCosErrSaveCancelled);
    ObjOffsetFnFromProc offsets(offsetProc, offsetData);
    ObjSaveFnFromProc hook(saveProc, saveData);
    CosDocSave(doc, destination, flags, header, crypt, &monitor, offsets.IsSet() ? &offsets : nullptr, &hook);
}

void CosDocSaveWithParamsRec(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const CosSaveParams* params) {
    CosSaveParams copy{};
    if (params) {
        if (params->size < 1 || params->size > kMaxParamsSize) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        const size_t n = params->size < kParamsRead ? size_t(params->size) : kParamsRead;
        std::memcpy(&copy, params, std::min(n, sizeof copy));
    }
    if (copy.cryptVersion == 0) copy.cryptVersion = 1;
    CosDocSaveWithProcs(doc, destination, flags, copy.header, copy.key, copy.keyLength, copy.cryptVersion, nullptr,
                        nullptr, copy.monitorProcs, copy.monitorData, nullptr, nullptr, nullptr, nullptr);
}

void CosDocSaveToFile(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params) {
    _t_CosDoc* owner = CosDocCheck(doc);
    if (!(flags & COS_SAVE_KEEP_XREF)) flags |= kNoXref;
    CosDocSaveWithParamsRec(owner, file, flags, params);
}

void CosDocSaveWithParams(CosDoc doc, KEFile file, CosSaveFlags flags, CosSaveParams* params) {
    CosDocSaveWithParamsRec(CosDocCheck(doc), file, flags, params);
}
