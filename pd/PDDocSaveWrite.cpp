// Destinations of a document save. Writing over the document's own file
// goes through the Cos save driver, which writes a full save to a new
// file beside the old one and moves it into place only once complete, and
// takes an update's bytes back off the file when it fails; so a failed or
// cancelled save leaves the file as it was.
#include "pd/PDDocSaveWrite.h"

#include <cstdio>

#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileReplace.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "pd/PDCompressor.h"
#include "pd/PDDoc.h"
#include "pd/PDDocSave.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"

namespace {

constexpr KEErrorCode kErrNotWritable = 0x4003000D;
constexpr KEErrorCode kErrCopyOntoItself = 0x4003000E;
constexpr KEErrorCode kErrDestinationOpen = 0x40030013;
constexpr KEErrorCode kErrMonitorCancelled = 0x4000000A;
constexpr uint32_t kStatusRanged = 0x3u;
constexpr size_t kHeaderSize = 48;

constexpr KEFileMode kModeRead = KE_FILE_MODE_READ;
constexpr KEFileMode kModeReadWrite = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
constexpr KEFileMode kModeCreate = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);

// The Cos flags of the extra stream conversions the request asks for.
uint32_t ConversionFlags(uint32_t flags2) {
    return (flags2 & PD_SAVE2_STRIP_ASCII85 ? COS_SAVE_STRIP_ASCII85 : 0u) |
           (flags2 & PD_SAVE2_COMPRESS_PLAIN ? COS_SAVE_COMPRESS_PLAIN : 0u) |
           (flags2 & PD_SAVE2_LZW_TO_FLATE ? COS_SAVE_LZW_TO_FLATE : 0u);
}

bool IsTempFileSys(KEFileSys fs) { return fs == KEFileSysGetTempFileSys() || fs == KERamFileSysGet(); }

// The destination's file system: the one given, else the document file's
// unless that is a temporary-file store, else the default one.
KEFileSys DestinationFileSys(const PDSaveState& s) {
    if (s.params.fileSys) return s.params.fileSys;
    if (s.doc->file) {
        KEFileSys own = KEFileGetFileSys(s.doc->file);
        if (own && !IsTempFileSys(own)) return own;
    }
    return KEFileSysGetDefault();
}

