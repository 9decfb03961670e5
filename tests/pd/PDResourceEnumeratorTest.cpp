// The page resource walk of the document model: which annotations are
// entered and which of their appearances walked, forms shared by a page
// and annotations walked once, fonts left out on request, XObjects
// switched off, and the one-word constructor.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "pd/PDNames.h"
#include "pd/PDResourceEnumerator.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

// Records the fonts and forms the walk reaches.
class Recorder : public ResourceEnumerator {
public:
    using ResourceEnumerator::ResourceEnumerator;
    // The font is noted before the base class handles it, and repeats are kept, so the size of the
    // list shows whether a font was met more than once.
    void EnumFont(CosObj name, CosObj font) override {
        fonts.push_back(font);
        ResourceEnumerator::EnumFont(name, font);
    }
    void EnumForm(CosObj form) override {
        formCalls.push_back(form);
        // Has to be read before the base call, which may mark the form. A form counts as walked
        // when this very call turned it from unvisited to visited: on a second meeting first is
        // false, and a form the base class passes by stays unvisited, so neither is added to
        // walked.
        const bool first = !IsVisited(form);
        ResourceEnumerator::EnumForm(form);
        if (first && IsVisited(form)) walked.push_back(form);
    }
    // Sets the inherited switch after construction; the tests call it before they ask for the
    // categories or start a walk.
    void SwitchXObjects(bool on) { xobjectsOn = on ? 1 : 0; }
    bool Walked(CosObj form) const {
        for (const CosObj f : walked)
            if (CosObjEqual(f, form)) return true;
        return false;
    }
    // formCalls grows with every EnumForm call, walked only with the calls that entered the form,
    // so the two differ when a form is met again or passed by.
    std::vector<CosObj> fonts, formCalls, walked;
};

// Builds pages straight from Cos objects in a new document for each test, so no file is read or
// parsed.
class PDResourceEnumeratorTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The document is made after the library is set up and freed before it is torn down;
        // objects the helpers return must not be used after that.
        doc_ = CosDocAlloc(false);
    }
    void TearDown() override {
        CosDocFree(doc_);
        LibraryTest::TearDown();
    }
    CosObj Num(int32_t v) { return CosNewInteger(doc_, 0, v); }
    CosObj Name(const char* text) { return CosNewNameFromString(doc_, 0, text); }
    CosObj Arr(const std::vector<CosObj>& items) {
        const CosObj a = CosNewArray(doc_, 0, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i) CosArrayPut(a, int32_t(i), items[i]);
        return a;
    }
    // Dictionaries with equal entries must still be distinct to CosObjEqual: the tests make
    // several fonts with the same content and look for one while expecting another to be absent.
    CosObj Dict(const std::vector<std::pair<const char*, CosObj>>& entries) {
        const CosObj d = CosNewDict(doc_, 1, 4);
        for (const auto& [key, value] : entries) CosDictPut(d, KEAtomFromString(key), value);
        return d;
    }
    CosObj Font() { return Dict({{"Type", Name("Font")}, {"Subtype", Name("Type1")}}); }
    // A form whose resources hold one font.
    CosObj Form(CosObj font) {
        // The content names no font, so the font can be found only through Resources, Font, F1 of
        // the stream dictionary filled in below.
        const CosObj form =
            CosNewStreamFromStm(doc_, syntaxtest::Reader("q Q"), 0, false, CosNullObj(), CosNullObj(), -1, false);
        const CosObj dict = CosStreamDict(form);
        CosDictPut(dict, KEAtomFromString("Subtype"), Name("Form"));
        CosDictPut(dict, KEAtomFromString("Resources"), Dict({{"Font", Dict({{"F1", font}})}}));
        return form;
    }
    // appearances becomes the AP dictionary. state is needed when N is a dictionary of named forms
    // rather than a form: it is written as AS and picks the entry, as "On" does for the check box
    // below.
    CosObj Annot(const char* subtype, int32_t flags, CosObj appearances, const char* state = nullptr) {
        CosObj annot = Dict({{"Subtype", Name(subtype)},
                             {"Rect", Arr({Num(0), Num(0), Num(1), Num(1)})},
                             {"F", Num(flags)},
                             {"AP", appearances}});
        if (state) CosDictPut(annot, kPDAtomAS, Name(state));
        return annot;
    }
    CosObj Page(CosObj resources, const std::vector<CosObj>& annots) {
        return Dict({{"Type", Name("Page")}, {"Resources", resources}, {"Annots", Arr(annots)}});
    }
    static bool Has(const std::vector<CosObj>& list, CosObj obj) {
        for (const CosObj o : list)
            if (CosObjEqual(o, obj)) return true;
        return false;
    }

    _t_CosDoc* doc_ = nullptr;
};

