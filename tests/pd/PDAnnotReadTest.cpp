// The annotation readers and simple writers through the PDModel table:
// subtype and validity, colours with their defaults and the Popup's parent,
// the colour writer's tolerance, title buffers of every size, dates,
// border forms, flags, the rectangle, "Annots" that is no array, and the
// document-modify request of the writers on a document that may not be
// changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDAnnotExtras.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "support/KEExceptions.h"
#include "tests/pd/PDAnnotTestUtil.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"

namespace {

using pdclient::ClientTry;

// The code expected wherever an object cannot serve as the annotation asked for. In these tests
// that covers an object that is no dictionary, a dictionary without "Rect" given to
// PDAnnotFromCosObj, and a date entry that is no string.
constexpr KEErrorCode kBadAnnot = 0x20030009;
// Expected where a number is needed and none is found, as with a "C" of two elements or a border
// style without "W".
constexpr KEErrorCode kNumberType = 0x20010010;

class PDAnnotReadTest : public pdannot::PDAnnotPageTest {
protected:
    static double At(CosObj array, int32_t i) { return CosFloatValue(CosArrayGet(array, i)); }
};

TEST_F(PDAnnotReadTest, SubtypeNeedsOnlyADictionaryWhileValidityNeedsRect) {
    const CosObj noRect = Dict({{"Subtype", Name("Text")}});
    KEAtom subtype = 0;
    // Starts as true, so that the false expected below can only come from the call.
    KEBool16 valid = 1;
    EXPECT_EQ(0, ClientTry(t_, [&] {
                  // Both calls take the same dictionary without "Rect": the validity check answers
                  // false, while the subtype is still read and nothing is raised.
                  valid = PD(t_, PDAnnotIsValid)(noRect);
                  subtype = PD(t_, PDAnnotGetSubtype)(noRect);
              }));
    EXPECT_FALSE(valid);
    EXPECT_EQ(kPDAtomText, subtype);
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotFromCosObj)(noRect); }));
    // An array is no dictionary, and here the subtype reader raises instead of answering with a
    // placeholder.
    const CosObj notADict = Nums({1});
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotGetSubtype)(notADict); }));
    const CosObj unnamed = Annot("Link");
    // A "Subtype" that holds a string instead of a name is not an error: the reader answers the
    // atom -1, even though the text spells a known subtype.
    CosDictPut(unnamed, kPDAtomSubtype, Str("Link"));
    EXPECT_EQ(0, ClientTry(t_, [&] { subtype = PD(t_, PDAnnotGetSubtype)(unnamed); }));
    EXPECT_EQ(KEAtom(-1), subtype);
    // The change hooks do nothing; the unsupported entry always raises 1.
    EXPECT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDModelEmptyEntry)(noRect, kPDAtomT);
                  PD(t_, PDAnnotEmptyEntry)(notADict, kPDAtomT, nullptr);
              }));
    EXPECT_EQ(1, ClientTry(t_, [&] { PD(t_, PDAnnotUnsupportedEntry)(unnamed, nullptr); }));
}