KEFile OpenOrRaise(KEFileSys fs, KEPathName path, KEFileMode mode) {
    if (!path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEFile file = nullptr;
    const KEErrorCode opened = KEFileSysOpenFile64(fs, path, mode, &file);
    if (opened) KERaiseFatal(opened);
    if (!file) KERaiseFatal(KE_ERR_FILE_GENERAL);
    return file;
}

// After a save that rebound the Cos document, the document holds the file
// the Cos document now reads. The old file is closed when the document
// owned it; a temporary one goes with it unless the new file took its
// place (a save over the document's own file).
void AdoptCosFile(_t_PDDoc* doc, bool replacedInPlace) {
    CosFileContext* context = doc->cosDoc->fileContext;
    KEFile now = context ? context->file : nullptr;
    if (!now || now == doc->file) return;
    KEFile old = doc->file;
    const bool ownedOld = doc->ownsFile != 0;
    const bool temporary = (doc->flags & PD_DOC_DELETE_ON_CLOSE) != 0;
    context->ownsFile = false;
    doc->file = now;
    doc->ownsFile = 1;
    if (!replacedInPlace) doc->flags &= ~(PD_DOC_DELETE_ON_CLOSE | PD_DOC_FROM_OPEN_HOOK);
    if (!old || !ownedOld) return;
    KECatchRaise([&] { (temporary && !replacedInPlace) ? KEFileCloseAndRemove(old) : KEFileClose(old); });
}

class SaveWriter {
public:
    SaveWriter(PDSaveState& s, KEProgressMonitorC* monitor, ObjOffsetFunction* offsets)
        : s_(s), doc_(s.doc), cosDoc_(s.doc->cosDoc), monitor_(monitor), offsets_(offsets) {}

    // Full save or update into target; null target: the document's own
    // file. inPlace: target is the document's private file, written as it
    // is.
    void WriteToFile(KEFile target, bool inPlace = false) {
        if (!target && !(s_.flags & PD_SAVE_FULL)) {
            if (!(s_.flags & PD_SAVE_INCREMENTAL)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            UpdateOwnFile(ConversionFlags(s_.flags2) | UpdateFlags());
            return;
        }
        CosSaveDestination where;
        where.file = target;
        where.inPlace = inPlace;
        WriteTo(where);
        // An update leaves the other file open for reading.
        if (target && !(s_.flags & PD_SAVE_FULL))
            if (const KEErrorCode back = KEFileReopen(target, kModeRead)) CosSaveWarnAfterSave(cosDoc_, back);
    }

    // Full save or update into another file or a path.
    void WriteTo(const CosSaveDestination& where) {
        const uint32_t hi = ConversionFlags(s_.flags2);
        const bool copy = (s_.flags & PD_SAVE_COPY) != 0;
        if (s_.flags & PD_SAVE_FULL) {
            uint32_t low = COS_SAVE_COLLECT_GARBAGE | COS_SAVE_FULL;
            if (s_.flags2 & PD_SAVE2_COMPRESS_PARTIAL) low |= COS_SAVE_HYBRID_XREF;
            if (copy) low |= COS_SAVE_COPY;
            WriteFull(where, hi | low);
            return;
        }
        if (!(s_.flags & PD_SAVE_INCREMENTAL)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (!doc_->file) KERaiseFatal(PD_ERR_NO_FILE);
        const uint32_t low = UpdateFlags();
        // The driver starts the other file with a copy of the document's.
        CosDocSaveTo(cosDoc_, where, hi | low, nullptr, s_.crypt, monitor_, offsets_, nullptr, s_.option);
    }

    // The Cos flags of an update: its version may change, and a copy
    // leaves the document where it is.
    uint32_t UpdateFlags() const {
        return COS_SAVE_VERSION_CHANGE | (s_.flags & PD_SAVE_COLLECT_GARBAGE ? COS_SAVE_COLLECT_GARBAGE : 0u) |
               (s_.flags & PD_SAVE_COPY ? COS_SAVE_COPY : 0u);
    }

    // An update appended to the document's own file.
    void UpdateOwnFile(uint32_t cosFlags) {
        if (!doc_->file) KERaiseFatal(PD_ERR_NO_FILE);
        CosFileContext* context = cosDoc_->fileContext;
        KEFile file = context && context->file ? context->file : doc_->file;
        int16_t major = s_.params.major;
        int16_t minor = s_.params.minor;
        PDDocFixSaveVersion(doc_, &major, &minor, false);
        const bool reopen = !(KEFileGetOpenMode(file) & KE_FILE_MODE_WRITE);
        if (reopen && KEFileReopen(file, kModeReadWrite)) KERaiseFatal(kErrNotWritable);
        const KEErrorCode failed = KECatchRaise(
            [&] { CosDocSave(cosDoc_, nullptr, cosFlags, nullptr, s_.crypt, monitor_, offsets_, nullptr, s_.option); });
        const KEErrorCode back = reopen ? KEFileReopen(file, kModeRead) : 0;
        if (failed) KERaiseFatal(failed);
        // The update is in the file: the save has succeeded.
        CosSaveWarnAfterSave(cosDoc_, back);
    }

    // Saves to path (the document's own file or another one).
    void ToDestination(KEPathName path, KEFileSys fs, bool hasFile) {
        if (!doc_->file) {
            // A document read from no file goes to the path, and lives there.
            if (!path) KERaiseFatal(PD_ERR_NO_FILE);
            ToOtherFile(path, fs);
            return;
        }
        if (!hasFile) {
            // The document's file was made for it (a new document's private
            // file is written as it is).
            WriteToFile(doc_->file, (doc_->flags & PD_DOC_DELETE_ON_CLOSE) != 0);
            AdoptCosFile(doc_, false);
            return;
        }
        if (path) {
            const bool clientStore = PDFileSysIsClientStore(fs);
            if (clientStore || !KEFileIsSameAsPath(doc_->file, path, fs)) {
                if (!clientStore && KEFileSysIsPathOpen(fs, path)) KERaiseFatal(kErrDestinationOpen);
                ToOtherFile(path, fs);
                return;
            }
        }
        if (s_.flags & PD_SAVE_COPY) KERaiseFatal(kErrCopyOntoItself);
        WriteToFile(nullptr);
        AdoptCosFile(doc_, true);
    }

    void ToOtherFile(KEPathName path, KEFileSys fs) {
        if (!KEFileReplacement::Supported(fs)) {
            ToOtherFileInPlace(path, fs);
            return;
        }
        // The save writes a new file that takes the path only once
        // complete; a file there that cannot be written is refused first.
        PDCheckDestinationWritable(fs, path);
        CosSaveDestination where;
        where.fs = fs;
        where.path = path;
        WriteTo(where);
        if (!(s_.flags & PD_SAVE_COPY)) AdoptCosFile(doc_, false);
    }

    // Where the file system cannot rename, the file at path is written
    // itself.
    void ToOtherFileInPlace(KEPathName path, KEFileSys fs) {
        KEFile target = OpenOrRaise(fs, path, kModeCreate);
        const KEErrorCode failed = KECatchRaise([&] { WriteToFile(target); });
        if (failed) {
            // A document already moved onto the file keeps it; otherwise
            // what was written is no file at all.
            if (cosDoc_->fileContext && cosDoc_->fileContext->file == target)
                AdoptCosFile(doc_, false);
            else
                KECatchRaise([&] { KEFileCloseAndRemove(target); });
            KERaiseFatal(failed);
        }
        if (s_.flags & PD_SAVE_COPY) {
            CosSaveWarnAfterSave(cosDoc_, KEFileClose(target));
            return;
        }
        AdoptCosFile(doc_, false);
    }

private:
    void WriteFull(const CosSaveDestination& where, uint32_t cosFlags) {
        // Linearized files are not written yet.
        if (s_.flags & PD_SAVE_LINEARIZED) KERaiseFatal(kCosErrSaveNotBuilt);
        if (s_.flags2 & PD_SAVE2_NO_OBJSTM) {
            cosDoc_->LoadCompressedObjects();
        } else if (s_.flags2 & PD_SAVE2_COMPRESS_FULL) {
            if (s_.flags2 & PD_SAVE2_LOAD_COMPRESSED) cosDoc_->LoadCompressedObjects();
            PDDocCompressObjects(cosDoc_, doc_->catalog, true, monitor_);
        } else if (s_.flags2 & PD_SAVE2_COMPRESS_PARTIAL) {
            cosDoc_->LoadCompressedObjects();
            PDDocCompressObjects(cosDoc_, doc_->catalog, false, monitor_);
        }
        int16_t major = s_.params.major;
        int16_t minor = s_.params.minor;
        const int16_t askedMajor = major;
        const int16_t askedMinor = minor;
        PDDocFixSaveVersion(doc_, &major, &minor, true);
        if (minor > 7) minor = 7;
        // An older version asked for explicitly is honoured.
        if (minor == 6 && askedMajor == 1 && askedMinor >= 3 && askedMinor <= 5) {
            CosDocSetMinorVersion(cosDoc_, askedMinor);
            major = askedMajor;
            minor = askedMinor;
            PDDocFixSaveVersion(doc_, &major, &minor, true);
            if (minor > 7) minor = 7;
        }
        char header[kHeaderSize] = {};
        std::snprintf(header, sizeof header, "%%PDF-%d.%d", int(major), int(minor));
        CosDocSaveTo(cosDoc_, where, cosFlags, header, s_.crypt, monitor_, offsets_, nullptr, 0, nullptr);
    }

    PDSaveState& s_;
    _t_PDDoc* doc_;
    _t_CosDoc* cosDoc_;
    KEProgressMonitorC* monitor_;
    ObjOffsetFunction* offsets_;
};

// Whether path names an item of fs; a file system that cannot tell
// answers yes, so that nothing found there is taken for the save's own.
bool ItemThere(KEFileSys fs, KEPathName path) noexcept {
    KEFileSysItemProps props = {};
    props.size = sizeof props;
    KEErrorCode known = 0;
    if (KECatchRaise([&] { known = KEFileSysGetItemProps(fs, path, &props); }) || known) return true;
    return props.isThere != 0;
}

}  // namespace

void PDCheckDestinationWritable(KEFileSys fs, KEPathName path) {
    KEFile probe = nullptr;
    KEErrorCode opened = 0;
    const KEErrorCode raised = KECatchRaise([&] { opened = KEFileSysOpenFile64(fs, path, kModeReadWrite, &probe); });
    if (raised) opened = raised;
    if (opened == 0 && probe) {
        KECatchRaise([&] { KEFileClose(probe); });
        return;
    }
    // Nothing there: the save makes the file. A file system that cannot
    // tell leaves that to the save.
    KEFileSysItemProps props = {};
    props.size = sizeof props;
    KEErrorCode known = 0;
    if (KECatchRaise([&] { known = KEFileSysGetItemProps(fs, path, &props); }) || known || !props.isThere) return;
    KERaiseFatal(opened ? opened : KE_ERR_FILE_GENERAL);
}

void PDDocRequestAllBytes(_t_PDDoc* doc) {
    if (doc->file && (KEFileGetStatusFlags(doc->file) & kStatusRanged)) KEFileRequestAllBytes(doc->file);
}

bool PDFileSysIsClientStore(KEFileSys fs) {
    if (!fs) return false;
    const KEAtom name = KEFileSysGetName(fs);
    if (name == KEAtom(-1) || name == 0) return false;
    return name == KEAtomFromString("CHTTP") || name == KEAtomFromString("CSSO") ||
           name == KEAtomFromString("CODMA");
}

void PDDocWriteUpdateFile(PDSaveState& s) {
    KEFileSys fs = s.params.fileSys ? s.params.fileSys : KEFileSysGetDefault();
    if (!s.params.path) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // A file made for the update goes again if the update fails, even when
    // it is left by an open that failed after making it; one that was
    // there stays.
    const bool made = !ItemThere(fs, s.params.path);
    KEFile file = nullptr;
    if (KEFileSysOpenFile64(fs, s.params.path, kModeReadWrite, &file) != 0 || !file) {
        file = nullptr;
        const KEErrorCode opened = KECatchRaise([&] { file = OpenOrRaise(fs, s.params.path, kModeCreate); });
        if (opened) {
            if (made && ItemThere(fs, s.params.path)) KECatchRaise([&] { KEFileSysRemoveFile(fs, s.params.path); });
            KERaiseFatal(opened);
        }
    }
    const KEErrorCode failed = KECatchRaise([&] {
        int16_t major = s.params.major;
        int16_t minor = s.params.minor;
        PDDocFixSaveVersion(s.doc, &major, &minor, false);
        if (minor < 6) minor = 6;
        if (minor > 7) minor = 7;
        char header[kHeaderSize] = {};
        std::snprintf(header, sizeof header, "%%PDFUpdate-%d.%d", int(major), int(minor));
        KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kErrMonitorCancelled);
        CosDocSave(s.doc->cosDoc, file, COS_SAVE_AUTOSAVE, header, s.crypt, &monitor, nullptr, nullptr, 0, nullptr);
    });
    // A failed pass leaves the file as it was (the save took back what it
    // appended); a file made for it goes.
    if (failed && made) KECatchRaise([&] { KEFileCloseAndRemove(file); });
    const KEErrorCode closed = failed && made ? 0 : KEFileClose(file);
    if (failed) KERaiseFatal(failed);
    if (closed) KERaiseFatal(closed);
}

void PDDocSaveToTarget(PDSaveState& s) {
    _t_PDDoc* doc = s.doc;
    KEFileSys fs = DestinationFileSys(s);
    KEPathName path = s.params.path;
    PDDocRequestAllBytes(doc);
    // A document read from no file (a new one) writes into a file made
    // for it, which becomes its file.
    bool hasFile = doc->cosDoc->fileContext && doc->cosDoc->fileContext->file;
    if (!doc->file) {
        if (!path) KERaiseFatal(PD_ERR_NO_FILE);
        // Where the file system renames, the save makes the file at path
        // once complete; elsewhere the file is made first.
        if (!KEFileReplacement::Supported(fs)) {
            doc->file = OpenOrRaise(fs, path, kModeCreate);
            doc->ownsFile = 1;
        }
        hasFile = false;
    }

    PDDocSaveBeforeWrite(s);

    ObjOffsetFnFromProc offsets;
    if (s.params.size >= 137 && s.params.offsetProc64)
        offsets = ObjOffsetFnFromProc(CosObjOffsetProc64(s.params.offsetProc64), s.params.offsetData);
    else if (s.params.offsetProc)
        offsets = ObjOffsetFnFromProc(CosObjOffsetProc32(s.params.offsetProc), s.params.offsetData);
    KEProgressMonitorC monitor(s.params.monitor, s.params.monitorData, s.params.cancelProc, s.params.cancelData,
                               PD_ERR_SAVE_CANCELLED);
    SaveWriter writer(s, &monitor, offsets.IsSet() ? &offsets : nullptr);

    if (s.copyAndAppend) {
        writer.ToDestination(path, fs, true);
    } else if (s.flags & PD_SAVE_FULL) {
        writer.ToDestination(path, fs, hasFile);
    } else if (s.rawCopy) {
        PDDocCopyParams copy{};
        copy.size = sizeof copy;
        copy.path = path;
        copy.fileSys = fs;
        copy.monitor = s.params.monitor;
        copy.monitorData = s.params.monitorData;
        copy.cancelProc = s.params.cancelProc;
        copy.cancelData = s.params.cancelData;
        PDDocCopyToFile(doc, &copy);
    } else if ((s.flags & PD_SAVE_INCREMENTAL) && path) {
        writer.ToDestination(path, fs, hasFile);
    } else {
        writer.UpdateOwnFile(ConversionFlags(s.flags2) |
                             (s.flags & PD_SAVE_INCREMENTAL
                                  ? (s.flags & PD_SAVE_COLLECT_GARBAGE ? COS_SAVE_VERSION_CHANGE | COS_SAVE_COLLECT_GARBAGE
                                                                       : COS_SAVE_VERSION_CHANGE)
                                  : 0u));
    }

    // The file is saved: what the file system is told of it afterwards
    // fails as a warning.
    CosSaveWarnAfterSave(doc->cosDoc, KECatchRaise([&] {
        if (path) {
            KEFileSysNotifySaved(fs, path);
        } else if (doc->file) {
            KEFileSys own = KEFileGetFileSys(doc->file);
            if (KEPathName ownPath = KEFileGetPathName(doc->file)) {
                KEFileSysNotifySaved(own, ownPath);
                KEFileSysReleasePathName(own, ownPath);
            }
        }
    }));
    if (!(s.flags & PD_SAVE_COPY)) doc->flags &= ~PD_DOC_CLIENT_BIT;
    if (!(s.flags & PD_SAVE_LINEARIZED)) doc->flags &= ~PD_DOC_LINEARIZED;
}
