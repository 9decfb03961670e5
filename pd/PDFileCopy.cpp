// Copies of a document's file: the byte copy between two files, and the
// copy of a document to another path (its bytes when it is unchanged, a
// full save there when it has changes to keep).
#include <algorithm>
#include <cstring>

#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "files/KEFileReplace.h"
#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "pd/PDDocSave.h"
#include "pd/PDDocSaveWrite.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"

namespace {

// Copies the bytes of one file into another, and copies a document to a path of the client's
// choosing. PDDocCopyToFile checks the client's record and then takes one of two ways: a byte copy
// of the document's file, or a full save when there are changes to keep. The byte copy goes
// through CopyBeside where the file system supports a replacement file, and otherwise into a file
// opened at the path and removed again on failure. Both end in PDCopyFileContents, which tests,
// sizes and fills the destination. Failures travel as raised error codes, so cleanup has to happen
// before a raise is passed on.
constexpr KEErrorCode kErrSameFile = 0x20030013;
constexpr KEErrorCode kErrNoSpace = 0x400A0004;
constexpr KEErrorCode kErrShortRead = 0x40030011;
constexpr KEErrorCode kErrWriteFailed = 0x4003000E;
constexpr KEErrorCode kErrMonitorCancelled = 0x4000000A;
constexpr uint64_t kCopyParamsMin = 56;
constexpr uint64_t kCopyParamsMax = 262144;
// Where saveChanges ends in the record.
constexpr uint64_t kCopyParamsWithChanges = offsetof(PDDocCopyParams, saveChanges) + sizeof(int16_t);
constexpr int64_t kChunk = 64 * 1024;
// Copies from this size on report their progress.
constexpr int64_t kReportFrom = 1 << 20;
constexpr int32_t kProgressDuration = 0x1000000;

// Whether destination names the file source (another handle of it).
bool NamesSameFile(KEFile source, KEFile destination) {
    KEFileSys fs = KEFileGetFileSys(destination);
    KEPathName path = KEFileGetPathName(destination);
    // A destination without a path name cannot be compared and counts as a different file; the
    // caller's handle test is then what remains.
    if (!path) return false;
    const bool same = KEFileIsSameAsPath(source, path, fs) != 0;
    KEFileSysReleasePathName(fs, path);
    return same;
}

// The copy goes to a new file beside the path, which takes the path's
// place once complete: a copy that fails leaves what was there as it was.
void CopyBeside(_t_PDDoc* doc, const PDDocCopyParams& p, KEProgressMonitorC* monitor) {
    PDCheckDestinationWritable(p.fileSys, p.path);
    KEFileReplacement replacement;
    if (const KEErrorCode opened = replacement.Open(p.fileSys, p.path)) KERaiseFatal(opened);
    PDCopyFileContents(doc->file, replacement.File(), false, monitor);
    // The flush comes before Commit, so the path does not come to name a file whose contents have
    // not yet been written out.
    if (const KEErrorCode flushed = KEFileHardFlush(replacement.File())) KERaiseFatal(flushed);
    if (const KEErrorCode renamed = replacement.Commit()) KERaiseFatal(renamed);
    // By now the copy is in place under its path, so the result of the close is handed on as a
    // warning instead of being raised as a failed copy.
    CosSaveWarnAfterSave(doc->cosDoc, replacement.Close());
}

}  // namespace

