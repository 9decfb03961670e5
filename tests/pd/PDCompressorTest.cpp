// The object-stream grouping: which objects of a document's trees end in
// which collection, what is left alone, that hostile trees (cycles, deep
// nesting) end with a result or an error, and that a saved document keeps
// each group in object streams of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "pd/PDCompressor.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/pd/PDQpdfJson.h"

namespace {

using ObjSet = std::set<CosObj, CosObjLess>;

// Gives each test a new document, helpers to build objects in it, and a comparison of the
// collections a run leaves. The members are public because the case tables further down build
// their trees through a pointer to this fixture.
class CompressorTest : public LibraryTest {
public:
    // The base class comes first here and last in TearDown, so the document lives wholly within
    // the library's lifetime.
    void SetUp() override {
        LibraryTest::SetUp();
        cosDoc = CosDocCheck(CosDocCreate(0));
        catalog = cosDoc->root;
    }
    void TearDown() override {
        CosDocClose(CosDocHandle(cosDoc));
        LibraryTest::TearDown();
    }

    // An indirect dictionary; label names it in failure messages and, as
    // its "Tag", in the saved file.
    CosObj Dict(const std::string& label) {
        const CosObj dict = CosNewDict(cosDoc, 1, 4);
        CosDictPutByString(dict, "Tag", Str(label));
        // Keyed by object, so several objects may share a label; Describe then shows them alike.
        labels[dict] = label;
        return dict;
    }
    // An array of items; indirect unless asked otherwise.
    CosObj Array(const std::string& label, const std::vector<CosObj>& items, bool indirect = true) {
        const CosObj array = CosNewArray(cosDoc, indirect ? 1 : 0, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i) CosArrayInsert(array, int32_t(i), items[i]);
        labels[array] = label;
        return array;
    }
    // An indirect destination array.
    CosObj Dest(const std::string& label) { return Array(label, {Name("Fit")}); }
    CosObj Str(const std::string& bytes) { return CosNewString(cosDoc, 0, bytes.data(), int32_t(bytes.size())); }
    CosObj Name(const char* text) { return CosNewNameFromString(cosDoc, 0, text); }
    CosObj Int(int32_t value) { return CosNewInteger(cosDoc, 0, value); }
    void Put(CosObj dict, const char* key, CosObj value) { CosDictPutByString(dict, key, value); }

    // Returns the code the run raised, 0 when it finished. With full false only the structure
    // tree's groups are made; with full true the outlines, threads, annotations, destinations,
    // fonts, pages and resources get theirs too.
    KEErrorCode Compress(bool full, KEProgressMonitorC* monitor = nullptr) {
        return KECatchRaise([&] { PDDocCompressObjects(cosDoc, catalog, full, monitor); });
    }

