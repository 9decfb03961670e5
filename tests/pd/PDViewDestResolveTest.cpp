// Named destinations: names resolved through the catalog's "Dests"
// dictionary, strings through the "Dests" name tree, and the tree lookup's
// refusal of trees that loop, go too deep or mix key encodings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pd/PDNameTree.h"
#include "pd/PDNames.h"
#include "pd/PDViewDest.h"
#include "support/KEExceptions.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using pdclient::ClientTry;

class PDViewDestResolveTest : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        ASSERT_EQ(0, ClientTry(t_, [&] { doc_ = PD(t_, PDDocCreate)(); }));
        cos_ = doc_->cosDoc;
    }
    void TearDown() override {
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc_); }));
        PDClientTest::TearDown();
    }
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
    CosObj Dict(bool indirect = true) { return CosNewDict(cos_, indirect, 4); }
    CosObj Name(const char* name) { return CosNewNameFromString(cos_, 0, name); }
    CosObj String(const std::string& s) { return CosNewString(cos_, 0, s.data(), int32_t(s.size())); }
    CosObj Int(int32_t v) { return CosNewInteger(cos_, 0, v); }
    // [0 /Fit] as an indirect array: the first page, by number.
    CosObj Destination() {
        const CosObj dest = CosNewArray(cos_, 1, 2);
        CosArrayPut(dest, 0, Int(0));
        CosArrayPut(dest, 1, Name("Fit"));
        return dest;
    }

    PDDoc doc_ = nullptr;
    _t_CosDoc* cos_ = nullptr;
};

TEST_F(PDViewDestResolveTest, NamedDestinationsResolveThroughTheCatalog) {
    const CosObj page = Destination();
    // A name in the catalog's "Dests", as an array or as {"D" array}.
    const CosObj dests = Dict();
    CosDictPut(doc_->catalog, kPDAtomDests, dests);
    CosDictPut(dests, Atom("Intro"), page);
    const CosObj wrapped = Dict();
    CosDictPut(wrapped, kPDAtomD, page);
    CosDictPut(dests, Atom("Wrapped"), wrapped);
    // Strings in the "Dests" name tree, enough of them to split the root.
    const CosObj tree = PDDocCreateNameTree(doc_, kPDAtomDests);
    for (int i = 0; i < 200; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "key%03d", i);
        PDNameTreePut(tree, String(key), i == 150 ? wrapped : Int(i));
    }
    ASSERT_TRUE(CosDictKnown(tree, kPDAtomKids));
    struct Case {
        CosObj value;
        CosObj expected;
    };
    const Case cases[] = {
        {Name("Intro"), page},       {Name("Wrapped"), page},     {Name("Missing"), CosNullObj()},
        {String("key150"), page},    {String("key199"), Int(199)}, {String("key2000"), CosNullObj()},
        {Int(4), Int(4)},            {page, page},
    };
    for (const Case& c : cases) {
        CosObj found{};
        ASSERT_EQ(0, KECatchRaise([&] { found = PDViewDestResolve(c.value, doc_); }));
        if (CosObjGetType(c.expected) == kCosInteger)
            EXPECT_EQ(CosIntegerValue(c.expected), CosIntegerValue(found));
        else
            EXPECT_TRUE(CosObjEqual(c.expected, found));
    }
    // A tree key in UTF-16 cannot be compared with a PDFDocEncoding key.
    const CosObj unicode = Dict();
    const CosObj names = CosNewArray(cos_, 0, 2);
    CosArrayPut(names, 0, String(std::string("\xFE\xFF\x00\x41", 4)));
    CosArrayPut(names, 1, page);
    CosDictPut(unicode, kPDAtomNames, names);
    EXPECT_EQ(1, KECatchRaise([&] { PDNameTreeLookupDest(unicode, "A", 1); }));
    CosObj found{};
    EXPECT_EQ(0, KECatchRaise([&] { found = PDNameTreeLookupDest(unicode, "\xFE\xFF\x00\x41", 4); }));
    EXPECT_TRUE(CosObjEqual(page, found));
}

TEST_F(PDViewDestResolveTest, ANameTreeThatLoopsOrGoesTooDeepIsRefused) {
    // A kid whose only kid is the root again.
    auto limits = [&](CosObj node, const char* low, const char* high) {
        const CosObj array = CosNewArray(cos_, 0, 2);
        CosArrayPut(array, 0, String(low));
        CosArrayPut(array, 1, String(high));
        CosDictPut(node, kPDAtomLimits, array);
    };
    auto kids = [&](CosObj node, CosObj kid) {
        const CosObj array = CosNewArray(cos_, 0, 1);
        CosArrayPut(array, 0, kid);
        CosDictPut(node, kPDAtomKids, array);
    };
    const CosObj root = Dict(), kid = Dict();
    limits(root, "a", "z");
    limits(kid, "a", "z");
    kids(root, kid);
    kids(kid, root);
    EXPECT_EQ(KE_ERR_GENERAL, KECatchRaise([&] { PDNameTreeLookupDest(root, "m", 1); }));
    // A chain of distinct nodes deeper than any tree walk goes.
    const CosObj top = Dict();
    CosObj node = top;
    for (int i = 0; i < 300; ++i) {
        const CosObj next = Dict();
        limits(next, "a", "z");
        kids(node, next);
        node = next;
    }
    EXPECT_EQ(KE_ERR_GENERAL, KECatchRaise([&] { PDNameTreeLookupDest(top, "m", 1); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDNameTreeLookupDest(top, nullptr, 1); }));
    // Not a tree at all: nothing found.
    CosObj found = Int(1);
    EXPECT_EQ(0, KECatchRaise([&] { found = PDNameTreeLookupDest(Int(3), "m", 1); }));
    EXPECT_TRUE(CosObjIsNull(found));
}

}  // namespace
