// The resource enumerator over small documents made in memory: which
// operation each kind of object reaches, inherited resources, colorants,
// functions and their categories, halftones, annotations, the stop flag,
// sharing, cycles and hostile nesting.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosResourceEnumerator.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

// One call of an operation that found its object new (or, for the
// operations that have no visited test, every call).
struct Call {
    // Holds the short operation name that the overrides pass on, such as "Font" for EnumFont and
    // "PS" for EnumPSXObject. The counting helpers match on it, so the spelling here and in the
    // tests must agree exactly.
    std::string op;
    CosObj obj;
    // Which kind of value this is depends on op: a CosResourceCategory for "Function", a KEAtom
    // cast to int32_t for "Resource", and 0 for the other operations. Look at op before reading
    // it.
    int32_t category;  // of EnumFunction; the category atom of EnumResource
    CosObj extra;      // the category dictionary of EnumResource
};

// Records what the base class hands to each operation, then lets the base
// class go on; stops the walk at the first call of stopAt.
class Recorder : public CosResourceEnumerator {
public:
    std::vector<Call> calls;
    // Compared only in Note, so operations that push their call directly (Function, Annot,
    // Resources, Resource) cannot trigger the stop. A test that wants to halt at one of those
    // would first have to route it through Note.
    std::string stopAt;
    bool withProcSets = false;

    // Adds the result of the comparison, 0 or 1, for each recorded call. For operations that go
    // through Wrap this is the number of distinct objects met; for those that push directly, such
    // as Annot, it is the number of calls.
    int Count(const std::string& op) const {
        int n = 0;
        for (const Call& call : calls) n += call.op == op;
        return n;
    }
    // The same object recorded under another operation does not count, and neither does another
    // object with equal contents, because CosObjSame compares identity. Two Font() results are
    // therefore told apart although their entries are the same.
    int Count(const std::string& op, CosObj obj) const {
        int n = 0;
        for (const Call& call : calls) n += call.op == op && CosObjSame(call.obj, obj);
        return n;
    }
    // Returns the categories in walk order. Comparing the result with a one-element vector checks
    // two things at once: that the function was new exactly once, and under which category. An
    // empty result means that the function was never reached.
    std::vector<int32_t> Categories(CosObj function) const {
        std::vector<int32_t> out;
        for (const Call& call : calls)
            if (call.op == "Function" && CosObjSame(call.obj, function)) out.push_back(call.category);
        return out;
    }

    void EnumExtGState(CosObj gs) override { Wrap("ExtGState", gs, [&] { CosResourceEnumerator::EnumExtGState(gs); }); }
    // The name is only passed on; what is recorded and tested for visits is the colour space
    // itself. A plain name such as DeviceRGB is recorded too, which the nesting test relies on
    // when it counts the innermost space of its chain.
    void EnumColorSpace(CosObj name, CosObj cs) override {
        Wrap("ColorSpace", cs, [&] { CosResourceEnumerator::EnumColorSpace(name, cs); });
    }
    void EnumPattern(CosObj p) override { Wrap("Pattern", p, [&] { CosResourceEnumerator::EnumPattern(p); }); }
    void EnumShading(CosObj s) override { Wrap("Shading", s, [&] { CosResourceEnumerator::EnumShading(s); }); }
    void EnumImage(CosObj i) override { Wrap("Image", i, [&] { CosResourceEnumerator::EnumImage(i); }); }
    void EnumForm(CosObj f) override { Wrap("Form", f, [&] { CosResourceEnumerator::EnumForm(f); }); }
    void EnumFont(CosObj name, CosObj font) override {
        Wrap("Font", font, [&] { CosResourceEnumerator::EnumFont(name, font); });
    }
    void EnumPSXObject(CosObj x) override { Wrap("PS", x, [&] { CosResourceEnumerator::EnumPSXObject(x); }); }
    void EnumGroup(CosObj g) override { Wrap("Group", g, [&] { CosResourceEnumerator::EnumGroup(g); }); }
    void EnumHalftone(CosObj h) override { Wrap("Halftone", h, [&] { CosResourceEnumerator::EnumHalftone(h); }); }
    // Does not use Wrap because the category has to be stored with the call. As a result there is
    // no stop test here, and the base class is entered for a function that was already visited as
    // well.
    void EnumFunction(CosObj f, CosResourceCategory category) override {
        // The visited test has to come before the base call, because going through the function is
        // what makes it visited. Recorded afterwards, no function would look new.
        if (!IsVisited(f)) calls.push_back({"Function", f, category, CosNullObj()});
        CosResourceEnumerator::EnumFunction(f, category);
    }
    void EnumPage(CosObj p) override { Wrap("Page", p, [&] { CosResourceEnumerator::EnumPage(p); }); }
    // Recorded without a visited test, so an annotation listed twice in /Annots gives two calls,
    // and a null element gives one too. The annotation test counts on both.
    void EnumAnnot(CosObj a) override {
        calls.push_back({"Annot", a, 0, CosNullObj()});
        CosResourceEnumerator::EnumAnnot(a);
    }
    // This operation and the two below only note the value and do not call the base class. The
    // entries of a property list still arrive through EnumPropertyEntry, so that walk does not
    // depend on what EnumProperties does.
    void EnumProcSet(CosObj, CosObj value, KEAtom, CosObj) override { Note("ProcSet", value); }
    void EnumProperties(CosObj, CosObj value, CosObj) override { Note("Properties", value); }
    void EnumPropertyEntry(CosObj, CosObj value) override { Note("PropertyEntry", value); }
    // Records the argument even when it is null or was seen before. That lets a test see which
    // dictionary a page resolved to, and that a page without any resources asks with a null
    // object.
    void EnumResources(CosObj resources) override {
        calls.push_back({"Resources", resources, 0, CosNullObj()});
        CosResourceEnumerator::EnumResources(resources);
    }
    // Called before the value is sorted by subtype, so an XObject of an unknown subtype still
    // shows up here although no further operation receives it. The base class's result is returned
    // unchanged, since this override only observes.
    bool EnumResource(CosObj name, CosObj value, KEAtom category, CosObj dict) override {
        calls.push_back({"Resource", value, int32_t(category), dict});
        return CosResourceEnumerator::EnumResource(name, value, category, dict);
    }
    const KEAtom* GetResourceCategories(int32_t* count) override {
        // Without the switch the base class's own list goes out untouched, so the plain run checks
        // the default categories and not a copy made here.
        if (!withProcSets) return CosResourceEnumerator::GetResourceCategories(count);
        const KEAtom* base = CosResourceEnumerator::GetResourceCategories(count);
        // The base call above has filled in both the pointer and the count, so exactly that many
        // atoms are copied. The list is rebuilt from scratch at each call; appending alone would
        // add one more ProcSet every time the enumerator asks.
        own_.assign(base, base + *count);
        own_.push_back(KEAtomFromString("ProcSet"));
        *count = int32_t(own_.size());
        // The caller reads the atoms after this method has returned, so they must live in a
        // member; a local vector would leave the pointer dangling.
        return own_.data();
    }

private:
    // Common path of most overrides: note the object if it is new and not null, then run the base
    // class's version through the callable. When stop is set, by this very call or earlier, the
    // base version is skipped, so the walk does not descend into the object that triggered the
    // stop.
    template <class Base>
    void Wrap(const char* op, CosObj obj, Base&& base) {
        // Must run before base(), which marks the object as visited. Afterwards the test would
        // fail for every object and nothing would be recorded.
        if (!IsVisited(obj) && CosObjGetType(obj) != kCosNull) Note(op, obj);
        if (stop) return;
        base();
    }
    // Pushes first and sets the flag second, so the call that causes the stop is itself in the
    // list. With stopAt "Font" the count of fonts is 1 and not 0.
    void Note(const char* op, CosObj obj) {
        calls.push_back({op, obj, 0, CosNullObj()});
        if (stopAt == op) stop = 1;
    }
    // Backs the pointer returned by GetResourceCategories and is filled only when withProcSets is
    // set.
    std::vector<KEAtom> own_;
};

