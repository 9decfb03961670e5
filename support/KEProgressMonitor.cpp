/*
 * Relays the progress of a long operation to a client's procedures and turns the client's wish to
 * cancel into a raise. The base class only stores duration, value and text; the derived one stores
 * them too and then forwards them if the client's record is complete enough. BeginOperation resets
 * the counters that SetCurrValue and Step work from, so it comes before them. PMScope pairs the
 * begin and end calls for a scope.
 */
#include "support/KEProgressMonitor.h"

#include <cstddef>
#include <cstdlib>

#include "support/KEErrorMessages.h"
#include "support/KEExceptions.h"
#include "text/KEText.h"

// Clients fill this record themselves, so its layout must not shift; the usability test in the
// constructor also relies on these offsets.
static_assert(sizeof(KEProgressMonitorProcs) == 64, "KEProgressMonitorProcs is a 64-byte client record");
static_assert(offsetof(KEProgressMonitorProcs, setText) == 56, "setText ends the record");

namespace {

// The value procedures are used only all together.
constexpr uint64_t kValueProcsMinSize = offsetof(KEProgressMonitorProcs, setText);

}  // namespace

ProgressMonitorC::ProgressMonitorC() : text_(nullptr) {}

void ProgressMonitorC::SetText(const KETextSP& text) {
    if (text_ != text) text_ = text;
}

KEProgressMonitorC::KEProgressMonitorC(const KEProgressMonitorProcs* procs, void* procsClientData,
                                       KECancelProc cancelProc, void* cancelData, KEErrorCode cancelErrorCode)
    : procs_(procs),
      procsClientData_(procsClientData),
      cancelProc_(cancelProc),
      cancelData_(cancelData),
      cancelErrorCode_(cancelErrorCode),
      emptyText_(KETextNew()) {
    // All or nothing: a size of 56 stops short of setText and fails, 64 passes if the five
    // pointers are set. Otherwise values are only remembered, though cancelling still works.
    valueProcsUsable_ = procs && procs->size > kValueProcsMinSize && procs->setDuration && procs->setCurrValue &&
                        procs->getDuration && procs->getCurrValue && procs->setText;
}

KEProgressMonitorC::~KEProgressMonitorC() {
    // A raise from the client's procedure cannot leave a destructor.
    if (active_) KECatchRaise([this] { EndOperation(); });
    active_ = false;
}

void KEProgressMonitorC::BeginOperation() {
    if (auto begin = KE_CLIENT_PROC(procs_, KEProgressMonitorProcs, beginOperation)) begin(procsClientData_);
    lastReported_ = 0;
    stepCount_ = 0;
    // Set last, so a begin procedure that raises leaves the monitor inactive and the destructor
    // does not call the end procedure.
    active_ = true;
}

void KEProgressMonitorC::EndOperation() {
    // The operation counts as ended even when the client's procedure raises.
    active_ = false;
    if (auto end = KE_CLIENT_PROC(procs_, KEProgressMonitorProcs, endOperation)) end(procsClientData_);
}

void KEProgressMonitorC::SetDuration(int32_t duration) {
    duration_ = duration;
    if (valueProcsUsable_) procs_->setDuration(duration, procsClientData_);
}

void KEProgressMonitorC::SetCurrValue(int32_t value) {
    currValue_ = value;
    if (valueProcsUsable_) {
        const int32_t duration = GetDuration();
        // Widened to 64 bits so that neither the difference nor the product by 200 overflows.
        const int64_t change = llabs(int64_t(value) - int64_t(lastReported_));
        // With duration 1000 a change of 4 gives 800 and is held back, while 5 gives 1000 and is
        // passed on. A value equal to the duration is not reported.
        if (value >= 0 && value < duration && change * 200 >= int64_t(duration)) {
            procs_->setCurrValue(value, procsClientData_);
            // Moves only on a report, so small steps add up until they are large enough together.
            lastReported_ = value;
        }
    }
    // Polled on every call, including those whose value was not passed on, so callers must expect
    // a raise from any SetCurrValue or Step.
    if (IsCancelled()) KERaiseFatal(cancelErrorCode_);
}

void KEProgressMonitorC::SetText(const KETextSP& text) {
    ProgressMonitorC::SetText(text);
    // Passes the stored text, which the monitor keeps holding after the call, not the caller's
    // reference.
    if (valueProcsUsable_) procs_->setText(text_.Get(), procsClientData_);
}

int16_t KEProgressMonitorC::IsCancelled() { return cancelProc_ && cancelProc_(cancelData_) ? 1 : 0; }

void KEProgressMonitorC::SetTextFromCString(const char* bytes) {
    KETextSP text(KETextNew());
    KETextSetPDText(text.Get(), bytes);
    SetText(text);
}

void KEProgressMonitorC::SetTextFromErrorCode(KEErrorCode code) {
    if (code == KEErrorCode(0x40000000)) return;
    KETextSP text(KETextNew());
    KEErrorGetText(code, text.Get());
    // A code without a message leaves the current text standing.
    if (!KETextIsEmpty(text.Get())) SetText(text);
}

// Counts from its own stepCount_, not from currValue_, so a value set directly in between does not
// shift the next step.
void KEProgressMonitorC::Step() {
    ++stepCount_;
    SetCurrValue(stepCount_);
}

// The monitor is used unchecked here and again in the destructor, so it must not be null and must
// outlive the scope.
PMScope::PMScope(ProgressMonitorC* monitor) : monitor_(monitor) { monitor_->BeginOperation(); }

PMScope::~PMScope() {
    KECatchRaise([this] { monitor_->EndOperation(); });
}
