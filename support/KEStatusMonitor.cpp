/*
 * Passes progress calls on to a client's procedures and skips those that are not there.
 * BeginOperation must come first: until the client's beginOperation has returned, the monitor is
 * inactive and the other calls do nothing. The methods share the active flag and the last value
 * reported; EndOperation resets both, and the destructor ends an operation still open.
 */
#include "support/KEStatusMonitor.h"

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "text/KETextObj.h"

namespace tams::ke {

namespace {

#define STATUS_PROC(field) KE_CLIENT_PROC(procs_, KEProgressMonitorProcs, field)

}  // namespace

KEStatusMonitorRec::KEStatusMonitorRec(const KEProgressMonitorProcs* procs, void* clientData, void* p1, void* p2,
                                       void* p3, void* p4) noexcept
    : procs_(procs), clientData_(clientData), kept_{p1, p2, p3, p4} {}

KEStatusMonitorRec::~KEStatusMonitorRec() {
    // A raise from the client's endOperation is caught here, since it must not leave a destructor.
    KECatchRaise([this] { EndOperation(); });
}

void KEStatusMonitorRec::BeginOperation() {
    if (active_) return;
    if (auto begin = STATUS_PROC(beginOperation)) {
        begin(clientData_);
        // Set only after the client's call has returned, so a raise from it leaves no operation to
        // end.
        active_ = true;
        if (auto setValue = STATUS_PROC(setCurrValue)) setValue(0, clientData_);
        current_ = 0;
    }
}

void KEStatusMonitorRec::EndOperation() {
    if (!active_) return;
    if (auto end = STATUS_PROC(endOperation)) {
        // Cleared before the call, so that a raise from the client, or a call back into this
        // method, does not send a second end.
        active_ = false;
        current_ = 0;
        end(clientData_);
    }
}

void KEStatusMonitorRec::SetDuration(int32_t duration) {
    if (!active_) return;
    if (auto setDuration = STATUS_PROC(setDuration)) setDuration(duration, clientData_);
}

void KEStatusMonitorRec::SetCurrValue(int32_t value) {
    if (!active_) return;
    if (auto setValue = STATUS_PROC(setCurrValue)) {
        setValue(value, clientData_);
        current_ = value;
    }
}

void KEStatusMonitorRec::Step() {
    if (!active_) return;
    auto setValue = STATUS_PROC(setCurrValue);
    if (!setValue) return;
    if (auto getDuration = STATUS_PROC(getDuration)) {
        // From 0 with a duration of 3, the steps report 1, 2 and 3, and a fourth returns here;
        // without getDuration there is no upper limit.
        if (getDuration(clientData_) <= current_) return;
    }
    ++current_;
    setValue(current_, clientData_);
}

void KEStatusMonitorRec::SetText(KETextObj& text) {
    if (!active_) return;
    auto setText = STATUS_PROC(setText);
    if (!setText) return;
    if (!text.Shared()) KERaiseFatal(KE_ERR_GENERAL);
    text.MakePrivate();
    setText(text.Get(), clientData_);
}

CKEStatusMonitor::CKEStatusMonitor() : SmartPointer<KEStatusMonitorRec>(new KEStatusMonitorRec()) {}

CKEStatusMonitor::CKEStatusMonitor(const KEProgressMonitorProcs* procs, void* clientData, void* p1, void* p2,
                                   void* p3, void* p4)
    : SmartPointer<KEStatusMonitorRec>(new KEStatusMonitorRec(procs, clientData, p1, p2, p3, p4)) {}

}  // namespace tams::ke
