// Puts a text's UTF-16 form into big-endian order for the length of a scope,
// for the conversions that read big-endian units.
#pragma once

#include "text/KEText.h"
#include "text/KEUnicodeCodec.h"

class KETextBigEndianScope {
public:
    explicit KETextBigEndianScope(KEText text) noexcept : text_(text) { Swap(); }
    ~KETextBigEndianScope() { Swap(); }
    KETextBigEndianScope(const KETextBigEndianScope&) = delete;
    KETextBigEndianScope& operator=(const KETextBigEndianScope&) = delete;

private:
    void Swap() noexcept {
        if (ke_unicode::IsHostBigEndian() || !text_->unicode) return;
        const int32_t units = ke_text::Units(text_);
        for (int32_t i = 0; i < units; ++i) text_->unicode[i] = ke_unicode::Swap16(text_->unicode[i]);
    }

    KEText text_;
};
