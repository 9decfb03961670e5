// Every annotation of the corpus files that have annotations, read through
// the PDModel entries (subtype, flags, colour, title) and the contents
// reader, agrees with qpdf's JSON of the same file; the rectangle is read
// from the dictionary the entries hand back. qpdf runs once per file, all
// files at the same time. Skipped without the corpus or qpdf.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDAnnotRead.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pd/PDClientCorpus.h"

// ASSERT_EQ inside a function with a result.
#define ASSERT_EQ_OR_RETURN(a, b)          \
    do {                                   \
        const auto ok_ = (a) == (b);       \
        EXPECT_TRUE(ok_) << #b;            \
        if (!ok_) return compared;         \
    } while (0)

namespace {

using minijson::Value;
using pdclient::ClientTry;

// The unencrypted corpus files with annotations: links (with and without
// colours, borders and contents) and form widgets (with titles).
const char* const kFiles[] = {
    "pdf/real/cups-filters/form_english.pdf",
    "pdf/real/cups-filters/form_russian.pdf",
    "pdf/made/reportlab-form.pdf",
    "pdf/made/reportlab-basic.pdf",
    "pdf/made/reportlab-uncompressed.pdf",
    "pdf/real/ruby-prawn-doc/manual.pdf",
    "pdf/real/python-reportlab-doc/reportlab-userguide.pdf",
    "pdf/real/php-tcpdf/example_012.pdf",
    "pdf/real/texlive-xetex/awesomebox.pdf",
    "pdf/real/texlive-humanities-doc/eledmac.pdf",
    "pdf/real/texlive-xetex/cqubeamer.pdf",
    "pdf/real/live-manual-pdf/live-manual.landscape.ca.letter.pdf",
    "pdf/real/groff/mon_premier_doc.pdf",
    "pdf/real/texlive-xetex/XeTeX-notes.pdf",
};

// qpdf's objects: a reference resolved to the object's value.
class QpdfObjects {
public:
    // Only borrows the parsed JSON, which must outlive this object.
    explicit QpdfObjects(const Value* objects) : objects_(objects) {}
    // A string such as "12 0 R" is looked up under "obj:12 0 R"; "1 0 R" with its 5 characters is
    // the shortest possible reference. Other values come back as they are, and a reference to an
    // unknown object gives null. One step is followed.
    const Value* Resolve(const Value* v) const {
        if (!v || v->kind != Value::kString || v->text.size() < 5 || v->text.compare(v->text.size() - 2, 2, " R") != 0)
            return v;
        const Value* object = objects_->Find("obj:" + v->text);
        if (!object) return nullptr;
        // qpdf wraps an object as either "value" or "stream"; for a stream its dictionary stands
        // for the object.
        if (const Value* value = object->Find("value")) return value;
        const Value* stream = object->Find("stream");
        return stream ? stream->Find("dict") : nullptr;
    }
    // Both the dictionary and the entry may be references. Null goes in and comes out without
    // harm, so callers can chain lookups and test only the last result.
    const Value* Get(const Value* dict, const char* key) const {
        dict = Resolve(dict);
        return dict && dict->kind == Value::kObject ? Resolve(dict->Find(key)) : nullptr;
    }

private:
    const Value* objects_;
};

// A missing or non-numeric value becomes NaN, which fails a nearness check instead of passing for
// 0.
double Number(const Value* v) { return v && v->kind == Value::kNumber ? std::atof(v->text.c_str()) : NAN; }

// Whether our bytes are what qpdf shows of a string ("u:" text, "b:" hex).
bool SameString(const std::string& ours, const Value* theirs) {
    if (!theirs || theirs->kind != Value::kString) return false;
    // Bytes that qpdf does not show as text are compared in hex: 01 FF would be "b:01ff".
    if (theirs->text.rfind("b:", 0) == 0) return qpdf_oracle::Hex(ours) == theirs->text.substr(2);
    std::string text;
    return qpdf_oracle::StringAsText(ours, &text) && "u:" + text == theirs->text;
}

class PDAnnotCorpusTest : public pdclient::PDClientTest {
protected:
    // One file's annotations compared; the number compared.
    int CompareFile(const std::string& file, const Value& top) {
        const Value* pages = top.Find("pages");
        const Value* qpdf = top.Find("qpdf");
        // "qpdf" is an array whose second item holds the objects, so fewer than two items leave
        // nothing to compare with.
        if (!pages || !qpdf || qpdf->items.size() < 2) {
            ADD_FAILURE() << file << ": no pages or objects in qpdf's JSON";
            return 0;
        }
        const QpdfObjects objects(&qpdf->items[1]);
        int32_t code = 0;
        PDDoc doc = Open(file, &code);
        if (code != 0 || !doc) {
            ADD_FAILURE() << file << ": open raised " << std::hex << code;
            return 0;
        }
        int compared = 0;
        for (size_t p = 0; p < pages->items.size(); ++p) {
            const Value* pageRef = pages->items[p].Find("object");
            const Value* annots = objects.Get(pageRef, "/Annots");
            // A page without "/Annots" expects 0 annotations. The loop below then never runs, so
            // the null pointer is not used.
            const size_t expected = annots && annots->kind == Value::kArray ? annots->items.size() : 0;
            PDPage page = nullptr;
            int32_t count = -1;
            ASSERT_EQ_OR_RETURN(0, ClientTry(t_, [&] {
                                    page = PD(t_, PDDocAcquirePage)(doc, int32_t(p));
                                    count = PD(t_, PDPageGetNumAnnots)(page);
                                }));
            EXPECT_EQ(int32_t(expected), count) << file << " page " << p;
            // A wrong count has been reported by now; the annotations both sides have are still
            // compared, and the second condition keeps the index inside qpdf's array.
            for (int32_t i = 0; i < count && size_t(i) < expected; ++i) {
                CompareAnnot(file + " page " + std::to_string(p) + " annot " + std::to_string(i), page, i, objects,
                             &annots->items[size_t(i)]);
                ++compared;
            }
            // The page is given back before its document is closed.
            EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDPageRelease)(page); }));
        }
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc); }));
        return compared;
    }

    // Returns nothing, so the fatal assertions can be used here. One that fails ends this
    // annotation only, and the caller goes on to the next.
    void CompareAnnot(const std::string& where, PDPage page, int32_t index, const QpdfObjects& objects,
                      const Value* ref) {
        const Value* theirs = objects.Resolve(ref);
        ASSERT_TRUE(theirs && theirs->kind == Value::kObject) << where;
        PDAnnot annot = CosNullObj();
        KEAtom subtype = -1;
        int32_t flags = -1;
        PDColorValueRec color{};
        KEBool16 hasColor = 0;
        char title[512] = {};
        int32_t titleLength = -1;
        // The five reads share one ClientTry, so a single code tells whether any of them raised.
        // The start values of -1 cannot be mistaken for real flags of 0 or an empty title.
        const int32_t code = ClientTry(t_, [&] {
            annot = PD(t_, PDPageGetAnnot)(page, index);
            subtype = PD(t_, PDAnnotGetSubtype)(annot);
            flags = PD(t_, PDAnnotGetFlags)(annot);
            hasColor = PD(t_, PDAnnotGetColor)(annot, &color);
            titleLength = PD(t_, PDAnnotGetTitle)(annot, title, sizeof title);
        });
        ASSERT_EQ(0, code) << where;
        // Subtype.
        const Value* theirSubtype = objects.Get(theirs, "/Subtype");
        ASSERT_TRUE(theirSubtype) << where;
        // qpdf writes names with their slash, the atom's string comes without it.
        EXPECT_EQ(theirSubtype->text, std::string("/") + KEAtomGetString(subtype)) << where;
        // Rectangle.
        const Value* rect = objects.Get(theirs, "/Rect");
        ASSERT_TRUE(rect && rect->items.size() == 4) << where;
        const CosObj ourRect = CosDictGet(annot, KEAtomFromString("Rect"));
        // Each of qpdf's four numbers may itself be a reference and is resolved first.
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(Number(objects.Resolve(&rect->items[size_t(k)])), CosFloatValue(CosArrayGet(ourRect, k)), 1e-3)
                << where << " Rect[" << k << "]";
        // Flags.
        const Value* f = objects.Get(theirs, "/F");
        // Without an "/F" entry the flags must read as 0.
        EXPECT_EQ(f ? int32_t(Number(f)) : 0, flags) << where;
        // Colour, from the text holder (a Popup's parent).
        const Value* holder = theirs;
        // A Popup without a usable parent keeps its own dictionary as the holder. The title and
        // contents further down use the same holder.
        if (theirSubtype->text == "/Popup") {
            const Value* parent = objects.Get(theirs, "/Parent");
            if (parent && parent->kind == Value::kObject) holder = parent;
        }
        const Value* c = objects.Get(holder, "/C");
        // Presence has to agree in both directions; the components are compared only when both
        // sides have a colour.
        EXPECT_EQ(c != nullptr, hasColor != 0) << where;
        if (c && hasColor) {
            // Three components are read from each side, so a shorter array must stop here before
            // it is indexed.
            ASSERT_GE(c->items.size(), 3u) << where;
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(Number(objects.Resolve(&c->items[k])), color.value[k], 1e-5) << where << " C[" << k << "]";
        }
        // Title and contents.
        const Value* t = objects.Get(holder, "/T");
        // The buffer has 512 bytes, one of them for the end. A title of 511 may have been cut to
        // fit and is not compared; up to 510 it is.
        if (t && t->kind == Value::kString && titleLength < int32_t(sizeof title) - 1)
            EXPECT_TRUE(SameString(std::string(title, size_t(titleLength)), t)) << where << " T " << t->text;
        else if (!t)
            EXPECT_EQ(0, titleLength) << where;
        const Value* contents = objects.Get(holder, "/Contents");
        int32_t length = -1;
        std::string ours;
        ASSERT_EQ(0, KECatchRaise([&] {
                      // The first call, without a buffer, only gives the length. The second gets
                      // one byte more for the terminator, which is then dropped: 5 bytes of
                      // contents use a buffer of 6 and end as a string of 5.
                      length = PDAnnotGetContents(annot, nullptr, 0);
                      ours.assign(size_t(length) + 1, '\0');
                      PDAnnotGetContents(annot, ours.data(), length + 1);
                      ours.resize(size_t(length));
                  }))
            << where;
        // Missing contents must read as length 0, not as an error.
        if (contents)
            EXPECT_TRUE(SameString(ours, contents)) << where << " Contents " << contents->text;
        else
            EXPECT_EQ(0, length) << where;
    }
};

