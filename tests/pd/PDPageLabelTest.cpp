// Page labels: label dictionaries, setting and removing ranges with their
// merging, the shifts for inserted, deleted and moved pages, a looping
// tree, and a labelled document as qpdf reads it after a full save.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cos/CosObjAPI.h"
#include "cos/CosObjCopy.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "pd/PDNumTree.h"
#include "pd/PDGlobals.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageLabelFind.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/pd/PDPageTestUtil.h"
#include "tests/pd/PDQpdfJson.h"

namespace {

// Builds small documents with a flat page tree and a number tree of label ranges, runs one label
// operation on them, and compares the result as text. A test makes labels with Label, hands them
// with their start pages to Setup, calls the operation, and reads the tree back through Ranges,
// which formats its entries with Describe. Expected results are therefore short strings such as
// "0:D1 3:r1". The catalog is shared state: Setup adds to it but does not clear it, so a test that
// loops over cases removes "PageLabels" before calling Setup again.
class PDPageLabelTest : public PDPageFixture {
public:
    void SetUp() override {
        PDPageFixture::SetUp();
        // The label functions look in doc->catalog, while a save starts from cosDoc. Using one
        // object for both makes the ranges set here part of the saved file that qpdf reads.
        doc->catalog = cosDoc->root;
    }

    CosObj Str(const std::string& bytes) { return CosNewString(cosDoc, 0, bytes.data(), int32_t(bytes.size())); }

    // A direct label dictionary; style kKEAtomNone and start 0 leave the
    // key out.
    CosObj Label(KEAtom style, int32_t start = 0, const char* prefix = nullptr) {
        const CosObj label = CosNewDict(cosDoc, 0, 3);
        if (style != kKEAtomNone) CosDictPut(label, kPDAtomS, Name(style));
        // Start 0 means "no key" here, so a label that really holds St 0 has to get it by hand
        // afterwards. Negative starts are written as given, which the validity cases rely on.
        if (start != 0) CosDictPut(label, kPDAtomSt, Int(start));
        if (prefix) CosDictPut(label, kPDAtomP, Str(prefix));
        return label;
    }

    // Pages and a "PageLabels" tree of the given ranges.
    void Setup(int32_t pages, const std::vector<std::pair<int32_t, CosObj>>& ranges) {
        const CosObj root = FlatTree(pages);
        CosDictPut(root, kPDAtomMediaBox, Rect(0, 0, 200, 200));
        CosDictPut(doc->catalog, kPDAtomPages, root);
        // With no ranges the catalog is left as it is. A "PageLabels" from an earlier case would
        // survive this return, hence the CosDictRemove before Setup in the table loops.
        if (ranges.empty()) return;
        const CosObj tree = PDNumTreeNew(doc);
        // A direct label goes in as a copy, so the object held by the case table is not itself
        // placed in the tree. An indirect one goes in as itself.
        for (const auto& [page, label] : ranges)
            PDNumTreePut(tree, page, CosObjIsIndirect(label) ? label : CosObjCopy(label, cosDoc, false));
        CosDictPut(doc->catalog, kPDAtomPageLabels, tree);
    }