// Builders for small PDF object graphs in the fixture's document. They set just the keys that a
// walk looks at, so many of the objects would be incomplete in a real file.
class ResourceEnumeratorTest : public CosTest {
protected:
    using Entries = std::initializer_list<std::pair<const char*, CosObj>>;

    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    CosObj Int(int32_t value) { return CosNewInteger(doc, 0, value); }
    // Indirect by default, because the tests put one dictionary into several containers or even
    // into itself, which PDF can express only through a reference. Pass false for the inner
    // dictionaries that a file would write in place.
    CosObj Dict(Entries entries, bool indirect = true) {
        const CosObj dict = CosNewDict(doc, indirect ? 1 : 0, 0);
        Put(dict, entries);
        return dict;
    }
    void Put(CosObj dict, Entries entries) {
        for (const auto& [key, value] : entries) CosDictPutByString(dict, key, value);
    }
    // Direct by default, the opposite of Dict. The elements take the indexes 0, 1, 2 and so on in
    // the order given. The chain of indexed colour spaces asks for indirect arrays.
    CosObj Array(std::initializer_list<CosObj> elements, bool indirect = false) {
        const CosObj array = CosNewArray(doc, indirect ? 1 : 0, 0);
        int32_t i = 0;
        for (const CosObj element : elements) CosArrayPut(array, i++, element);
        return array;
    }
    // Makes a stream with no data, since the walk is about dictionaries and not contents. The
    // entries go into the stream's own dictionary, reached through CosStreamDict.
    CosObj Stream(Entries entries) {
        const CosObj stream =
            CosNewStreamFromStm(doc, syntaxtest::Reader(""), 0, false, CosNullObj(), CosNullObj(), -1, false);
        Put(CosStreamDict(stream), entries);
        return stream;
    }
    // There is a /Resources dictionary even when the list is empty. The cycle tests depend on
    // that: they create Form({}) first, then fetch its /Resources and add an entry that leads back
    // to the form.
    CosObj Form(Entries resources) {
        return Stream({{"Subtype", Name("Form")}, {"Resources", Dict(resources, false)}});
    }
    // The subtype is set first and the extra entries are put on top, so a caller may also pass a
    // Subtype of its own.
    CosObj Image(Entries more = {}) {
        const CosObj image = Stream({{"Subtype", Name("Image")}});
        Put(CosStreamDict(image), more);
        return image;
    }
    CosObj Font(const char* subtype = "Type1") { return Dict({{"Type", Name("Font")}, {"Subtype", Name(subtype)}}); }
    // A plain dictionary for every type, although a type 4 function in a real file is a stream.
    // That is enough here, where a function matters for its /FunctionType, its parts and its
    // identity.
    CosObj Function(int32_t type, Entries more = {}) {
        const CosObj function = Dict({{"FunctionType", Int(type)}});
        Put(function, more);
        return function;
    }
    // A catalog whose page tree holds pages, in this order.
    CosObj Pages(std::initializer_list<CosObj> pages) {
        const CosObj tree = Dict({{"Type", Name("Pages")}});
        const CosObj kids = CosNewArray(doc, 0, 0);
        for (const CosObj page : pages) {
            // Inserting at the current length appends, so the kids keep the order of the list.
            CosArrayInsert(kids, CosArrayLength(kids), page);
            // Replaces any /Parent the page already had. A test that wants another parent must set
            // it after calling Pages.
            CosDictPutByString(page, "Parent", tree);
        }
        CosDictPutByString(tree, "Kids", kids);
        // Hooks the tree into the catalog, where EnumDocument starts. A later put under the same
        // key replaces the whole tree, which is how some tests switch to a different one.
        CosDictPutByString(doc->root, "Pages", tree);
        return tree;
    }
    // No /Parent is set, so such a page stands alone until Pages or the test links it. Its
    // /Resources is direct, hence not shared with another page.
    CosObj Page(Entries resources) { return Dict({{"Type", Name("Page")}, {"Resources", Dict(resources, false)}}); }
};

