// Small holders built on streams: a shared, optionally owning holder of a
// KEStm (StreamWrapper), a file together with a stream over it
// (FileStream), a stream position restored at the end of a scope
// (KEStmPositionSaver), and flag 4 of a file restored on request
// (KEFileFlag4Saver).
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "files/KEPathClasses.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

namespace KEFileClasses {

class StreamWrapperRec : public KEAlloc {
public:
    StreamWrapperRec(KEStm stm, bool closeOnDestroy) noexcept : stream(stm), closeOnDestroy(closeOnDestroy ? 1 : 0) {}
    // With closeOnDestroy: a write-only stream is flushed, then the stream
    // is closed.
    ~StreamWrapperRec() override;

    int32_t Seek(int64_t offset, int32_t whence);
    int32_t Tell();
    bool HasError() const noexcept { return stream && (stream->flags & KE_STM_FLAG_ERROR); }
    void ClearEOFAndError() noexcept;

    KEStm stream;
    uint8_t closeOnDestroy;
};

}  // namespace KEFileClasses

class StreamWrapper
    : public SmartPointer<KEFileClasses::StreamWrapperRec, delete_function<KEFileClasses::StreamWrapperRec>> {
    using Base = SmartPointer<KEFileClasses::StreamWrapperRec, delete_function<KEFileClasses::StreamWrapperRec>>;

public:
    StreamWrapper() noexcept = default;
    // A null stream makes an empty wrapper.
    StreamWrapper(KEStm stm, bool closeOnDestroy);
    KEStm GetKEStm() const noexcept { return get() ? get()->stream : nullptr; }
};

class FileStream : public KEAlloc {
public:
    FileStream() noexcept = default;
    // mode 1 makes a reader, 2 a writer over the file; any other mode
    // raises 0x40000003.
    void Init(const tams::ke::File& file, int32_t mode, uint16_t bufferSize);
    KEIOStmPtr& GetStream(KEIOStmPtr& out) const {
        out = stream_;
        return out;
    }

private:
    tams::ke::File file_;
    KEIOStmPtr stream_;
};

// Moves a stream to a position and back to where it was when the scope
// ends (errors of the way back are dropped).
class KEStmPositionSaver {
public:
    KEStmPositionSaver(const KEIOStmPtr& stream, int64_t position);
    KEStmPositionSaver(KEStm stm, int64_t position);
    ~KEStmPositionSaver();
    KEStmPositionSaver(const KEStmPositionSaver&) = delete;
    KEStmPositionSaver& operator=(const KEStmPositionSaver&) = delete;

private:
    int64_t savedStmPosition_ = 0;
    int64_t savedObjectPosition_ = 0;
    KEStm stm_ = nullptr;
    KEIOStmPtr stream_;
};

class KEFileFlag4Saver {
public:
    void Set(KEFile file, bool value, bool active);
    void Restore();

private:
    KEFile file_ = nullptr;
    uint8_t previous_ = 0;
    uint8_t active_ = 0;
};