TEST_F(PDAnnotReadTest, ColourComesFromTheTextHolderOrTheDefaultOfItsKind) {
    // The blue part of the note's default is 0.6 cut down to sixteen fraction bits: 0.6 * 65536 is
    // 39321.6, and 39321 / 65536 is about 0.59999.
    const double paleBlue = 39321.0 / 65536.0;
    // Serves both as a case of its own and as the parent of a popup. That popup has a red "C"
    // itself, so the blue expected there shows that the parent's entry is the one read.
    const CosObj square = Annot("Square", {{"C", Nums({0, 0, 1})}});
    struct Case {
        const char* what;
        CosObj annot;
        // The expected return value: 1 if the colour was read from a "C" entry, 0 if it is a
        // default. The record is filled in both cases.
        KEBool16 present;
        double r, g, b;
    };
    // The default follows the kind of the annotation that holds the text: pale yellow for a note,
    // black for a square or a link. A popup takes the default of its parent's kind, and one
    // without a parent is treated like a note. In the last case the fourth number, 7, must not
    // reach the record.
    const Case cases[] = {
        {"note without C", Annot("Text"), 0, 1, 1, paleBlue},
        {"square without C", Annot("Square"), 0, 0, 0, 0},
        {"square with C", square, 1, 0, 0, 1},
        {"popup of a square", Annot("Popup", {{"Parent", square}, {"C", Nums({1, 0, 0})}}), 1, 0, 0, 1},
        {"popup of a note", Annot("Popup", {{"Parent", Annot("Text")}}), 0, 1, 1, paleBlue},
        {"popup of a link", Annot("Popup", {{"Parent", Annot("Link")}}), 0, 0, 0, 0},
        {"lone popup", Annot("Popup"), 0, 1, 1, paleBlue},
        {"reals", Annot("Link", {{"C", Nums({0.25, 0.5, 0.125, 7})}}), 1, 0.25, 0.5, 0.125},
    };
    for (const Case& c : cases) {
        // The record and the answer start with values no case expects, so a field the reader
        // leaves alone fails the checks, including the space and the unused fourth value.
        PDColorValueRec color{9, {-1, -1, -1, -1}};
        KEBool16 present = 9;
        ASSERT_EQ(0, ClientTry(t_, [&] { present = PD(t_, PDAnnotGetColor)(c.annot, &color); })) << c.what;
        EXPECT_EQ(c.present, present) << c.what;
        EXPECT_EQ(1, color.space) << c.what;
        EXPECT_FLOAT_EQ(c.r, color.value[0]) << c.what;
        EXPECT_FLOAT_EQ(c.g, color.value[1]) << c.what;
        EXPECT_FLOAT_EQ(c.b, color.value[2]) << c.what;
        EXPECT_EQ(0.0, color.value[3]) << c.what;
    }
    PDColorValueRec color{};
    // With only two numbers the third component is missing. That raises; it is neither read as
    // zero nor replaced by the default.
    const CosObj short2 = Annot("Link", {{"C", Nums({1, 0})}});
    EXPECT_EQ(kNumberType, ClientTry(t_, [&] { PD(t_, PDAnnotGetColor)(short2, &color); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotGetColor)(square, nullptr); }));
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotGetColor)(CosNewNull(), &color); }));
}

TEST_F(PDAnnotReadTest, SettingAColourWithinToleranceOfTheDefaultOrThePresentOneWritesNothing) {
    // Returns the code raised by the writer, or 0, so that each step can state its expected
    // outcome in one line.
    auto set = [&](CosObj annot, uint8_t space, double r, double g, double b) {
        const PDColorValueRec color{space, {r, g, b, 0}};
        return ClientTry(t_, [&] { PD(t_, PDAnnotSetColor)(annot, &color); });
    };
    // Black within 1/256: no "C" written, and a present one removed.
    const CosObj square = Annot("Square");
    // The tolerance is 1/256, about 0.0039, so a blue of 0.003 still counts as black, the default
    // of a square.
    ASSERT_EQ(0, set(square, 1, 0, 0, 0.003));
    EXPECT_FALSE(CosDictKnown(square, kPDAtomC));
    ASSERT_EQ(0, set(square, 1, 1, 0, 0));
    const CosObj written = CosDictGet(square, kPDAtomC);
    ASSERT_EQ(3, CosArrayLength(written));
    EXPECT_EQ(1.0, At(written, 0));
    EXPECT_EQ(0.0, At(written, 1));
    // Compared with the red now present this is a real change, but it lies within the tolerance of
    // the default. The entry is therefore removed, not overwritten with near-zero numbers.
    ASSERT_EQ(0, set(square, 1, 0.003, 0.001, 0));
    EXPECT_FALSE(CosDictKnown(square, kPDAtomC));
    // The note's pale yellow is its default.
    const CosObj note = Annot("Text");
    ASSERT_EQ(0, set(note, 1, 1, 1, 0.6));
    EXPECT_FALSE(CosDictKnown(note, kPDAtomC));
    // Black is the default of a square but not of a note, so here it has to be written out.
    ASSERT_EQ(0, set(note, 1, 0, 0, 0));
    EXPECT_TRUE(CosDictKnown(note, kPDAtomC));
    // Within 1/256 of the present colour: the integers stay as they are.
    const CosObj link = Annot("Link", {{"C", Nums({0, 1, 0})}});
    // Each component is at most 0.002 away from the present 0, 1, 0, so the writer leaves the
    // array alone.
    ASSERT_EQ(0, set(link, 1, 0.002, 0.998, 0));
    // The type is the evidence: had 0.998 been written, the second element could no longer be an
    // integer.
    EXPECT_EQ(kCosInteger, CosObjGetType(CosArrayGet(CosDictGet(link, kPDAtomC), 1)));
    ASSERT_EQ(0, set(link, 1, 0.5, 0.5, 0.5));
    EXPECT_EQ(0.5, At(CosDictGet(link, kPDAtomC), 1));
    // A four-number (CMYK) "C" becomes three RGB numbers.
    const CosObj cmyk = Annot("Link", {{"C", Nums({0, 0, 0, 1})}});
    // The length must drop from 4 to 3. Replacing only the first three numbers would leave a
    // four-number array, which is still read as CMYK.
    ASSERT_EQ(0, set(cmyk, 1, 0, 0, 1));
    EXPECT_EQ(3, CosArrayLength(CosDictGet(cmyk, kPDAtomC)));
    EXPECT_EQ(1.0, At(CosDictGet(cmyk, kPDAtomC), 2));
    // Only RGB is taken.
    EXPECT_EQ(0x20030033, set(link, 0, 1, 0, 0));
    // Spaces 0 and 2 are both refused with the same code; the other calls here pass 1, the RGB
    // space.
    EXPECT_EQ(0x20030033, set(link, 2, 1, 0, 0));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotSetColor)(link, nullptr); }));
}

