// The content layer's Cos helpers: deep equality (numbers by type, null
// entries, strings, streams in chunks, structures that refer back into
// themselves), typed and inherited lookups (a looping "Parent" chain ends)
// and the filter list of a stream dictionary.
#include "pde/PDECosHelpers.h"

#include <vector>

#include "include/KEErrors.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

using PDECosHelpersTest = PDECosTest;

// Every row builds two values and compares them once. The work runs inside KECatchRaise, which
// turns a raise into its error code, so a failure while building a row shows up as a nonzero
// result in ASSERT_EQ.
TEST_F(PDECosHelpersTest, DeepEqualityTable) {
    ASSERT_EQ(0, KECatchRaise([&] {
        // The 0 makes the array direct. Items go in by index, so their order in the list is the
        // order compared.
        auto array = [&](std::vector<CosObj> items) {
            const CosObj out = CosNewArray(a_, 0, int32_t(items.size()));
            for (size_t i = 0; i < items.size(); ++i) CosArrayPut(out, int32_t(i), items[i]);
            return out;
        };
        auto dict = [&](std::vector<std::pair<const char*, CosObj>> entries) {
            const CosObj out = CosNewDict(a_, 0, int32_t(entries.size()));
            for (auto& entry : entries) Put(out, entry.first, entry.second);
            return out;
        };
        const std::string longText(300, 'x');
        std::string otherLong = longText;
        // Only index 299, the last of 300 characters, differs, so a comparison that stopped at any
        // shorter prefix would call the two strings equal.
        otherLong[299] = 'y';
        struct Case {
            const char* what;
            CosObj a;
            CosObj b;
            bool equal;
        } cases[] = {
            {"[1 2] vs [1 2.0]", array({Int(1), Int(2)}), array({Int(1), Real(a_, 2.0f)}), false},
            {"[1 2] vs [1 2]", array({Int(1), Int(2)}), array({Int(1), Int(2)}), true},
            {"[1 2] vs [1 2 3]", array({Int(1), Int(2)}), array({Int(1), Int(2), Int(3)}), false},
            {"<< /A 1 >> vs << /A 1 /B null >>", dict({{"A", Int(1)}}), dict({{"A", Int(1)}, {"B", CosNullObj()}}),
             true},
            {"<< /A 1 >> vs << /A 2 >>", dict({{"A", Int(1)}}), dict({{"A", Int(2)}}), false},
            {"0.1 vs 0.1 at single precision", Real(a_, 0.1f), CosNewFloat(b_, 0, 0.1f), true},
            {"/N vs /N across documents", Name(a_, "N"), Name(b_, "N"), true},
            {"(ab) vs (ab)", CosNewString(a_, 0, "ab", 2), CosNewString(b_, 0, "ab", 2), true},
            {"(ab) vs (ac)", CosNewString(a_, 0, "ab", 2), CosNewString(a_, 0, "ac", 2), false},
            {"long strings equal", CosNewString(a_, 0, longText.data(), 300),
             CosNewString(b_, 0, longText.data(), 300), true},
            {"long strings differ at the end", CosNewString(a_, 0, longText.data(), 300),
             CosNewString(b_, 0, otherLong.data(), 300), false},
            {"1 vs true", Int(1), CosNewBoolean(a_, 0, 1), false},
        };
        // EXPECT lets the remaining rows run after a mismatch, and the row's text names the one
        // that failed.
        for (const Case& c : cases) EXPECT_EQ(c.equal, PDECosObjEqualDeep(c.a, c.b)) << c.what;
    }));
}

TEST_F(PDECosHelpersTest, StreamsCompareByDecodedDataInChunks) {
    ASSERT_EQ(0, KECatchRaise([&] {
        std::string data(2048, '\0');
        // The letters run from a to w and repeat every 23 bytes. As 23 divides no power of two,
        // blocks of such a size start on different letters: offset 256 gives 256 % 23 = 3, a 'd'.
        // Comparing the wrong blocks with each other would therefore show.
        for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
        const CosObj first = Stream(a_, data, CosNewDict(a_, 0, 0));
        const CosObj same = Stream(b_, data, CosNewDict(b_, 0, 0));
        // 2049 bytes, of which the first 2048 match. The surplus byte must count whichever side
        // holds it, hence the checks in both orders below.
        const CosObj longer = Stream(b_, data + "z", CosNewDict(b_, 0, 0));
        std::string changed = data;
        // The length stays 2048 and '!' never occurs in the pattern, so only a comparison that
        // gets as far as byte 1500 can tell this stream apart.
        changed[1500] = '!';
        const CosObj other = Stream(b_, changed, CosNewDict(b_, 0, 0));
        EXPECT_TRUE(PDECosObjEqualDeep(first, same));
        EXPECT_FALSE(PDECosObjEqualDeep(first, longer));
        EXPECT_FALSE(PDECosObjEqualDeep(longer, first));
        EXPECT_FALSE(PDECosObjEqualDeep(first, other));
    }));
}

