// The resource enumerator on every page of the corpus files: the fonts,
// images and forms it finds from a page (with a fresh enumerator per page)
// are those reachable from that page in qpdf's object dump, following the
// page's inherited /Resources, forms, tiling patterns, Type3 fonts and
// their glyphs, soft masks of images and graphics states, alternate
// images, and annotation appearances and widget icons. qpdf's own list of
// a page's images is among the images found. Skipped without the corpus
// or qpdf; encrypted files and files qpdf cannot read are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosResourceEnumerator.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using minijson::Value;

// What a page leads to: indirect objects by number, direct fonts counted.
struct Reached {
    // Generations are left out on both sides, so objects are matched by number alone. Images and
    // forms are streams and therefore indirect, which is why only fonts need a separate count for
    // direct ones.
    std::set<uint32_t> fonts, images, forms;
    int directFonts = 0;
    bool operator==(const Reached& o) const {
        return fonts == o.fonts && images == o.images && forms == o.forms && directFonts == o.directFonts;
    }
};

// A set is walked in ascending order, so equal sets give equal text: {12, 3} becomes "3 12 ". A
// failed comparison then prints the object numbers themselves.
std::string Describe(const std::set<uint32_t>& numbers) {
    std::string out;
    for (const uint32_t n : numbers) out += std::to_string(n) + " ";
    return out;
}

// The library's side: the first time each operation meets its object.
class Collector : public CosResourceEnumerator {
public:
    Reached found;

    // Notes the font before the base class handles it, while IsVisited still tells whether it was
    // met earlier. The base call must stay, since it carries the walk on to what the font leads
    // to, such as the resources of a Type3 font.
    void EnumFont(CosObj name, CosObj font) override {
        if (!IsVisited(font) && CosObjGetType(font) != kCosNull) {
            if (CosObjIsIndirect(font))
                found.fonts.insert(uint32_t(CosObjGetObjNum(font)));
            else
                ++found.directFonts;
        }
        CosResourceEnumerator::EnumFont(name, font);
    }
    // Only streams are recorded, as in QpdfWalk::Image, but whatever is passed still goes on to
    // the base class.
    void EnumImage(CosObj image) override {
        if (!IsVisited(image) && CosObjGetType(image) == kCosStream)
            found.images.insert(uint32_t(CosObjGetObjNum(image)));
        CosResourceEnumerator::EnumImage(image);
    }
    void EnumForm(CosObj form) override {
        if (!IsVisited(form) && CosObjGetType(form) == kCosStream) found.forms.insert(uint32_t(CosObjGetObjNum(form)));
        CosResourceEnumerator::EnumForm(form);
    }
};

// qpdf's side: the same walk over its JSON object dump.
class QpdfWalk {
public:
    // Keeps a reference to the dump, so the parsed JSON must outlive this object.
    explicit QpdfWalk(const Value& objects) : objects_(objects) {}