TEST_F(PDAnnotReadTest, TitleBuffersOfEverySizeNeverOverrun) {
    const CosObj annot = Annot("Text", {{"T", Str("Hello World")}});
    struct Case {
        int32_t size;
        // With room for at least the terminator this is the number of characters copied, without
        // the terminator. With a size of zero or less it is the full length of the title.
        int32_t answer;
        const char* text;  // null: the buffer stays untouched
    };
    // "Hello World" needs 12 bytes with its terminator. A size of 5 gives "Hell" and 4, a size of
    // 1 gives just the terminator and 0, and 0 or a negative size gives 11 and writes nothing.
    const Case cases[] = {
        {5, 4, "Hell"}, {12, 11, "Hello World"}, {64, 11, "Hello World"}, {1, 0, ""}, {0, 11, nullptr}, {-1, 11, nullptr},
        {-100, 11, nullptr},
    };
    for (const Case& c : cases) {
        // The largest size, 64, starts at byte 8 and ends at byte 72, which leaves eight guard
        // bytes on either side.
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        int32_t answer = -9;
        // The buffer given is the middle of a larger one, so that a write
        // before or after it shows.
        ASSERT_EQ(0, ClientTry(t_, [&] { answer = PD(t_, PDAnnotGetTitle)(annot, buffer + 8, c.size); }));
        EXPECT_EQ(c.answer, answer) << c.size;
        // Counts the terminator. Bytes past it must keep their '#' even inside the given size, so
        // padding the rest of the buffer would fail too: with size 64 only bytes 8 to 19 may
        // change.
        const size_t used = c.text ? std::strlen(c.text) + 1 : 0;
        if (c.text) EXPECT_STREQ(c.text, buffer + 8) << c.size;
        for (size_t i = 0; i < sizeof buffer; ++i)
            if (i < 8 || i >= 8 + used) ASSERT_EQ('#', buffer[i]) << c.size << " byte " << i;
    }
    int32_t answer = -9;
    // The way to ask for the length alone: no buffer and size 0.
    ASSERT_EQ(0, ClientTry(t_, [&] { answer = PD(t_, PDAnnotGetTitle)(annot, nullptr, 0); }));
    EXPECT_EQ(11, answer);
    // The title of a Popup is its parent's; no string answers 0.
    const CosObj popup = Annot("Popup", {{"Parent", annot}, {"T", Str("mine")}});
    char buffer[16] = "untouched";
    ASSERT_EQ(0, ClientTry(t_, [&] { answer = PD(t_, PDAnnotGetTitle)(popup, buffer, sizeof buffer); }));
    EXPECT_EQ(11, answer);
    EXPECT_STREQ("Hello World", buffer);
    // A "T" that is a number counts as no title and does not raise. With size 0 the buffer stays
    // as it was; with room, it receives an empty string.
    const CosObj untitled = Annot("Text", {{"T", Num(3)}});
    std::strcpy(buffer, "untouched");
    ASSERT_EQ(0, ClientTry(t_, [&] { answer = PD(t_, PDAnnotGetTitle)(untitled, buffer, 0); }));
    EXPECT_EQ(0, answer);
    EXPECT_STREQ("untouched", buffer);
    ASSERT_EQ(0, ClientTry(t_, [&] { answer = PD(t_, PDAnnotGetTitle)(untitled, buffer, 4); }));
    EXPECT_EQ(0, answer);
    EXPECT_EQ(0, buffer[0]);
}

