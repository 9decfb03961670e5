// The Cos-level save. A full save writes a new file; when the document is
// to go on with the written file, every object and every stream's data is
// first taken out of the old file (objects the old file still held are
// read, stream data copied into storage the document owns), so nothing
// depends on the old file once the save has succeeded.
//
// A full save, wherever it goes, writes a new file in its destination's
// folder, created exclusively, which takes the destination's place by a
// rename only once it is complete: a failed or cancelled save leaves
// whatever was there as it was, and removes the new file. So does an
// update written to a path. Whatever the document needs to go on with the
// new file is made before the rename; once the file is in place the save
// has succeeded, and what fails afterwards goes to the warning handlers.
//
// An update appends to the file it extends, only while that file still
// ends where the document read it; a failed or cancelled update puts the
// file back to its old length (and its old bytes, when newest revisions
// were being dropped). An auto-save appends to the document's auto-save
// file and leaves the document as it is.
#include "cosfile/save/CosSaveDriver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cos/CosCollection.h"
#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosDocVersion.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileOStm.h"
#include "cosfile/save/AutoSaver.h"
#include "cosfile/save/CosSaveCrypt.h"
#include "cosfile/save/CosSaveOutput.h"
#include "cosfile/save/CosSaveSettle.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/FullSavers.h"
#include "cosfile/save/IncrSaver.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "support/KEErrorTranslate.h"
#include "support/KEMemFailures.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "support/KEWarnings.h"

namespace {

constexpr CosSaveFlags kCollect = COS_SAVE_COLLECT_GARBAGE;
constexpr CosSaveFlags kFull = COS_SAVE_FULL;
constexpr CosSaveFlags kCopy = COS_SAVE_COPY;
constexpr CosSaveFlags kHybrid = COS_SAVE_HYBRID_XREF;
constexpr CosSaveFlags kNoXref = COS_SAVE_NO_XREF;
constexpr CosSaveFlags kVersionChange = COS_SAVE_VERSION_CHANGE;
constexpr CosSaveFlags kAutoSave = COS_SAVE_AUTOSAVE;
constexpr uint64_t kMaxParamsSize = 65536;
constexpr size_t kParamsRead = 56;
constexpr KEAtom kAtomVersion = 787;
constexpr uint32_t kWarningCategory = 2;
constexpr uint32_t kWarningVersionRaised = 5;

struct SaveWarningInfo {
    int32_t kind;
    void* data;
};

bool HasCollectedObject(_t_CosDoc* doc) {
    CollectionInDocE walk(doc);
    CollectionRef collection;
    while (walk.Next(&collection))
        if (collection->GetSize() != 0) return true;
    return false;
}

// Observers hear of every save before and after; whatever they raise is
// their own affair.
void CallObservers(_t_CosDoc* doc, uint16_t phase, CosSaveFlags flags) {
    CosGlobals* globals = CosGlobalsFind();
    if (!globals) return;
    for (int k = 0; k < 3; ++k) {
        const int slot = phase == 0 ? 2 - k : k;
        const auto& hook = globals->saveHooks[slot];
        if (hook.proc) KECatchRaise([&] { hook.proc(CosDocHandle(doc), phase, hook.clientData, flags); });
    }
}

// The catalog's "Version" as the save leaves it: a full save states the
// version in the header and drops the entry (an FDF header has no version
// of its own, so the entry stays); an update brings it up to date.
void SettleCatalogVersion(_t_CosDoc* doc, bool full, bool updateVersion, const char* header) {
    if (CosObjGetType(doc->root) != kCosDict) return;
    const bool differs = doc->majorVersion != doc->fileMajorVersion || doc->minorVersion != doc->fileMinorVersion;
    if (CosDictKnown(doc->root, kAtomVersion)) {
        if ((header && std::strstr(header, "%FDF-")) || !full) {
            int16_t catalog[2] = {0, 0};
            if (CosDocGetCatalogVersion(doc, catalog) &&
                (catalog[0] != doc->majorVersion || catalog[1] != doc->minorVersion))
                CosDocWriteVersionToCatalog(doc);
        } else {
            CosDictRemove(doc->root, kAtomVersion);
        }
    } else if (updateVersion && differs) {
        CosDocWriteVersionToCatalog(doc);
    }
}

// One save's state; whatever it still holds goes on every way out. After
// a failure the destination is put back as it was (an update's appended
// bytes and any cut), once the target's output no longer holds bytes.
struct SaveRun {
    explicit SaveRun(_t_CosDoc* owner) noexcept : doc(owner) {}
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;
    _t_CosDoc* doc;
    CosFileContext* target = nullptr;
    bool autoSave = false;
    std::unique_ptr<SaverRec> saver;
    IncrSaverRec* update = nullptr;
    KEFile restoreFile = nullptr;
    int64_t restoreLength = -1;