void PDCopyFileContents(KEFile source, KEFile destination, bool checkSpace, KEProgressMonitorC* monitor) {
    if (!source || !destination) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (source == destination || NamesSameFile(source, destination)) KERaiseFatal(kErrSameFile);
    KEFileRequestAllBytes(source);
    const int64_t size = KEFileGetEOF64(source);
    if (checkSpace) {
        KEFileSys fs = KEFileGetFileSys(destination);
        KEPathName path = KEFileGetPathName(destination);
        // A destination without a path name counts as having unlimited room, so the test cannot
        // refuse it. Room equal to the size is enough.
        const uint64_t room = path ? KEFileSysGetFreeSpace64(fs, path) : UINT64_MAX;
        if (path) KEFileSysReleasePathName(fs, path);
        if (room < uint64_t(size)) KERaiseFatal(kErrNoSpace);
    }
    // Setting the final length first cuts off the tail of a longer destination: 100 old bytes
    // become 40 when the source has 40. The loop then fills the range from 0.
    KEFileSetEOF64(destination, size);
    KEFileSetPos64(destination, 0);
    // The buffer holds between 1 byte and 64 KiB. A source of 200000 bytes is copied as three
    // chunks of 65536 and a last one of 3392; an empty source skips the loop.
    KE_vector<char> buffer(size_t(std::min<int64_t>(std::max<int64_t>(size, 1), kChunk)));
    const bool report = monitor && size >= kReportFrom;
    // The loop records its failure here instead of raising it, so the progress scope has ended
    // before the error leaves the function.
    KEErrorCode stopped = 0;
    {
        std::unique_ptr<PMScope> scope;
        if (report) {
            scope.reset(new PMScope(monitor));
            monitor->SetDuration(kProgressDuration);
        }
        for (int64_t done = 0; done < size && !stopped;) {
            if (monitor && monitor->IsCancelled()) {
                stopped = PD_ERR_SAVE_CANCELLED;
                break;
            }
            const int64_t n = std::min<int64_t>(int64_t(buffer.size()), size - done);
            // A short read stops the copy, because the rest of the buffer would still hold bytes
            // of an earlier chunk.
            if (int64_t(KEFileReadAt(source, uint64_t(done), buffer.data(), uint64_t(n), 0)) != n) {
                stopped = kErrShortRead;
                break;
            }
            if (int64_t(KEFileWriteAt(destination, uint64_t(done), buffer.data(), uint64_t(n))) != n) {
                stopped = kErrWriteFailed;
                break;
            }
            done += n;
            // Progress is a fraction of a fixed duration, which keeps sizes beyond 32 bits in
            // range: 1 MiB done of 4 MiB gives 0.25 * 0x1000000 = 0x400000.
            if (report) monitor->SetCurrValue(int32_t(double(done) / double(size) * kProgressDuration));
        }
    }
    if (stopped) KERaiseFatal(stopped);
}

void PDDocCopyToFile(PDDoc doc, const PDDocCopyParams* params) {
    PDDocValidate(doc);
    if (!params || params->size < kCopyParamsMin || params->size > kCopyParamsMax) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PDDocCopyParams p{};
    std::memcpy(&p, params, size_t(std::min<uint64_t>(params->size, sizeof p)));
    // A record that ends before or inside saveChanges would supply none or half of the value, so
    // the field counts as 0 unless the size covers it fully.
    if (params->size < kCopyParamsWithChanges) p.saveChanges = 0;
    if (!p.path || !p.fileSys) KERaiseFatal(KE_ERR_BAD_PARAMETER);

    // The effective flags: a document with unsaved edits counts as changed.
    const uint32_t flags = doc->GetFlags();
    if (!p.saveChanges || !(flags & (PD_DOC_NEEDS_SAVE | PD_DOC_WAS_REPAIRED))) {
        KEProgressMonitorC monitor(p.monitor, p.monitorData, p.cancelProc, p.cancelData, kErrMonitorCancelled);
        if (!doc->file) KERaiseFatal(PD_ERR_NO_FILE);
        // This test cannot be left to PDCopyFileContents: with CopyBeside the destination there is
        // the replacement file, which differs from the source even when the path names the
        // document's own file.
        if (!PDFileSysIsClientStore(p.fileSys) &&
            (KEFileIsSameAsPath(doc->file, p.path, p.fileSys) || KEFileSysIsPathOpen(p.fileSys, p.path)))
            KERaiseFatal(kErrSameFile);
        if (KEFileReplacement::Supported(p.fileSys)) {
            CopyBeside(doc, p, &monitor);
            return;
        }
        KEFile target = nullptr;
        const KEErrorCode opened = KEFileSysOpenFile64(
            p.fileSys, p.path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), &target);
        if (opened) KERaiseFatal(opened);
        if (!target) KERaiseFatal(KE_ERR_FILE_GENERAL);
        // The raise is caught so that the half-written target can be closed and removed first. The
        // copy's error then wins over the result of that removal; after a good copy, a failed
        // close is raised itself.
        const KEErrorCode copied = KECatchRaise([&] { PDCopyFileContents(doc->file, target, false, &monitor); });
        const KEErrorCode closed = copied ? KEFileCloseAndRemove(target) : KEFileClose(target);
        if (copied) KERaiseFatal(copied);
        if (closed) KERaiseFatal(closed);
        return;
    }
    PDDocRequestAllBytes(doc);
    PDSaveParams save;
    std::memset(&save, 0, sizeof save);
    save.size = sizeof save;
    // PD_SAVE_COPY keeps the document on its present file instead of moving it onto the one
    // written.
    save.flags = PD_SAVE_FULL | PD_SAVE_COPY | PD_SAVE_COLLECT_GARBAGE;
    save.path = p.path;
    save.fileSys = p.fileSys;
    save.monitor = p.monitor;
    save.monitorData = p.monitorData;
    save.cancelProc = p.cancelProc;
    save.cancelData = p.cancelData;
    PDDocSaveWithParamsDispatch(doc, &save);
}