TEST_F(ResourceEnumeratorTest, ResourcesReachTheOperationOfTheirCategoryAndSubtype) {
    const CosObj gs = Dict({{"Type", Name("ExtGState")}});
    const CosObj cs = Array({Name("ICCBased"), Stream({{"N", Int(3)}})});
    const CosObj tiling = Dict({{"PatternType", Int(1)}});
    const CosObj shading = Dict({{"ShadingType", Int(2)}, {"ColorSpace", Name("DeviceRGB")}});
    const CosObj image = Image();
    const CosObj form = Form({});
    const CosObj ps = Stream({{"Subtype", Name("PS")}});
    // Subtype Other has no operation of its own. The stream must appear as a resource of the
    // category XObject and then go nowhere, without an error.
    const CosObj other = Stream({{"Subtype", Name("Other")}});
    const CosObj font = Font();
    const CosObj props = Dict({{"A", Int(1)}, {"B", Int(2)}});
    const CosObj page = Page({{"ExtGState", Dict({{"G0", gs}}, false)},
                              {"ColorSpace", Dict({{"C0", cs}}, false)},
                              {"Pattern", Dict({{"P0", tiling}}, false)},
                              {"Shading", Dict({{"S0", shading}}, false)},
                              {"XObject", Dict({{"Im", image}, {"Fm", form}, {"Ps", ps}, {"Ot", other}}, false)},
                              {"Font", Dict({{"F0", font}}, false)},
                              {"Properties", Dict({{"MC0", props}}, false)},
                              {"ProcSet", Array({Name("PDF"), Name("Text")})}});
    for (const bool withProcSets : {false, true}) {
        SCOPED_TRACE(withProcSets);
        // A new recorder for each round is needed because visited objects stay visited. With one
        // recorder for both rounds, the second would find nothing new on the page.
        Recorder r;
        r.withProcSets = withProcSets;
        r.EnumPage(page);
        EXPECT_EQ(1, r.Count("ExtGState", gs));
        EXPECT_EQ(1, r.Count("ColorSpace", cs));
        EXPECT_EQ(1, r.Count("Pattern", tiling));
        EXPECT_EQ(1, r.Count("Shading", shading));
        EXPECT_EQ(1, r.Count("Image", image));
        EXPECT_EQ(1, r.Count("Form", form));
        EXPECT_EQ(1, r.Count("PS", ps));
        EXPECT_EQ(0, r.Count("Form", other) + r.Count("Image", other) + r.Count("PS", other));
        EXPECT_EQ(1, r.Count("Font", font));
        EXPECT_EQ(1, r.Count("Properties", props));
        EXPECT_EQ(2, r.Count("PropertyEntry"));
        // The procedure sets are no category of the base class; a derived
        // class that asks for them meets each element.
        EXPECT_EQ(withProcSets ? 2 : 0, r.Count("ProcSet"));
        // Categories in their fixed order.
        std::vector<std::string> order;
        for (const Call& call : r.calls)
            if (call.op == "Resource") order.push_back(KEAtomGetString(KEAtom(call.category)));
        // XObject stands here four times, once for each of Im, Fm, Ps and Ot, as the subtype plays
        // no part at this level. That makes 10 entries, or 12 with the two names of /ProcSet,
        // which come last because the override appends that category.
        std::vector<std::string> expected = {"ExtGState", "ColorSpace", "Pattern", "Shading", "XObject",
                                             "XObject",   "XObject",    "XObject", "Font",    "Properties"};
        if (withProcSets) expected.insert(expected.end(), {"ProcSet", "ProcSet"});
        EXPECT_EQ(expected, order);
    }
}

TEST_F(ResourceEnumeratorTest, PagesInheritResourcesThroughParentAndTreeNodesWithoutTypeAreIntermediate) {
    const CosObj inherited = Font();
    const CosObj own = Font();
    // Has no /Resources, so its font can only come from the node above. The page next to it has
    // its own, which must hide the inherited ones.
    const CosObj bare = Dict({{"Type", Name("Page")}});
    const CosObj covered = Page({{"Font", Dict({{"F", own}}, false)}});
    // A middle node without /Type but with /Kids, holding the resources.
    const CosObj middle = Dict({{"Kids", Array({bare, covered})},
                                {"Resources", Dict({{"Font", Dict({{"F", inherited}}, false)}}, false)}});
    CosDictPutByString(bare, "Parent", middle);
    CosDictPutByString(covered, "Parent", middle);
    // A leaf without /Type and without /Kids is a page.
    const CosObj untyped = Dict({{"Resources", Dict({{"Font", Dict({{"F", inherited}}, false)}}, false)}});
    // Pages({}) only hooks an empty node into the catalog; the kids are replaced in the next line.
    // Because of that, untyped gets no /Parent and has to carry its resources itself.
    const CosObj tree = Pages({});
    CosDictPutByString(tree, "Kids", Array({middle, untyped}));
    CosDictPutByString(middle, "Parent", tree);

    Recorder r;
    r.EnumDocument(CosDocHandle(doc));
    std::vector<CosObj> pages;
    for (const Call& call : r.calls)
        if (call.op == "Page") pages.push_back(call.obj);
    // An assertion that ends the test, since the next line reads three elements. The expected
    // order is depth first: both kids of the middle node, then the untyped leaf.
    ASSERT_EQ(3u, pages.size());
    EXPECT_TRUE(CosObjSame(bare, pages[0]) && CosObjSame(covered, pages[1]) && CosObjSame(untyped, pages[2]));
    // The font is used by two pages, bare through its parent and untyped through its own
    // dictionary, yet it is new only once.
    EXPECT_EQ(1, r.Count("Font", inherited));
    EXPECT_EQ(1, r.Count("Font", own));

    // Started from the page alone, without walking down the tree, the search for resources has to
    // climb /Parent by itself. The font of the sibling page must not turn up.
    Recorder single;
    single.EnumPage(bare);
    EXPECT_EQ(1, single.Count("Font", inherited));
    EXPECT_EQ(0, single.Count("Font", own));

    // Pages two and three levels below the node with the resources, one
    // enumerator for all: each page asks for the same resources.
    const CosObj top = Dict({{"Type", Name("Pages")}, {"Resources", Dict({}, false)}});
    const CosObj mid = Dict({{"Type", Name("Pages")}, {"Parent", top}});
    const CosObj low = Dict({{"Type", Name("Pages")}, {"Parent", mid}});
    const CosObj loop = Dict({{"Type", Name("Pages")}});
    // A node that is its own parent. The climb from p4 has to notice this and end without a result
    // instead of going round.
    CosDictPutByString(loop, "Parent", loop);
    // For p1 the climb goes low, mid, top, which is three levels; for p2 it is mid, top. p3
    // repeats the path of p1 in the same enumerator, so nodes passed for one page must not count
    // as a loop for the next.
    const CosObj p1 = Dict({{"Type", Name("Page")}, {"Parent", low}});
    const CosObj p2 = Dict({{"Type", Name("Page")}, {"Parent", mid}});
    const CosObj p3 = Dict({{"Type", Name("Page")}, {"Parent", low}});
    const CosObj p4 = Dict({{"Type", Name("Page")}, {"Parent", loop}});
    Recorder several;
    for (const CosObj p : {p1, p2, p3, p4}) several.EnumPage(p);
    std::vector<CosObj> asked;
    for (const Call& call : several.calls)
        if (call.op == "Resources") asked.push_back(call.obj);
    const CosObj expected = CosDictGetByString(top, "Resources");
    ASSERT_EQ(4u, asked.size());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CosObjSame(expected, asked[size_t(i)])) << i;
    // The page under the looping node still asks once, with a null object, because no node on its
    // way has resources.
    EXPECT_EQ(kCosNull, CosObjGetType(asked[3]));
}

