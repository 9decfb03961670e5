// The document save: the checks of the save entries, the new file
// identifier, the choice between a full save and an update, the dates in
// Info, and the hand-over to the destination handling.
#include "pd/PDDocSave.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveCrypt.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/IncrSaver.h"
#include "files/KEFileAPI.h"
#include "files/KEUnixHostServices.h"
#include "pd/PDDate.h"
#include "pd/PDContentHooks.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "pd/PDDocSaveWrite.h"
#include "pd/PDModelHFT.h"
#include "pd/PDSecurityHooks.h"
#include "support/KEClock.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint64_t kParamsMin = 88;
constexpr uint64_t kParamsMax = 262144;
constexpr uint64_t kParamsRead = sizeof(PDSaveParams);
static_assert(sizeof(PDSaveParams) == 144);
static_assert(offsetof(PDSaveParams, major) == 96 && offsetof(PDSaveParams, flags2) == 128 &&
              offsetof(PDSaveParams, offsetProc64) == 136);
static_assert(sizeof(PDDocCopyParams) == 64);

constexpr int32_t kIdLength = 16;
constexpr int64_t kLinearizeLimit = int64_t(1) << 31;

// The save's new identifier: the changing element is new; the permanent
// one stays, or is the same new value when the document had none.
void RefreshID(_t_CosDoc* cosDoc) {
    uint8_t fresh[kIdLength];
    KEUUIDGenFromTime(fresh);
    KE_basic_string<char> instance;
    KE_basic_string<char> permanent;
    const bool had = CosDocGetIDStrings(cosDoc, &instance, &permanent) && !permanent.empty();
    if (had)
        CosDocSetID(cosDoc, fresh, reinterpret_cast<const uint8_t*>(permanent.data()), kIdLength,
                    int32_t(permanent.size()));
    else
        CosDocSetID(cosDoc, fresh, fresh, kIdLength, kIdLength);
}

// The save's key, handed back to the security layer however the save ends.
struct SaveKey {
    _t_PDDoc* doc;
    const PDSecurityHooks* hooks;
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t version = 0;
    ~SaveKey() {
        if (hooks && bytes) hooks->freeSaveKey(doc, &bytes);
    }
};

// Dates go in without making the document need saving for them.
void StampDates(_t_PDDoc* doc, uint32_t flags) { PDDocStampSaveDates(doc, (flags & PD_SAVE_KEEP_MODDATE) != 0); }

// The full-save form of a request: whole file, no update; linearized only
// below 2 GB.
void ToFullSave(_t_PDDoc* doc, PDSaveState& s) {
    s.flags &= ~PD_SAVE_INCREMENTAL;
    s.option = 0;
    if (s.flags & PD_SAVE_LINEARIZED) {
        if (!doc->file || KEFileGetEOF64(doc->file) < kLinearizeLimit)
            s.flags2 |= PD_SAVE2_LINEARIZE_OPTIONS;
        else
            s.flags &= ~PD_SAVE_LINEARIZED;
    }
}

void ConvertToFull(_t_PDDoc* doc, PDSaveState& s) {
    s.flags = (s.flags | PD_SAVE_FULL) & ~PD_SAVE_INCREMENTAL;
    if (s.crypt.cryptVersion >= 1 && s.crypt.cryptVersion <= 3)
        s.flags2 = (s.flags2 | PD_SAVE2_NO_OBJSTM) & ~(PD_SAVE2_COMPRESS_FULL | PD_SAVE2_COMPRESS_PARTIAL);
    else if (s.crypt.cryptVersion >= 4)
        s.flags2 = (s.flags2 | PD_SAVE2_COMPRESS_FULL) & ~(PD_SAVE2_NO_OBJSTM | PD_SAVE2_COMPRESS_PARTIAL);
    ToFullSave(doc, s);
}