    // The members of every collection of the document that is not empty.
    std::vector<ObjSet> Collections() const {
        // Empty collections are passed over, so a test lists only groups that have members.
        std::vector<ObjSet> out;
        for (const CollectionRef& collection : cosDoc->collections)
            if (collection->GetSize() != 0) out.emplace_back(collection->members.begin(), collection->members.end());
        return out;
    }
    // Writes one line per group with its labels sorted, then sorts the lines, so neither the order
    // of the collections nor that of their members matters. Groups {b, a} and {c} give "{ a b }"
    // and "{ c }". An object without a label shows as "?".
    std::string Describe(const std::vector<ObjSet>& groups) {
        std::vector<std::string> lines;
        for (const ObjSet& group : groups) {
            std::vector<std::string> names;
            for (const CosObj obj : group) names.push_back(labels.count(obj) ? labels[obj] : "?");
            std::sort(names.begin(), names.end());
            std::string line = "{";
            for (const std::string& name : names) line += " " + name;
            lines.push_back(line + " }");
        }
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    // The document's collections are exactly these groups.
    void ExpectCollections(const std::vector<std::vector<CosObj>>& expected) {
        // Sets drop an object listed twice. An empty expected group would print as "{ }" and match
        // nothing, because Collections leaves empty ones out.
        std::vector<ObjSet> want;
        for (const auto& group : expected) want.emplace_back(group.begin(), group.end());
        EXPECT_EQ(Describe(want), Describe(Collections()));
    }

    _t_CosDoc* cosDoc = nullptr;
    CosObj catalog{};
    std::map<CosObj, std::string, CosObjLess> labels;
};

// A document with every tree the compressor walks, and the groups a full
// run makes of it.
class CompressorDocTest : public CompressorTest {
protected:
    // Each section builds one tree under the catalog and notes in groups what a full run must
    // collect from it. Objects that are built but noted nowhere, such as the actions, must stay
    // out, since ExpectCollections compares the complete list.
    void SetUp() override {
        CompressorTest::SetUp();
        // Structure tree: the root's kids, an element with an element, a
        // marked-content reference and an MCID below it, an element reached
        // only through the parent tree and one only through the outlines.
        const CosObj elem2 = Dict("elem2");
        const CosObj mcr = Dict("mcr");
        Put(mcr, "Type", Name("MCR"));
        const CosObj elem1 = Dict("elem1");
        // Only elem2 has a structure element's Type; elem1, elem3 and elem4 have none and still
        // belong in group 0.
        Put(elem2, "Type", Name("StructElem"));
        // The array is indirect and so becomes a member itself, while the direct integer 0 cannot
        // be one.
        Put(elem1, "K", Array("elem1.K", {elem2, mcr, Int(0)}));
        const CosObj elem3 = Dict("elem3");
        const CosObj elem4 = Dict("elem4");
        const CosObj structRoot = Dict("structRoot");
        Put(structRoot, "K", Array("root.K", {elem1}));
        const CosObj idTree = Dict("idTree");
        // This is a second way to elem2, which must nevertheless stay with the elements in group
        // 0; group 1 gets just the tree's node and its Names array.
        Put(idTree, "Names", Array("id.Names", {Str("e2"), elem2}));
        Put(structRoot, "IDTree", idTree);
        const CosObj parentTree = Dict("parentTree");
        // The array belongs to the parent tree's group, but the elements in it go to group 0,
        // where elem3 arrives by this path alone.
        const CosObj owners = Array("parent.value", {elem1, elem3});
        Put(parentTree, "Nums", Array("parent.Nums", {Int(0), owners}));
        Put(structRoot, "ParentTree", parentTree);
        Put(catalog, "StructTreeRoot", structRoot);
        groups[0] = {structRoot, CosDictGetByString(structRoot, "K"), elem1, CosDictGetByString(elem1, "K"),
                     elem2, mcr, elem3, elem4};
        groups[1] = {idTree, CosDictGetByString(idTree, "Names")};
        groups[2] = {parentTree, CosDictGetByString(parentTree, "Nums"), owners};

        // Outlines: two items, the first with a child; the second already
        // belongs to a collection of its own and stays there.
        const CosObj outlines = Dict("outlines");
        const CosObj item1 = Dict("item1");
        const CosObj item1a = Dict("item1a");
        item2 = Dict("item2");
        const CosObj dest1 = Dest("dest1");
        Put(item1, "Dest", dest1);
        Put(item1, "Next", item2);
        Put(item1, "First", item1a);
        Put(item1, "Last", item1a);
        Put(outlines, "First", item1);
        Put(outlines, "Last", item2);
        // The one link to elem4, so the structure tree's group is complete only if the outlines
        // are walked as well.
        Put(outlines, "SE", elem4);
        Put(catalog, "Outlines", outlines);
        // Must happen before the run: it shows that an object already in a collection is not
        // moved. This is why item2 is missing from group 3 and the tests list it as a group of its
        // own.
        collected = CosDocNewObjCollection(CosDocHandle(cosDoc));
        ASSERT_TRUE(CosObjCollectionAddObj(collected, item2));
        groups[3] = {outlines, item1, item1a};
        groups[6] = {dest1};

        // Pages: a typed node and an untyped leaf without kids, which is a
        // page too; resources, a font, annotations with actions.
        const CosObj font = Dict("font");
        Put(font, "Type", Name("Font"));
        Put(font, "Subtype", Name("Type1"));
        Put(font, "BaseFont", Name("Helvetica"));
        const CosObj res1 = Dict("res1");
        // A direct dictionary: it is written as part of res1 and so appears in no group, unlike
        // the indirect font it names.
        const CosObj fonts = CosNewDict(cosDoc, 0, 1);
        Put(fonts, "F1", font);
        Put(res1, "Font", fonts);
        const CosObj dest2 = Dest("dest2");
        const CosObj dest3 = Dest("dest3");
        const CosObj dest4 = Dest("dest4");
        // Reached only through action1's Next. Neither action is collected; they matter as the
        // path to dest3 and dest4.
        const CosObj action2 = Dict("action2");
        Put(action2, "S", Name("GoToR"));
        Put(action2, "D", dest4);
        const CosObj action1 = Dict("action1");
        Put(action1, "S", Name("GoTo"));
        Put(action1, "D", dest3);
        Put(action1, "Next", action2);
        const CosObj link = Dict("link");
        Put(link, "Subtype", Name("Link"));
        Put(link, "Dest", dest2);
        // The link leads to three destinations: dest2 by its own Dest, dest3 by this action and
        // dest4 by the action after it.
        Put(link, "A", action1);
        // A movie's action is not followed.
        movieAction = Dict("movieAction");
        // Built like action1, so the annotation's Subtype is the only reason for leaving it and
        // its destination alone.
        Put(movieAction, "S", Name("GoTo"));
        movieDest = Dest("movieDest");
        Put(movieAction, "D", movieDest);
        const CosObj movie = Dict("movie");
        Put(movie, "Subtype", Name("Movie"));
        Put(movie, "A", movieAction);
        const CosObj annots = Array("annots", {link, movie});
        const CosObj page1 = Dict("page1");
        Put(page1, "Type", Name("Page"));
        Put(page1, "Resources", res1);
        Put(page1, "Annots", annots);
        // The box is a direct array and stays inside the page, which is why no group lists it.
        Put(page1, "MediaBox", Array("box", {Int(0), Int(0), Int(612), Int(792)}, false));
        // Content streams may not lie in object streams.
        contents = CosNewStreamFromStm(cosDoc, syntaxtest::Reader("BT ET"), 0, false, CosNullObj(), CosNullObj(), -1,
                                       false);
        Put(page1, "Contents", contents);
        const CosObj res2 = Dict("res2");
        const CosObj page2 = Dict("page2");
        Put(page2, "Resources", res2);
        Put(page2, "MediaBox", Array("box", {Int(0), Int(0), Int(612), Int(792)}, false));
        const CosObj pages = Dict("pages");
        Put(pages, "Type", Name("Pages"));
        const CosObj kids = Array("kids", {page1, page2});
        Put(pages, "Kids", kids);
        Put(pages, "Count", Int(2));
        // Parent leads back up to pages, so even this well-formed tree holds loops that the walk
        // must survive.
        Put(page1, "Parent", pages);
        Put(page2, "Parent", pages);
        Put(catalog, "Pages", pages);
        groups[5] = {annots, link, movie};
        // Appended, not assigned, since group 6 already holds dest1 from the outlines.
        // Destinations share one group wherever they were found.
        groups[6].insert(groups[6].end(), {dest2, dest3, dest4});
        groups[7] = {font};
        groups[8] = {pages, kids, page1, page2};
        groups[9] = {res1, res2};

        // Destinations: the catalog's dictionary and the "Dests" name tree;
        // another name tree is left alone.
        const CosObj dest5 = Dest("dest5");
        const CosObj dests = Dict("dests");
        Put(dests, "a", dest5);
        Put(catalog, "Dests", dests);
        const CosObj dest6 = Dest("dest6");
        const CosObj destLeaf = Dict("destLeaf");
        const CosObj destNames = Array("destNames", {Str("x"), dest6});
        Put(destLeaf, "Names", destNames);
        // Of this name tree only the Names array and the destination in it are collected; the
        // root, its Kids array and the leaf are not.
        const CosObj destRoot = Dict("destRoot");
        Put(destRoot, "Kids", Array("destKids", {destLeaf}));
        jsAction = Dict("jsAction");
        const CosObj jsLeaf = Dict("jsLeaf");
        // Same shape as the leaf of the "Dests" tree, so the category in the names dictionary
        // alone decides that it is left out.
        jsNames = Array("jsNames", {Str("js"), jsAction});
        Put(jsLeaf, "Names", jsNames);
        const CosObj names = Dict("names");
        Put(names, "Dests", destRoot);
        Put(names, "JavaScript", jsLeaf);
        Put(catalog, "Names", names);
        groups[6].insert(groups[6].end(), {dests, dest5, destNames, dest6});

        // Articles: one thread of two beads.
        const CosObj bead1 = Dict("bead1");
        const CosObj bead2 = Dict("bead2");
        Put(bead1, "N", bead2);
        // Closes the ring, as the beads of a thread do; the walk has to stop on coming back to
        // bead1.
        Put(bead2, "N", bead1);
        thread = Dict("thread");
        Put(thread, "F", bead1);
        const CosObj threads = Array("threads", {thread});
        Put(catalog, "Threads", threads);
        // The array of threads is a member, but the thread dictionary between it and the beads is
        // not.
        groups[4] = {threads, bead1, bead2};

        // The interactive form's default resources.
        const CosObj dr = Dict("dr");
        const CosObj form = Dict("form");
        Put(form, "DR", dr);
        Put(catalog, "AcroForm", form);
        // The form itself stays out; only its resources join those of the pages.
        groups[9].push_back(dr);
    }

