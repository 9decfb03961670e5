// Annotation creation and writers through the PDModel table: where a new
// annotation lands in "Annots", its removal, the title, dates, contents and
// text-object writers on the text holder of a Popup, the border records,
// and the document-modify request every edit makes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDAction.h"
#include "pd/PDAnnotWrite.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"
#include "text/KEText.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDEncryptedFixtures.h"

namespace {

using pdclient::ClientTry;

constexpr KEDoubleRect kMedia{0, 792, 612, 0};
constexpr KEDoubleRect kRect{10, 20, 110, 70};  // left, top, right, bottom

std::string Bytes(CosObj string) {
    if (CosObjGetType(string) != kCosString) return "<none>";
    int32_t length = 0;
    const char* bytes = CosStringValue(string, &length);
    return std::string(bytes, size_t(length));
}

// A number, name or array as text: integers as written, reals to one place.
std::string Text(CosObj obj) {
    // The text shows the stored type as well as the value: an integer 2 reads "2" and a real 2
    // reads "2.0". Nested arrays recurse, giving for example "[0 0 1 [3.0 1.5]]".
    switch (CosObjGetType(obj)) {
        case kCosNull: return "null";
        case kCosInteger: return std::to_string(CosIntegerValue(obj));
        case kCosReal: {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", CosRealValue(obj));
            return text;
        }
        case kCosName: return std::string("/") + CosNameTextOrNull(obj);
        case kCosArray: {
            std::string out = "[";
            for (int32_t i = 0; i < CosArrayLength(obj); ++i) out += (i ? " " : "") + Text(CosArrayGet(obj, i));
            return out + "]";
        }
        // Strings, dictionaries and other types are not spelled out, so they cannot match an
        // expected number, name or array.
        default: return "?";
    }
}

// Gives each test a new document with one page held in page_, and cos_ for building entries below
// the table.
class PDAnnotWriteTest : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        ASSERT_EQ(0, ClientTry(t_, [&] {
                      doc_ = PD(t_, PDDocCreate)();
                      // Only the handle acquired on the next line is kept, so TearDown has a
                      // single page release to make.
                      PD(t_, PDPageRelease)(PD(t_, PDDocCreatePage)(doc_, -1, kMedia));
                      page_ = PD(t_, PDDocAcquirePage)(doc_, 0);
                  }));
        cos_ = doc_->cosDoc;
    }
    void TearDown() override {
        // A failure here is recorded without returning, so the base class is still torn down.
        EXPECT_EQ(0, ClientTry(t_, [&] {
                      PD(t_, PDPageRelease)(page_);
                      PD(t_, PDDocClose)(doc_);
                  }));
        PDClientTest::TearDown();
    }
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
    CosObj PageDict() { return PD(t_, PDPageGetCosObj)(page_); }
    // Looked up afresh on each call, because the array appears with the first annotation and
    // disappears with the last.
    CosObj Annots() { return CosDictGet(PageDict(), kPDAtomAnnots); }
    // Creates an annotation with kRect at the given position. A caller that expects a raise passes
    // code and receives the error there; without it any raise fails the test. After a raise the
    // returned handle is still the zero-initialized one.
    PDAnnot Make(const char* subtype, int32_t after, int32_t* code = nullptr) {
        PDAnnot annot{};
        const int32_t raised =
            ClientTry(t_, [&] { annot = PD(t_, PDPageCreateAnnot)(page_, after, Atom(subtype), &kRect); });
        if (code)
            *code = raised;
        else
            EXPECT_EQ(0, raised) << subtype;
        return annot;
    }

    PDDoc doc_ = nullptr;
    PDPage page_ = nullptr;
    _t_CosDoc* cos_ = nullptr;
};