    // A label as text: style letter (or "-"), start, and 'prefix' if any.
    static std::string Describe(CosObj label) {
        if (CosObjGetType(label) != kCosDict) return "?";
        const CosObj style = CosDictGet(label, kPDAtomS);
        std::string text = CosObjIsNull(style) ? "-" : CosNameTextOrNull(style);
        const CosObj start = CosDictGet(label, kPDAtomSt);
        // A missing St reads as 1, so a label without the key and one with St 1 both give "D1".
        // Tests that care about the difference must ask CosDictKnown.
        text += std::to_string(CosObjIsNull(start) ? 1 : CosIntegerValue(start));
        const CosObj prefix = CosDictGet(label, kPDAtomP);
        if (CosObjIsNonNull(prefix)) {
            // The prefix is taken by its length and not up to a zero byte, so a stray terminator
            // in the stored string would show up as a mismatch.
            int32_t length = 0;
            const char* bytes = CosStringValue(prefix, &length);
            text += "'" + std::string(bytes, size_t(length)) + "'";
        }
        return text;
    }
    // The catalog's ranges, e.g. "0:D1 3:r1"; "none" without "PageLabels".
    std::string Ranges() {
        const CosObj tree = CosDictGet(doc->catalog, kPDAtomPageLabels);
        if (CosObjIsNull(tree)) return "none";
        std::string text;
        // The lambda captures nothing and gets its output string through the data pointer. It puts
        // a space before an entry only when text is already there, so the result has no leading or
        // trailing blank and can be compared exactly.
        PDTreeEnum(
            tree,
            [](CosObj key, CosObj value, void* data) -> KEBool16 {
                auto* out = static_cast<std::string*>(data);
                if (!out->empty()) *out += " ";
                *out += std::to_string(CosIntegerValue(key)) + ":" + Describe(value);
                return 1;
            },
            &text);
        return text;
    }
};

TEST_F(PDPageLabelTest, ValidityOfLabelDictionaries) {
    struct Case {
        const char* what;
        std::function<CosObj()> make;
        bool valid;
    };
    const Case cases[] = {
        {"empty dictionary", [&] { return Label(kKEAtomNone); }, true},
        {"S /None", [&] { return Label(kPDAtomNone); }, true},
        {"S /a St 3 P", [&] { return Label(kPDAtomLowerA, 3, "x-"); }, true},
        {"Type /PageLabel S /D St 0",
         [&] {
             // Label leaves St out for start 0, so the zero is put in below. The Type is a correct
             // one, which leaves the zero start as the only reason for refusal.
             const CosObj label = Label(kPDAtomD, 0);
             CosDictPut(label, kPDAtomType, Name(kPDAtomPageLabel));
             CosDictPut(label, kPDAtomSt, Int(0));
             return label;
         },
         false},
        {"St -2", [&] { return Label(kPDAtomD, -2); }, false},
        {"St past 32 bits",
         [&] {
             // 1 << 33 is 8589934592, a valid integer object that does not fit in the 32 bits of a
             // start number.
             const CosObj label = Label(kPDAtomD);
             CosDictPut(label, kPDAtomSt, CosNewInteger64(cosDoc, 0, int64_t(1) << 33));
             return label;
         },
         false},
        {"St real",
         [&] {
             const CosObj label = Label(kPDAtomD);
             CosDictPut(label, kPDAtomSt, CosNewReal(cosDoc, 0, 2.0));
             return label;
         },
         false},
        {"S /Page", [&] { return Label(kPDAtomPage); }, false},
        {"Type /Page", [&] {
             const CosObj label = Label(kPDAtomD);
             CosDictPut(label, kPDAtomType, Name(kPDAtomPage));
             return label;
         },
         false},
        {"P a name", [&] {
             const CosObj label = Label(kPDAtomD);
             CosDictPut(label, kPDAtomP, Name(kPDAtomD));
             return label;
         },
         false},
        {"an array", [&] { return CosNewArray(cosDoc, 0, 1); }, false},
    };
    for (const Case& c : cases) {
        const CosObj label = c.make();
        EXPECT_EQ(c.valid, PDPageLabelIsValid(label)) << c.what;
        // The two checks must agree: PDPageLabelCheck raises for exactly those labels that
        // PDPageLabelIsValid turns down, and returns quietly for the others.
        EXPECT_EQ(c.valid ? 0 : kPDErrBadPageLabel, Raised([&] { PDPageLabelCheck(label); })) << c.what;
        // Getters read an invalid label as the plain "no number" label.
        if (!c.valid) {
            EXPECT_EQ(kPDAtomNone, PDPageLabelGetStyle(label)) << c.what;
            EXPECT_EQ(1, PDPageLabelGetStart(label)) << c.what;
            // Even compared with itself an invalid label is not "the same", so two broken labels
            // do not count as one continued numbering.
            EXPECT_FALSE(PDPageLabelSameStyleAndPrefix(label, label)) << c.what;
        }
    }
}

TEST_F(PDPageLabelTest, NewLabelsWriteOnlyWhatTheyMean) {
    struct Case {
        KEAtom style;
        const char* prefix;
        int32_t length;
        int32_t start;
        const char* expect;
    };
    // A start has no meaning without a style, so None with start 5 or 9 comes back as "-1". The
    // prefix counts by its length and not its text: "xyz" with length 0 writes no prefix at all.
    const Case cases[] = {
        {kPDAtomNone, nullptr, 0, 5, "-1"},      {kPDAtomD, nullptr, 0, 1, "D1"},
        {kPDAtomR, nullptr, 0, 4, "R4"},         {kPDAtomA, "A-", 2, 1, "A1'A-'"},
        {kPDAtomLowerR, "xyz", 0, 2, "r2"},      {kPDAtomNone, "pre", 3, 9, "-1'pre'"},
    };
    for (const Case& c : cases) {
        const CosObj label = PDPageLabelNew(doc, c.style, c.prefix, c.length, c.start);
        // Labels from PDPageLabelNew are indirect, unlike those of the fixture's Label, so Setup
        // would put them into a tree without copying.
        EXPECT_TRUE(CosObjIsIndirect(label));
        EXPECT_EQ(c.expect, Describe(label));
        EXPECT_EQ(c.style == kPDAtomNone, !CosDictKnown(label, kPDAtomS));
        // St is written only above 1 and only with a style: R with start 4 has the key, D with
        // start 1 and None with start 9 do not.
        EXPECT_EQ(c.start > 1 && c.style != kPDAtomNone, bool(CosDictKnown(label, kPDAtomSt)));
    }
    EXPECT_EQ(kPDErrBadPageLabel, Raised([&] { PDPageLabelNew(doc, kPDAtomPage, nullptr, 0, 1); }));

    // Prefixes from text carry no terminator, so equal texts compare
    // equal to bytes given directly.
    KETextPtr latin(KETextFromPDText("App-"));
    const CosObj fromText = PDPageLabelNewText(doc, kPDAtomA, latin.get(), 3);
    EXPECT_EQ("A3'App-'", Describe(fromText));
    EXPECT_TRUE(PDPageLabelEqual(fromText, PDPageLabelNew(doc, kPDAtomA, "App-", 4, 3)));
    // FE FF is the UTF-16 big-endian byte order mark and 04 10 is one Cyrillic letter. The literal
    // also ends in a zero byte, so the length 4 is passed explicitly instead of sizeof, which
    // would be 5.
    const char utf16[] = "\xFE\xFF\x04\x10";
    KETextPtr wide(KETextFromSizedPDText(utf16, 4));
    const CosObj wideLabel = PDPageLabelNewText(doc, kPDAtomD, wide.get(), 1);
    int32_t length = 0;
    const char* bytes = PDPageLabelGetPrefix(wideLabel, &length);
    ASSERT_EQ(4, length);
    EXPECT_EQ(0, std::memcmp(bytes, utf16, 4));
    KETextPtr back(KETextNew());
    PDPageLabelGetPrefixText(wideLabel, back.get());
    EXPECT_EQ(0, KETextCmp(back.get(), wide.get()));
    // back still holds the wide prefix from the lines above. A label without a prefix must empty
    // it and not leave the old text standing.
    PDPageLabelGetPrefixText(Label(kPDAtomD), back.get());
    EXPECT_TRUE(KETextIsEmpty(back.get()));
    KETextPtr empty(KETextNew());
    // An empty text gives no P key, not an empty prefix, which Describe would show as "D1''".
    EXPECT_EQ("D1", Describe(PDPageLabelNewText(doc, kPDAtomD, empty.get(), 1)));
}

// Set and remove on a document of 10 pages; ranges before and after.
TEST_F(PDPageLabelTest, SetAndRemoveMergeRanges) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, CosObj>> before;
        std::function<void()> change;
        const char* after;
    };
    // A new range merges when its style, prefix and number all follow from the range before it.
    // With D1 at page 0, page 3 is number 1 + 3 = 4, so D St 4 there adds nothing, while St 5
    // starts a range. The same holds forwards: r1 set at page 3 makes page 5 number 1 + 2 = 3, so
    // the existing r3 entry at 5 is dropped. Setting page 4 without labels also creates 0:D1, so
    // that the pages before it have a range.
    const Case cases[] = {
        {"set r at 4 without labels", {}, [&] { PDDocSetPageLabel(doc, 4, Label(kPDAtomLowerR)); }, "0:D1 4:r1"},
        {"set D St 4 at 3 continues page 0's range",
         {{0, Label(kPDAtomD)}, {6, Label(kPDAtomLowerR)}},
         [&] { PDDocSetPageLabel(doc, 3, Label(kPDAtomD, 4)); },
         "0:D1 6:r1"},
        {"set D St 5 at 3 starts a range",
         {{0, Label(kPDAtomD)}, {6, Label(kPDAtomLowerR)}},
         [&] { PDDocSetPageLabel(doc, 3, Label(kPDAtomD, 5)); },
         "0:D1 3:D5 6:r1"},
        {"the next range carries the new numbering on",
         {{0, Label(kPDAtomD)}, {5, Label(kPDAtomLowerR, 3)}},
         [&] { PDDocSetPageLabel(doc, 3, Label(kPDAtomLowerR)); },
         "0:D1 3:r1"},
        {"a prefix breaks the continuation",
         {{0, Label(kPDAtomD)}, {6, Label(kPDAtomLowerR)}},
         [&] { PDDocSetPageLabel(doc, 3, Label(kPDAtomD, 4, "x")); },
         "0:D1 3:D4'x' 6:r1"},
        {"set at page 0 replaces its range",
         {{0, Label(kPDAtomD)}, {6, Label(kPDAtomLowerR)}},
         [&] { PDDocSetPageLabel(doc, 0, Label(kPDAtomR, 2)); },
         "0:R2 6:r1"},
        {"pages outside the document are ignored",
         {{0, Label(kPDAtomD)}, {6, Label(kPDAtomLowerR)}},
         [&] {
             // Pages run from 0 to 9, so 10 and -1 are the nearest numbers outside on either side.
             // The calls must neither raise nor change the tree.
             PDDocSetPageLabel(doc, 10, Label(kPDAtomA));
             PDDocSetPageLabel(doc, -1, Label(kPDAtomA));
             PDDocRemovePageLabel(doc, 12);
         },
         "0:D1 6:r1"},
        {"remove the only other range leaves nothing to say",
         {{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR)}},
         [&] { PDDocRemovePageLabel(doc, 3); },
         "none"},
        {"remove a middle range",
         {{0, Label(kPDAtomLowerR)}, {3, Label(kPDAtomD)}, {6, Label(kPDAtomA)}},
         [&] { PDDocRemovePageLabel(doc, 3); },
         "0:r1 6:A1"},
        {"remove at page 0 makes it plain decimal",
         {{0, Label(kPDAtomLowerR, 1, "p")}, {6, Label(kPDAtomA)}},
         [&] { PDDocRemovePageLabel(doc, 0); },
         "0:D1 6:A1"},
        // A "PageLabels" that is no tree gets replaced, not kept while the
        // new ranges go nowhere.
        {"a PageLabels that is no dictionary",
         {},
         [&] {
             // This case lists no ranges, so Setup has left "PageLabels" out and the integer put
             // here is what PDDocSetPageLabel finds.
             CosDictPut(doc->catalog, kPDAtomPageLabels, Int(7));
             PDDocSetPageLabel(doc, 4, Label(kPDAtomLowerR));
         },
         "0:D1 4:r1"},
    };
    for (const Case& c : cases) {
        // Cases with an empty before list depend on this: Setup would otherwise leave the previous
        // case's result in the catalog.
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
        Setup(10, c.before);
        EXPECT_EQ(0, Raised(c.change)) << c.what;
        EXPECT_EQ(c.after, Ranges()) << c.what;
    }
    // Page numbers outside the document are ignored, but a bad label is an error: start -1 raises
    // although page 2 exists.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Raised([&] { PDDocSetPageLabel(doc, 2, Label(kPDAtomD, -1)); }));
}