    // What a full run collects: 0 structure elements, 1 ID tree, 2 parent tree, 3 outlines, 4
    // articles, 5 annotations, 6 destinations, 7 fonts, 8 pages, 9 resources. Tests pick entries
    // by index, as with page2 at groups[8][3], so keep the order when adding objects.
    std::vector<CosObj> groups[kPDCompressGroupCount];
    CosObj item2{}, collected{}, movieAction{}, movieDest{}, contents{}, jsAction{}, jsNames{}, thread{};
};

TEST_F(CompressorDocTest, FullRunFillsEveryGroupAndLeavesTheRest) {
    ASSERT_EQ(0, Compress(true));
    std::vector<std::vector<CosObj>> expected(std::begin(groups), std::end(groups));
    // The collection made in SetUp is still there beside the run's own.
    expected.push_back({item2});
    ExpectCollections(expected);
    // Left alone: an object already collected, a stream, what a movie
    // refers to, other name trees, thread dictionaries, the catalog.
    EXPECT_TRUE(CosObjCollectionEqual(collected, CosObjGetCollection(item2)));
    for (const CosObj obj : {contents, movieAction, movieDest, jsAction, jsNames, thread, catalog})
        EXPECT_FALSE(CosObjIsInCollection(obj)) << labels[obj];
}

TEST_F(CompressorDocTest, PartialRunGroupsTheStructureTreeAndCountsWhatItVisits) {
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, KE_ERR_GENERAL);
    ASSERT_EQ(0, Compress(false, &monitor));
    // The outlines are walked for their structure elements, which brings elem4 into group 0, yet
    // no outline group is made.
    ExpectCollections({groups[0], groups[1], groups[2], {item2}});
    EXPECT_EQ(CosDocGetIndirectCount(cosDoc), monitor.GetDuration());
    // Every grouped object, and the outline root, its first item, that
    // item's child and its destination, visited but not grouped.
    const size_t grouped = groups[0].size() + groups[1].size() + groups[2].size();
    // Groups of 8, 2 and 3 objects make 13, and with outlines, item1, item1a and dest1 the count
    // is 17. The already collected item2 adds nothing.
    EXPECT_EQ(int32_t(grouped + 4), monitor.GetCurrValue());
}

TEST_F(CompressorDocTest, ASecondRunChangesNothing) {
    ASSERT_EQ(0, Compress(true));
    const std::string first = Describe(Collections());
    // Counts empty collections too, which Describe does not show, so a second run may not leave
    // unused ones behind either.
    const size_t count = cosDoc->collections.size();
    ASSERT_EQ(0, Compress(true));
    EXPECT_EQ(first, Describe(Collections()));
    EXPECT_EQ(count, cosDoc->collections.size());
}

// What a saved document holds: qpdf finds the file sound, and every tagged
// object of a group sits in the same object stream as the rest of its
// group and in none that another group uses.
TEST_F(CompressorDocTest, SavedFileKeepsEachGroupInItsOwnObjectStreams) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    // Runs before page2 gets its Type below, so the grouping still meets an untyped page.
    ASSERT_EQ(0, Compress(true));
    // The untyped page was taken as a page; other readers want the type.
    Put(groups[8][3], "Type", Name("Page"));
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/sorvik-compress-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/saved.pdf";
    const KEErrorCode saved = PDSaveCosDocCopy(cosDoc, path);
    // The statuses and outputs are gathered first and checked after the directory is removed: a
    // failed ASSERT leaves the test at once and would keep the files.
    int checkStatus = 0, xrefStatus = 0, jsonStatus = 0;
    const std::string check = qpdf_oracle::RunShell("qpdf --check " + qpdf_oracle::Quote(path) + " 2>&1", &checkStatus);
    const std::string xref =
        qpdf_oracle::RunShell("qpdf --show-xref " + qpdf_oracle::Quote(path) + " 2>&1", &xrefStatus);
    const std::string json = qpdf_oracle::RunShell(
        "qpdf --json --json-key=qpdf " + qpdf_oracle::Quote(path) + " 2>&1", &jsonStatus);
    std::system(("rm -rf " + qpdf_oracle::Quote(dir)).c_str());
    ASSERT_EQ(0, saved) << std::hex << saved;
    ASSERT_EQ(0, checkStatus) << check;
    EXPECT_NE(std::string::npos, check.find("No syntax or stream encoding errors")) << check;
    ASSERT_EQ(0, xrefStatus) << xref;
    ASSERT_EQ(0, jsonStatus) << json.substr(0, 2000);

