/*
 * Prepares a document's data for a save and afterwards switches the document to the file that was
 * written. Detaching and copying work on the old file, while rebinding comes in two halves that
 * share a CosSaveRebinding. The first half opens the reader and collects the streams to repoint,
 * and may raise; the second only consumes that record and is noexcept, so it must run after the
 * first, and once per record.
 */
#include "cosfile/save/CosSaveSettle.h"

#include <algorithm>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosReadDamage.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEStmHolders.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kReadBlockSize = 4096;
// With blocks of 4096 bytes, 32 of them come to 131072 bytes of cache for the reader.
constexpr int32_t kReadCachedBlocks = 32;
constexpr int64_t kCopyChunk = 65536;

// The walk is over before a caller touches the first object, so loading or detaching objects never
// happens under a running iterator.
KE_vector<CosObj> AllIndirect(_t_CosDoc* doc, bool load) {
    KE_vector<CosObj> objects;
    CosIndirectObjIter walk;
    for (walk.Start(doc, load); walk.HasCurrent(); walk.Next()) objects.push_back(walk.CurrentHandle());
    return objects;
}

}  // namespace

// A raise during the lookup or comparison is swallowed and leaves same false, so false also covers
// "could not be determined".
bool CosSaveSameFile(KEFile file, KEFile other) {
    KEFileSys fs = nullptr;
    KEPathName path = nullptr;
    bool same = false;
    KECatchRaise([&] {
        fs = KEFileGetFileSys(other);
        path = KEFileGetPathName(other);
        same = path && KEFileIsSameAsPath(file, path, fs);
    });
    // Released outside the catch, so a comparison that raises does not leak the path; fs is set
    // before path and is therefore valid here.
    if (path) KEFileSysReleasePathName(fs, path);
    return same;
}

void CosSaveDetachFromFile(_t_CosDoc* doc) {
    for (const CosObj obj : AllIndirect(doc, true)) {
        // An object whose bytes in the file are damaged stays unread: the
        // save writes it as null, and the document then reads that.
        CosType type = kCosNull;
        if (const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(obj); })) {
            // Any other failure ends the walk, with the streams met so far already detached.
            if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
            continue;
        }
        if (type == kCosStream) CosStreamDetachFromFile(&obj);
    }
}

void CosSavePrepareUpdateCopy(CosFileContext* source, KEFile destination) {
    const int64_t length = source->fileLength;
    const int64_t present = KEFileGetEOF64(destination);
    // A destination of the same length is taken as the copy only when it
    // holds the same bytes: an update after other bytes is a broken file.
    const bool compare = present == length;
    // For a source of 1000 bytes, a destination of 1000 is compared, one of 0 is filled and one of
    // 400 is refused. Two empty files count as equal, and the loop does not run.
    if (!compare && (present != 0 || length <= 0)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KE_vector<char> buffer(static_cast<size_t>(kCopyChunk));
    KE_vector<char> there(static_cast<size_t>(compare ? kCopyChunk : 0));
    // 150000 bytes go in chunks of 65536, 65536 and 18928.
    for (int64_t done = 0; done < length;) {
        const int64_t n = std::min<int64_t>(kCopyChunk, length - done);
        int64_t got = 0;
        if (source->file) {
            got = int64_t(KEFileReadAt(source->file, uint64_t(done), buffer.data(), uint64_t(n), 0));
        } else if (source->stream) {
            KEStmPositionSaver keep(source->stream, done);
            source->stream->Read(buffer.data(), int32_t(n));
            got = source->stream->GetLastCount();
        }
        // A source with neither file nor stream leaves got at 0 and ends here too, as does a short
        // read.
        if (got != n) KERaiseFatal(kKEErrStmFailed);
        if (compare) {
            // The length is tested first, so memcmp never sees bytes left over from an earlier
            // chunk.
            if (KEFileReadAt(destination, uint64_t(done), there.data(), uint64_t(n), 0) != uint64_t(n) ||
                std::memcmp(there.data(), buffer.data(), size_t(n)) != 0)
                KERaiseFatal(KE_ERR_BAD_PARAMETER);
        } else if (KEFileWriteAt(destination, uint64_t(done), buffer.data(), uint64_t(n)) != uint64_t(n)) {
            KERaiseFatal(kKEErrStmFailed);
        }
        done += n;
    }
}

void CosSavePrepareRebind(_t_CosDoc* doc, CosSaveRebinding* prepared, KEFile file, int64_t length, KEFile from,
                          KEFile to) {
    CosFileIStmOpen(prepared->reader, file, int32_t(kReadBlockSize), 0, uint64_t(length), 0);
    static_cast<CosFileIStmRec*>(prepared->reader.get())->EnableBlockCache(kReadCachedBlocks);
    prepared->length = length;
    // Without two different files no stream has to move, and the empty list makes the repointing
    // loop in CosSaveRebind do nothing.
    if (!from || !to || from == to) return;
    prepared->repointFrom = from;
    prepared->repointTo = to;
    for (const CosObj obj : AllIndirect(doc, false)) {
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        // The holder itself moves into the list, so the rebind needs neither a lookup nor an
        // allocation to reach the master.
        if (master && master->type == kCosStream) prepared->repointed.push_back(std::move(master));
    }
}

void CosSaveRebind(_t_CosDoc* doc, CosFileContext* target, CosSaveRebinding& prepared, KEFile file, bool ownsFile,
                   bool full) noexcept {
    for (const ObjMasterHolder& master : prepared.repointed)
        if (auto* body = static_cast<StreamBody*>(master->GetBody()))
            body->RepointFile(prepared.repointFrom, prepared.repointTo);
    // Kept aside because the old context may be deleted only once doc->fileContext names the
    // target.
    CosFileContext* old = doc->fileContext;
    target->output = KEIOStmPtr();
    target->isTarget = false;
    target->targetKind = 0;
    target->saver = nullptr;
    target->saveFlags = 0;
    target->file = file;
    target->ownsFile = ownsFile;
    // An update's target skips this: InitTarget already copied these values from the source, whose
    // header still opens the file.
    if (full) {
        target->readStart = 0;
        target->headerFound = true;
        target->headerMajor = doc->majorVersion;
        target->headerMinor = doc->minorVersion;
    }
    target->fileLength = prepared.length;
    // For an update this replaces the source's stream, which InitTarget had shared with the
    // target.
    target->stream = std::move(prepared.reader);
    doc->fileContext = target;
    doc->SetDirty(false);
    // The file's version now equals the document's, so a later update is not taken for a version
    // change.
    doc->fileMajorVersion = doc->majorVersion;
    doc->fileMinorVersion = doc->minorVersion;
    CosFileContextDelete(old);
    // Offsets are reported once, for the save that asked; where the walk
    // cannot finish, the marks left ask again at the next save.
    KECatchRaise([&] {
        CosIndirectObjIter walk;
        for (walk.Start(doc, false); walk.HasCurrent(); walk.Next()) {
            ObjMasterHolder master;
            walk.GetCurrent(master);
            if (master) master->reportMark = 0;
        }
    });
}
