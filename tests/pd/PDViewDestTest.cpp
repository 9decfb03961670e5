// View destinations through the PDModel table: the array made for each fit
// type, the rectangle's corner chosen by the page's rotation, unspecified
// values written as null, pages of another document by number, and the
// refusals; the readers on the arrays made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDViewDest.h"
#include "support/KEExceptions.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"

namespace {

using pdclient::ClientTry;

// Makes view destinations through the PDModel function table and compares the resulting Cos arrays
// as text. Make runs PDViewDestCreate under ClientTry, has Text join what Element reads from the
// array, destroys the destination and hands back the raised code, 0 for success. NewDoc builds the
// documents for most tests, and a test releases its page before it closes the document that page
// came from. The reader functions are called directly instead, on an array that the reader test
// also alters in place.
constexpr KEDoubleRect kRect{100, 700, 300, 500};  // left, top, right, bottom
// A page 612 wide and 792 high; top is the larger value, as in kRect.
constexpr KEDoubleRect kMedia{0, 792, 612, 0};

// An element of a destination as text: integers and names as written,
// reals to two places, null, and "page" for a page dictionary.
std::string Element(CosObj dest, int32_t i) {
    const CosObj e = CosArrayGet(dest, i);
    switch (CosObjGetType(e)) {
        case kCosNull: return "null";
        case kCosInteger: return std::to_string(CosInteger64Value(e));
        case kCosReal: {
            char text[32];
            // Two fixed places make the text exact to compare. A zoom of 0 reads 0.00 and so stays
            // distinct from an unspecified one, which reads null.
            std::snprintf(text, sizeof text, "%.2f", CosRealValue(e));
            return text;
        }
        case kCosName: return std::string("/") + CosNameTextOrNull(e);
        // Any dictionary reads as page, whichever page it is; the reader test checks the page's
        // number instead.
        case kCosDict: return "page";
        // An unforeseen type shows up in the failed comparison of the text instead of ending the
        // test here.
        default: return "?";
    }
}

std::string Text(CosObj dest) {
    std::string out;
    for (int32_t i = 0; i < CosArrayLength(dest); ++i) out += (i ? " " : "") + Element(dest, i);
    return out;
}

class PDViewDestTest : public pdclient::PDClientTest {
protected:
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
    PDDoc NewDoc(int pages) {
        PDDoc doc = nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one.
        EXPECT_EQ(0, ClientTry(t_, [&] {
                      doc = PD(t_, PDDocCreate)();
                      // The second argument is the page to insert after, so i - 1 appends: -1, 0,
                      // 1 for three pages. The new page is released at once, since the tests
                      // acquire theirs by index.
                      for (int i = 0; i < pages; ++i) PD(t_, PDPageRelease)(PD(t_, PDDocCreatePage)(doc, i - 1, kMedia));
                  }));
        return doc;
    }
    // A destination made through the table, as text; the code raised.
    int32_t Make(PDDoc doc, PDPage page, const char* fit, KEDoubleRect rect, double zoom, std::string* text) {
        PDViewDest dest{};
        const int32_t code = ClientTry(t_, [&] { dest = PD(t_, PDViewDestCreate)(doc, page, Atom(fit), rect, zoom); });
        // After a raise dest was not assigned and text keeps its old content, so a caller has to
        // look at the code before the text.
        if (code == 0) {
            *text = Text(dest);
            PD(t_, PDViewDestDestroy)(dest);
        }
        return code;
    }
};

TEST_F(PDViewDestTest, EachFitTypeShowsTheRegionTheCallerSawOnARotatedPage) {
    PDDoc doc = NewDoc(1);
    PDPage page = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(doc, 0); }));
    struct Case {
        int16_t rotation;
        const char* fit;
        KEDoubleRect rect;
        double zoom;
        const char* expected;
    };
    const double u = PD_VIEW_DEST_UNSPECIFIED;
    // The point written is the corner that appears at the top left once the page is turned. For
    // kRect at 90 that is left and bottom, 100 500; at 180 it is right and bottom, 300 500. FitH
    // needs the edge seen at the top, which at 90 is left, 100; FitV needs the edge seen at the
    // left, which at 90 is bottom, 500. XYZ coordinates become integers: 100.9 gives 100, and
    // 1e300 is held to 2147483647. FitR writes reals in the order left, bottom, right, top.
    const Case cases[] = {
        {0, "XYZ", kRect, 1.5, "page /XYZ 100 700 1.50"},
        {90, "XYZ", kRect, 1.5, "page /XYZ 100 500 1.50"},
        {180, "XYZ", kRect, 1.5, "page /XYZ 300 500 1.50"},
        {270, "XYZ", kRect, 1.5, "page /XYZ 300 700 1.50"},
        {0, "XYZ", {u, 700, 300, 500}, u, "page /XYZ null 700 null"},
        {0, "XYZ", {100.9, 700.7, 300, -500.5}, 0, "page /XYZ 100 700 0.00"},
        {0, "XYZ", {-1e300, 1e300, 0, 0}, 1, "page /XYZ -2147483647 2147483647 1.00"},
        {0, "Fit", kRect, 1, "page /Fit"},
        {0, "FitB", kRect, 1, "page /FitB"},
        {0, "FitH", kRect, 1, "page /FitH 700"},
        {90, "FitH", kRect, 1, "page /FitH 100"},
        {180, "FitBH", kRect, 1, "page /FitBH 500"},
        {270, "FitH", kRect, 1, "page /FitH 300"},
        {0, "FitV", kRect, 1, "page /FitV 100"},
        {90, "FitBV", kRect, 1, "page /FitBV 500"},
        {180, "FitV", kRect, 1, "page /FitV 300"},
        {270, "FitV", kRect, 1, "page /FitV 700"},
        {90, "FitR", kRect, 1, "page /FitR 100.00 500.00 300.00 700.00"},
    };
    for (const Case& c : cases) {
        // The rotation stays on the shared page from one case to the next, so it has to be set
        // even when it is 0.
        ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDPageSetRotate)(page, c.rotation); }));
        std::string text;
        ASSERT_EQ(0, Make(doc, page, c.fit, c.rect, c.zoom, &text)) << c.fit << " " << c.rotation;
        EXPECT_EQ(c.expected, text) << c.fit << " " << c.rotation;
    }
    std::string text;
    // An unknown fit name raises the same code that PDViewDestRequireValid raises for a null
    // object further down.
    EXPECT_EQ(0x2003002E, Make(doc, page, "FitXYZ", kRect, 1, &text));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Make(doc, nullptr, "Fit", kRect, 1, &text));
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(doc);
              }));
}