    // Object number -> the object stream holding it (0: none).
    std::map<std::string, std::string> streamOf;
    std::istringstream lines(xref);
    for (std::string line; std::getline(lines, line);) {
        // A line such as "12/0: compressed; stream = 5, index = 3" gives object 12 in stream 5.
        // The 9 is the length of "stream = ". A line without that text describes an object outside
        // object streams and gives "0".
        const size_t slash = line.find('/');
        const size_t at = line.find("stream = ");
        if (slash == std::string::npos) continue;
        const std::string number = line.substr(0, slash);
        streamOf[number] = at == std::string::npos ? "0" : line.substr(at + 9, line.find(',', at) - at - 9);
    }
    // Tag -> object number, from the dictionaries qpdf read.
    minijson::Value top;
    ASSERT_TRUE(minijson::Parser(json).Parse(&top));
    const minijson::Value* qpdf = top.Find("qpdf");
    // The "qpdf" entry is an array of two: a header, then the objects by key.
    ASSERT_TRUE(qpdf && qpdf->items.size() == 2);
    std::map<std::string, std::string> numberOf;
    for (const auto& [key, entry] : qpdf->items[1].members) {
        const minijson::Value* value = entry.Find("value");
        const minijson::Value* tag = value ? value->Find("/Tag") : nullptr;
        // Skips the trailer, whose key does not begin with "obj:", and objects without a Tag,
        // among them the arrays.
        if (!tag || key.rfind("obj:", 0) != 0) continue;
        // The key "obj:12 0 R" gives 12, and the tag "u:item2" gives item2 once its two-character
        // prefix is cut off.
        numberOf[tag->text.substr(2)] = key.substr(4, key.find(' ') - 4);
    }
    auto streamOfLabel = [&](const std::string& label) {
        const auto number = numberOf.find(label);
        return number == numberOf.end() ? std::string("missing") : streamOf[number->second];
    };
    std::set<std::string> used;
    // Only dictionaries carry a Tag in the file, so each group needs at least one to be checked;
    // in group 6 that is dests alone. The test also counts on every group being small enough for a
    // single object stream.
    for (const auto& group : groups) {
        std::set<std::string> streams;
        for (const CosObj obj : group)
            if (CosObjGetType(obj) == kCosDict) streams.insert(streamOfLabel(labels[obj]));
        ASSERT_EQ(1u, streams.size()) << labels[group.front()];
        const std::string stream = *streams.begin();
        EXPECT_NE("0", stream) << labels[group.front()] << " is not in an object stream";
        // The insertion fails when an earlier group already claimed this stream.
        EXPECT_TRUE(used.insert(stream).second) << labels[group.front()] << " shares a stream";
    }
    // item2 went into an object stream through its own collection, so that stream must be none of
    // those the groups use.
    EXPECT_EQ(0u, used.count(streamOfLabel("item2")));
    EXPECT_NE("0", streamOfLabel("item2"));
    for (const char* loose : {"movieAction", "jsAction", "thread", "form"})
        EXPECT_EQ("0", streamOfLabel(loose)) << loose;
}