TEST_F(PDAnnotReadTest, DatesAreReadFromTheTextHolderAndOnlyFromStrings) {
    const CosObj note = Annot("Text", {{"M", Str("D:20230102030405+01'00'")}});
    KETimeRec when{};
    KEBool16 found = 0;
    ASSERT_EQ(0, ClientTry(t_, [&] { found = PD(t_, PDAnnotGetDate)(note, &when); }));
    EXPECT_TRUE(found);
    EXPECT_EQ(2023, when.year);
    EXPECT_EQ(1, when.month);
    EXPECT_EQ(2, when.day);
    EXPECT_EQ(5, when.second);
    const CosObj popup = Annot("Popup", {{"Parent", note}});
    // Cleared so that the year left by the first read cannot satisfy the check for the popup.
    when = KETimeRec{};
    ASSERT_EQ(0, ClientTry(t_, [&] { found = PD(t_, PDAnnotGetDate)(popup, &when); }));
    EXPECT_TRUE(found);
    EXPECT_EQ(2023, when.year);
    const CosObj undated = Annot("Text");
    // A missing "M" and an unusable one differ: the first answers false, the second raises.
    const CosObj numbered = Annot("Text", {{"M", Num(2023)}});
    ASSERT_EQ(0, ClientTry(t_, [&] { found = PD(t_, PDAnnotGetDate)(undated, &when); }));
    EXPECT_FALSE(found);
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotGetDate)(numbered, &when); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotGetDate)(note, nullptr); }));
    // Only the first 63 bytes are read: a long tail is never looked at.
    std::string longDate = "D:19991231235959Z";
    // The date itself takes 17 bytes, so 46 spaces bring it to 63. The junk then begins at the
    // first byte past the limit, and the whole string is 70 bytes long.
    longDate += std::string(63 - longDate.size(), ' ');
    longDate += "junk!!!";
    ASSERT_EQ(70u, longDate.size());
    when = KETimeRec{};
    const CosObj longDated = Annot("Text", {{"M", Str(longDate)}});
    const int32_t code = ClientTry(t_, [&] { found = PD(t_, PDAnnotGetDate)(longDated, &when); });
    EXPECT_EQ(0, code);
    EXPECT_TRUE(found);
    EXPECT_EQ(1999, when.year);
}

TEST_F(PDAnnotReadTest, BorderFromBorderStyleOrArray) {
    // Two more dashes than the ten the border record holds, so the count has to stop at 10.
    std::vector<double> twelve(12, 3);
    struct Case {
        const char* what;
        CosObj annot;
        // The code the reader should raise, 0 for none. If it is not 0, the remaining fields of
        // the case are not compared.
        KEErrorCode code;
        int32_t width, count;
        double firstDash;
    };
    // With neither entry the border is solid and 1 wide. In "Border" the third element is the
    // width and the optional fourth the dashes. In "BS" the dashes count only if "S" is the name
    // D, so a solid style with a "D" array still gives none. Both "W" and "S" are required once
    // "BS" is there.
    const Case cases[] = {
        {"neither", Annot("Link"), 0, 1, 0, 0},
        {"array of twelve dashes", Annot("Link", {{"Border", Arr({Num(0), Num(0), Num(2), Nums(twelve)})}}), 0, 2, 10, 3},
        {"plain array", Annot("Link", {{"Border", Nums({0, 0, 0})}}), 0, 0, 0, 0},
        {"empty dashes", Annot("Link", {{"Border", Arr({Num(0), Num(0), Num(4), Nums({})})}}), 0, 4, 0, 0},
        {"solid style", Annot("Link", {{"BS", Dict({{"W", Num(3)}, {"S", Name("S")}})}}), 0, 3, 0, 0},
        {"dashed style", Annot("Link", {{"BS", Dict({{"W", Num(2)}, {"S", Name("D")}, {"D", Nums({4, 2})}})}}), 0, 2, 2, 4},
        {"style wins over array",
         Annot("Link", {{"BS", Dict({{"W", Num(5)}, {"S", Name("U")}})}, {"Border", Nums({0, 0, 9})}}), 0, 5, 0, 0},
        {"dashes of a solid style", Annot("Link", {{"BS", Dict({{"W", Num(1)}, {"S", Name("S")}, {"D", Nums({4})}})}}),
         0, 1, 0, 0},
        {"style without S", Annot("Link", {{"BS", Dict({{"W", Num(1)}})}}), 0x20010012, 0, 0, 0},
        {"style without W", Annot("Link", {{"BS", Dict({{"S", Name("S")}})}}), kNumberType, 0, 0, 0},
        {"fourth element no array", Annot("Link", {{"Border", Nums({0, 0, 1, 5})}}), 0x2001000F, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PDAnnotBorderRec border;
        // Fills the record with a pattern that is not zero, so that radii or dash slots the reader
        // fails to set show up.
        std::memset(&border, 0x7F, sizeof border);
        const KEErrorCode code = ClientTry(t_, [&] { PD(t_, PDAnnotGetBorder)(c.annot, &border); });
        EXPECT_EQ(c.code, code) << c.what;
        if (code != 0 || c.code != 0) continue;
        EXPECT_EQ(0, border.hCornerRadius) << c.what;
        EXPECT_EQ(0, border.vCornerRadius) << c.what;
        EXPECT_EQ(c.width, border.width) << c.what;
        EXPECT_EQ(c.count, border.dashArrayCount) << c.what;
        if (c.count > 0) EXPECT_EQ(c.firstDash, border.dashArray[0]) << c.what;
        // The slots past the count must be zeroed as well, up to the tenth.
        for (int32_t i = c.count; i < 10; ++i) EXPECT_EQ(0.0, border.dashArray[i]) << c.what << " dash " << i;
    }
    const CosObj link = Annot("Link");
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotGetBorder)(link, nullptr); }));
}

