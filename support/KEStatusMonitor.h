// A status monitor over a client's progress procedures, shared through a
// smart pointer. Unlike KEProgressMonitorC it reports every value it is
// given and never polls for cancellation.
#pragma once

#include <cstdint>

#include "include/KEProgress.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

class KETextObj;

namespace tams::ke {

class KEStatusMonitorRec : public KEWAlloc {
public:
    KEStatusMonitorRec() noexcept = default;
    KEStatusMonitorRec(const KEProgressMonitorProcs* procs, void* clientData, void* p1, void* p2, void* p3,
                       void* p4) noexcept;
    ~KEStatusMonitorRec() override;
    KEStatusMonitorRec(const KEStatusMonitorRec&) = delete;
    KEStatusMonitorRec& operator=(const KEStatusMonitorRec&) = delete;

    virtual void BeginOperation();
    virtual void EndOperation();
    virtual void SetDuration(int32_t duration);
    virtual void SetCurrValue(int32_t value);
    // Hands the client a text of the holder's own: a text the holder shares
    // with others is copied first.
    virtual void SetText(KETextObj& text);
    // Advances the value by one while it is below the client's duration.
    virtual void Step();

    bool IsActive() const noexcept { return active_; }
    int32_t Current() const noexcept { return current_; }

private:
    const KEProgressMonitorProcs* procs_ = nullptr;
    void* clientData_ = nullptr;
    void* kept_[4] = {};
    bool active_ = false;
    int32_t current_ = 0;
};

class CKEStatusMonitor : public SmartPointer<KEStatusMonitorRec> {
public:
    // A monitor without procedures.
    CKEStatusMonitor();
    CKEStatusMonitor(const KEProgressMonitorProcs* procs, void* clientData, void* p1 = nullptr, void* p2 = nullptr,
                     void* p3 = nullptr, void* p4 = nullptr);
};

}  // namespace tams::ke