// Grouping only packs objects tighter: a structure element that is no
// dictionary breaks off the structure tree's walk, and the save goes on with
// the rest of the document.
TEST_F(CompressorTest, AStructureElementThatIsNoDictionaryEndsOnlyItsTree) {
    const CosObj idTree = Dict("idTree");
    // The integer 5 stands where the ID tree should name an element.
    Put(idTree, "Names", Array("names", {Str("a"), Int(5)}));
    const CosObj structRoot = Dict("structRoot");
    Put(structRoot, "IDTree", idTree);
    Put(catalog, "StructTreeRoot", structRoot);
    EXPECT_EQ(0, Compress(false));
    EXPECT_EQ(0, Compress(true));
}

// Hostile trees: each case links objects into a cycle and returns what a
// full run must still group. Every run ends, in both modes.
struct CycleCase {
    const char* name;
    // A plain function pointer, so the builders can capture nothing and get the fixture and
    // catalog as arguments. The objects returned are those that must be collected; others may be
    // as well.
    std::vector<CosObj> (*build)(CompressorTest* s, CosObj catalog);
};

// GoogleTest finds this by argument lookup and prints the case's name rather than its raw bytes.
void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

class CompressorCycleTest : public CompressorTest, public ::testing::WithParamInterface<CycleCase> {};

