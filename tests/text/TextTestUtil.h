// Helpers of the text tests: texts from and to std::u16string, raises caught
// as codes, and a fixture that also releases the text layer's per-thread
// state before the thread terminates.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/KEErrorMessages.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "text/KEText.h"
#include "text/KETextOps.h"
#include "text/KEUTF16String.h"

class TextTest : public LibraryTest {
protected:
    void TearDown() override {
        KETextCachesTerm();
        KEErrorMessagesFree();
        LibraryTest::TearDown();
    }
};

// The code a body raises, or 0.
template <class Body>
KEErrorCode RaisedBy(Body&& body) {
    return KECatchRaise(std::forward<Body>(body));
}

inline KEText TextOf(const std::u16string& s) {
    return KETextFromSizedUnicode(s.data(), kKEUTF16HostEndian, int32_t(s.size() * 2));
}

inline std::u16string UnitsOf(KEText text) {
    const uint16_t* units = KETextGetUnicode(text);
    return std::u16string(reinterpret_cast<const char16_t*>(units), KEUTF16Strlen(units));
}

inline std::string BytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// A text destroyed at the end of a scope.
struct ScopedText {
    explicit ScopedText(KEText t) : text(t) {}
    ~ScopedText() { KETextDestroy(text); }
    ScopedText(const ScopedText&) = delete;
    ScopedText& operator=(const ScopedText&) = delete;
    operator KEText() const { return text; }
    KEText operator->() const { return text; }
    KEText text;
};