TEST_F(ResourceEnumeratorTest, Type3FontsLeadToTheirResourcesAndThoseOfTheirGlyphs) {
    const CosObj inner = Font();
    const CosObj glyphImage = Image();
    const CosObj type3 = Font("Type3");
    // Two places can hold resources: the font itself and the stream of a single glyph. Glyph b has
    // none, which checks that a missing /Resources is no error.
    Put(type3, {{"Resources", Dict({{"Font", Dict({{"F", inner}}, false)}}, false)},
                {"CharProcs", Dict({{"a", Stream({{"Resources", Dict({{"XObject", Dict({{"I", glyphImage}}, false)}},
                                                                     false)}})},
                                    {"b", Stream({})}},
                                   false)}});
    // Fonts of other kinds are not looked into.
    const CosObj type1 = Font();
    const CosObj hidden = Font();
    Put(type1, {{"Resources", Dict({{"Font", Dict({{"F", hidden}}, false)}}, false)}});
    Recorder r;
    r.EnumResources(Dict({{"Font", Dict({{"T3", type3}, {"T1", type1}}, false)}}));
    EXPECT_EQ(1, r.Count("Font", type3));
    EXPECT_EQ(1, r.Count("Font", inner));
    EXPECT_EQ(1, r.Count("Image", glyphImage));
    EXPECT_EQ(0, r.Count("Font", hidden));
}

TEST_F(ResourceEnumeratorTest, ColourSpacesLeadToBasesAlternatesTintTransformsAndColorants) {
    const CosObj tint = Function(4);
    const CosObj sepTint = Function(2);
    const CosObj base = Array({Name("CalRGB"), Dict({}, false)});
    // The lookup string fits the space: a highest index of 1 means 2 entries, and CalRGB has 3
    // components, so 2 times 3 gives 6 bytes.
    const CosObj indexed = Array({Name("Indexed"), base, Int(1), CosNewString(doc, 0, "abcdef", 6)});
    const CosObj colorantA = Array({Name("Separation"), Name("a"), Name("DeviceGray"), sepTint});
    const CosObj colorantB = Array({Name("Separation"), Name("b"), Name("DeviceGray"), sepTint});
    const CosObj alternate = Array({Name("ICCBased"), Stream({{"N", Int(4)}})});
    const CosObj deviceN =
        Array({Name("DeviceN"), Array({Name("a"), Name("b")}), alternate, tint,
               Dict({{"Colorants", Dict({{"a", colorantA}, {"b", colorantB}}, false)}}, false)});
    // Leads on in two steps, from the pattern space to the indexed space and from there to its
    // base. Neither is listed as a resource, so they can be counted only if the walk follows the
    // nesting.
    const CosObj uncolored = Array({Name("Pattern"), indexed});
    Recorder r;
    r.EnumResources(Dict({{"ColorSpace", Dict({{"N", deviceN}, {"P", uncolored}}, false)}}));
    EXPECT_EQ(1, r.Count("ColorSpace", alternate));
    EXPECT_EQ(std::vector<int32_t>{kCosResTintTransform}, r.Categories(tint));
    // Both colorants use this one function, so the single category also shows that the second use
    // was recognised as visited.
    EXPECT_EQ(std::vector<int32_t>{kCosResTintTransform}, r.Categories(sepTint));
    // Both colorants arrive as colour space resources of the DeviceN array.
    int colorants = 0;
    // The dictionary argument tells the colorants from ordinary colour spaces: for them it is the
    // DeviceN array itself and not the /Colorants dictionary.
    for (const Call& call : r.calls)
        if (call.op == "Resource" && CosObjSame(call.extra, deviceN)) {
            ++colorants;
            EXPECT_STREQ("ColorSpace", KEAtomGetString(KEAtom(call.category)));
        }
    EXPECT_EQ(2, colorants);
    EXPECT_EQ(1, r.Count("ColorSpace", colorantA));
    EXPECT_EQ(1, r.Count("ColorSpace", colorantB));
    EXPECT_EQ(1, r.Count("ColorSpace", indexed));
    EXPECT_EQ(1, r.Count("ColorSpace", base));
}

TEST_F(ResourceEnumeratorTest, PatternsShadingsAndFunctionsCarryTheirCategories) {
    const CosObj patternFont = Font();
    const CosObj tiling =
        Dict({{"PatternType", Int(1)}, {"Resources", Dict({{"Font", Dict({{"F", patternFont}}, false)}}, false)}});
    const CosObj f1 = Function(2);
    const CosObj f2 = Function(2);
    const CosObj part1 = Function(2);
    const CosObj part2 = Function(4);
    // The parts have no category of their own; they take over the one under which the stitching
    // function was reached. Hence part1 and part2 are expected as shading functions below.
    const CosObj stitch = Function(3, {{"Functions", Array({part1, part2})}});
    const CosObj shadingCS = Array({Name("Separation"), Name("x"), Name("DeviceRGB"), Function(2)});
    // Here /Function is an array with one function for each component, while shading2 has a single
    // function. Both forms must lead to the same category.
    const CosObj shading = Dict({{"ShadingType", Int(2)}, {"ColorSpace", shadingCS}, {"Function", Array({f1, f2})}});
    const CosObj shading2 = Dict({{"ShadingType", Int(3)}, {"ColorSpace", Name("DeviceRGB")}, {"Function", stitch}});
    const CosObj patternGS = Dict({});
    const CosObj smooth = Dict({{"PatternType", Int(2)}, {"Shading", shading}, {"ExtGState", patternGS}});
    // Pattern type 7 is neither tiling nor shading. Its font must stay unseen, which the total of
    // one font checks further down, since the font has no variable to compare with.
    const CosObj other =
        Dict({{"PatternType", Int(7)}, {"Resources", Dict({{"Font", Dict({{"F", Font()}}, false)}}, false)}});
    Recorder r;
    r.EnumResources(Dict({{"Pattern", Dict({{"T", tiling}, {"S", smooth}, {"O", other}}, false)},
                          {"Shading", Dict({{"Sh", shading2}}, false)}}));
    EXPECT_EQ(1, r.Count("Font", patternFont));
    EXPECT_EQ(1, r.Count("Font"));
    EXPECT_EQ(1, r.Count("Shading", shading));
    EXPECT_EQ(1, r.Count("ExtGState", patternGS));
    EXPECT_EQ(1, r.Count("ColorSpace", shadingCS));
    for (const CosObj f : {f1, f2, stitch, part1, part2})
        EXPECT_EQ(std::vector<int32_t>{kCosResShadingFunction}, r.Categories(f));
}

