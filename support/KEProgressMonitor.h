// Progress monitors of long operations (saving, linearization, compression):
// ProgressMonitorC only remembers what it is told; KEProgressMonitorC passes
// it on to a client's procedures, throttles value reports to changes of at
// least a two-hundredth of the duration, and polls the client's cancel
// procedure, raising the operation's error code when the client cancels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/KEErrors.h"
#include "include/KEProgress.h"
#include "support/KEAlloc.h"
#include "support/KETextSP.h"

class ProgressMonitorC : public KEAlloc {
public:
    ProgressMonitorC();
    ~ProgressMonitorC() override = default;
    ProgressMonitorC(const ProgressMonitorC&) = delete;
    ProgressMonitorC& operator=(const ProgressMonitorC&) = delete;

    virtual void BeginOperation() {}
    virtual void EndOperation() {}
    virtual void SetDuration(int32_t duration) { duration_ = duration; }
    virtual int32_t GetDuration() { return duration_; }
    virtual void SetCurrValue(int32_t value) { currValue_ = value; }
    virtual int32_t GetCurrValue() { return currValue_; }
    virtual void SetText(const KETextSP& text);
    virtual KETextSP GetText() { return text_; }
    virtual int16_t IsCancelled() { return 0; }

protected:
    int32_t duration_ = 0;
    int32_t currValue_ = 0;
    KETextSP text_;
};

class KEProgressMonitorC : public ProgressMonitorC {
public:
    KEProgressMonitorC(const KEProgressMonitorProcs* procs, void* procsClientData, KECancelProc cancelProc,
                       void* cancelData, KEErrorCode cancelErrorCode);
    ~KEProgressMonitorC() override;

    void BeginOperation() override;
    void EndOperation() override;
    void SetDuration(int32_t duration) override;
    void SetCurrValue(int32_t value) override;
    void SetText(const KETextSP& text) override;
    int16_t IsCancelled() override;
    // The text of a PDF text string (PDFDocEncoding, or UTF-16BE after a
    // byte-order mark).
    virtual void SetTextFromCString(const char* bytes);
    // The text of an error code's message; nothing for 0x40000000 or when
    // the code has no message.
    virtual void SetTextFromErrorCode(KEErrorCode code);
    // Advances the value by one.
    virtual void Step();

    bool IsActive() const noexcept { return active_; }

private:
    const KEProgressMonitorProcs* procs_;
    void* procsClientData_;
    KECancelProc cancelProc_;
    void* cancelData_;
    KEErrorCode cancelErrorCode_;
    int32_t lastReported_ = 0;
    int32_t stepCount_ = 0;
    bool valueProcsUsable_ = false;
    KETextSP emptyText_;
    bool active_ = false;
};

// Begins an operation on a monitor for the length of a scope.
class PMScope : public KEAlloc {
public:
    explicit PMScope(ProgressMonitorC* monitor);
    ~PMScope() override;
    PMScope(const PMScope&) = delete;
    PMScope& operator=(const PMScope&) = delete;

private:
    ProgressMonitorC* monitor_;
};

// A procedure of a client record whose first field is its size: null unless
// the declared size reaches past the procedure's offset. The field is not
// read otherwise, since the client's record may be shorter.
template <class Record, class Proc>
Proc KEClientProc(const Record* record, Proc Record::*field, size_t offset) noexcept {
    return record && record->size > offset ? record->*field : nullptr;
}
#define KE_CLIENT_PROC(record, Type, field) KEClientProc<Type>(record, &Type::field, offsetof(Type, field))