TEST_F(PDPageLabelTest, RangesAndLabelsOfPages) {
    // No range begins at page 0, so pages 0 and 1 have no label. The ranges cover pages 2 to 5 and
    // 6 to 9.
    Setup(10, {{2, Label(kPDAtomLowerR, 3, "p")}, {6, Label(kPDAtomD)}});
    int32_t first = 0;
    int32_t last = 0;
    EXPECT_TRUE(CosObjIsNull(PDDocGetPageLabelRange(doc, 1, &first, &last)));
    EXPECT_EQ(-1, first);
    EXPECT_EQ("r3'p'", Describe(PDDocGetPageLabelRange(doc, 5, &first, &last)));
    EXPECT_EQ(2, first);
    // A range ends one page before the next one begins, here 6 - 1 = 5. The last range ends at the
    // document's last page, 9.
    EXPECT_EQ(5, last);
    EXPECT_EQ("D1", Describe(PDDocGetPageLabelRange(doc, 9, &first, &last)));
    EXPECT_EQ(9, last);
    EXPECT_TRUE(CosObjIsNull(PDDocGetPageLabelRange(doc, 10, &first, &last)));
    EXPECT_EQ("r3'p'", Describe(PDDocGetPageLabel(doc, 4, false)));
    // With false the range's own label comes back, start 3. With true the start is moved on to the
    // page asked for: page 4 is two pages into the range, so 3 + 2 = 5.
    EXPECT_EQ("r5'p'", Describe(PDDocGetPageLabel(doc, 4, true)));
    EXPECT_TRUE(CosObjIsNull(PDDocGetPageLabel(doc, 1, true)));
}