TEST_F(PDAnnotWriteTest, NewAnnotationsLandWhereAddAfterSays) {
    PDAnnot loose{};
    // Created for the page but not listed on it, which is why "Annots" is still null below. It is
    // added explicitly later.
    ASSERT_EQ(0, ClientTry(t_, [&] { loose = PD(t_, PDAnnotCreate)(page_, Atom("Square"), &kRect); }));
    EXPECT_TRUE(CosObjIsIndirect(loose));
    EXPECT_EQ("/Annot", Text(CosDictGet(loose, kPDAtomType)));
    EXPECT_EQ("/Square", Text(CosDictGet(loose, kPDAtomSubtype)));
    // The fields are reordered to left, bottom, right, top but not sorted: kRect has top 20 and
    // bottom 70, so 70 comes before 20.
    EXPECT_EQ("[10.0 70.0 110.0 20.0]", Text(CosDictGet(loose, kPDAtomRect)));
    EXPECT_FALSE(CosDictKnown(loose, kPDAtomP));
    EXPECT_TRUE(CosObjIsNull(Annots()));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotCreate)(page_, Atom("Square"), nullptr); }));

    // -2 on a page without "Annots" makes a new indirect array.
    const PDAnnot a = Make("Text", -2);
    ASSERT_EQ(kCosArray, CosObjGetType(Annots()));
    EXPECT_TRUE(CosObjIsIndirect(Annots()));
    // The array grows as [a], [b a], [b a c], [b a c d], [b e a c d], and then loose is appended.
    // The position means "after this index", so -1 puts an annotation first and 0 puts it second.
    const PDAnnot b = Make("Text", -1);         // first
    const PDAnnot c = Make("Text", 1000);       // past the end: last
    // One past this position does not fit an int32_t, so the insertion point cannot simply be
    // computed as after + 1.
    const PDAnnot d = Make("Text", 0x7FFFFFFF); // the largest position appends too
    const PDAnnot e = Make("Text", 0);          // after the first
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDPageAddAnnot)(page_, -2, loose); }));
    const std::vector<PDAnnot> order = {b, e, a, c, d, loose};
    int32_t count = 0;
    ASSERT_EQ(0, ClientTry(t_, [&] { count = PD(t_, PDPageGetNumAnnots)(page_); }));
    ASSERT_EQ(int32_t(order.size()), count);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(CosObjEqual(order[i], CosArrayGet(Annots(), int32_t(i)))) << i;
    // Below -2 raises before anything changes.
    int32_t code = 0;
    // Both ways of adding refuse -3 with the same code, and the unchanged length shows that the
    // failed creation listed nothing.
    Make("Text", -3, &code);
    EXPECT_EQ(0x40010018, code);
    EXPECT_EQ(int32_t(order.size()), CosArrayLength(Annots()));
    EXPECT_EQ(0x40010018, ClientTry(t_, [&] { PD(t_, PDPageAddAnnot)(page_, -3, loose); }));

    // Removal takes the reply's "IRT" with it; the last one takes "Annots".
    CosDictPut(a, kPDAtomIRT, b);
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  // The index is looked up because a has moved: it was alone at 0 and now stands
                  // at 2, behind b and e.
                  PD(t_, PDPageRemoveAnnot)(page_, PD(t_, PDPageGetAnnotIndex)(page_, a));
              }));
    EXPECT_FALSE(CosDictKnown(a, kPDAtomIRT));
    EXPECT_EQ(-1, CosArrayFind(Annots(), a));
    // Index 0 is removed until the count reads zero. The last removal deletes the array itself, so
    // the count must also work on a page without "Annots".
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  while (PD(t_, PDPageGetNumAnnots)(page_) > 0) PD(t_, PDPageRemoveAnnot)(page_, 0);
              }));
    EXPECT_FALSE(CosDictKnown(PageDict(), kPDAtomAnnots));
}