// Writes one JSON file for each PDF present, waits for all of them, then compares file by file.
TEST_F(PDAnnotCorpusTest, EveryAnnotationAgreesWithQpdf) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    const std::string corpus = qpdf_oracle::CorpusDir();
    std::vector<std::string> present;
    // Files that are absent are left out, so indexes below refer to this list and not to kFiles.
    for (const char* file : kFiles)
        if (qpdf_oracle::Exists(corpus + "/" + file)) present.push_back(file);
    if (present.empty()) GTEST_SKIP() << "no corpus";
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/sorvik-annotjson-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string command;
    // Each command ends in "&" and writes to its own numbered file, so the runs go side by side
    // without mixing their output.
    for (size_t i = 0; i < present.size(); ++i)
        command += "qpdf --json=2 --json-key=qpdf --json-key=pages " + qpdf_oracle::Quote(corpus + "/" + present[i]) +
                   " > " + qpdf_oracle::Quote(std::string(dir) + "/" + std::to_string(i) + ".json") + " 2>/dev/null & ";
    int status = 0;
    // The closing "wait" holds the shell until the background runs are done; without it the JSON
    // could be read half written.
    qpdf_oracle::RunShell(command + "wait", &status);
    int compared = 0;
    for (size_t i = 0; i < present.size(); ++i) {
        const std::string json = qpdf_oracle::FileBytes(std::string(dir) + "/" + std::to_string(i) + ".json");
        Value top;
        // A file whose JSON cannot be read counts as a failure, but the remaining files are still
        // compared.
        if (!minijson::Parser(json).Parse(&top)) {
            ADD_FAILURE() << present[i] << ": qpdf's JSON does not parse";
            continue;
        }
        // The parsed value stays alive for the whole call, as the lookups point into it.
        compared += CompareFile(corpus + "/" + present[i], top);
    }
    // Removed only after the last JSON file has been read.
    std::system(("rm -rf " + qpdf_oracle::Quote(dir)).c_str());
    // The loops would also pass with no annotations found at all, so the total has to exceed a
    // minimum.
    EXPECT_GT(compared, 700);
}

}  // namespace