TEST_F(PDPageLabelTest, TidyDropsATreeThatSaysNothing) {
    struct Case {
        std::vector<std::pair<int32_t, CosObj>> ranges;
        bool meaningful;
    };
    // A lone range counts only if it begins at page 0 and differs from plain decimal numbering
    // from 1, so a single r range at page 3 is dropped as well. Two plain decimal ranges do count,
    // because the second restarts the numbers at page 4.
    const Case cases[] = {
        {{{0, Label(kPDAtomD)}}, false},
        {{{0, Label(kPDAtomD, 1)}}, false},
        {{{3, Label(kPDAtomLowerR)}}, false},
        {{{0, Label(kPDAtomD, 2)}}, true},
        {{{0, Label(kPDAtomD, 1, "x")}}, true},
        {{{0, Label(kPDAtomD)}, {4, Label(kPDAtomD)}}, true},
    };
    for (const Case& c : cases) {
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
        Setup(6, c.ranges);
        // Taken before the tidying, since a tree that says something must come out of it
        // unchanged.
        const std::string before = Ranges();
        EXPECT_EQ(c.meaningful, PDDocHasPageLabels(doc)) << before;
        PDDocTidyPageLabels(doc);
        EXPECT_EQ(c.meaningful ? before : "none", Ranges()) << before;
    }
}