const CycleCase kCycles[] = {
    {"OutlineNextLoopMissingLast",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         // a and b follow each other without end, and Last names an item the chain does not reach.
         // Waiting for Last would go on forever, so the walk must notice that it has been at a
         // before.
         const CosObj root = s->Dict("root"), a = s->Dict("a"), b = s->Dict("b"), never = s->Dict("never");
         s->Put(a, "Next", b);
         s->Put(b, "Next", a);
         s->Put(root, "First", a);
         s->Put(root, "Last", never);
         s->Put(catalog, "Outlines", root);
         return {root, a, b};
     }},
    {"OutlineFirstBackUp",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         // Here the loop runs through First: a is the parent of child and child the parent of a,
         // so going down leads back up.
         const CosObj root = s->Dict("root"), a = s->Dict("a"), child = s->Dict("child");
         s->Put(a, "First", child);
         s->Put(a, "Last", child);
         s->Put(child, "First", a);
         s->Put(child, "Last", a);
         s->Put(root, "First", a);
         s->Put(root, "Last", a);
         s->Put(catalog, "Outlines", root);
         return {root, a, child};
     }},
    {"BeadRingNotThroughTheFirst",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         // The chain is b1, b2, b3, then b2 again. It does not return to b1, so looking only for
         // the first bead would not end it. The same thread is also listed twice.
         const CosObj b1 = s->Dict("b1"), b2 = s->Dict("b2"), b3 = s->Dict("b3"), thread = s->Dict("thread");
         s->Put(b1, "N", b2);
         s->Put(b2, "N", b3);
         s->Put(b3, "N", b2);
         s->Put(thread, "F", b1);
         const CosObj threads = s->Array("threads", {thread, thread});
         s->Put(catalog, "Threads", threads);
         return {threads, b1, b2, b3};
     }},
    {"ActionNextLoops",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         const CosObj a1 = s->Dict("a1"), a2 = s->Dict("a2"), annot = s->Dict("annot"), page = s->Dict("page");
         const CosObj dest = s->Dest("dest");
         s->Put(a1, "Next", a2);
         // Next may be an array; this one leads back to a1 and to a2 itself. The destination must
         // still be found although a1, the first action, has neither S nor D.
         s->Put(a2, "Next", s->Array("next", {a1, a2, a1}));
         s->Put(a2, "S", s->Name("GoTo"));
         s->Put(a2, "D", dest);
         s->Put(annot, "A", a1);
         const CosObj annots = s->Array("annots", {annot});
         s->Put(page, "Annots", annots);
         s->Put(catalog, "Pages", page);
         return {page, annots, annot, dest};
     }},
    {"PageTreeKidsLoop",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         const CosObj n1 = s->Dict("n1"), n2 = s->Dict("n2");
         s->Put(n1, "Type", s->Name("Pages"));
         s->Put(n2, "Type", s->Name("Pages"));
         // n2 lists both its ancestor n1 and itself among its kids.
         const CosObj k1 = s->Array("k1", {n2}), k2 = s->Array("k2", {n1, n2});
         s->Put(n1, "Kids", k1);
         s->Put(n2, "Kids", k2);
         s->Put(catalog, "Pages", n1);
         return {n1, n2, k1, k2};
     }},
    {"NameTreeKidsLoop",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         const CosObj node = s->Dict("node"), leaf = s->Dict("leaf"), names = s->Dict("names");
         const CosObj dest = s->Dest("dest");
         s->Put(leaf, "Names", s->Array("pairs", {s->Str("d"), dest}));
         // The node is its own first kid, with the real leaf after it: the walk must pass over the
         // repeat and go on, or dest is not reached.
         s->Put(node, "Kids", s->Array("kids", {node, leaf}));
         // The same looping node is the root of all seven categories, so any of them that is
         // walked meets the loop.
         for (const char* category : {"Dests", "AP", "JavaScript", "Pages", "Templates", "IDS", "URLS"})
             s->Put(names, category, node);
         s->Put(catalog, "Names", names);
         return {dest};
     }},
    {"StructureKidsLoop",
     [](CompressorTest* s, CosObj catalog) -> std::vector<CosObj> {
         const CosObj root = s->Dict("root"), e1 = s->Dict("e1"), e2 = s->Dict("e2");
         const CosObj k = s->Array("k", {e1, e2});
         // K is a single element here and an array in e2, and both forms are followed; the array
         // then leads back to e1 and e2.
         s->Put(e1, "K", e2);
         s->Put(e2, "K", k);
         s->Put(root, "K", e1);
         const CosObj ids = s->Dict("ids"), parents = s->Dict("parents");
         // The ID tree and the parent tree each have themselves as their only kid, and their nodes
         // must still be collected.
         s->Put(ids, "Kids", s->Array("idKids", {ids}));
         s->Put(parents, "Kids", s->Array("parentKids", {parents}));
         s->Put(root, "IDTree", ids);
         s->Put(root, "ParentTree", parents);
         s->Put(catalog, "StructTreeRoot", root);
         return {root, e1, e2, k, ids, parents};
     }},
};

