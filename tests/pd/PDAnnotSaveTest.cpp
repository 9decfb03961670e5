// Annotations made through the PDModel table on a corpus PDF survive a full
// save as other readers see them: qpdf checks the file clean, and its JSON
// shows each annotation's rectangle, colour, border, action or destination,
// popup and reply, with the link's destination naming the right page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pd/PDClientCorpus.h"
#include "tests/pd/PDRenderCheck.h"

namespace {

using pdclient::ClientTry;
using qpdf_oracle::Quote;

// Two pages, no annotations of its own.
constexpr const char* kSource = "pdf/real/php-tcpdf/example_012.pdf";

// Adds an atom lookup that goes through the core function table in t_.core, so the test gets its
// atoms the way a client does.
class PDAnnotSaveTest : public pdclient::PDClientTest {
protected:
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
};

// The objects of qpdf's JSON, by reference ("12 0 R").
struct QpdfObjects {
    // Borrowed from the parsed JSON tree, which must outlive this struct. While it is null, Get
    // finds nothing.
    const minijson::Value* objects = nullptr;
    // Turns a reference string into a key, so "12 0 R" is looked up as "obj:12 0 R", and returns
    // that object's "value" member. A null or non-string reference, or an unknown object, gives
    // null, so callers can pass on an unchecked Find result and test once at the end.
    const minijson::Value* Get(const minijson::Value* ref) const {
        if (!ref || ref->kind != minijson::Value::kString || !objects) return nullptr;
        const minijson::Value* obj = objects->Find("obj:" + ref->text);
        return obj ? obj->Find("value") : nullptr;
    }
};

std::string Str(const minijson::Value* v) { return v && v->kind == minijson::Value::kString ? v->text : "<none>"; }

// Anything but an array gives an empty vector. An item that is not a number becomes -999 rather
// than being dropped, so the other items keep their positions in the comparison.
std::vector<double> Numbers(const minijson::Value* v) {
    std::vector<double> out;
    if (!v || v->kind != minijson::Value::kArray) return out;
    for (const minijson::Value& item : v->items)
        out.push_back(item.kind == minijson::Value::kNumber ? std::atof(item.text.c_str()) : -999);
    return out;
}

TEST_F(PDAnnotSaveTest, AnnotationsMadeOnACorpusFileSurviveAFullSave) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    const std::string source = qpdf_oracle::CorpusDir() + "/" + kSource;
    if (!qpdf_oracle::Exists(source)) GTEST_SKIP() << "corpus file missing: " << kSource;
    int32_t code = 0;
    PDDoc doc = Open(source, &code);
    ASSERT_EQ(0, code);
    PDPage first = nullptr, second = nullptr;
    // The fields run left, top, right, bottom. The file stores left, bottom, right, top, so this
    // comes back as [72 648 216 720].
    const KEDoubleRect rect{72, 720, 216, 648};
    PDAnnot link{}, square{}, note{}, web{}, popup{}, reply{};
    // Width 2, then a dash count of 2 and the dashes 3 and 2. The checks on "Border" and "BS"
    // below look for these numbers.
    const PDAnnotBorderRec border{0, 0, 2, 2, {3, 2}};
    const PDColorValueRec red{1, {1, 0, 0, 0}};
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  first = PD(t_, PDDocAcquirePage)(doc, 0);
                  second = PD(t_, PDDocAcquirePage)(doc, 1);
                  // Position -2 appends, so the order of creation fixes the indexes used below:
                  // link 0, square 1, note 2, web 3, popup 4, reply 5.
                  link = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Link"), &rect);
                  // The link sits on the first page and points to the second, so a destination
                  // that named its own page would be noticed.
                  PD(t_, PDAnnotSetActionOrDest)(
                      link, PD(t_, PDViewDestCreate)(doc, second, Atom("Fit"), rect, PD_VIEW_DEST_UNSPECIFIED));
                  square = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Square"), &rect);
                  PD(t_, PDAnnotSetColor)(square, &red);
                  note = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Text"), &rect);
                  PD(t_, PDAnnotSetTitle)(note, "Reviewer", 8);
                  PD(t_, PDAnnotSetBorder)(note, &border);
                  web = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Link"), &rect);
                  PD(t_, PDAnnotSetActionOrDest)(web, PD(t_, PDActionNewURI)(doc, "https://example.org/", 0));
                  popup = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Popup"), &rect);
                  reply = PD(t_, PDPageCreateAnnot)(first, -2, Atom("Text"), &rect);
              }));
    // Popup and reply links are written below the table.
    CosDictPut(popup, kPDAtomParent, note);
    // Note and popup now refer to each other. The checks at the end compare both entries with the
    // references in "Annots", so each must still name the listed object after the save.
    CosDictPut(note, kPDAtomPopup, popup);
    CosDictPut(reply, kPDAtomIRT, note);
    // Through the popup, the title lands on its parent.
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  // This has to follow the "Parent" entry written above, which is what leads from
                  // the popup to the note. "Editor" then replaces the note's earlier "Reviewer".
                  PD(t_, PDAnnotSetTitle)(popup, "Editor", 6);
                  PD(t_, PDAnnotSetTitle)(reply, "Author", 6);
              }));

    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/sorvik-annot-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string out = std::string(dir) + "/annotated.pdf";
    KEPathName path = Path(out);
    // A failed save is only recorded here, so the path is still released and the document still
    // closed.
    EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocSave)(doc, PD_SAVE_FULL, path, nullptr, nullptr, nullptr); }));
    ReleasePath(path);
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDPageRelease)(first);
                  PD(t_, PDPageRelease)(second);
                  PD(t_, PDDocClose)(doc);
              }));

    std::string report;
    EXPECT_EQ(0, pdrender::QpdfCheck(out, &report)) << report;
    int status = 0;
    // Standard error is folded into the output so that a failing run's messages show up in the
    // assertion below.
    const std::string json = qpdf_oracle::RunShell("qpdf --json " + Quote(out) + " 2>&1", &status);
    // The directory goes before the assertions that follow, since any of them may leave the test
    // early. The JSON text is already in memory.
    std::system(("rm -rf " + Quote(dir)).c_str());
    ASSERT_EQ(0, status) << json.substr(0, 2000);
    // Owns every value that the pointers below refer to.
    minijson::Value top;
    ASSERT_TRUE(minijson::Parser(json).Parse(&top));
    const minijson::Value* pages = top.Find("pages");
    const minijson::Value* qpdf = top.Find("qpdf");
    ASSERT_TRUE(pages && pages->items.size() == 2);
    ASSERT_TRUE(qpdf && qpdf->items.size() == 2);
    // The "qpdf" array holds a header first and the table of objects second.
    const QpdfObjects objects{&qpdf->items[1]};
    const minijson::Value* page = objects.Get(pages->items[0].Find("object"));
    ASSERT_NE(nullptr, page);
    // A new "Annots" array is an indirect object.
    const minijson::Value* annots = page->Find("/Annots");
    if (annots && annots->kind == minijson::Value::kString) annots = objects.Get(annots);
    ASSERT_TRUE(annots && annots->kind == minijson::Value::kArray);
    // The source has no annotations, so the count is exactly the six made here.
    ASSERT_EQ(6u, annots->items.size());
    std::vector<const minijson::Value*> a;
    for (const minijson::Value& ref : annots->items) a.push_back(objects.Get(&ref));
    for (const minijson::Value* annot : a) {
        ASSERT_NE(nullptr, annot);
        EXPECT_EQ("/Annot", Str(annot->Find("/Type")));
        EXPECT_EQ((std::vector<double>{72, 648, 216, 720}), Numbers(annot->Find("/Rect")));
    }
    // The link goes to the second page.
    EXPECT_EQ("/Link", Str(a[0]->Find("/Subtype")));
    const minijson::Value* dest = a[0]->Find("/Dest");
    // "Fit" takes no coordinates, so the rectangle and zoom passed to the builder leave no trace:
    // only the page and the name are stored.
    ASSERT_TRUE(dest && dest->items.size() == 2);
    EXPECT_EQ(pages->items[1].Find("object")->text, Str(&dest->items[0]));
    EXPECT_EQ("/Fit", Str(&dest->items[1]));
    EXPECT_EQ(nullptr, a[0]->Find("/A"));
    // The square's colour.
    EXPECT_EQ((std::vector<double>{1, 0, 0}), Numbers(a[1]->Find("/C")));
    // The note: its title (set last through its popup), border and popup.
    EXPECT_EQ("u:Editor", Str(a[2]->Find("/T")));
    const minijson::Value* outline = a[2]->Find("/Border");
    // Two corner radii, the width and the dash array. Without dashes there would be three items.
    ASSERT_TRUE(outline && outline->items.size() == 4);
    EXPECT_EQ((std::vector<double>{3, 2}), Numbers(&outline->items[3]));
    const minijson::Value* bs = a[2]->Find("/BS");
    ASSERT_NE(nullptr, bs);
    EXPECT_EQ("2", bs->Find("/W")->text);
    EXPECT_EQ("/D", Str(bs->Find("/S")));
    EXPECT_EQ((std::vector<double>{3, 2}), Numbers(bs->Find("/D")));
    EXPECT_EQ(annots->items[4].text, Str(a[2]->Find("/Popup")));
    // The web link's action.
    const minijson::Value* action = a[3]->Find("/A");
    ASSERT_NE(nullptr, action);
    // The action may be stored directly or by reference, and both are accepted.
    if (action->kind == minijson::Value::kString) action = objects.Get(action);
    ASSERT_NE(nullptr, action);
    EXPECT_EQ("/URI", Str(action->Find("/S")));
    EXPECT_EQ("u:https://example.org/", Str(action->Find("/URI")));
    EXPECT_EQ(nullptr, a[3]->Find("/Dest"));
    // The popup's parent, and the reply.
    EXPECT_EQ("/Popup", Str(a[4]->Find("/Subtype")));
    EXPECT_EQ(annots->items[2].text, Str(a[4]->Find("/Parent")));
    // The title set through the popup must not also be left on the popup itself.
    EXPECT_EQ(nullptr, a[4]->Find("/T"));
    EXPECT_EQ(annots->items[2].text, Str(a[5]->Find("/IRT")));
    EXPECT_EQ("u:Author", Str(a[5]->Find("/T")));
}

}  // namespace