TEST_F(PDPageLabelTest, InsertionMovesTheRangesAfterThePoint) {
    struct Case {
        int32_t after;
        int32_t count;
        const char* expect;
    };
    // Ranges that begin after the given page move up by the count: after page 4, two new pages
    // take the A range from 5 to 7 and leave r at 3. With -1 the range at page 0 still stays, so
    // the new pages at the front join it while 3 and 5 become 5 and 7. After the last page, 9,
    // nothing moves.
    const Case cases[] = {
        {4, 2, "0:D1 3:r1 7:A1"},
        {-1, 2, "0:D1 5:r1 7:A1"},
        {0, 1, "0:D1 4:r1 6:A1"},
        {9, 3, "0:D1 3:r1 5:A1"},
    };
    for (const Case& c : cases) {
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
        // The document already has its new page count when the labels are shifted. The deletion
        // test does the same with 10 - c.count, so the shift belongs after the change to the
        // pages.
        Setup(10 + c.count, {{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR)}, {5, Label(kPDAtomA)}});
        EXPECT_EQ(0, Raised([&] { PDDocShiftPageLabelsForInsert(doc, c.after, c.count); })) << c.after;
        EXPECT_EQ(c.expect, Ranges()) << "after " << c.after;
    }
}

TEST_F(PDPageLabelTest, DeletionKeepsTheNumbersOfSurvivingPages) {
    struct Case {
        std::vector<std::pair<int32_t, CosObj>> ranges;
        int32_t first;
        int32_t count;
        const char* expect;
    };
    // In the second case pages 2 to 4 go. Old page 5 was 5 + 2 = 7 in the r range and becomes page
    // 2, hence 2:r7, and the range at 6 moves to 6 - 3 = 3. A range whose pages all go disappears,
    // as r does in the third case. In the fourth only 0:D1 is left, which says nothing, so the
    // whole tree goes.
    const Case cases[] = {
        // The middle range begins among the deleted pages: with start 1 it
        // numbers from 1 again, otherwise page 2 keeps old page 5's number.
        {{{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR)}, {6, Label(kPDAtomD, 10)}}, 2, 3, "0:D1 2:r1 3:D10"},
        {{{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR, 5)}, {6, Label(kPDAtomD, 10)}}, 2, 3, "0:D1 2:r7 3:D10"},
        {{{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR)}, {5, Label(kPDAtomA)}}, 3, 2, "0:D1 3:A1"},
        {{{0, Label(kPDAtomD)}, {8, Label(kPDAtomLowerR)}}, 8, 2, "none"},
        {{{0, Label(kPDAtomLowerR)}, {4, Label(kPDAtomA)}}, 0, 4, "0:A1"},
    };
    for (const Case& c : cases) {
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
        Setup(10 - c.count, c.ranges);
        EXPECT_EQ(0, Raised([&] { PDDocShiftPageLabelsForDelete(doc, c.first, c.count); }));
        EXPECT_EQ(c.expect, Ranges()) << "delete " << c.first << " count " << c.count;
    }
}

