// Holders of a text object for the library's classes: copies share one
// record, and appending copies the text first when it is shared.
#pragma once

#include <cstdint>

#include "include/KEText.h"
#include "support/KERefCounted.h"

class KETextObj : public TamsStdBase {
public:
    // The record a holder and its copies share.
    class SharedText : public TamsStdBase {
    public:
        SharedText(KEText t, bool owns) noexcept : text(t), refCount(1), ownsText(owns) {}
        ~SharedText() override;
        SharedText(const SharedText&) = delete;
        SharedText& operator=(const SharedText&) = delete;

        KEText text;
        int32_t refCount;
        bool ownsText;
    };

    // A holder without a text.
    KETextObj() noexcept = default;
    // A holder around text; with ownsText it destroys the text with its last
    // copy, and it does so at once when the holder cannot be made.
    explicit KETextObj(KEText text, bool ownsText = true);
    // A holder around a new empty text.
    static KETextObj NewText();

    KETextObj(const KETextObj& other) noexcept;
    KETextObj& operator=(const KETextObj& other) noexcept;
    ~KETextObj() override;

    KEText Get() const noexcept { return shared_ ? shared_->text : nullptr; }
    SharedText* Shared() const noexcept { return shared_; }

    // Gives this holder a text of its own when the record is shared.
    void MakePrivate();
    // Appends a text, copying the held text first when it is shared.
    void Append(KEText text);

private:
    void Release() noexcept;

    SharedText* shared_ = nullptr;
};