// Two structures that refer back into themselves (a dictionary naming
// itself, two rings of different length) compare without looping.
TEST_F(PDECosHelpersTest, SelfReferringStructuresEnd) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj x = CosNewDict(a_, 1, 2);
        Put(x, "Me", x);
        Put(x, "V", Int(1));
        const CosObj y = CosNewDict(b_, 1, 2);
        Put(y, "Me", y);
        Put(y, "V", Int(1));
        // Following "Me" leads from the pair x and y back to the same pair while it is still being
        // compared. That repeat must not count as a difference, which leaves "V" to decide.
        EXPECT_TRUE(PDECosObjEqualDeep(x, y));
        // Only "V" changes, so meeting the same pair again must not settle the answer as equal on
        // its own.
        Put(y, "V", Int(2));
        EXPECT_FALSE(PDECosObjEqualDeep(x, y));

        // A ring of one against a ring of two nodes with the same values.
        const CosObj ring1 = CosNewArray(a_, 1, 1);
        CosArrayPut(ring1, 0, ring1);
        const CosObj ring2a = CosNewArray(b_, 1, 1);
        const CosObj ring2b = CosNewArray(b_, 1, 1);
        CosArrayPut(ring2a, 0, ring2b);
        CosArrayPut(ring2b, 0, ring2a);
        // The pairs visited are ring1 with ring2a, then ring1 with ring2b, then ring1 with ring2a
        // again. A repeat is recognised by the pair, since ring1 alone comes back after one step.
        EXPECT_TRUE(PDECosObjEqualDeep(ring1, ring2a));
    }));
}

TEST_F(PDECosHelpersTest, TypedLookupsAcceptEitherNumber) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj dict = CosNewDict(a_, 0, 3);
        Put(dict, "I", Int(3));
        Put(dict, "R", Real(a_, 1.5f));
        Put(dict, "N", Name(a_, "X"));
        CosObj out;
        // An integer satisfies a request for a real, and the next line shows the reverse. The two
        // number types stand in for each other here, although deep equality keeps 1 and 1.0 apart.
        EXPECT_TRUE(PDECosDictGetTyped(dict, Atom("I"), kCosReal, &out));
        EXPECT_TRUE(PDECosDictGetTyped(dict, Atom("R"), kCosInteger, &out));
        EXPECT_FALSE(PDECosDictGetTyped(dict, Atom("N"), kCosInteger, &out));
        // A type mismatch answers false but still stores the value found, so callers must go by
        // the result and not by what is in out.
        EXPECT_EQ(kCosName, CosObjGetType(out));
        // Type 0 asks for no particular type, so the name is accepted.
        EXPECT_TRUE(PDECosDictGetTyped(dict, Atom("N"), 0, &out));
        EXPECT_FALSE(PDECosDictGetTyped(dict, Atom("Absent"), 0, &out));
        // out still held the name from the call before; an absent key overwrites it with the null
        // object.
        EXPECT_TRUE(CosObjIsNull(out));
        // The first key is absent, so the lookup goes on to the second and finds 3.
        EXPECT_TRUE(PDECosDictGetTypedEither(dict, Atom("Absent"), Atom("I"), kCosInteger, &out));
        EXPECT_EQ(3, CosIntegerValue(out));
    }));
}