    ~SaveRun() {
        doc->saveInProgress = nullptr;
        if (target) {
            target->saver = nullptr;
            if (autoSave) {
                // A failed auto-save context is made anew next time.
                if (doc->autoSaveContext == target) doc->autoSaveContext = nullptr;
            }
            CosFileContextDelete(target);
        }
        if (restoreFile) {
            if (update) {
                update->RestoreFile(restoreFile, restoreLength);
            } else {
                KECatchRaise([&] {
                    if (KEFileGetEOF64(restoreFile) != restoreLength) KEFileSetEOF64(restoreFile, restoreLength);
                });
            }
        }
    }
};

// An update appends to the file as the document read it: a file that
// another hand cut or extended since then is refused before anything is
// written.
void CheckSourceEnd(const CosFileContext* source) {
    if (!source->file) return;
    if (KEFileGetEOF64(source->file) != source->fileLength) KERaiseFatal(kCosErrSourceChanged);
}

}  // namespace

void CosSaveWarnAfterSave(_t_CosDoc* doc, KEErrorCode code) noexcept {
    if (!code) return;
    KECatchRaise([&] {
        if (!KEExternalWarningHandlersPresent()) return;
        KEExternalWarningSend(KE_WARNING_XREF, KE_WARNING_SAVE_AFTERMATH, doc ? CosDocHandle(doc) : nullptr, 0, 0,
                              &code);
    });
}

bool CosDocNeedsFullSave(_t_CosDoc* doc, const CosSaveCryptInfo& crypt, bool ignoreVersion) {
    doc = CosDocRequire(doc);
    const CosFileContext* source = doc->fileContext;
    if (!source || !source->file || source->repaired || !source->newestSection) return true;
    if (!ignoreVersion &&
        (doc->majorVersion != doc->fileMajorVersion || doc->minorVersion != doc->fileMinorVersion))
        return true;
    return CosDocCryptParamsChanged(doc, crypt);
}

void CosSetSaveObserver(CosSaveObserverProc proc, int32_t slot, void* clientData) {
    if (slot < 1 || slot > 3) return;
    CosGlobals* globals = CosGlobalsGet();
    globals->saveHooks[slot - 1].proc = proc;
    globals->saveHooks[slot - 1].clientData = clientData;
}

void CosDocSave(_t_CosDoc* doc, KEFile destination, CosSaveFlags flags, const char* header,
                const CosSaveCryptInfo& crypt, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                ObjSaveFunction* saveFn, int32_t dropCount, const _t_CosLin* linPlan) {
    CosSaveDestination where;
    where.file = destination;
    CosDocSaveTo(doc, where, flags, header, crypt, monitor, offsetFn, saveFn, dropCount, linPlan);
}