TEST_F(PDResourceEnumeratorTest, AnnotationModesFlagsAndAppearanceStates) {
    // Each form gets a font of its own, so a recorded font tells which form's resources were
    // searched.
    const CosObj fontN = Font(), fontD = Font(), fontOn = Font(), fontOff = Font(), fontHidden = Font(),
                 fontNoView = Font(), fontWidget = Font();
    const CosObj formN = Form(fontN), formD = Form(fontD), formOn = Form(fontOn), formOff = Form(fontOff),
                 formHidden = Form(fontHidden), formNoView = Form(fontNoView), formWidget = Form(fontWidget);
    const CosObj square = Annot("Square", 0, Dict({{"N", formN}, {"D", formD}}));
    const CosObj box = Annot("Widget", 0, Dict({{"N", Dict({{"On", formOn}, {"Off", formOff}})}}), "On");
    // 0x22 is 0x20 (NoView) plus 0x2 (Hidden); the next annotation has NoView alone, and the
    // widget's 4 is Print, which does not keep it from being walked.
    const CosObj hidden = Annot("Square", 0x22, Dict({{"N", formHidden}}));
    const CosObj noView = Annot("Square", 0x20, Dict({{"N", formNoView}}));
    const CosObj widget = Annot("Widget", 4, Dict({{"N", formWidget}}));
    // Without Rect and F. It reuses formN, which square also leads to, so the check made for this
    // annotation is that it gets marked.
    const CosObj noRect = Dict({{"Subtype", Name("Square")}, {"AP", Dict({{"N", formN}})}});
    const CosObj page = Page(Dict({}), {square, box, hidden, noView, widget, noRect});

    // Annotation mode: visible annotations with their selected appearances.
    {
        Recorder walk(1, 0, 0);
        ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
        // Both N and D of square are entered, while of the two states of box only the one named by
        // AS is.
        for (const CosObj form : {formN, formD, formOn, formWidget}) EXPECT_TRUE(walk.Walked(form));
        for (const CosObj form : {formOff, formHidden, formNoView}) EXPECT_FALSE(walk.Walked(form));
        // Marking is wider than walking: annotations whose appearances are skipped because of
        // their flags are marked as visited too.
        for (const CosObj annot : {square, box, hidden, noView, widget, noRect}) EXPECT_TRUE(walk.IsVisited(annot));
        EXPECT_TRUE(Has(walk.fonts, fontOn));
        EXPECT_FALSE(Has(walk.fonts, fontOff));
    }
    // Annotation mode and widgets only: marked, nothing walked.
    for (const auto& [mode, widgets] : {std::pair<uint8_t, uint16_t>{1, 1}, {0, 0x100}}) {
        // The second pair sets the widgets argument to 0x100 with mode 0. Its low byte is zero, so
        // cutting the value to eight bits would turn it into the case where annotations are not
        // looked at, and the IsVisited checks would fail.
        Recorder walk(mode, widgets, 0);
        ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
        EXPECT_TRUE(walk.walked.empty()) << int(mode);
        EXPECT_TRUE(walk.fonts.empty()) << int(mode);
        EXPECT_TRUE(walk.IsVisited(widget)) << int(mode);
        EXPECT_TRUE(walk.IsVisited(square)) << int(mode);
    }
    // Neither: annotations are not looked at.
    {
        Recorder walk(0, 0, 0);
        ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
        EXPECT_TRUE(walk.walked.empty());
        EXPECT_FALSE(walk.IsVisited(square));
    }
}

TEST_F(PDResourceEnumeratorTest, AFormSharedByThePageAndTwoAnnotationsIsWalkedOnce) {
    const CosObj font = Font();
    const CosObj shared = Form(font);
    const CosObj first = Annot("Square", 0, Dict({{"N", shared}}));
    const CosObj second = Annot("Circle", 0, Dict({{"N", shared}, {"R", shared}}));
    const CosObj page = Page(Dict({{"XObject", Dict({{"Fm0", shared}})}}), {first, second});
    Recorder walk(1, 0, 0);
    ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
    EXPECT_EQ(1u, walk.walked.size());
    // The page's XObject entry and the N of both annotations make at least three calls; R of the
    // second may add another. One of them enters the form, hence a single font.
    EXPECT_GE(walk.formCalls.size(), 3u);
    EXPECT_EQ(1u, walk.fonts.size());
}