// Copy the document's file and append the changes to the copy.
void ToCopyAndAppend(PDSaveState& s) {
    s.option = 0;
    s.flags2 &= ~0x3FEu;
    s.flags = (s.flags & ~(PD_SAVE_FULL | PD_SAVE_LINEARIZED | PD_SAVE_COLLECT_GARBAGE)) | PD_SAVE_INCREMENTAL;
    s.copyAndAppend = true;
}

// An update, unless the request is a full save after all.
void ToIncremental(_t_PDDoc* doc, PDSaveState& s) {
    if (s.flags & PD_SAVE_FULL) {
        ToFullSave(doc, s);
        return;
    }
    s.rawCopy = (s.flags & PD_SAVE_COPY) && (s.flags & PD_SAVE_KEEP_MODDATE) && !(s.flags & PD_SAVE_COLLECT_GARBAGE) &&
                !CosDocIsDirty(doc->cosDoc);
    s.flags &= ~PD_SAVE_LINEARIZED;
    if (!(s.flags & PD_SAVE_INCREMENTAL)) s.flags &= ~(PD_SAVE_COPY | PD_SAVE_COLLECT_GARBAGE);
    s.flags2 &= ~0x3Eu;
    if (!((s.flags & PD_SAVE_INCREMENTAL) && s.params.path && !s.rawCopy)) s.option = 0;
}

void Decide(_t_PDDoc* doc, PDSaveState& s) {
    _t_CosDoc* cosDoc = doc->cosDoc;
    const bool mustIncr = PDDocMustSaveIncrementally(doc, nullptr) != 0 ||
                          (PDDocHasURPermsDict(doc) && s.crypt.keyLength > 0);
    const CosDoc handle = CosDocHandle(cosDoc);
    const bool hasFileContext = cosDoc->fileContext != nullptr;
    s.copyXref = (s.flags & PD_SAVE_COPY) && hasFileContext &&
                 (CosDocHasXrefStream(handle) || CosDocHasHybridXref(handle));
    auto needFull = [&](bool ignoreVersion) { return CosDocNeedsFullSave(cosDoc, s.crypt, ignoreVersion); };
    // A copy that needs a full save is written in full: the full savers
    // write cross-reference streams and object streams as well.
    auto toFull = [&] {
        s.copyXref = false;
        ConvertToFull(doc, s);
    };
    if (s.flags & PD_SAVE_INCREMENTAL) {
        if (needFull(true)) {
            if (mustIncr) KERaiseFatal(PD_ERR_MUST_SAVE_INCREMENTALLY);
            toFull();
        } else if (s.copyXref) {
            ToCopyAndAppend(s);
        } else {
            if (mustIncr) s.flags = (s.flags & ~PD_SAVE_FULL) | PD_SAVE_INCREMENTAL;
            ToIncremental(doc, s);
        }
    } else if (mustIncr) {
        if (needFull(true)) KERaiseFatal(PD_ERR_MUST_SAVE_INCREMENTALLY);
        if (s.copyXref) {
            ToCopyAndAppend(s);
        } else {
            s.flags = (s.flags & ~PD_SAVE_FULL) | PD_SAVE_INCREMENTAL;
            ToIncremental(doc, s);
        }
    } else if (needFull(s.copyXref)) {
        toFull();
    } else if (s.copyXref) {
        ToCopyAndAppend(s);
    } else {
        ToIncremental(doc, s);
    }
    if (s.copyAndAppend) return;

    // Usage rights of a newer kind survive only in files written without
    // rewriting their streams.
    if (PDDocGetUsageRightsVersion(doc) >= 0x20000 && !doc->keepRights) {
        s.flags2 &= ~0x3F8u;
        s.flags &= ~PD_SAVE_LINEARIZED;
    }
    if (s.flags & PD_SAVE_KEEP_MODDATE) s.flags2 &= ~PD_SAVE2_LINEARIZE_OPTIONS;
    // One compression choice; by default the kind the file already is.
    if (s.flags2 & PD_SAVE2_NO_OBJSTM)
        s.flags2 &= ~(PD_SAVE2_COMPRESS_FULL | PD_SAVE2_COMPRESS_PARTIAL);
    else if (s.flags2 & PD_SAVE2_COMPRESS_FULL)
        s.flags2 &= ~PD_SAVE2_COMPRESS_PARTIAL;
    if (!(s.flags2 & (PD_SAVE2_NO_OBJSTM | PD_SAVE2_COMPRESS_FULL | PD_SAVE2_COMPRESS_PARTIAL))) {
        if (hasFileContext && CosDocHasXrefStream(handle))
            s.flags2 |= PD_SAVE2_COMPRESS_FULL;
        else if (hasFileContext && CosDocHasHybridXref(handle))
            s.flags2 |= PD_SAVE2_COMPRESS_PARTIAL;
        else if (s.flags & PD_SAVE_LINEARIZED)
            s.flags2 |= PD_SAVE2_NO_OBJSTM;
    }
}

}  // namespace

