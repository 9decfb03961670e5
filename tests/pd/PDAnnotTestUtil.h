// A client thread with a new one-page document, and builders of the Cos
// values annotation tests put on its page.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "tests/pd/PDClientCorpus.h"

namespace pdannot {

// Keeps one page acquired from SetUp to TearDown. The builders allocate in cos_, so they work only
// between those two calls, and what they build reaches the page only when a test puts it there.
class PDAnnotPageTest : public pdclient::PDClientTest {
protected:
    // Left, top, right, bottom: a page 612 wide and 792 high.
    static constexpr KEDoubleRect kMedia{0, 792, 612, 0};

    void SetUp() override {
        pdclient::PDClientTest::SetUp();
        ASSERT_EQ(0, pdclient::ClientTry(t_, [&] {
                      doc_ = PD(t_, PDDocCreate)();
                      // The handle from creation is released at once and the page acquired again
                      // by index, leaving one handle for TearDown to release.
                      PD(t_, PDPageRelease)(PD(t_, PDDocCreatePage)(doc_, -1, kMedia));
                      page_ = PD(t_, PDDocAcquirePage)(doc_, 0);
                  }));
        cos_ = doc_->cosDoc;
    }
    void TearDown() override {
        EXPECT_EQ(0, pdclient::ClientTry(t_, [&] {
                      PD(t_, PDPageRelease)(page_);
                      PD(t_, PDDocClose)(doc_);
                  }));
        pdclient::PDClientTest::TearDown();
    }

    // Whole values become integers and others reals: 10 is stored as 10, 1.5 as a real. The value
    // must fit an int32_t for the cast.
    CosObj Num(double v) { return v == double(int32_t(v)) ? CosNewInteger(cos_, 0, int32_t(v)) : CosNewReal(cos_, 0, v); }
    CosObj Name(const char* text) { return CosNewNameFromString(cos_, 0, text); }
    CosObj Str(const std::string& s) { return CosNewString(cos_, 0, s.data(), int32_t(s.size())); }
    CosObj Arr(const std::vector<CosObj>& items) {
        const CosObj a = CosNewArray(cos_, 0, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i) CosArrayPut(a, int32_t(i), items[i]);
        return a;
    }
    CosObj Nums(const std::vector<double>& values) {
        std::vector<CosObj> items;
        for (double v : values) items.push_back(Num(v));
        return Arr(items);
    }
    // An indirect dictionary of the entries.
    CosObj Dict(const std::vector<std::pair<const char*, CosObj>>& entries) {
        // The 1 asks for an indirect object, while the other builders pass 0 for direct ones.
        const CosObj d = CosNewDict(cos_, 1, 4);
        for (const auto& [key, value] : entries) CosDictPut(d, KEAtomFromString(key), value);
        return d;
    }
    // An annotation of the subtype with "Rect" annotRect_.
    CosObj Annot(const char* subtype, std::vector<std::pair<const char*, CosObj>> entries = {}) {
        // The list was taken by value, so these additions do not reach the caller's copy.
        entries.push_back({"Subtype", Name(subtype)});
        entries.push_back({"Rect", Nums(annotRect_)});
        return Dict(entries);
    }

    // In file order, left, bottom, right, top, unlike kMedia. A test may change it before calling
    // Annot.
    std::vector<double> annotRect_{10, 20, 110, 60};
    PDDoc doc_ = nullptr;
    PDPage page_ = nullptr;
    _t_CosDoc* cos_ = nullptr;
};

}  // namespace pdannot
