// Stream objects: reference-counted streams held by
// CountedPointer<KEIOStmRec>. Every object embeds a procedure-table stream
// record, so the same object can be handed to procedural code, filters and
// clients as a KEStm; any KEStm can in turn be wrapped as an object.
//
// Objects keep state bits and raise 0x400A0006 when a failing operation sets
// a bit of their exception mask (bad and fail by default). While a KEStm
// handle of an object is out, the mask is 0: operations reached through the
// handle report failure by their results and the record's flags.
#pragma once

#include <cstdint>

#include "files/KEStm.h"
#include "include/KEFileSys.h"
#include "support/KECountedPointer.h"
#include "support/KERefCounted.h"

class KEIOStmRec;
using KEIOStmPtr = CountedPointer<KEIOStmRec>;

class KEIOStmRec : public RefCountedObj, public _t_KEStmRec {
public:
    // State bits.
    static constexpr int32_t kBad = 1;       // an operation failed or is unsupported
    static constexpr int32_t kEnd = 2;       // end of data
    static constexpr int32_t kFail = 4;      // bad seek target
    static constexpr int32_t kNotReady = 8;  // the file's data is not available yet
    // Mode bits.
    static constexpr int32_t kModeRead = 1;
    static constexpr int32_t kModeWrite = 2;
    static constexpr int32_t kModeSeek = 4;
    // Buffer modes.
    static constexpr int32_t kNoBuffer = 0;
    static constexpr int32_t kBufferedInput = 1;
    static constexpr int32_t kBufferedOutput = 2;

    KEIOStmRec() noexcept;
    ~KEIOStmRec() override;

    // Operations; those returning a pointer return the object itself with a
    // new reference, for chaining. Base behaviour: fail.
    virtual KEIOStmPtr Unget();
    virtual KEIOStmPtr Read(void* destination, int32_t n);  // sets lastCount
    virtual KEIOStmPtr Write(const void* source, int32_t n);
    virtual KEIOStmPtr Flush();
    virtual int64_t Tell();
    virtual KEIOStmPtr SeekTo(int64_t position);
    // origin: 1 from the start, 2 from the current position, 3 from the end.
    virtual KEIOStmPtr Seek(int64_t offset, int32_t origin);
    virtual KEFile GetKEFile();
    // Called when the embedded buffer is empty: makes new data current,
    // consumes and returns its first byte, or returns -1 (with markEnd
    // setting the end-of-data bit when there is no data).
    virtual int32_t FillBuffer(bool markEnd) = 0;
    // Called when the embedded buffer is full: writes it out, stores the
    // byte as the first byte of the emptied buffer and returns it, or -1.
    virtual int32_t FlushBuffer(int32_t byte) = 0;
    virtual int32_t Mode();
    // Whether decoding the data this object delivers failed, in the object
    // or in a stream it reads from; the data then ends early. Base: no.
    virtual bool DecodeFailed();

    // Sets state bits; raises 0x400A0006 when one of the exception mask is
    // set.
    void SetState(int32_t bits);
    int32_t SetFlags(int32_t bits, int32_t mask) noexcept;
    int32_t GetLastCount() const noexcept { return lastCount; }

    // The object whose embedded record stm is.
    static KEIOStmRec* FromKEStm(KEStm stm) noexcept { return static_cast<KEIOStmRec*>(stm); }
    KEStm Record() noexcept { return this; }

    int32_t bufferMode = kNoBuffer;
    int32_t state = 0;
    int32_t exceptionMask = kBad | kFail;
    int32_t savedExceptionMask = 0;
    int32_t lastCount = 0;
    int32_t userFlags = 0;
    int32_t handlesOut = 0;  // KEStm handles given out and not yet closed

protected:
    // This object with a new reference.
    KEIOStmPtr Self() noexcept { return KEIOStmPtr(this); }
    KEIOStmPtr Failed() {
        SetState(kBad);
        return Self();
    }
};

// Buffered input: the embedded record is a buffer of bufferSize bytes that
// FillBuffer refills.
class KEIStmRec : public KEIOStmRec {
public:
    explicit KEIStmRec(int32_t size);
    ~KEIStmRec() override;

    KEIOStmPtr Unget() override;
    KEIOStmPtr Read(void* destination, int32_t n) override;
    int64_t Tell() override { return BufferTell(); }
    int32_t FlushBuffer(int32_t byte) override;
    int32_t Mode() override { return kModeRead; }
    // The position of the next byte the buffer gives, without a virtual
    // call: what Tell gives unless a reader counts positions otherwise.
    int64_t BufferTell() const noexcept { return count < 0 ? nextPos : nextPos - count; }

    int64_t nextPos = 0;      // position just past the data in the buffer
    int64_t windowStart = 0;  // positions of the data the buffer holds, for
    int64_t windowEnd = 0;    // sources that can reuse it
    int32_t bufferSize = 0;
};

// Buffered output: the embedded record is a buffer that FlushBuffer writes
// out when it is full.
class KEOStmRec : public KEIOStmRec {
public:
    explicit KEOStmRec(int32_t size);
    ~KEOStmRec() override;

    KEIOStmPtr Write(const void* source, int32_t n) override;
    int64_t Tell() override;
    int32_t FillBuffer(bool markEnd) override;
    int32_t Mode() override { return kModeWrite; }

    int64_t nextPos = 0;  // position of the buffer's first byte
    int64_t windowStart = 0;
    int64_t windowEnd = 0;
    int32_t bufferSize = 0;
};

// The bridge. KEIOStmGetKEStm hands out the object's record as a KEStm with
// the "KEIOStm" procedures: the handle owns a new reference, dropped by
// KEStmClose, and the exception mask is 0 while handles are out. The record
// is a live stream while handles are out. Closing a handle returns -1 when
// the object's decoding failed. Null for an empty pointer.
KEStm KEIOStmGetKEStm(const KEIOStmPtr& stream);
// The object behind a KEStm: the object itself for a handle of an object,
// else a new wrapper (closing the stream when it dies unless leaveOpen).
// A null stream gives a wrapper over a dead stream.
KEIOStmPtr& KEIOStmFromKEStm(KEIOStmPtr& out, KEStm stm, uint8_t leaveOpen);
// Whether stm is the record of a stream object.
bool KEStmIsIOStm(KEStm stm) noexcept;
// Whether the data of stm is incomplete because decoding failed: the handle
// of a stream object asks the object, any other stream answers by its error
// flag (which a filter also sets when its source failed).
bool KEStmDecodeFailed(KEStm stm);
// The file under a stream object's handle, else null.
KEFile KEStmIOGetKEFile(KEStm stm);

// Factories; each result holds the only reference.
using KEIOMemReleaseProc = void (*)(void* clientData, const void* block);
KEIOStmPtr& KEIOStmNewMemoryReader(KEIOStmPtr& out, const void* data, int32_t length, KEIOMemReleaseProc release,
                                   void* clientData);
KEIOStmPtr& KEIOStmNewProcReader(KEIOStmPtr& out, const KEStmProcReaderRec* procs, void* clientData);

// TamsSupport openers: the object's handle, ended with KEStmClose.
KEStm KEStmNewMemoryReader(const void* data, int32_t length);
KEStm KEStmNewProcReader(KEStmReadProc readProc, void* clientData);
KEStm KEStmNewProcReaderEx(const KEStmProcReaderRec* procs, void* clientData);