int32_t PDDocMustSaveIncrementally(_t_PDDoc* doc, uint32_t* out) {
    if (out) *out = 0;
    if (!doc) return 0;
    // Embedded files kept under a crypt filter without a key can only be
    // carried over as they are.
    const bool eff = CosDocEFFIsIdentity(doc->cosDoc);
    const bool isSigned = PDDocGetAppendOnly(doc) && doc->IsAppendOnly();
    // Usage rights survive a save under a security handler only as an
    // update.
    const bool rights = doc->security.newHandler && PDDocHasURPermsDict(doc);
    if (out) *out = ((rights || isSigned) ? 1u : 0u) | (eff ? 0x10u : 0u);
    return (isSigned || eff) ? 1 : (rights ? 1 : 0);
}

void PDDocFixSaveVersion(_t_PDDoc* doc, int16_t* major, int16_t* minor, bool raise) {
    _t_CosDoc* cosDoc = doc->cosDoc;
    int16_t ma = *major;
    int16_t mi = *minor;
    if (ma == 0 && mi == 0) {
        CosDocGetVersion(cosDoc, &ma, &mi);
        if (raise && CosDocIsDirty(cosDoc) && mi <= 5) mi = 6;
    }
    if (mi >= 0) CosDocRaiseMinorVersion(cosDoc, mi);
    CosDocGetVersion(cosDoc, &ma, &mi);
    if (ma == 1) {
        if (mi < 0) {
            mi = 6;
        } else if (mi > 9) {
            mi = 9;
        } else if (mi <= 2) {
            mi = 3;
            CosDocRaiseMinorVersion(cosDoc, 3);
        }
    } else {
        ma = 1;
        mi = 6;
    }
    *major = ma;
    *minor = mi;
}

