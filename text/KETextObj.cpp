/*
 * Shares one text among several holders through a counted record, and the last holder to let go
 * deletes it. A change goes through MakePrivate first, so other holders keep the old content.
 */
#include "text/KETextObj.h"

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

KETextObj::SharedText::~SharedText() {
    if (ownsText) KETextDestroy(text);
}

KETextObj::KETextObj(KEText text, bool ownsText) {
    // Keeps an owned text from leaking if making the record raises.
    KETextPtr owned(ownsText ? text : nullptr);
    shared_ = new SharedText(text, ownsText);
    owned.release();
}

KETextObj KETextObj::NewText() { return KETextObj(KETextNew(), true); }

KETextObj::KETextObj(const KETextObj& other) noexcept : TamsStdBase(), shared_(other.shared_) {
    if (shared_) ++shared_->refCount;
}

KETextObj& KETextObj::operator=(const KETextObj& other) noexcept {
    if (other.shared_ != shared_) {
        if (other.shared_) ++other.shared_->refCount;
        Release();
        shared_ = other.shared_;
    }
    return *this;
}

KETextObj::~KETextObj() { Release(); }

void KETextObj::Release() noexcept {
    if (shared_ && --shared_->refCount <= 0) delete shared_;
    shared_ = nullptr;
}

// The old record is released only after the copy and its record exist, so a failure leaves the
// holder unchanged. The copy is owned even when the original was not.
void KETextObj::MakePrivate() {
    if (!shared_ || shared_->refCount < 2) return;
    KETextPtr copy(KETextDup(shared_->text));
    auto* record = new SharedText(copy.get(), true);
    copy.release();
    Release();
    shared_ = record;
}

void KETextObj::Append(KEText text) {
    if (!shared_) {
        *this = NewText();
    } else {
        MakePrivate();
    }
    KETextCat(shared_->text, text);
}