TEST_F(ResourceEnumeratorTest, GraphicsStatesLeadToFunctionsHalftonesAndSoftMaskForms) {
    const CosObj bg = Function(2), bg2 = Function(2), ucr = Function(2), tr1 = Function(2), tr2 = Function(2);
    const CosObj spot = Function(4), htTransfer = Function(2), spot2 = Function(4);
    const CosObj cyan = Dict({{"HalftoneType", Int(1)}, {"SpotFunction", spot}, {"TransferFunction", htTransfer}});
    const CosObj dflt = Dict({{"HalftoneType", Int(1)}, {"SpotFunction", spot2}});
    const CosObj threshold = Stream({{"HalftoneType", Int(6)}});
    // Three of the entries are not halftones: the type, the number and the name. The walk has to
    // pass over them and take the rest as members, whatever the colorant is called, and one of
    // these members is a stream.
    const CosObj type5 = Dict({{"Type", Name("Halftone")},
                               {"HalftoneType", Int(5)},
                               {"HalftoneName", CosNewString(doc, 0, "x", 1)},
                               {"Cyan", cyan},
                               {"Default", dflt},
                               {"Black", threshold}});
    const CosObj maskForm = Form({});
    const CosObj gs = Dict({{"BG", bg},
                            {"BG2", bg2},
                            {"UCR", ucr},
                            {"TR", Array({tr1, tr2})},
                            {"HT", type5},
                            {"SMask", Dict({{"S", Name("Luminosity")}, {"G", maskForm}}, false)}});
    Recorder r;
    r.EnumExtGState(gs);
    EXPECT_TRUE(r.Categories(bg).empty());  // BG2 wins
    EXPECT_EQ(std::vector<int32_t>{kCosResBG}, r.Categories(bg2));
    EXPECT_EQ(std::vector<int32_t>{kCosResUCR}, r.Categories(ucr));
    EXPECT_EQ(std::vector<int32_t>{kCosResTransferFunction}, r.Categories(tr1));
    EXPECT_EQ(std::vector<int32_t>{kCosResTransferFunction}, r.Categories(tr2));
    EXPECT_EQ(std::vector<int32_t>{kCosResSpotFunction}, r.Categories(spot));
    EXPECT_EQ(std::vector<int32_t>{kCosResSpotFunction}, r.Categories(spot2));
    EXPECT_EQ(std::vector<int32_t>{kCosResTransferFunction}, r.Categories(htTransfer));
    EXPECT_EQ(4, r.Count("Halftone"));  // type 5 and its three members
    EXPECT_EQ(1, r.Count("Halftone", threshold));
    EXPECT_EQ(1, r.Count("Form", maskForm));
    // The seven are bg2, ucr, tr1, tr2, spot, htTransfer and spot2. The shadowed bg is not among
    // them.
    EXPECT_EQ(7, r.Count("Function"));  // the two null transfer functions are not news

    // A single transfer function, a name in place of one.
    Recorder single;
    const CosObj tr = Function(2);
    // The name in /TR2 takes precedence over /TR although it is no function, so tr is not reached
    // and stays unvisited. This is why the same recorder can still find it as new in the next
    // graphics state.
    single.EnumExtGState(Dict({{"TR", tr}, {"TR2", Name("Default")}}));
    EXPECT_TRUE(single.Categories(tr).empty());
    single.EnumExtGState(Dict({{"TR", tr}}));
    EXPECT_EQ(std::vector<int32_t>{kCosResTransferFunction}, single.Categories(tr));
}

TEST_F(ResourceEnumeratorTest, ImagesLeadToSoftMasksAlternatesAndColourSpaces) {
    const CosObj mask = Image();
    const CosObj alternate = Image();
    const CosObj cs = Array({Name("ICCBased"), Stream({{"N", Int(1)}})});
    // An alternate is wrapped: the array holds dictionaries, and the image sits under their /Image
    // key. The total of 3 is made of the image, its soft mask and this alternate.
    const CosObj image =
        Image({{"SMask", mask}, {"ColorSpace", cs}, {"Alternates", Array({Dict({{"Image", alternate}}, false)})}});
    Recorder r;
    r.EnumImage(image);
    EXPECT_EQ(3, r.Count("Image"));
    EXPECT_EQ(1, r.Count("Image", mask));
    EXPECT_EQ(1, r.Count("Image", alternate));
    EXPECT_EQ(1, r.Count("ColorSpace", cs));
}

TEST_F(ResourceEnumeratorTest, AnnotationAppearancesAndWidgetIconsAreForms) {
    const CosObj on = Form({}), off = Form({}), rollover = Form({}), down = Form({});
    const CosObj icon = Form({}), rolloverIcon = Form({}), alternateIcon = Form({}), notWidgetIcon = Form({});
    const CosObj groupCS = Array({Name("ICCBased"), Stream({{"N", Int(3)}})});
    const CosObj group = Dict({{"S", Name("Transparency")}, {"CS", groupCS}});
    // The appearance entries come in both shapes: /N is a dictionary of states with one form each,
    // /R and /D are the forms directly. The icons in /MK count only because the subtype is Widget.
    const CosObj widget =
        Dict({{"Subtype", Name("Widget")},
              {"AP", Dict({{"N", Dict({{"On", on}, {"Off", off}}, false)}, {"R", rollover}, {"D", down}}, false)},
              {"MK", Dict({{"I", icon}, {"RI", rolloverIcon}, {"IX", alternateIcon}}, false)}});
    const CosObj text = Dict({{"Subtype", Name("Text")}, {"MK", Dict({{"I", notWidgetIcon}}, false)}});
    const CosObj page = Page({});
    // The widget is listed twice and one element is null. That gives 4 annotation calls, while
    // each of the seven forms is still new only once.
    Put(page, {{"Annots", Array({widget, text, CosNullObj(), widget})}, {"Group", group}});
    Recorder r;
    r.EnumPage(page);
    for (const CosObj form : {on, off, rollover, down, icon, rolloverIcon, alternateIcon})
        EXPECT_EQ(1, r.Count("Form", form));
    EXPECT_EQ(0, r.Count("Form", notWidgetIcon));
    EXPECT_EQ(4, r.Count("Annot"));  // no visited test of their own
    EXPECT_EQ(1, r.Count("Group", group));
    EXPECT_EQ(1, r.Count("ColorSpace", groupCS));
}

