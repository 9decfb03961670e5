// Shared set-up of the content layer's Cos tests: two new documents (each
// with content state) and small builders of Cos values in them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "files/KEIOStm.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

// Gives each test two fresh documents, so that values can be compared or copied across documents.
// SetUp creates both and keeps their Cos documents in a_ and b_, which the builders write into;
// TearDown closes whatever is still open. Builders without a document argument use a_. Cos values
// may raise, so tests wrap most of this work in KECatchRaise.
class PDECosTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] {
            docA_ = PDDocCreate();
            docB_ = PDDocCreate();
        }));
        a_ = docA_->cosDoc;
        b_ = docB_->cosDoc;
    }
    void TearDown() override {
        // A test that closes a document itself must set the member to null, or it would be closed
        // a second time here. Null also covers a creation that failed in SetUp.
        if (docA_) EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(docA_); }));
        if (docB_) EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(docB_); }));
        LibraryTest::TearDown();
    }

    static KEAtom Atom(const char* name) { return KEAtomFromString(name); }
    CosObj Int(int64_t v) { return CosNewInteger64(a_, 0, v); }
    CosObj Real(_t_CosDoc* doc, float v) { return CosNewFloat(doc, 0, v); }
    CosObj Name(_t_CosDoc* doc, const char* name) { return CosNewNameFromString(doc, 0, name); }
    static void Put(CosObj dict, const char* key, CosObj value) { CosDictPut(dict, Atom(key), value); }
    static CosObj Get(CosObj dict, const char* key) { return CosDictGet(dict, Atom(key)); }
    // An indirect stream with the given data, stored as it is.
    CosObj Stream(_t_CosDoc* doc, const std::string& data, CosObj dict) {
        KEStm stm = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
        const CosObj stream =
            CosNewStream(CosDocHandle(doc), 1, stm, 0, 0, dict, CosNullObj(), int32_t(data.size()));
        // The reader is opened and closed here; the caller receives only the stream object.
        KEStmClose(stm);
        return stream;
    }

    _t_PDDoc* docA_ = nullptr;
    _t_PDDoc* docB_ = nullptr;
    _t_CosDoc* a_ = nullptr;
    _t_CosDoc* b_ = nullptr;
};