    // Clears the results and the visited objects first, so each page is walked on its own, just as
    // the test gives each page a new Collector.
    Reached FromPage(const std::string& pageRef) {
        found_ = Reached{};
        seen_.clear();
        uint32_t number = 0;
        bool isStream = false;
        const Value* page = Resolve(Ref(pageRef), &number, &isStream);
        // Inherited resources: the first node up through /Parent that has
        // them.
        std::set<uint32_t> up;
        // The climb ends at the first node with resources, at a node without a parent, at a parent
        // that is not an indirect object, or when a number comes up twice. With a page 5 and a
        // node 8 that name each other as parent, 8 and then 5 are inserted, and the second 8 ends
        // the loop.
        for (const Value* node = page; node && node->kind == Value::kObject;) {
            if (const Value* resources = Get(node, "/Resources")) {
                Resources(resources);
                break;
            }
            const Value* parent = node->Find("/Parent");
            if (!parent) break;
            node = Resolve(parent, &number, &isStream);
            if (number == 0 || !up.insert(number).second) break;
        }
        const Value* annots = Get(page, "/Annots");
        if (annots && annots->kind == Value::kArray)
            for (const Value& item : annots->items) Annot(Resolve(&item, &number, &isStream));
        return found_;
    }

private:
    // Gives a page's reference the shape it has inside the dump, a string such as "12 0 R", so
    // that Resolve can treat both alike.
    static Value Ref(const std::string& text) {
        Value v;
        v.kind = Value::kString;
        v.text = text;
        return v;
    }
    const Value* Resolve(const Value& v, uint32_t* number, bool* isStream) { return Resolve(&v, number, isStream); }
    // The value a reference names (a stream's dictionary), or v itself.
    const Value* Resolve(const Value* v, uint32_t* number, bool* isStream) {
        *number = 0;
        *isStream = false;
        unsigned n = 0, g = 0;
        char r = 0;
        // All three parts and the letter R are required. "12 0 R" gives 12 and is looked up as
        // "obj:12 0 R", while a name such as "/Image" fails the scan and is returned as it is.
        if (!v || v->kind != Value::kString || std::sscanf(v->text.c_str(), "%u %u %c", &n, &g, &r) != 3 || r != 'R')
            return v;
        const Value* object = objects_.Find("obj:" + v->text);
        if (!object) return nullptr;
        *number = n;
        // The dump keeps a plain object under "value" and a stream under "stream", with its
        // dictionary in "dict". An object that is null comes back as a null pointer, as a missing
        // one does.
        if (const Value* value = object->Find("value")) return value->kind == Value::kNull ? nullptr : value;
        const Value* stream = object->Find("stream");
        *isStream = stream != nullptr;
        return stream ? stream->Find("dict") : nullptr;
    }
    // A resolved dictionary entry; null when absent.
    const Value* Get(const Value* dict, const char* key) {
        // The object number and the stream flag are lost here. Callers that pass an entry on to
        // Resources, Form or Image therefore mostly use Find, which leaves the reference
        // unresolved so that the object can be marked as visited.
        if (!dict || dict->kind != Value::kObject) return nullptr;
        uint32_t number = 0;
        bool isStream = false;
        const Value* v = Resolve(dict->Find(key), &number, &isStream);
        return v && v->kind != Value::kNull ? v : nullptr;
    }
    static bool IsName(const Value* v, const char* name) { return v && v->kind == Value::kString && v->text == name; }
    // True the first time an indirect object is met in this walk.
    bool First(const char* kind, uint32_t number) {
        // The kind is part of the key, so object 12 seen as "font12" can still be met as "form12".
        // Direct objects are let through each time; a loop in the file has to pass through an
        // indirect object, and that is where the walk stops.
        return number == 0 || seen_.insert(std::string(kind) + std::to_string(number)).second;
    }