// "Parent" chains: the nearest level wins; a loop or an endless chain ends
// with the null object.
TEST_F(PDECosHelpersTest, InheritedLookupEndsOnParentLoops) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj root = CosNewDict(a_, 1, 2);
        const CosObj mid = CosNewDict(a_, 1, 2);
        const CosObj leaf = CosNewDict(a_, 1, 2);
        Put(leaf, "Parent", mid);
        Put(mid, "Parent", root);
        Put(root, "Rotate", Int(90));
        // The value is two levels up: leaf and mid have no "Rotate", root has 90.
        EXPECT_EQ(90, CosIntegerValue(PDECosDictGetInherited(leaf, Atom("Rotate"))));
        // mid is nearer to leaf than root, so its 180 now hides the 90.
        Put(mid, "Rotate", Int(180));
        EXPECT_EQ(180, CosIntegerValue(PDECosDictGetInherited(leaf, Atom("Rotate"))));
        // A loop that never has the key.
        Put(root, "Parent", leaf);
        EXPECT_TRUE(CosObjIsNull(PDECosDictGetInherited(leaf, Atom("Missing"))));
        // A chain longer than the limit.
        CosObj node = CosNewDict(a_, 1, 1);
        Put(node, "Missing", Int(1));
        // Each pass puts a new child below the current node. Afterwards node is 2000 "Parent"
        // steps away from the only dictionary that has "Missing", so a null answer means the
        // lookup stopped before it got there.
        for (int i = 0; i < 2000; ++i) {
            const CosObj child = CosNewDict(a_, 1, 1);
            Put(child, "Parent", node);
            node = child;
        }
        EXPECT_TRUE(CosObjIsNull(PDECosDictGetInherited(node, Atom("Missing"))));
    }));
}

TEST_F(PDECosHelpersTest, FilterListsAndNumberArrays) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj dict = CosNewDict(a_, 0, 2);
        // With a null list the call only counts; a dictionary without "Filter" counts as 0.
        EXPECT_EQ(0u, PDEFilterArrayFromCosDict(dict, nullptr));
        const CosObj filters = CosNewArray(a_, 0, 2);
        CosArrayPut(filters, 0, Name(a_, "ASCII85Decode"));
        CosArrayPut(filters, 1, Name(a_, "FlateDecode"));
        Put(dict, "Filter", filters);
        ASSERT_EQ(2u, PDEFilterArrayFromCosDict(dict, nullptr));
        // The caller provides the storage: the counting call has returned 2, so the buffer has
        // room for two specs and 4 bytes more. It is a byte array, so alignas supplies the
        // alignment the cast below relies on.
        alignas(8) unsigned char record[2 * sizeof(PDEFilterSpec) + 4];
        auto* list = reinterpret_cast<PDEFilterArray*>(record);
        EXPECT_EQ(2u, PDEFilterArrayFromCosDict(dict, list));
        EXPECT_EQ(2u, list->count);
        EXPECT_EQ(Atom("ASCII85Decode"), list->spec[0].name);
        EXPECT_EQ(Atom("FlateDecode"), list->spec[1].name);
        // The dictionary has no decode parameters, and each spec reports that as the null object.
        EXPECT_TRUE(CosObjIsNull(list->spec[0].decodeParms));
        EXPECT_TRUE(CosObjIsNull(list->spec[1].decodeParms));
        // A "Filter" that is a number gives an empty list and no raise; a raise would fail the
        // outer ASSERT_EQ.
        Put(dict, "Filter", Int(3));
        EXPECT_EQ(0u, PDEFilterArrayFromCosDict(dict, nullptr));

        const float values[4] = {1, 2, 3, 4};
        const CosObj box = PDECosArrayNewFromFloats(a_, false, values, 4);
        const CosObj holder = CosNewDict(a_, 0, 1);
        Put(holder, "Box", box);
        KEDoubleRect rect{};
        EXPECT_TRUE(PDECosDictGetRect(holder, Atom("Box"), &rect));
        EXPECT_EQ(1.0, rect.left);
        EXPECT_EQ(2.0, rect.bottom);
        EXPECT_EQ(3.0, rect.right);
        EXPECT_EQ(4.0, rect.top);
        KEDoubleMatrix matrix{};
        // Four numbers make a rectangle but not a matrix, so the same array is refused here.
        EXPECT_FALSE(PDECosDictGetMatrix(holder, Atom("Box"), &matrix));
        float back[8] = {};
        // The result is the number of values stored: 4, although back has room for 8.
        EXPECT_EQ(4, PDECosArrayGetFloats(box, back, 8));
        EXPECT_EQ(3.0f, back[2]);
        // The inner KECatchRaise takes the expected error, so the outer one still returns 0.
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDECosArrayNewFromFloats(a_, false, values, -1); }));
    }));
}

}  // namespace
