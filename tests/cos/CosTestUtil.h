// Fixture and helpers for the Cos layer's unit tests: the library is
// initialised and one document is open around each test.
#pragma once

#include <gtest/gtest.h>

#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

class CosTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        doc = CosDocCheck(CosDocCreate(0));
    }
    void TearDown() override {
        if (doc) CosDocClose(CosDocHandle(doc));
        LibraryTest::TearDown();
    }

    // The code a body raised, or 0.
    template <class Body>
    static KEErrorCode Raised(Body&& body) {
        return KECatchRaise(std::forward<Body>(body));
    }

    _t_CosDoc* doc = nullptr;
};