TEST_F(PDViewDestTest, APageOfAnotherDocumentIsNamedByItsNumber) {
    PDDoc doc = NewDoc(1);
    PDDoc other = NewDoc(3);
    PDPage page = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(other, 2); }));
    std::string text;
    ASSERT_EQ(0, Make(doc, page, "Fit", kRect, 1, &text));
    // The number is zero-based and counts in the page's own document: doc has a single page, yet 2
    // is accepted.
    EXPECT_EQ("2 /Fit", text);
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(other);
                  PD(t_, PDDocClose)(doc);
              }));
}

TEST_F(PDViewDestTest, ReadersGiveBackWhatWasMade) {
    PDDoc doc = NewDoc(2);
    PDPage page = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(doc, 1); }));
    PDViewDest dest{};
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  // Top is given as 20 and bottom as 40, the reverse of kRect's order, so the
                  // reads below show them exchanged.
                  dest = PD(t_, PDViewDestCreate)(doc, page, Atom("FitR"), KEDoubleRect{10, 20, 30, 40}, 1);
              }));
    // Starts at a value that is neither a page of the document nor the -1 read for a missing page,
    // so a result left unwritten would show.
    int32_t number = -2;
    KEAtom fit = 0;
    KEDoubleRect rect{};
    double zoom = 0;
    ASSERT_EQ(0, ClientTry(t_, [&] { PDViewDestGetAttr(dest, doc, &number, &fit, &rect, &zoom); }));
    EXPECT_EQ(1, number);
    EXPECT_EQ(Atom("FitR"), fit);
    // Top and bottom come back ordered; the zoom is unspecified.
    EXPECT_EQ(10, rect.left);
    EXPECT_EQ(40, rect.top);
    EXPECT_EQ(30, rect.right);
    EXPECT_EQ(20, rect.bottom);
    EXPECT_EQ(PD_VIEW_DEST_UNSPECIFIED, zoom);
    EXPECT_TRUE(PDViewDestIsValid(dest));
    // A page number beyond the document reads as -1.
    CosArrayPut(dest, 0, CosNewInteger(CosObjGetDocRecord(dest), 0, 7));
    EXPECT_EQ(-1, PDViewDestGetPageNum(dest, doc));
    CosArrayPut(dest, 1, CosNewInteger(CosObjGetDocRecord(dest), 0, 7));
    // An integer now stands where the fit name was, and the reader still answers FitR instead of
    // raising.
    EXPECT_EQ(Atom("FitR"), PDViewDestGetFitType(dest));
    PD(t_, PDViewDestDestroy)(dest);
    EXPECT_FALSE(PDViewDestIsValid(CosNullObj()));
    EXPECT_EQ(0x2003002E, KECatchRaise([] { PDViewDestRequireValid(CosNullObj()); }));
    EXPECT_EQ(0x2003002E, ClientTry(t_, [&] { PDViewDestGetAttr(CosNullObj(), doc, &number, &fit, &rect, &zoom); }));
    // Destroying what cannot be destroyed raises nothing.
    EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDViewDestDestroy)(CosNullObj()); }));
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(doc);
              }));
}

TEST_F(PDViewDestTest, ADocumentThatMayNotBeChangedGetsNoDestination) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    // Encrypted with modifying refused; opened with the user password.
    int32_t code = 0;
    PDDoc doc = pdencrypted::OpenUnchangeable(t_, &code);
    ASSERT_EQ(0, code);
    PDPage page = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(doc, 0); }));
    std::string text;
    // The same fit, rectangle and zoom make a destination in the tests above, so the refusal comes
    // from the document. Acquiring the page was still allowed.
    EXPECT_EQ(0x40030028, Make(doc, page, "Fit", kRect, 1, &text));
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(doc);
              }));
}

}  // namespace