TEST_F(PDResourceEnumeratorTest, CategoriesLeaveOutFontsOrXObjects) {
    const CosObj font = Font();
    const CosObj formFont = Font();
    const CosObj form = Form(formFont);
    const CosObj resources = Dict({{"Font", Dict({{"F1", font}})}, {"XObject", Dict({{"Fm0", form}})}});
    const CosObj page = Page(resources, {});
    struct Case {
        uint32_t options;
        bool xobjects;
        int32_t categories;
        bool pageFont, formWalked;
    };
    // Seven categories in full, six without fonts. Switching XObjects off drops two, XObject and
    // Font, so leaving out fonts as well still gives five.
    const Case cases[] = {
        {0, true, 7, true, true},
        {kResourceEnumNoFonts, true, 6, false, true},
        {0, false, 5, false, false},  // without XObjects "Font" is no category either
        {kResourceEnumNoFonts, false, 5, false, false},
    };
    for (const Case& c : cases) {
        Recorder walk(0, 0, c.options);
        walk.SwitchXObjects(c.xobjects);
        int32_t count = 0;
        const KEAtom* categories = walk.GetResourceCategories(&count);
        EXPECT_EQ(c.categories, count);
        bool listsFont = false, listsXObject = false;
        for (int32_t i = 0; i < count; ++i) {
            listsFont = listsFont || categories[i] == KEAtomFromString("Font");
            listsXObject = listsXObject || categories[i] == KEAtomFromString("XObject");
        }
        EXPECT_EQ(c.xobjects, listsXObject);
        EXPECT_EQ(c.pageFont, listsFont);
        // A null count is accepted, and the same list comes back as before.
        EXPECT_EQ(walk.GetResourceCategories(nullptr), categories);
        ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
        EXPECT_EQ(c.pageFont, Has(walk.fonts, font)) << c.options << c.xobjects;
        EXPECT_EQ(c.formWalked, walk.Walked(form)) << c.options << c.xobjects;
        // The form's own resources are searched for the same categories.
        EXPECT_EQ(c.formWalked && c.pageFont, Has(walk.fonts, formFont)) << c.options << c.xobjects;
        // With XObjects off an XObject met directly is passed by as well.
        if (!c.xobjects) {
            // The walk above left the form unvisited, so a first meeting is still possible here;
            // the call is recorded in formCalls but the form is not entered.
            ASSERT_EQ(0, KECatchRaise([&] { walk.EnumForm(form); }));
            EXPECT_FALSE(walk.Walked(form));
        }
    }
}

TEST_F(PDResourceEnumeratorTest, OneWordConstructor) {
    const CosObj formFont = Font();
    const CosObj form = Form(formFont);
    const CosObj square = Annot("Square", 0, Dict({{"N", form}}));
    // The form hangs on the annotation alone, so walking it proves that annotations were entered.
    const CosObj page = Page(Dict({{"Font", Dict({{"F1", Font()}})}}), {square});
    struct Case {
        uint32_t bits;
        bool walksForm;
        int32_t categories;
        bool marksAnnot;
    };
    // Bit 0x1 is the annotation mode, 0x2 widgets only, and the rest, shifted down by two, the
    // options: 0x9 is binary 1001, giving mode 1 and options 2, and 0xD is 1101, giving mode 1 and
    // options 3. Both leave out fonts, hence six categories. 0x2 and 0x3 mark the annotation
    // without walking its form.
    const Case cases[] = {
        {0x0, false, 7, false}, {0x1, true, 7, true}, {0x2, false, 7, true}, {0x3, false, 7, true},
        {0x9, true, 6, true},   {0xD, true, 6, true},  // options 2 and 3: bit 0x2 set
    };
    for (const Case& c : cases) {
        Recorder walk(c.bits);
        int32_t count = 0;
        walk.GetResourceCategories(&count);
        ASSERT_EQ(0, KECatchRaise([&] { walk.EnumPage(page); }));
        EXPECT_EQ(c.walksForm, walk.Walked(form)) << c.bits;
        EXPECT_EQ(c.marksAnnot, walk.IsVisited(square)) << c.bits;
        EXPECT_EQ(c.categories, count) << c.bits;
    }
}

}  // namespace