TEST_F(ResourceEnumeratorTest, TheStopFlagEndsTheWalk) {
    const CosObj props = Dict({{"A", Int(1)}});
    const CosObj font1 = Font(), font2 = Font(), laterFont = Font();
    const CosObj first =
        Page({{"Font", Dict({{"F1", font1}, {"F2", font2}}, false)}, {"Properties", Dict({{"P", props}}, false)}});
    const CosObj second = Page({{"Font", Dict({{"F", laterFont}}, false)}});
    // The second page is there to show that the stop reaches the outermost loop. It must not be
    // entered at all, as the count of one page proves.
    Pages({first, second});
    Recorder r;
    r.stopAt = "Font";
    r.EnumDocument(CosDocHandle(doc));
    EXPECT_EQ(1, r.Count("Font"));  // the dictionary's walk ends with the first font
    // Properties follows Font in the category order, so a zero here shows that the loop over the
    // categories ends too and not just the one over the fonts.
    EXPECT_EQ(0, r.Count("Properties"));
    EXPECT_EQ(0, r.Count("Font", laterFont));
    EXPECT_EQ(1, r.Count("Page"));

    // Within a property list: the entry handled with the flag set is the last.
    Recorder entries;
    entries.stopAt = "PropertyEntry";
    entries.EnumResources(Dict({{"Properties", Dict({{"P", Dict({{"A", Int(1)}, {"B", Int(2)}})}}, false)}}));
    EXPECT_EQ(1, entries.Count("PropertyEntry"));
}

TEST_F(ResourceEnumeratorTest, SharedResourcesAreHandledOncePerEnumerator) {
    const CosObj font = Font();
    // Reached by three users: the first page directly, the form dictionary's /DR, and in effect
    // the second page, which names the same font under another key. One enumerator must report the
    // font once for all of them.
    const CosObj shared = Dict({{"Font", Dict({{"F", font}}, false)}});
    const CosObj first = Dict({{"Type", Name("Page")}, {"Resources", shared}});
    const CosObj second =
        Dict({{"Type", Name("Page")}, {"Resources", Dict({{"Font", Dict({{"G", font}}, false)}}, false)}});
    Pages({first, second});
    CosDictPutByString(doc->root, "AcroForm", Dict({{"DR", shared}}, false));
    Recorder whole;
    whole.EnumDocument(CosDocHandle(doc));
    EXPECT_EQ(1, whole.Count("Font", font));
    EXPECT_EQ(2, whole.Count("Page"));
    // A new enumerator for each page starts with an empty visited set, so the shared font is
    // reported for both pages. Use this pattern when the question is what one page needs.
    for (const CosObj page : {first, second}) {
        Recorder each;
        each.EnumPage(page);
        EXPECT_EQ(1, each.Count("Font", font));
    }
    // The visited set lives as long as the enumerator.
    whole.EnumPage(first);
    // Still 2, because the first page was visited during the walk of the document and asking for
    // it again brings nothing new.
    EXPECT_EQ(2, whole.Count("Page"));
}

TEST_F(ResourceEnumeratorTest, SharedContainersAreGoneThroughOnce) {
    // Many forms whose resources share one font dictionary and one
    // property list, and many forms sharing one Resources dictionary.
    constexpr int kMany = 300;
    // Filled in a loop because Entries takes a list fixed in the source. Both containers must be
    // indirect, since hundreds of forms refer to them.
    const CosObj fonts = CosNewDict(doc, 1, 0);
    const CosObj props = CosNewDict(doc, 1, 0);
    for (int i = 0; i < kMany; ++i) {
        CosDictPutByString(fonts, ("F" + std::to_string(i)).c_str(), Font());
        CosDictPutByString(props, ("K" + std::to_string(i)).c_str(), Int(i));
    }
    const CosObj shared = Dict({{"Font", fonts}, {"Properties", Dict({{"P", props}}, false)}});
    const CosObj xobjects = CosNewDict(doc, 0, 0);
    for (int i = 0; i < kMany; ++i) {
        // The A forms each have a /Resources dictionary of their own and share only what is inside
        // it, while the B forms share the whole dictionary. The two cases need separate handling
        // by the enumerator.
        CosDictPutByString(xobjects, ("A" + std::to_string(i)).c_str(),
                           Form({{"Font", fonts}, {"Properties", Dict({{"P", props}}, false)}}));
        const CosObj sharing = Stream({{"Subtype", Name("Form")}, {"Resources", shared}});
        CosDictPutByString(xobjects, ("B" + std::to_string(i)).c_str(), sharing);
    }
    Recorder r;
    r.EnumResources(Dict({{"XObject", xobjects}}));
    EXPECT_EQ(2 * kMany, r.Count("Form"));
    EXPECT_EQ(kMany, r.Count("Font"));
    // Counting the fonts alone would not show repeated work, as a visited font is not recorded
    // again. The resource calls do show it: going through the 300 fonts for each of the 600 forms
    // would give 180000 calls instead of 300.
    int fontResources = 0;
    for (const Call& call : r.calls)
        fontResources += call.op == "Resource" && std::string(KEAtomGetString(KEAtom(call.category))) == "Font";
    EXPECT_EQ(kMany, fontResources);
    EXPECT_EQ(kMany, r.Count("PropertyEntry"));
    // One call for each of the 600 forms and one made by the test itself, 601 in all. What is
    // saved is the walk through the dictionary, not the request for it.
    EXPECT_EQ(2 * kMany + 1, r.Count("Resources"));  // every form still asks
}