TEST_P(CompressorCycleTest, EndsInBothModes) {
    const std::vector<CosObj> grouped = GetParam().build(this, catalog);
    // Both modes run on the same document, so the full run also meets what the partial one has
    // already collected.
    EXPECT_EQ(0, Compress(false));
    EXPECT_EQ(0, Compress(true));
    for (const CosObj obj : grouped) EXPECT_TRUE(CosObjIsInCollection(obj)) << labels[obj];
}

// Names each run after its case, so a failure shows for example as
// Cycles/CompressorCycleTest.EndsInBothModes/PageTreeKidsLoop.
INSTANTIATE_TEST_SUITE_P(Cycles, CompressorCycleTest, ::testing::ValuesIn(kCycles),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// Nesting: each kind of tree made `levels` deep below its root. Within the
// limit every level is grouped; past it the run raises the tree code. Long
// sibling chains cost no nesting.
struct DepthCase {
    const char* name;
    // Builds the chain under the catalog; returns its deepest object.
    CosObj (*build)(CompressorTest* s, CosObj catalog, int32_t levels);
};

// Each builder returns an object that the run collects only if it gets to the end of the chain, so
// one check on that object covers all levels.
const DepthCase kDepths[] = {
    {"StructureElements",
     [](CompressorTest* s, CosObj catalog, int32_t levels) {
         const CosObj root = s->Dict("root");
         s->Put(catalog, "StructTreeRoot", root);
         CosObj parent = root;
         for (int32_t i = 0; i < levels; ++i) {
             const CosObj elem = s->Dict("e");
             s->Put(parent, "K", elem);
             parent = elem;
         }
         return parent;
     }},
    {"OutlineItems",
     [](CompressorTest* s, CosObj catalog, int32_t levels) {
         CosObj parent = s->Dict("root");
         s->Put(catalog, "Outlines", parent);
         for (int32_t i = 0; i < levels; ++i) {
             const CosObj item = s->Dict("item");
             s->Put(parent, "First", item);
             // First and Last name the same item, so each level has one child and the tree grows
             // in depth only.
             s->Put(parent, "Last", item);
             parent = item;
         }
         return parent;
     }},
    {"PageTreeNodes",
     [](CompressorTest* s, CosObj catalog, int32_t levels) {
         CosObj parent = s->Dict("root");
         s->Put(catalog, "Pages", parent);
         for (int32_t i = 0; i < levels; ++i) {
             const CosObj node = s->Dict("node");
             s->Put(parent, "Kids", s->Array("kids", {node}));
             // The last node gets no Kids and therefore counts as a page.
             parent = node;
         }
         return parent;
     }},
    {"DestNameTreeNodes",
     [](CompressorTest* s, CosObj catalog, int32_t levels) {
         const CosObj names = s->Dict("names");
         s->Put(catalog, "Names", names);
         CosObj parent = s->Dict("root");
         s->Put(names, "Dests", parent);
         for (int32_t i = 0; i < levels; ++i) {
             const CosObj node = s->Dict("node");
             s->Put(parent, "Kids", s->Array("kids", {node}));
             parent = node;
         }
         // Name tree nodes are not collected, so a destination in the deepest node serves as the
         // sign that the walk got there.
         const CosObj dest = s->Array("dest", {s->Name("Fit")});
         s->Put(parent, "Names", s->Array("pairs", {s->Str("d"), dest}));
         return dest;
     }},
};

TEST_F(CompressorTest, NestingWithinTheLimitIsWalkedAndBeyondItRaises) {
    for (const DepthCase& kind : kDepths) {
        // One depth lies clearly below the limit and one far above it. The exact edge is not
        // tested, since a walk may use some levels on objects above the chain.
        for (const int32_t levels : {kPDTreeMaxDepth - 10, 4 * kPDTreeMaxDepth}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(levels));
            // A fresh document per case.
            CosDocClose(CosDocHandle(cosDoc));
            cosDoc = CosDocCheck(CosDocCreate(0));
            catalog = cosDoc->root;
            // The labels are keyed by objects of the document just closed and would mean nothing
            // in the next one.
            labels.clear();
            const CosObj deepest = kind.build(this, catalog, levels);
            const KEErrorCode code = Compress(true);
            if (levels < kPDTreeMaxDepth) {
                EXPECT_EQ(0, code);
                EXPECT_TRUE(CosObjIsInCollection(deepest));
            } else {
                // Unlike a structure element that is no dictionary, which ends only its own tree,
                // too deep a nesting reaches the caller as an error, for the structure tree too.
                EXPECT_EQ(KE_ERR_GENERAL, code);
            }
        }
    }
}