void PDDocSaveWithParamsCore(_t_PDDoc* doc, const PDSaveParams* params) {
    PDDocValidate(doc);
    if (!params || params->size < kParamsMin || params->size > kParamsMax) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDSaveState s;
    s.doc = doc;
    std::memset(&s.params, 0, sizeof s.params);
    std::memcpy(&s.params, params, size_t(params->size < kParamsRead ? params->size : kParamsRead));
    s.flags = s.params.flags & 0xFFu;
    s.flags2 = s.params.flags2;
    s.option = s.params.option;
    _t_CosDoc* cosDoc = doc->cosDoc;

    // Only a full save may change the document's security.
    if (!(s.flags & PD_SAVE_FULL) && doc->security.newHandler != doc->security.currentHandler)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);

    RefreshID(cosDoc);
    const PDSecurityHooks* hooks = PDSecurityGetHooks();
    SaveKey key{doc, hooks};
    CosCryptKey fileKey;
    s.crypt = CosSaveCryptInfo();
    if (s.flags2 & PD_SAVE2_UPDATE_FILE) {
        // An update file is merged back only into a document encrypted as
        // it is: it is written under the file's own key, its encryption
        // dictionary untouched. New security waits for a full save.
        const PDDocSecurityState& security = doc->security;
        if (security.newHandler != security.currentHandler || security.newData != security.currentData)
            KERaiseFatal(kCosErrFullSaveRequired);
        CosDocFileSaveKey(cosDoc, &fileKey, &s.crypt.cryptVersion);
        s.crypt.key = fileKey.bytes;
        s.crypt.keyLength = fileKey.length;
    } else {
        // The security layer prepares the encryption dictionary and hands
        // out the key the save writes with; the key goes back however the
        // save ends.
        if (hooks) hooks->prepareSave(doc, &key.bytes, &key.length, &key.version);
        s.crypt.key = key.bytes;
        s.crypt.keyLength = key.length;
        s.crypt.cryptVersion = key.version;
    }

    Decide(doc, s);

    if (s.flags2 & PD_SAVE2_UPDATE_FILE) {
        PDDocWriteUpdateFile(s);
        return;
    }
    if (s.params.preSaveProc) {
        PDDocPreSaveInfo info{16, &CosObjSetReportPosition};
        s.params.preSaveProc(doc, &info, s.params.preSaveData);
    }
    PDDocSaveToTarget(s);
    // The document now lives on what was written: its new security is the
    // current one. A copy leaves the document as it was. The file is saved
    // by now, whatever fails here.
    if (hooks && !(s.flags & PD_SAVE_COPY))
        CosSaveWarnAfterSave(cosDoc, KECatchRaise([&] { hooks->commitNewSecurity(doc, &key.bytes); }));
    CosSaveWarnAfterSave(cosDoc, KECatchRaise([&] { PDContentHookSaved(doc, s.flags); }));
}

void PDDocSaveBeforeWrite(PDSaveState& s) {
    StampDates(s.doc, s.flags);
    if (s.params.preWriteProc) s.params.preWriteProc(s.doc, s.params.preWriteData);
}

void PDDocSaveWithParams(PDDoc doc, PDSaveParams* params) {
    if (!params || params->size < kParamsMin || params->size > kParamsMax) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocValidate(doc);
    const uint32_t flags = params->flags & 0xFFu;
    if (!(flags & (PD_SAVE_FULL | PD_SAVE_COPY | PD_SAVE_INCREMENTAL)) && !PDDocHasAnyEditPermission(doc))
        KERaiseFatal(PD_ERR_PERMISSION);
    PDDocSaveWithParamsCore(doc, params);
}

void PDDocSaveWithParamsDispatch(PDDoc doc, PDSaveParams* params) {
    if (PDModelPDDocSaveWithParamsProc proc = PDModelCurrentSaveWithParams()) {
        if (!params || params->size < kParamsMin || params->size > kParamsMax) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        PDDocValidate(doc);
        proc(doc, params);
        return;
    }
    PDDocSaveWithParams(doc, params);
}

namespace {

PDSaveParams MakeParams(PDSaveFlags flags, KEPathName path, KEFileSys fileSys, const KEProgressMonitorProcs* monitor,
                        void* monitorData) {
    PDSaveParams params;
    std::memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = flags & 0xFFu;
    params.path = path;
    params.fileSys = fileSys;
    params.monitor = monitor;
    params.monitorData = monitorData;
    return params;
}

}  // namespace

void PDDocSave(PDDoc doc, PDSaveFlags flags, KEPathName path, KEFileSys fileSys, const KEProgressMonitorProcs* monitor,
               void* monitorData) {
    PDSaveParams params = MakeParams(flags, path, fileSys, monitor, monitorData);
    PDDocSaveWithParamsDispatch(doc, &params);
}

void PDDocSaveDispatch(PDDoc doc, PDSaveFlags flags, KEPathName path, KEFileSys fileSys,
                       const KEProgressMonitorProcs* monitor, void* monitorData) {
    if (PDModelPDDocSaveProc proc = PDModelCurrentSave()) {
        proc(doc, flags, path, fileSys, monitor, monitorData);
        return;
    }
    PDDocSave(doc, flags, path, fileSys, monitor, monitorData);
}