    void Resources(const Value* ref) {
        uint32_t number = 0;
        bool isStream = false;
        const Value* res = Resolve(ref, &number, &isStream);
        if (!res || res->kind != Value::kObject || !First("res", number)) return;
        if (const Value* states = Get(res, "/ExtGState"))
            for (const auto& [name, gs] : states->members) ExtGState(&gs);
        if (const Value* patterns = Get(res, "/Pattern"))
            for (const auto& [name, item] : patterns->members) {
                // Reuses number and isStream, which from here on describe the item at hand and no
                // longer the resource dictionary. They have to be read before the next Resolve
                // overwrites them.
                const Value* p = Resolve(&item, &number, &isStream);
                if (!p || !First("pattern", number)) continue;
                const Value* type = Get(p, "/PatternType");
                // The pattern type is compared as JSON text. Find may give null for an absent
                // entry, which Resources and ExtGState both accept and ignore.
                if (type && type->text == "1") Resources(p->Find("/Resources"));
                if (type && type->text == "2") ExtGState(p->Find("/ExtGState"));
            }
        if (const Value* xobjects = Get(res, "/XObject"))
            for (const auto& [name, item] : xobjects->members) {
                const Value* x = Resolve(&item, &number, &isStream);
                // The subtype is read from the resolved object, but the unresolved item is passed
                // on, since Image and Form need its number to record it.
                if (IsName(Get(x, "/Subtype"), "/Image")) Image(&item);
                if (IsName(Get(x, "/Subtype"), "/Form")) Form(&item);
            }
        if (const Value* fonts = Get(res, "/Font"))
            for (const auto& [name, item] : fonts->members) {
                const Value* font = Resolve(&item, &number, &isStream);
                if (!font || font->kind == Value::kNull || !First("font", number)) continue;
                // A direct font has no number to tell it apart, so it is counted at each meeting.
                if (number)
                    found_.fonts.insert(number);
                else
                    ++found_.directFonts;
                if (!IsName(Get(font, "/Subtype"), "/Type3")) continue;
                Resources(font->Find("/Resources"));
                if (const Value* procs = Get(font, "/CharProcs"))
                    for (const auto& [glyph, proc] : procs->members) {
                        const Value* g = Resolve(&proc, &number, &isStream);
                        const Value* glyphRes = Get(g, "/Resources");
                        // The glyph's resources are followed only when the procedure is a stream
                        // and the entry resolves to a dictionary.
                        if (isStream && glyphRes && glyphRes->kind == Value::kObject) Resources(g->Find("/Resources"));
                    }
            }
    }
    void ExtGState(const Value* ref) {
        uint32_t number = 0;
        bool isStream = false;
        const Value* gs = Resolve(ref, &number, &isStream);
        if (!gs || !First("gs", number)) return;
        // A graphics state may also hold the name /None here, which the dump gives as a string, so
        // only a dictionary is searched for its group form.
        const Value* mask = Get(gs, "/SMask");
        if (mask && mask->kind == Value::kObject) Form(mask->Find("/G"));
    }
    void Form(const Value* ref) {
        uint32_t number = 0;
        bool isStream = false;
        const Value* form = Resolve(ref, &number, &isStream);
        // Marked before its resources are walked, so a form that draws itself, directly or through
        // others, ends the recursion here.
        if (!form || !First("form", number)) return;
        // Something that is not a stream is not counted as a form, yet its resources are still
        // walked.
        if (isStream) found_.forms.insert(number);
        Resources(form->Find("/Resources"));
    }
    void Image(const Value* ref) {
        uint32_t number = 0;
        bool isStream = false;
        const Value* image = Resolve(ref, &number, &isStream);
        if (!image || !First("image", number)) return;
        // The number has to be recorded before the loop over the alternates, which overwrites it.
        if (isStream) found_.images.insert(number);
        const Value* alternates = Get(image, "/Alternates");
        if (alternates && alternates->kind == Value::kArray)
            for (const Value& item : alternates->items) {
                const Value* alternate = Resolve(&item, &number, &isStream);
                if (alternate && alternate->kind == Value::kObject) Image(alternate->Find("/Image"));
            }
        // A soft mask is an image too and is counted as one. Without the entry, Find gives null
        // and the call returns at once.
        Image(image->Find("/SMask"));
    }
    void Annot(const Value* annot) {
        if (!annot || annot->kind != Value::kObject) return;
        if (const Value* ap = Get(annot, "/AP"))
            for (const char* which : {"/N", "/R", "/D"}) {
                uint32_t number = 0;
                bool isStream = false;
                const Value* appearance = Resolve(ap->Find(which), &number, &isStream);
                if (!appearance) continue;
                // The stream test must come first: a stream resolves to its dictionary, which is
                // also an object, and its entries would otherwise be taken for appearance states.
                if (isStream)
                    Form(ap->Find(which));
                else if (appearance->kind == Value::kObject)
                    for (const auto& [state, form] : appearance->members) Form(&form);
            }
        const Value* mk = Get(annot, "/MK");
        if (IsName(Get(annot, "/Subtype"), "/Widget") && mk)
            for (const char* icon : {"/I", "/RI", "/IX"}) Form(mk->Find(icon));
    }

    const Value& objects_;
    Reached found_;
    std::set<std::string> seen_;
};

class ResourceEnumeratorCorpusTest : public LibraryTest {};