TEST_F(ResourceEnumeratorTest, CyclesEnd) {
    // A page tree whose kids lead back to the root, twice over.
    const CosObj font = Font();
    const CosObj page = Page({{"Font", Dict({{"F", font}}, false)}});
    const CosObj tree = Pages({page});
    const CosObj middle = Dict({{"Type", Name("Pages")}, {"Kids", Array({tree, page})}});
    // The root now lists itself and also a middle node that lists the root and the page again. The
    // page can be reached along several ways, and the walk must still end with one page.
    CosDictPutByString(tree, "Kids", Array({page, middle, tree}));
    Recorder kids;
    // Raised gives back the error code of what its argument raised, and 0 when it ran to the end.
    // A walk that did not recognise the loop would not reach the comparison at all.
    EXPECT_EQ(0u, Raised([&] { kids.EnumDocument(CosDocHandle(doc)); }));
    EXPECT_EQ(1, kids.Count("Page"));
    EXPECT_EQ(1, kids.Count("Font", font));

    // A /Parent loop above a page without resources.
    const CosObj orphan = Dict({{"Type", Name("Page")}});
    const CosObj a = Dict({{"Type", Name("Pages")}});
    const CosObj b = Dict({{"Type", Name("Pages")}, {"Parent", a}});
    CosDictPutByString(a, "Parent", b);
    CosDictPutByString(orphan, "Parent", a);
    Recorder parents;
    EXPECT_EQ(0u, Raised([&] { parents.EnumPage(orphan); }));
    EXPECT_EQ(0, parents.Count("Resource"));
    // The shortest possible loop, a page that is its own parent. It needs a test of its own, as
    // here the starting object itself comes back and not a node above it.
    CosDictPutByString(orphan, "Parent", orphan);
    Recorder self;
    EXPECT_EQ(0u, Raised([&] { self.EnumPage(orphan); }));

    // A form whose resources name the form itself, and two forms using
    // each other; a stitching function among its own parts; a soft mask
    // that is its own image; a type 5 halftone inside itself.
    const CosObj form = Form({});
    CosDictPutByString(CosDictGetByString(form, "Resources"), "XObject", Dict({{"Me", form}}, false));
    const CosObj one = Form({});
    const CosObj two = Form({{"XObject", Dict({{"One", one}}, false)}});
    // The circle can only be closed afterwards, since two needs one to exist when it is built.
    CosDictPutByString(CosDictGetByString(one, "Resources"), "XObject", Dict({{"Two", two}}, false));
    const CosObj stitch = Function(3);
    CosDictPutByString(stitch, "Functions", Array({stitch, stitch}));
    const CosObj image = Image();
    CosDictPutByString(CosStreamDict(image), "SMask", image);
    const CosObj halftone = Dict({{"HalftoneType", Int(5)}});
    CosDictPutByString(halftone, "Cyan", halftone);
    const CosObj gs = Dict({{"TR", stitch}, {"HT", halftone}});
    Recorder forms;
    EXPECT_EQ(0u, Raised([&] {
        // The form two is not listed here on purpose. It is reached only through one, so its count
        // shows that the loop is really walked and not merely avoided.
        forms.EnumResources(Dict({{"XObject", Dict({{"F", form}, {"O", one}, {"I", image}}, false)},
                                  {"ExtGState", Dict({{"G", gs}}, false)}}));
    }));
    EXPECT_EQ(1, forms.Count("Form", form));
    EXPECT_EQ(1, forms.Count("Form", one));
    EXPECT_EQ(1, forms.Count("Form", two));
    EXPECT_EQ(1, forms.Count("Image", image));
    EXPECT_EQ(1, forms.Count("Function", stitch));
    EXPECT_EQ(1, forms.Count("Halftone", halftone));
}