TEST_F(PDAnnotWriteTest, TextPropertiesGoToThePopupsParent) {
    const PDAnnot note = Make("Text", -2);
    const PDAnnot popup = Make("Popup", -2);
    // This entry is what sends the popup's text properties to the note. Every write through popup
    // below is checked on note.
    CosDictPut(popup, kPDAtomParent, note);
    // A leap day with a one-digit month, minute and second, so the expected text also shows the
    // zero padding.
    KETimeRec date{};
    date.year = 2024;
    date.month = 2;
    date.day = 29;
    date.hour = 13;
    date.minute = 5;
    date.second = 9;
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDAnnotSetTitle)(popup, "Reviewer", 8);
                  PD(t_, PDAnnotSetDate)(popup, &date);
              }));
    EXPECT_EQ("Reviewer", Bytes(CosDictGet(note, kPDAtomT)));
    EXPECT_FALSE(CosDictKnown(popup, kPDAtomT));
    const std::string m = Bytes(CosDictGet(note, kPDAtomM));
    // Sixteen characters cover "D:" and the fourteen digits: 2024 02 29 13 05 09. Whatever follows
    // the seconds is not compared.
    EXPECT_EQ("D:20240229130509", m.substr(0, 16));
    EXPECT_FALSE(CosDictKnown(popup, kPDAtomM));
    // Bytes are stored exactly, zero bytes included.
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDAnnotSetTitle)(note, "a\0b", 3); }));
    EXPECT_EQ(std::string("a\0b", 3), Bytes(CosDictGet(note, kPDAtomT)));
    // No bytes, or no length, remove; so does a null date.
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDAnnotSetTitle)(note, "x", 0); }));
    EXPECT_FALSE(CosDictKnown(note, kPDAtomT));
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  // The title is put back first, so that the null pointer on the next call has
                  // something to remove.
                  PD(t_, PDAnnotSetTitle)(note, "x", 1);
                  PD(t_, PDAnnotSetTitle)(note, nullptr, 5);
                  PD(t_, PDAnnotSetDate)(popup, nullptr);
              }));
    EXPECT_FALSE(CosDictKnown(note, kPDAtomT));
    EXPECT_FALSE(CosDictKnown(note, kPDAtomM));

    // The writers no table entry leads to.
    ASSERT_EQ(0, KECatchRaise([&] {
                  PDAnnotSetSubject(popup, "Check", 5);
                  PDAnnotSetCreationDate(popup, &date);
                  PDAnnotSetContents(popup, "Body", 4);
              }));
    EXPECT_EQ("Check", Bytes(CosDictGet(note, kPDAtomSubj)));
    // The same date record must give the same text in "CreationDate" as it gave in "M" earlier.
    EXPECT_EQ(m, Bytes(CosDictGet(note, kPDAtomCreationDate)));
    EXPECT_EQ("Body", Bytes(CosDictGet(note, kPDAtomContents)));
    EXPECT_EQ("D:", Bytes(CosDictGet(note, kPDAtomM)).substr(0, 2));  // contents stamp the date
    // Contents differ from the title here: with no bytes the entry stays as an empty string
    // instead of being removed.
    ASSERT_EQ(0, KECatchRaise([&] { PDAnnotSetContents(note, nullptr, 0); }));
    EXPECT_EQ("", Bytes(CosDictGet(note, kPDAtomContents)));

    // Entry checks: a document object that is no dictionary, and a handle
    // that is no document object at all.
    const CosObj array = CosNewArray(cos_, 1, 0);
    // An array passes as a document object but fails the dictionary check. The direct integer
    // further down is turned away earlier, with a different code.
    EXPECT_EQ(0x20030009, ClientTry(t_, [&] { PD(t_, PDAnnotSetTitle)(array, "x", 1); }));
    const PDAnnotBorderRec border{0, 0, 1, 0, {}};
    EXPECT_EQ(0x20030009, ClientTry(t_, [&] { PD(t_, PDAnnotSetBorder)(array, &border); }));
    EXPECT_EQ(0x40010017, ClientTry(t_, [&] { PD(t_, PDAnnotSetDate)(CosNewInteger(cos_, 0, 1), &date); }));
}

TEST_F(PDAnnotWriteTest, TextObjectsAreStoredWithoutTerminators) {
    const PDAnnot note = Make("Text", -2);
    struct Case {
        const char16_t* text;
        std::string stored;
    };
    // Plain text is stored one byte per character. Omega has no PDFDocEncoding code, so the second
    // text becomes big-endian UTF-16 behind the FE FF mark: 2 bytes and 6 units of 2 make 14. The
    // length is spelled out because of the zero bytes inside.
    const Case cases[] = {
        {u"Plain", "Plain"},
        {u"\u20ACuro \u03A9", std::string("\xFE\xFF\x20\xAC\x00u\x00r\x00o\x00 \x03\xA9", 14)},
    };
    for (const Case& c : cases) {
        KETextPtr text(KETextFromUnicode(c.text, kKEUTF16HostEndian));
        ASSERT_EQ(0, KECatchRaise([&] {
                      PDAnnotSetTitleText(note, text.get());
                      PDAnnotSetContentsText(note, text.get());
                  }));
        EXPECT_EQ(c.stored, Bytes(CosDictGet(note, kPDAtomT)));
        EXPECT_EQ(c.stored, Bytes(CosDictGet(note, kPDAtomContents)));
    }
    // An empty text object removes the title, while null contents leave an empty string, matching
    // the byte writers.
    KETextPtr empty(KETextNew());
    ASSERT_EQ(0, KECatchRaise([&] {
                  PDAnnotSetTitleText(note, empty.get());
                  PDAnnotSetContentsText(note, nullptr);
              }));
    EXPECT_FALSE(CosDictKnown(note, kPDAtomT));
    EXPECT_EQ("", Bytes(CosDictGet(note, kPDAtomContents)));
}