TEST_F(PDAnnotReadTest, FlagsZeroRemovesTheEntryAndTheRectangleIsWrittenBottomUp) {
    const CosObj annot = Annot("Square");
    int32_t flags = -1;
    ASSERT_EQ(0, ClientTry(t_, [&] { flags = PD(t_, PDAnnotGetFlags)(annot); }));
    EXPECT_EQ(0, flags);
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  // The two bits are 4 and 0x20, hence the 0x24 expected from the reader and in
                  // the "F" entry.
                  PD(t_, PDAnnotSetFlags)(annot, PD_ANNOT_PRINT | PD_ANNOT_NO_VIEW);
                  flags = PD(t_, PDAnnotGetFlags)(annot);
              }));
    EXPECT_EQ(0x24, flags);
    EXPECT_EQ(0x24, CosIntegerValue(CosDictGet(annot, kPDAtomF)));
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDAnnotSetFlags)(annot, 0);
                  flags = PD(t_, PDAnnotGetFlags)(annot);
              }));
    EXPECT_EQ(0, flags);
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomF));
    const CosObj string = Str("x");
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotSetFlags)(string, 4); }));

    const KEDoubleRect rect{50, 700, 150.5, 600};  // left, top, right, bottom
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDAnnotSetRect)(annot, &rect); }));
    const CosObj written = CosDictGet(annot, kPDAtomRect);
    ASSERT_EQ(4, CosArrayLength(written));
    EXPECT_EQ(50.0, At(written, 0));
    // The record lists top before bottom, the array the lower edge first: 50, 700, 150.5, 600
    // becomes 50, 600, 150.5, 700.
    EXPECT_EQ(600.0, At(written, 1));
    EXPECT_EQ(150.5, At(written, 2));
    EXPECT_EQ(700.0, At(written, 3));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotSetRect)(annot, nullptr); }));
    EXPECT_EQ(kBadAnnot, ClientTry(t_, [&] { PD(t_, PDAnnotSetRect)(string, &rect); }));
}

TEST_F(PDAnnotReadTest, AnnotsThatIsNoArrayCountsAsNone) {
    const CosObj pageDict = CosObjGetType(page_->pageDict) == kCosDict ? page_->pageDict : CosNewNull();
    // Stops the test if the page has no dictionary, before anything is put into it.
    ASSERT_EQ(kCosDict, CosObjGetType(pageDict));
    // A dictionary, although it does contain an annotation, must not be counted or searched.
    CosDictPut(pageDict, kPDAtomAnnots, Dict({{"0", Annot("Link")}}));
    int32_t count = -1;
    int32_t index = 0;
    const CosObj link = Annot("Link");
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  count = PD(t_, PDPageGetNumAnnots)(page_);
                  index = PD(t_, PDPageGetAnnotIndex)(page_, link);
              }));
    EXPECT_EQ(0, count);
    EXPECT_EQ(-1, index);
    // Counting and searching tolerate the wrong type, but fetching by index raises.
    EXPECT_EQ(0x2001000F, ClientTry(t_, [&] { PD(t_, PDPageGetAnnot)(page_, 0); }));
    // As an array: counted, found and read back.
    CosDictPut(pageDict, kPDAtomAnnots, Arr({Annot("Text"), link}));
    CosObj second = CosNewNull();
    // Starts as a number, so that the null expected for an index past the end must come from the
    // call.
    CosObj beyond = Num(1);
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  count = PD(t_, PDPageGetNumAnnots)(page_);
                  index = PD(t_, PDPageGetAnnotIndex)(page_, link);
                  second = PD(t_, PDPageGetAnnot)(page_, 1);
                  beyond = PD(t_, PDPageGetAnnot)(page_, 2);
              }));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, index);
    EXPECT_TRUE(CosObjEqual(link, second));
    EXPECT_TRUE(CosObjIsNull(beyond));
}