TEST_F(ResourceEnumeratorTest, HostileNestingRaisesInsteadOfExhaustingTheStack) {
    // Chains of n objects each using the next: forms, soft masks,
    // stitching functions, indexed colour spaces, type 5 halftones.
    const auto formChain = [&](int n) {
        // The chains are built from the innermost object outwards. The loop starts at 1 because
        // this first object already counts, so n gives exactly n forms.
        CosObj next = Form({});
        for (int i = 1; i < n; ++i) next = Form({{"XObject", Dict({{"X", next}}, false)}});
        return Dict({{"XObject", Dict({{"X", next}}, false)}});
    };
    const auto maskChain = [&](int n) {
        CosObj next = Image();
        for (int i = 1; i < n; ++i) next = Image({{"SMask", next}});
        return Dict({{"XObject", Dict({{"X", next}}, false)}});
    };
    const auto functionChain = [&](int n) {
        CosObj next = Function(2);
        for (int i = 1; i < n; ++i) next = Function(3, {{"Functions", Array({next})}});
        return Dict({{"ExtGState", Dict({{"G", Dict({{"TR", next}})}}, false)}});
    };
    const auto spaceChain = [&](int n) {
        // The innermost space is a name, so n stands for n - 1 arrays and this name. With n = 300
        // that is 299 arrays and one name, which makes the 300 recorded colour spaces.
        CosObj next = Name("DeviceRGB");
        for (int i = 1; i < n; ++i) next = Array({Name("Indexed"), next}, true);
        return Dict({{"ColorSpace", Dict({{"C", next}}, false)}});
    };
    const auto halftoneChain = [&](int n) {
        CosObj next = Dict({{"HalftoneType", Int(1)}});
        for (int i = 1; i < n; ++i) next = Dict({{"HalftoneType", Int(5)}, {"Default", next}});
        return Dict({{"ExtGState", Dict({{"G", Dict({{"HT", next}})}}, false)}});
    };
    struct Case {
        const char* name;
        std::function<CosObj(int)> make;
        const char* op;
        // The nesting that has to pass is lower for forms, 100 against 300 for the others.
        // Lowering a limit of the enumerator below these numbers breaks the test.
        int modest;  // a nesting that real files reach, and more
        int hostile;
    };
    const std::vector<Case> cases = {{"forms", formChain, "Form", 100, 1000},
                                     {"soft masks", maskChain, "Image", 300, 5000},
                                     {"stitching", functionChain, "Function", 300, 5000},
                                     {"indexed", spaceChain, "ColorSpace", 300, 5000},
                                     {"halftones", halftoneChain, "Halftone", 300, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder modest;
        EXPECT_EQ(0u, Raised([&] { modest.EnumResources(c.make(c.modest)); }));
        // The exact count matters: a walk that quietly gave up at some depth would raise nothing
        // either, but would report fewer objects.
        EXPECT_EQ(c.modest, modest.Count(c.op));
        Recorder deep;
        // The same enumerator is used again below, after the error has left it from deep inside.
        // If the depth were not reset on the way out, even this flat font dictionary would be
        // refused.
        EXPECT_EQ(kCosErrResourcesTooDeep, Raised([&] { deep.EnumResources(c.make(c.hostile)); }));
        // The enumerator stays usable: its depth was unwound.
        const CosObj font = Font();
        deep.EnumResources(Dict({{"Font", Dict({{"F", font}}, false)}}));
        EXPECT_EQ(1, deep.Count("Font", font));
    }

    // A file whose page uses the first of 100000 forms, each using the
    // next.
    pdftest::PdfBuilder pdf;
    // The bodies are numbered from 1, so these are the objects 1 to 3 and the first form becomes
    // object 4. The form with index i is object i + 4 and refers to i + 5, the next one.
    pdf.bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 4 0 R >> >> >>"};
    constexpr int kForms = 100000;
    for (int i = 0; i < kForms; ++i)
        pdf.bodies.push_back(pdftest::StreamBody(
            "/Subtype /Form /Length 0 /Resources << /XObject << /X " + std::to_string(i + 5) + " 0 R >> >>", ""));
    const std::string text = pdf.Build();  // read in place while the document is open
    _t_CosDoc* file = nullptr;
    EXPECT_EQ(0u, Raised([&] { file = CosDocOpenFromStream(syntaxtest::Reader(text)); }));
    // Ends the test when the file did not open, because the walk and CosDocFree below need the
    // document.
    ASSERT_NE(nullptr, file);
    Recorder chain;
    EXPECT_EQ(kCosErrResourcesTooDeep, Raised([&] { chain.EnumDocument(CosDocHandle(file)); }));
    // Only a range is checked, so the limit may be tuned without touching this test. It has to
    // stay above the 100 forms that the modest case needs.
    EXPECT_GT(chain.Count("Form"), 100);
    EXPECT_LT(chain.Count("Form"), 200);
    // The calls recorded in chain refer to objects of this document. Their counts are taken above,
    // and the objects must not be used from here on.
    CosDocFree(file);

    // A deep page tree is walked with a stack of its own; a long /Parent
    // chain ends.
    const CosObj leaf = Page({{"Font", Dict({{"F", Font()}}, false)}});
    CosObj node = leaf;
    // Wraps the leaf from the bottom up, 20000 levels, four times the deepest resource chain
    // above. Unlike nested resources, a deep page tree must not raise, so its walk may not use the
    // call stack for each level.
    for (int i = 0; i < 20000; ++i) {
        const CosObj parent = Dict({{"Type", Name("Pages")}, {"Kids", Array({node})}});
        CosDictPutByString(node, "Parent", parent);
        node = parent;
    }
    CosDictPutByString(doc->root, "Pages", node);
    Recorder tree;
    EXPECT_EQ(0u, Raised([&] { tree.EnumDocument(CosDocHandle(doc)); }));
    EXPECT_EQ(1, tree.Count("Page"));
    EXPECT_EQ(1, tree.Count("Font"));
    // Its parent is the lowest node of the deep tree, and no node on the way up has resources. The
    // climb therefore passes all 20000 levels and has to end without an error.
    const CosObj bare = Dict({{"Type", Name("Page")}, {"Parent", CosDictGetByString(leaf, "Parent")}});
    Recorder up;
    EXPECT_EQ(0u, Raised([&] { up.EnumPage(bare); }));
}

TEST_F(ResourceEnumeratorTest, ValuesOfTheWrongTypeRaiseTheAccessorsErrors) {
    struct Case {
        const char* name;
        // The objects are built when the function is called and not when the table is made, so
        // everything a case does runs inside Raised, with a recorder of its own.
        std::function<void(Recorder&)> walk;
        KEErrorCode code;
    };
    // The codes follow the type that was asked for: a missing or wrong integer gives 0x20010010, a
    // missing name 0x20010012 and a missing or wrong array 0x2001000F. A missing value and one of
    // another type are treated alike, as the first two cases show.
    const std::vector<Case> cases = {
        {"pattern without type", [&](Recorder& r) { r.EnumPattern(Dict({})); }, 0x20010010},
        {"function type a name",
         [&](Recorder& r) {
             r.EnumFunction(Dict({{"FunctionType", Name("x")}}), kCosResBG);
         },
         0x20010010},
        {"halftone without type", [&](Recorder& r) { r.EnumHalftone(Dict({})); }, 0x20010010},
        {"font without subtype", [&](Recorder& r) { r.EnumFont(CosNullObj(), Dict({})); }, 0x20010012},
        {"xobject without subtype",
         [&](Recorder& r) {
             // The error arises two levels down, in the choice by subtype, and must come through
             // the resource walk to the caller unchanged.
             r.EnumResources(Dict({{"XObject", Dict({{"X", Stream({})}}, false)}}));
         },
         0x20010012},
        {"group without S",
         [&](Recorder& r) {
             r.EnumForm(Stream({{"Group", Dict({}, false)}}));
         },
         0x20010012},
        {"annots not an array",
         [&](Recorder& r) {
             r.EnumPage(Dict({{"Annots", Int(1)}}));
         },
         0x2001000F},
        {"alternates not an array",
         [&](Recorder& r) {
             r.EnumImage(Image({{"Alternates", Int(1)}}));
         },
         0x2001000F},
        {"stitching without parts", [&](Recorder& r) { r.EnumFunction(Function(3), kCosResBG); }, 0x2001000F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(c.code, Raised([&] { c.walk(r); }));
    }
    // A tree node that is neither page nor intermediate node with kids.
    CosDictPutByString(doc->root, "Pages", Dict({{"Type", Name("Pages")}}));
    // The /Type alone makes this node an intermediate one, so its /Kids is asked for and the array
    // error follows. Without /Type it would count as a page, like the untyped leaf in the
    // inheritance test.
    Recorder r;
    EXPECT_EQ(KEErrorCode(0x2001000F), Raised([&] { r.EnumDocument(CosDocHandle(doc)); }));
}

}  // namespace