TEST_F(CompressorTest, LongSiblingChainsCostNoNesting) {
    // Keep this above kPDTreeMaxDepth: a shorter chain would pass even if each step along Next
    // cost a level.
    constexpr int32_t kLength = 5000;
    // Outline items one after another, and a chain of actions on a link.
    const CosObj root = Dict("root");
    CosObj item = Dict("item"), last = item;
    Put(root, "First", item);
    const CosObj annot = Dict("annot");
    CosObj action = Dict("action");
    Put(annot, "A", action);
    // Starts at 1 because the first item and the first action exist already. item and action
    // always hold the current ends of the two chains, where the next link is hung.
    for (int32_t i = 1; i < kLength; ++i) {
        last = Dict("item");
        Put(item, "Next", last);
        item = last;
        const CosObj next = Dict("action");
        Put(next, "S", Name("GoTo"));
        Put(next, "D", Dest("dest"));
        Put(action, "Next", next);
        action = next;
    }
    // Can be set only now that the final item is known.
    Put(root, "Last", last);
    Put(catalog, "Outlines", root);
    const CosObj page = Dict("page");
    Put(page, "Annots", Array("annots", {annot}));
    Put(catalog, "Pages", page);
    ASSERT_EQ(0, Compress(true));
    EXPECT_TRUE(CosObjIsInCollection(last));
    // Actions are not collected themselves, so the destination of the last one proves that the
    // whole chain was followed.
    EXPECT_TRUE(CosObjIsInCollection(CosDictGet(action, kPDAtomD)));
}

}  // namespace
