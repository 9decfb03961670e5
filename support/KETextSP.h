// A shared pointer to a text: the monitors pass their texts through it. The
// last copy destroys the wrapper and with it the text.
#pragma once

#include "include/KEText.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

class KETextWrapper : public KEAlloc {
public:
    explicit KETextWrapper(KEText text) noexcept : text_(text) {}
    ~KETextWrapper() override;
    KETextWrapper(const KETextWrapper&) = delete;
    KETextWrapper& operator=(const KETextWrapper&) = delete;

    KEText Get() const noexcept { return text_; }

private:
    KEText text_;
};

class KETextSP : public SmartPointer<KETextWrapper> {
public:
    KETextSP() noexcept = default;
    // Takes ownership of text (which may be null) in a new wrapper; the text
    // is destroyed when the wrapper cannot be made.
    explicit KETextSP(KEText text);

    KEText Get() const noexcept { return get() ? get()->Get() : nullptr; }
};