void CosDocSaveTo(_t_CosDoc* doc, const CosSaveDestination& where, CosSaveFlags flags, const char* header,
                  const CosSaveCryptInfo& cryptIn, KEProgressMonitorC* monitor, ObjOffsetFunction* offsetFn,
                  ObjSaveFunction* saveFn, int32_t dropCount, const _t_CosLin* linPlan) {
    doc = CosDocRequire(doc);
    if (!monitor || (where.file && where.path)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (linPlan) KERaiseFatal(kCosErrSaveNotBuilt);
    if (doc->saveInProgress) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CallObservers(doc, 0, flags);

    CosFileContext* source = CosDocSourceContext(doc);
    source->FreeAllPending();
    source->MakeAllHandles();

    const bool full = (flags & kFull) != 0;
    const bool autoSave = !full && (flags & kAutoSave) != 0;
    const bool updateVersion = (flags & kVersionChange) && !full;
    const bool writeXref = !(flags & kNoXref);

    // The key and the encryption are checked before anything is made.
    CosSaveCryptInfo crypt = cryptIn;
    CosSaveCheckCrypt(doc, &crypt, full);
    if (!full && !autoSave) {
        // An update extends a file the document was read from, and only one
        // whose structure could be read as it stands.
        if (source->repaired || !source->newestSection) KERaiseFatal(kCosErrFullSaveRequired);
    }
    if (autoSave && (!where.file || where.path)) KERaiseFatal(KE_ERR_BAD_PARAMETER);

    // The document's own file is never written over while it is read: a
    // full save into it writes a new file that replaces it. Another handle
    // of the document's file, or its path, is refused.
    KEFile destination = where.file;
    if (!destination && !where.path && !autoSave) destination = source->file;
    if (!destination && !where.path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool ownFile = source->file && destination == source->file;
    if (!ownFile && source->file) {
        if (destination && CosSaveSameFile(destination, source->file)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (where.path && KEFileIsSameAsPath(source->file, where.path, where.fs)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    // The written file becomes the document's unless a copy was asked for;
    // a full save into the document's own file replaces it, so the
    // document always goes on with the new one.
    const bool rebind =
        !autoSave && (!((flags & kCopy) && (full || (flags & kVersionChange))) || (full && ownFile));
    if (!rebind) flags &= ~kCollect;
    if (!full && !autoSave) CheckSourceEnd(source);

    // A full save, and an update into a path, write a new file that takes
    // the destination's place once complete.
    CosSaveOutput out;
    if (full && ownFile)
        out.BesideOwnFile(source->file);
    else if (where.path)
        out.AtPath(where.fs, where.path);
    else if (full && !where.inPlace && CosSaveOutput::CanReplace(destination))
        out.BesideFile(destination);
    else
        out.Direct(destination);
    KEFile output = out.Output();

    // This save's objects are stamped above every earlier save's, so that
    // whatever changes while it runs (the catalog's version, objects of
    // dropped revisions) counts as changed against what was written before.
    doc->NextModSerial();

    // Once the written file is in its place the save has succeeded: what
    // fails afterwards is told to the warning handlers, never raised.
    bool committed = false;
    KEErrorCode afterwards = 0;
    // A stream or file that fails for want of memory says only that it
    // failed: a refused allocation during the save names the cause.
    const KEMemFailureWatch memory;
    const KEErrorCode raised = KECatchRaise([&] {
        SaveRun run(doc);
        run.autoSave = autoSave;
        if (full) {
            if (rebind) CosSaveDetachFromFile(doc);
            run.target = CosFileContextNewFullTarget(source, output);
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
        } else if (autoSave) {
            CosFileContext* existing = doc->autoSaveContext;
            if (existing && !CosAutoSaveContinues(existing, output)) {
                doc->autoSaveContext = nullptr;
                CosFileContextDelete(existing);
                existing = nullptr;
            }
            if (existing) {
                existing->file = output;
                CosFileOStmOpen(existing->output, output, 0);
                existing->targetWriteStamp = doc->serialCounter;
                run.target = existing;
            } else {
                run.target = CosFileContextNewAutoSaveTarget(source, output);
                doc->autoSaveContext = run.target;
            }
            run.saver.reset(new AutoSaverRec(run.target, monitor, header));
            // A failed pass takes back what it appended.
            run.restoreFile = output;
            run.restoreLength = KEFileGetEOF64(output);
        } else {
            // The bytes appended (or cut) are taken back if the update fails,
            // and so is the copy of the document's file an update into
            // another file starts with: the destination is left as it was.
            run.restoreFile = output;
            run.restoreLength = KEFileGetEOF64(output);
            if (!ownFile) CosSavePrepareUpdateCopy(source, output);
            run.target = CosFileContextNewIncrTarget(source, output);
            auto* update = new IncrSaverRec(run.target, monitor, offsetFn, header, dropCount);
            run.saver.reset(update);
            run.update = update;
        }
        run.target->saveFlags = flags;
        run.target->saver = run.saver.get();
        run.target->SetupSaveCrypt(crypt);
        doc->saveInProgress = run.target;
        if (doc->majorVersion < 1) {
            doc->majorVersion = 1;
            doc->minorVersion = 9;
            if (KEExternalWarningHandlersPresent()) {
                SaveWarningInfo info{2, nullptr};
                KEExternalWarningSend(kWarningCategory, kWarningVersionRaised, doc, 0, 0, &info);
            }
        }
        SettleCatalogVersion(doc, full, updateVersion, header);

        PMScope scope(monitor);
        monitor->SetDuration(run.saver->SetupProgress());
        run.saver->Begin();
        if (flags & kCollect) run.saver->MarkAll();
        run.saver->Finish();
        doc->saveInProgress = nullptr;
        CosSaveFlushOutput(run.target->output);
        if (const KEErrorCode flushed = KEFileHardFlush(output)) KERaiseFatal(flushed);
        run.target->freedNumbers.clear();

        if (autoSave) {
            run.restoreFile = nullptr;
            run.target->output = KEIOStmPtr();
            run.target = nullptr;
            committed = true;
            return;
        }
        // The savers are done with the output: nothing writes it any more.
        run.target->output = KEIOStmPtr();
        if (!rebind) {
            out.Commit();
            run.restoreFile = nullptr;
            committed = true;
            return;
        }
        // Everything the document needs to go on with the written file is
        // made before that file takes its place.
        CosSaveRebinding prepared;
        KEFile documentFile = out.DocumentFile();
        const bool repoint = !full && !ownFile;
        CosSavePrepareRebind(doc, &prepared, documentFile, KEFileGetEOF64(output), repoint ? source->file : nullptr,
                             repoint ? documentFile : nullptr);
        out.Commit();
        run.restoreFile = nullptr;
        committed = true;

        std::unique_ptr<SaverRec> saver = std::move(run.saver);
        CosFileContext* target = run.target;
        target->saver = nullptr;
        bool owns = out.DocumentOwnsFile();
        if (!full && ownFile) {
            // The update's file is the one the document had.
            owns = source->ownsFile;
            source->ownsFile = false;
        }
        if (doc->autoSaveContext) {
            CosFileContextDelete(doc->autoSaveContext);
            doc->autoSaveContext = nullptr;
        }
        CosSaveRebind(doc, target, prepared, documentFile, owns, full);
        run.target = nullptr;
        out.HandOver();
        // The written encryption dictionary is the file's now.
        doc->crypt.encryptDictReplaced = false;
        doc->crypt.encryptDict = CosNullObj();
        afterwards = KECatchRaise([&] { doc->storage->FreeOrphanDirect(); });
        if (flags & kCollect)
            if (const KEErrorCode freed = KECatchRaise([&] { saver->FreeUnreached(); }); freed && !afterwards)
                afterwards = freed;
    });
    const KEErrorCode failed = KEErrorAfterMemoryFailure(raised, memory.Failed());
    if (committed) {
        if (failed && !afterwards) afterwards = failed;
        if (const KEErrorCode closed = out.Finish(); closed && !afterwards) afterwards = closed;
    }
    CallObservers(doc, 1, flags);
    if (committed) {
        CosSaveWarnAfterSave(doc, afterwards);
        return;
    }
    if (failed) KERaiseFatal((failed >> 28) == 3 ? kCosErrSaveFailed : failed);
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
    CosDocSave(doc, destination, flags, header, crypt, &monitor, offsets.IsSet() ? &offsets : nullptr, &hook, 0);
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
    _t_CosDoc* owner = CosDocCheck(doc);
    if (file || (flags & kFull)) {
        CosDocSaveWithParamsRec(owner, file, flags, params);
        return;
    }
    // An update of the document's own file: the file is opened for writing
    // for the save only.
    KEFile own = CosDocSourceContext(owner)->file;
    if (!own) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (const KEErrorCode reopened = KEFileReopen(own, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE)))
        KERaiseFatal(reopened);
    const KEErrorCode failed = KECatchRaise([&] { CosDocSaveWithParamsRec(owner, nullptr, flags | kCopy, params); });
    const KEErrorCode back = KEFileReopen(own, KE_FILE_MODE_READ);
    if (failed) KERaiseFatal(failed);
    if (back) KERaiseFatal(back);
}
