// Small holders built on streams.
#include "files/KEStmHolders.h"

#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "support/KEExceptions.h"

// Gives streams holders that finish or undo something later: closing an owned stream, moving a
// stream back to a saved position, or setting a file flag back. The two destructors do their work
// inside KECatchRaise, so a raise there does not leave them. The flag holder has no such automatic
// step, and its Restore has to be called. FileStream only pairs a file with the reader or writer
// made over it.
KEFileClasses::StreamWrapperRec::~StreamWrapperRec() {
    if (!stream || !closeOnDestroy) return;
    KEStm stm = stream;
    // A client's procedure may raise while the stream finishes; nothing can
    // pass out of a destructor.
    KECatchRaise([&] {
        // The flush has a catch of its own, so a raise in it cannot skip the close below.
        if ((stm->flags & (KE_STM_FLAG_READ | KE_STM_FLAG_WRITE)) == KE_STM_FLAG_WRITE) KEStmFlush(stm);
    });
    KECatchRaise([&] { KEStmClose(stm); });
}

int32_t KEFileClasses::StreamWrapperRec::Seek(int64_t offset, int32_t whence) {
    return stream ? stream->procs->seek(stream, offset, whence) : -1;
}

int32_t KEFileClasses::StreamWrapperRec::Tell() { return stream ? stream->procs->tell(stream) : -1; }

void KEFileClasses::StreamWrapperRec::ClearEOFAndError() noexcept {
    if (stream) KEStmClearEOFAndError(stream);
}

StreamWrapper::StreamWrapper(KEStm stm, bool closeOnDestroy)
    : Base(stm ? new KEFileClasses::StreamWrapperRec(stm, closeOnDestroy) : nullptr) {}

void FileStream::Init(const tams::ke::File& file, int32_t mode, uint16_t bufferSize) {
    if (mode != 1 && mode != 2) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEIOStmPtr stream;
    if (mode == 1)
        KEIOStmNewFileReader(stream, file.GetKEFile(), bufferSize);
    else
        KEIOStmNewFileWriter(stream, file.GetKEFile(), bufferSize);
    // Both members are set only after the stream was made, so a raise above leaves the previous
    // file and stream in place.
    file_ = file;
    stream_ = stream;
}

KEStmPositionSaver::KEStmPositionSaver(const KEIOStmPtr& stream, int64_t position) : stream_(stream) {
    savedObjectPosition_ = stream_->Tell();
    stream_->SeekTo(position);
}

KEStmPositionSaver::KEStmPositionSaver(KEStm stm, int64_t position) : stm_(stm) {
    savedStmPosition_ = stm->procs->tell(stm);
    stm->procs->seek(stm, position, 0);
}

KEStmPositionSaver::~KEStmPositionSaver() {
    // Each constructor sets just one of stm_ and stream_, which tells here which saved position
    // applies.
    if (stm_) {
        KEStm stm = stm_;
        const int64_t position = savedStmPosition_;
        KECatchRaise([&] { stm->procs->seek(stm, position, 0); });
        return;
    }
    if (stream_) {
        KEIOStmPtr& stream = stream_;
        const int64_t position = savedObjectPosition_;
        KECatchRaise([&] { stream->SeekTo(position); });
    }
}

void KEFileFlag4Saver::Set(KEFile file, bool value, bool active) {
    file_ = file;
    active_ = active ? 1 : 0;
    // When active is false the file's flag is left alone and a later Restore does nothing.
    if (active) previous_ = KEFileSetFlag4(file, value) ? 1 : 0;
}

void KEFileFlag4Saver::Restore() {
    if (active_) KEFileSetFlag4(file_, previous_);
}