TEST_F(PDPageLabelTest, MovingAPage) {
    struct Case {
        int32_t from;
        int32_t to;
        const char* expect;
    };
    // The target is the page after which the moved one lands, so 7 to 1 makes it page 2. Old pages
    // 2 to 4 become 3 to 5 and keep the numbers 3 to 5 through 3:D3. The roman range now begins at
    // 6 and closes up over the gap, so old page 8 changes from iv to iii.
    const Case cases[] = {
        // Page 7 (iii) after page 1: it keeps its number between the
        // decimal pages, which go on from 3.
        {7, 1, "0:D1 2:r3 3:D3 6:r1"},
        // Into its own range: nothing to change.
        {7, 5, "0:D1 5:r1"},
        {4, 4, "0:D1 5:r1"},
    };
    for (const Case& c : cases) {
        CosDictRemove(doc->catalog, kPDAtomPageLabels);
        Setup(10, {{0, Label(kPDAtomD)}, {5, Label(kPDAtomLowerR)}});
        EXPECT_EQ(0, Raised([&] { PDDocMovePageLabels(doc, c.from, c.to); }));
        EXPECT_EQ(c.expect, Ranges()) << c.from << " to " << c.to;
    }
}

// A "Kids" entry that leads back ends the search: nothing is found, and
// nothing runs forever.
TEST_F(PDPageLabelTest, LoopingKidsEndTheSearch) {
    Setup(10, {});
    const CosObj tree = CosNewDict(cosDoc, 1, 2);
    const CosObj kid = CosNewDict(cosDoc, 1, 2);
    const CosObj kids = CosNewArray(cosDoc, 0, 1);
    CosArrayInsert(kids, 0, kid);
    CosDictPut(tree, kPDAtomKids, kids);
    const CosObj limits = CosNewArray(cosDoc, 0, 2);
    CosArrayInsert(limits, 0, Int(0));
    // The limits 0 to 100 take in page 5, so the search really goes down into the kid and meets
    // the loop instead of passing it by.
    CosArrayInsert(limits, 1, Int(100));
    CosDictPut(kid, kPDAtomLimits, limits);
    const CosObj back = CosNewArray(cosDoc, 0, 2);
    // Two loops at once: the kid lists itself first and the root second.
    CosArrayInsert(back, 0, kid);
    CosArrayInsert(back, 1, tree);
    CosDictPut(kid, kPDAtomKids, back);
    CosDictPut(doc->catalog, kPDAtomPageLabels, tree);

    for (int32_t mode : {kPDPageLabelContaining, kPDPageLabelAtOrAfter}) {
        // 7 is neither a right answer nor the failure value, so the check for -1 below proves that
        // the search wrote to it.
        int32_t start = 7;
        EXPECT_TRUE(CosObjIsNull(PDPageLabelFindRange(tree, 5, &start, mode)));
        EXPECT_EQ(-1, start);
    }
    EXPECT_TRUE(CosObjIsNull(PDDocGetPageLabel(doc, 5, true)));
    int32_t first = 0;
    EXPECT_TRUE(CosObjIsNull(PDDocGetPageLabelRange(doc, 5, &first, nullptr)));
    // Changes go through the tree code, which raises on the loop.
    EXPECT_NE(0, Raised([&] { PDDocSetPageLabel(doc, 4, Label(kPDAtomLowerR)); }));
    // The deletion shift must come through the same looping tree without raising, unlike setting a
    // label just above.
    EXPECT_EQ(0, Raised([&] { PDDocShiftPageLabelsForDelete(doc, 2, 2); }));
}