TEST_F(ResourceEnumeratorCorpusTest, FontsImagesAndFormsOfEveryPageMatchQpdf) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus manifest";
    int files = 0, pages = 0, fonts = 0, images = 0, forms = 0, type3 = 0;
    for (const std::vector<std::string>& cols : manifest) {
        // The column count is checked first because columns 4 and 6 are read right after. Column 0
        // is the path below the corpus directory.
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        if (cols[6] != "ok" && cols[6] != "warnings") continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        int status = 0;
        // The exit status is not consulted, so a file for which qpdf only warns still takes part.
        // What decides is whether the output parses.
        const std::string json = qpdf_oracle::RunShell(
            "qpdf --json=2 --json-key=pages --json-key=qpdf " + qpdf_oracle::Quote(path) + " 2>/dev/null", &status);
        Value root;
        if (!minijson::Parser(json).Parse(&root)) continue;  // qpdf cannot read it
        const Value* qpdf = root.Find("qpdf");
        const Value* pageList = root.Find("pages");
        // In this JSON version "qpdf" is an array of two: a header, then the map of objects that
        // the walk looks its "obj:" keys up in.
        if (!qpdf || qpdf->kind != Value::kArray || qpdf->items.size() != 2 || !pageList) continue;
        QpdfWalk oracle(qpdf->items[1]);

        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        // A raise while opening becomes a code here, and such a file is passed over without
        // failing the test. The minimum counts at the end keep that from hiding a general failure
        // to open.
        const KEErrorCode opened = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream, true);
        });
        if (opened == 0 && doc) {
            ++files;
            Reached all;
            for (size_t i = 0; i < pageList->items.size(); ++i) {
                const Value* object = pageList->items[i].Find("object");
                ASSERT_TRUE(object);
                unsigned number = 0, generation = 0;
                // The reference has the form "12 0 R", and its first two numbers are all that is
                // needed to get the same object from the library.
                ASSERT_EQ(2, std::sscanf(object->text.c_str(), "%u %u", &number, &generation));
                Collector collector;
                const KEErrorCode code = KECatchRaise([&] {
                    collector.EnumPage(doc->fileContext->GetOrMakeObj(number, uint16_t(generation)));
                });
                // A raise fails the test but does not stop it: the comparisons below still run on
                // what was collected until then.
                EXPECT_EQ(0u, code) << "page " << i << " raised " << std::hex << code;
                const Reached expected = oracle.FromPage(object->text);
                const Reached& found = collector.found;
                EXPECT_EQ(Describe(expected.fonts), Describe(found.fonts)) << "fonts of page " << i;
                EXPECT_EQ(Describe(expected.images), Describe(found.images)) << "images of page " << i;
                EXPECT_EQ(Describe(expected.forms), Describe(found.forms)) << "forms of page " << i;
                EXPECT_EQ(expected.directFonts, found.directFonts) << "direct fonts of page " << i;
                // qpdf's list of the page's images.
                if (const Value* listed = pageList->items[i].Find("images"))
                    for (const Value& image : listed->items) {
                        const Value* ref = image.Find("object");
                        unsigned n = 0;
                        // Checked in one direction only, since the enumerator also reaches images
                        // inside forms, patterns and appearances.
                        if (ref && std::sscanf(ref->text.c_str(), "%u", &n) == 1)
                            EXPECT_TRUE(found.images.count(n)) << "image " << n << " of page " << i;
                    }
                // Gathers the numbers of all pages for the check of the whole document. Direct
                // fonts have no number to look up later and are left out.
                all.fonts.insert(found.fonts.begin(), found.fonts.end());
                all.images.insert(found.images.begin(), found.images.end());
                all.forms.insert(found.forms.begin(), found.forms.end());
                ++pages;
                // These totals are sums over pages, so a font used on ten pages adds ten.
                fonts += int(found.fonts.size()) + found.directFonts;
                images += int(found.images.size());
                forms += int(found.forms.size());
            }
            // One enumerator over the whole document meets all of them
            // (and the resources of the interactive form).
            Collector whole;
            EXPECT_EQ(0u, KECatchRaise([&] { whole.EnumDocument(CosDocHandle(doc)); }));
            // Only what the pages reached is required; the walk over the document may find more.
            for (const uint32_t n : all.fonts) EXPECT_TRUE(whole.found.fonts.count(n)) << "font " << n;
            for (const uint32_t n : all.images) EXPECT_TRUE(whole.found.images.count(n)) << "image " << n;
            for (const uint32_t n : all.forms) EXPECT_TRUE(whole.found.forms.count(n)) << "form " << n;
            type3 += cols[4].find("font:Type3") != std::string::npos;
        }
        // The document goes before the file, because its stream reads from that file. It is still
        // null if opening failed.
        if (doc) CosDocFree(doc);
        KEFileClose(file);
    }
    // The corpus exercises what the walk is for.
    EXPECT_GT(files, 50);
    // The checks above run per opened file and page, so without lower bounds the test would pass
    // even if nothing had been compared.
    EXPECT_GT(pages, 500);
    EXPECT_GT(fonts, 100);
    EXPECT_GT(images, 20);
    EXPECT_GT(forms, 5);
    EXPECT_GT(type3, 0);
    std::printf("%d files, %d pages: %d fonts, %d images, %d forms\n", files, pages, fonts, images, forms);
}

}  // namespace