TEST_F(PDAnnotWriteTest, BordersAreWrittenInBothForms) {
    const PDAnnot note = Make("Square", -2);
    struct Case {
        PDAnnotBorderRec border;
        const char* outline;
        const char* width;
        const char* style;
        const char* dashes;
    };
    // The first case shows that the leading 5 and 7 are not kept: both are written as 0. No dashes
    // gives style "S" and no "D" entry, while a count above zero gives style "D". The last case
    // asks for 12 dashes and gets the ten in the record. Widths come out as integers and dashes as
    // reals.
    const Case cases[] = {
        {{5, 7, 2, 0, {}}, "[0 0 2]", "2", "/S", "null"},
        {{0, 0, 1, 2, {3, 1.5}}, "[0 0 1 [3.0 1.5]]", "1", "/D", "[3.0 1.5]"},
        {{0, 0, 3, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, "[0 0 3 [1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0]]", "3",
         "/D", "[1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0]"},
    };
    for (const Case& c : cases) {
        // The same annotation is used throughout, so each case also has to replace the border left
        // by the one before.
        ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDAnnotSetBorder)(note, &c.border); }));
        EXPECT_EQ(c.outline, Text(CosDictGet(note, kPDAtomBorder)));
        const CosObj bs = CosDictGet(note, kPDAtomBS);
        EXPECT_EQ("/Border", Text(CosDictGet(bs, kPDAtomType)));
        EXPECT_EQ(c.width, Text(CosDictGet(bs, kPDAtomW)));
        EXPECT_EQ(c.style, Text(CosDictGet(bs, kPDAtomS)));
        EXPECT_EQ(c.dashes, Text(CosDictGet(bs, kPDAtomD)));
    }
    // A null record, and a negative count that changes nothing.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDAnnotSetBorder)(note, nullptr); }));
    const PDAnnotBorderRec negative{0, 0, 4, -1, {}};
    EXPECT_EQ(0x40010018, ClientTry(t_, [&] { PD(t_, PDAnnotSetBorder)(note, &negative); }));
    // Still the border of the last case, so the negative count was refused before either width or
    // dashes were written.
    EXPECT_EQ("[0 0 3 [1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0]]", Text(CosDictGet(note, kPDAtomBorder)));
}

TEST_F(PDAnnotWriteTest, ADocumentThatMayNotBeChangedRefusesEveryEdit) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    int32_t code = 0;
    PDDoc doc = pdencrypted::OpenUnchangeable(t_, &code);
    ASSERT_EQ(0, code);
    PDPage page = nullptr;
    ASSERT_EQ(0, ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(doc, 0); }));
    // An annotation made below the table, which asks nothing.
    const CosObj annot = CosNewDict(doc->cosDoc, 1, 2);
    // The only entry the annotation gets. The count of 1 checked at the end shows that no refused
    // writer left anything behind.
    CosDictPut(annot, kPDAtomRect, CosNewArray(doc->cosDoc, 0, 4));
    const PDAnnotBorderRec border{0, 0, 1, 0, {}};
    KETimeRec date{};
    date.year = 2024;
    date.month = 1;
    date.day = 1;
    // Read before the edits, so the comparison at the end does not depend on what the fixture
    // document contains.
    const int32_t annotsBefore = PD(t_, PDPageGetNumAnnots)(page);
    struct Edit {
        const char* what;
        std::function<void()> call;
    };
    // The calls capture by reference and run in the loop below, while the page, annotation and
    // records are still alive. Some pass null objects, and these too must fail with the refusal
    // code 0x40030028.
    const std::vector<Edit> edits = {
        {"create", [&] { PD(t_, PDAnnotCreate)(page, Atom("Text"), &kRect); }},
        {"create on page", [&] { PD(t_, PDPageCreateAnnot)(page, -2, Atom("Text"), &kRect); }},
        {"add", [&] { PD(t_, PDPageAddAnnot)(page, -2, annot); }},
        {"title", [&] { PD(t_, PDAnnotSetTitle)(annot, "x", 1); }},
        {"date", [&] { PD(t_, PDAnnotSetDate)(annot, &date); }},
        {"border", [&] { PD(t_, PDAnnotSetBorder)(annot, &border); }},
        {"action", [&] { PD(t_, PDAnnotSetActionOrDest)(annot, CosNullObj()); }},
        {"new action", [&] { PD(t_, PDActionNew)(doc, Atom("Launch")); }},
        {"new URI", [&] { PD(t_, PDActionNewURI)(doc, "https://example.org", 0); }},
        {"new go-to", [&] { PD(t_, PDActionNewGoTo)(doc, CosNullObj(), doc); }},
    };
    for (const Edit& edit : edits) EXPECT_EQ(0x40030028, ClientTry(t_, edit.call)) << edit.what;
    // Called without the table, these are refused as well, so the request to modify is made in the
    // writers themselves.
    EXPECT_EQ(0x40030028, KECatchRaise([&] { PDAnnotSetSubject(annot, "x", 1); }));
    EXPECT_EQ(0x40030028, KECatchRaise([&] { PDAnnotClearActionOrDest(annot); }));
    EXPECT_EQ(1, CosDictCount(annot));
    EXPECT_EQ(annotsBefore, PD(t_, PDPageGetNumAnnots)(page));
    // Only the document opened in this test is closed here. The fixture's own page and document
    // are left to TearDown.
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(page);
                  PD(t_, PDDocClose)(doc);
              }));
}

}  // namespace