// The search passes at most kPDPageLabelMaxNodes nodes: a chain of single
// kids just longer than that finds nothing, a short one finds its leaf.
TEST_F(PDPageLabelTest, TheSearchPassesABoundedNumberOfNodes) {
    Setup(4, {});
    // Wraps one leaf, holding r from page 0, in the given number of parents with a single kid, so
    // chain(n) has n + 1 nodes. A node gets its Limits just before it is wrapped, which leaves the
    // top one without, as befits a root.
    auto chain = [&](int32_t levels) {
        CosObj node = CosNewDict(cosDoc, 1, 2);
        const CosObj nums = CosNewArray(cosDoc, 0, 2);
        CosArrayInsert(nums, 0, Int(0));
        CosArrayInsert(nums, 1, Label(kPDAtomLowerR));
        CosDictPut(node, kPDAtomNums, nums);
        for (int32_t i = 0; i < levels; ++i) {
            const CosObj limits = CosNewArray(cosDoc, 0, 2);
            CosArrayInsert(limits, 0, Int(0));
            CosArrayInsert(limits, 1, Int(0));
            CosDictPut(node, kPDAtomLimits, limits);
            const CosObj parent = CosNewDict(cosDoc, 1, 2);
            const CosObj kids = CosNewArray(cosDoc, 0, 1);
            CosArrayInsert(kids, 0, node);
            CosDictPut(parent, kPDAtomKids, kids);
            node = parent;
        }
        return node;
    };
    int32_t start = -1;
    // Page 2 lies outside the limits [0 0], but those only tell where ranges begin. The range from
    // page 0 runs on over page 2, so the search has to go down all the same.
    EXPECT_EQ("r1", Describe(PDPageLabelFindRange(chain(300), 2, &start, kPDPageLabelContaining)));
    EXPECT_EQ(0, start);
    EXPECT_TRUE(CosObjIsNull(PDPageLabelFindRange(chain(kPDPageLabelMaxNodes + 2), 2, &start, kPDPageLabelContaining)));
    EXPECT_EQ(-1, start);
}

// A range past the last page that removal cannot take off (a tree with
// "Kids" always counts as saying something) must not keep the deletion
// shift going round.
TEST_F(PDPageLabelTest, ARangeThatStaysEndsTheDeletionShift) {
    // The document has no pages, as after the deletion of all three. The range at page 0 is thus
    // already past the end when the shift runs.
    Setup(0, {});
    const CosObj leaf = CosNewDict(cosDoc, 1, 2);
    const CosObj nums = CosNewArray(cosDoc, 0, 2);
    CosArrayInsert(nums, 0, Int(0));
    CosArrayInsert(nums, 1, PDPageLabelNew(doc, kPDAtomD, nullptr, 0, 1));
    CosDictPut(leaf, kPDAtomNums, nums);
    const CosObj limits = CosNewArray(cosDoc, 0, 2);
    CosArrayInsert(limits, 0, Int(0));
    CosArrayInsert(limits, 1, Int(0));
    CosDictPut(leaf, kPDAtomLimits, limits);
    const CosObj tree = CosNewDict(cosDoc, 1, 2);
    const CosObj kids = CosNewArray(cosDoc, 0, 1);
    CosArrayInsert(kids, 0, leaf);
    CosDictPut(tree, kPDAtomKids, kids);
    CosDictPut(doc->catalog, kPDAtomPageLabels, tree);

    // The test passes only if this call returns at all: a loop that waits for the last range to go
    // away would not end here.
    EXPECT_EQ(0, Raised([&] { PDDocShiftPageLabelsForDelete(doc, 0, 3); }));
    EXPECT_EQ("0:D1", Ranges());
}