// A document opened with the user password of a file that refuses
// changes: every writer asks first and changes nothing.
TEST_F(PDAnnotReadTest, WritersOfADocumentThatMayNotBeChangedAreRefused) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    int32_t code = 0;
    PDDoc doc = pdencrypted::OpenUnchangeable(t_, &code);
    ASSERT_EQ(0, code);
    // The first annotation of the first page that has one.
    PDPage page = nullptr;
    PDAnnot annot = CosNewNull();
    int32_t pages = 0;
    ASSERT_EQ(0, ClientTry(t_, [&] { pages = PD(t_, PDDocGetNumPages)(doc); }));
    // Ends at the first annotation found. Pages without one are released at once; the page that
    // has one stays acquired while its annotation is used and is released at the end.
    for (int32_t i = 0; i < pages && CosObjIsNull(annot); ++i) {
        int32_t count = 0;
        ASSERT_EQ(0, ClientTry(t_, [&] {
                      page = PD(t_, PDDocAcquirePage)(doc, i);
                      count = PD(t_, PDPageGetNumAnnots)(page);
                      if (count > 0) annot = PD(t_, PDPageGetAnnot)(page, 0);
                      else PD(t_, PDPageRelease)(page);
                  }));
    }
    ASSERT_FALSE(CosObjIsNull(annot)) << "the fixture has no annotation";
    int32_t flagsBefore = 0;
    KEDoubleRect rectBefore{};
    PDColorValueRec colorBefore{};
    // Reading must still work on such a document. The values are kept for comparison after the
    // refused writes.
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  flagsBefore = PD(t_, PDAnnotGetFlags)(annot);
                  PD(t_, PDAnnotGetColor)(annot, &colorBefore);
              }));
    const CosObj rectObj = CosDictGet(annot, kPDAtomRect);
    rectBefore.left = At(rectObj, 0);
    const KEDoubleRect rect{1, 2, 3, 4};
    const PDColorValueRec color{1, {0.2, 0.4, 0.6, 0}};
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] { PD(t_, PDAnnotSetRect)(annot, &rect); }));
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] { PD(t_, PDAnnotSetColor)(annot, &color); }));
    // Flipping one bit guarantees a value other than the present one, so the refusal does not
    // depend on what the fixture holds.
    EXPECT_EQ(PD_ERR_PERMISSION, ClientTry(t_, [&] { PD(t_, PDAnnotSetFlags)(annot, flagsBefore ^ 4); }));
    // The writers no table entry reaches ask the same.
    const PDAnnotQuad quad{{0, 1, 2, 3, 4, 5, 6, 7}};
    // These two are called directly and not through the table, so the raise is caught with
    // KECatchRaise instead of ClientTry.
    EXPECT_EQ(PD_ERR_PERMISSION, KECatchRaise([&] { PDAnnotSetHighlight(annot, kPDAtomP); }));
    EXPECT_EQ(PD_ERR_PERMISSION, KECatchRaise([&] { PDAnnotSetQuadPoints(annot, &quad, 1); }));
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomQuadPoints));
    int32_t flagsAfter = -1;
    PDColorValueRec colorAfter{};
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  flagsAfter = PD(t_, PDAnnotGetFlags)(annot);
                  PD(t_, PDAnnotGetColor)(annot, &colorAfter);
              }));
    EXPECT_EQ(flagsBefore, flagsAfter);
    // Compares the four components byte for byte: a refused write may not shift the colour even
    // slightly.
    EXPECT_EQ(0, std::memcmp(&colorBefore.value, &colorAfter.value, sizeof colorAfter.value));
    EXPECT_EQ(rectBefore.left, At(CosDictGet(annot, kPDAtomRect), 0));
    // The page kept from the search is released before its document is closed.
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(doc);
              }));
}

}  // namespace