TEST_F(PDPageLabelTest, QpdfReadsTheSavedRanges) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    Setup(12, {});
    PDDocSetPageLabel(doc, 2, Label(kPDAtomLowerR));
    KETextPtr prefix(KETextFromPDText("App-"));
    PDDocSetPageLabel(doc, 5, PDPageLabelNewText(doc, kPDAtomA, prefix.get(), 3));
    PDDocSetPageLabel(doc, 8, Label(kPDAtomNone, 0, "X"));
    // Two pages go in before page 3, then pages 0 and 1 go out.
    PDDocShiftPageLabelsForInsert(doc, 2, 2);
    // The ranges stand at 0, 2, 5 and 8. The insertion after page 2 moves 5 and 8 to 7 and 10,
    // then the deletion takes off D and moves the others down by two, to 0, 5 and 8. The page tree
    // itself is not touched, and its 12 pages agree with 12 + 2 - 2.
    PDDocShiftPageLabelsForDelete(doc, 0, 2);
    ASSERT_EQ("0:r1 5:A3'App-' 8:-1'X'", Ranges());

    minijson::Value top;
    ASSERT_TRUE(PDSavedQpdfJson(cosDoc, &top));
    const minijson::Value* ranges = top.Find("pagelabels");
    ASSERT_NE(nullptr, ranges);
    ASSERT_EQ(3u, ranges->items.size());

    // All values are texts because they are compared with the JSON text of the value. A null
    // pointer means that the key must be absent. The "u:" before the prefixes is qpdf's mark for a
    // Unicode string.
    struct Expect {
        const char* index;
        const char* style;
        const char* start;
        const char* prefix;
    };
    // qpdf lists every range with its start, 1 where the file has none.
    const Expect expect[] = {{"0", "/r", "1", nullptr}, {"5", "/A", "3", "u:App-"}, {"8", nullptr, "1", "u:X"}};
    for (size_t k = 0; k < 3; ++k) {
        const minijson::Value& range = ranges->items[k];
        ASSERT_NE(nullptr, range.Find("index"));
        EXPECT_EQ(expect[k].index, range.Find("index")->text);
        const minijson::Value* label = range.Find("label");
        ASSERT_NE(nullptr, label);
        auto check = [&](const char* key, const char* want) {
            const minijson::Value* value = label->Find(key);
            if (!want) {
                EXPECT_EQ(nullptr, value) << k << " " << key;
            } else {
                // ASSERT leaves only the lambda, which is enough to keep value->text from being
                // read through a null pointer. The remaining keys and ranges are still checked.
                ASSERT_NE(nullptr, value) << k << " " << key;
                EXPECT_EQ(want, value->text) << k << " " << key;
            }
        };
        check("/S", expect[k].style);
        check("/St", expect[k].start);
        check("/P", expect[k].prefix);
    }
}

}  // namespace

namespace {

class PDPageLabelFindTest : public PDPageLabelTest {
protected:
    int32_t PageOf(const char* text) {
        KETextPtr label(KETextFromPDText(text));
        return PDDocPageNumFromLabelText(doc, label.get());
    }
};

TEST_F(PDPageLabelFindTest, TextsFindPagesByNumberOrByLabel) {
    Setup(20, {{0, Label(kPDAtomD)}, {3, Label(kPDAtomLowerR)}, {6, Label(kPDAtomA, 0, "App-")}});
    // The switch is off: texts are 1-based page numbers, bare or in
    // parentheses.
    const struct {
        const char* text;
        int32_t page;
    } plain[] = {{"12", 11}, {"  (12) ", 11}, {"(1)", 0}, {"0", -1}, {"21", -1}, {"iii", -1}, {"", -1}, {"( )", -1}};
    // The document has 20 pages, so "0" and "21" fall just outside, and -1 stands for no page.
    // "iii" finds nothing here although page 5 carries that label, because labels are not
    // consulted while the switch is off.
    for (const auto& c : plain) EXPECT_EQ(c.page, PageOf(c.text)) << "'" << c.text << "'";
    int32_t first = 0;
    int32_t last = 0;
    KETextPtr from(KETextFromPDText("3"));
    KETextPtr to(KETextFromPDText("(5)"));
    PDDocPageRangeFromLabelText(doc, from.get(), to.get(), &first, &last);
    EXPECT_EQ(2, first);
    EXPECT_EQ(4, last);
    // Both texts name existing pages, but 5 comes before 3, so the range as a whole is refused and
    // not turned round.
    PDDocPageRangeFromLabelText(doc, to.get(), from.get(), &first, &last);
    EXPECT_EQ(-1, first) << "a range that runs backwards";

    // With the switch on, the label ranges read the text first.
    PDGlobalGet()->pageLabelSwitch = 1;
    // "iii" is the third page of the range at 3, so page 3 + 2 = 5, and "App-B" is 6 + 1 = 7. Case
    // matters in both number and prefix. The search runs from the start page to the end and does
    // not wrap round: "2" is page 1 and is not found from page 4, nor "App-A", page 6, from page
    // 7.
    const struct {
        const char* text;
        int32_t start;
        int32_t page;
    } labelled[] = {{"2", 0, 1}, {"iii", 0, 5}, {"III", 0, -1}, {"App-B", 0, 7}, {"App-b", 0, -1},
                    {"xyz", 0, -1}, {"2", 4, -1}, {"App-A", 7, -1}};
    for (const auto& c : labelled) {
        const std::string text = c.text;
        EXPECT_EQ(c.page, PDDocFindPageByLabel(doc, text.data(), int32_t(text.size()), c.start))
            << "'" << c.text << "' from page " << c.start;
    }
    PDGlobalGet()->pageLabelSwitch = 0;
}

}  // namespace
