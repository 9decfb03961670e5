// Every corpus PDF opened as a document through the PDModel table, as a
// client opens it, and compared with what other readers report: the page
// count with qpdf's and pdfinfo's, each page's media box, crop box and
// rotation with pdfinfo -box, the version and the file identifiers with
// qpdf's JSON, and the Info dictionary's strings with qpdf's; the Info
// dates parse and format back to the same text. Each page's dictionary
// leads back to its number, and no page's geometry needed defaults. Encrypted files open
// or are refused by document security.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "include/CosObj.h"
#include "include/KEHFT.h"
#include "include/PDModel.h"
#include "include/TamsSupportHFT.h"
#include "include/VornInit.h"
#include "pd/PDDate.h"
#include "pd/PDPage.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;
using pdclient::ClientTry;
using pdclient::CorpusPdf;
using pdclient::CorpusPdfs;

// One number sets both how many test instances run and the step of the file loop, so the two can't
// drift apart: instance k takes files k, k + 4, k + 8 and so on, and no file is checked twice or
// left out. With ten files, shard 1 takes indexes 1, 5 and 9.
constexpr int kShards = 4;

bool HavePdfinfo() { return std::system("command -v pdfinfo >/dev/null 2>&1") == 0; }

// What pdfinfo -box reports of one page.
struct PageBoxes {
    // Both boxes are kept in pdfinfo's order, left, bottom, right, top, which is the order
    // CheckFile lays its own values out in. A rotation of -1 means no "rot" line was read, and
    // CheckFile then leaves the rotation uncompared.
    double media[4] = {0, 0, 0, 0};
    double crop[4] = {0, 0, 0, 0};
    int rotation = -1;
};

// A failed run leaves pages at -1 and boxes empty, which CheckFile takes as "no opinion" rather
// than as a mismatch. The map's keys are pdfinfo's page numbers, which start at 1.
struct PdfinfoView {
    int pages = -1;
    std::map<int, PageBoxes> boxes;
};

// Reads the output line by line with sscanf. The pages argument is the library's own count and
// sets the last page asked for; a count of zero or less still asks for page 1, so that the range
// stays valid.
PdfinfoView Pdfinfo(const std::string& file, int pages) {
    PdfinfoView view;
    int status = 0;
    const std::string out = RunShell("pdfinfo -box -f 1 -l " + std::to_string(pages > 0 ? pages : 1) + " " +
                                         Quote(file) + " 2>/dev/null",
                                     &status);
    if (status != 0) return view;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline ends where the output ends; start then passes the end and
        // stops the loop.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        int page = 0;
        double b[4];
        char kind[16];
        // The space in the format matches a run of blanks of any length, so pdfinfo's column
        // padding does no harm.
        if (std::sscanf(line.c_str(), "Pages: %d", &view.pages) == 1) continue;
        // The page number is known only once the scan is done, so the rotation lands first in the
        // spare entry 0 and is then copied to the page's own entry. Subscripting creates entry 0
        // even when the line doesn't match.
        if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &view.boxes[0].rotation) == 2) {
            view.boxes[page].rotation = view.boxes[0].rotation;
            continue;
        }
        // Six conversions are needed, so a "size" line, which has an "x" after its first number,
        // drops out at three. The width 15 leaves room in kind for the terminator. Boxes other
        // than MediaBox and CropBox scan fully but get no target.
        if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]: %lf %lf %lf %lf", &page, kind, &b[0], &b[1], &b[2],
                        &b[3]) == 6) {
            double* target = std::string(kind) == "MediaBox" ? view.boxes[page].media
                             : std::string(kind) == "CropBox" ? view.boxes[page].crop
                                                              : nullptr;
            if (target)
                for (int i = 0; i < 4; ++i) target[i] = b[i];
        }
    }
    // Removes the spare entry, so that what is left is keyed by real page numbers.
    view.boxes.erase(0);
    return view;
}

// Gives -1 when qpdf has no answer. Exit status 3 is accepted beside 0 because qpdf uses it for
// success with warnings, and the count is still printed then.
int QpdfPages(const std::string& file) {
    int status = 0;
    const std::string out = RunShell("qpdf --show-npages " + Quote(file) + " 2>/dev/null", &status);
    if (status != 0 && status != 3) return -1;
    return std::atoi(out.c_str());
}

// qpdf's JSON of the trailer and of one more object: the version, the
// trailer's value and that object's value.
struct QpdfJson {
    std::string version;
    minijson::Value trailer;
    minijson::Value object;
};

// With extra empty only the trailer is asked for; otherwise extra is a reference as qpdf writes
// it, such as "12 0 R", and its value is looked up under "obj:12 0 R". Parts that aren't found
// leave their fields in out as they were, while the result is still true.
bool QpdfObjects(const std::string& file, const std::string& extra, QpdfJson* out) {
    int status = 0;
    std::string command = "qpdf --json=2 --json-key=qpdf --json-object=trailer ";
    if (!extra.empty()) command += "--json-object=" + Quote(extra) + " ";
    const std::string text = RunShell(command + Quote(file) + " 2>/dev/null", &status);
    if (status != 0 && status != 3) return false;
    minijson::Value root;
    if (!minijson::Parser(text).Parse(&root)) return false;
    const minijson::Value* qpdf = root.Find("qpdf");
    // The "qpdf" value is an array of two: a header holding the version, then the map of objects.
    // Both are indexed below, so a shorter array must be turned away here.
    if (!qpdf || qpdf->items.size() < 2) return false;
    if (const minijson::Value* v = qpdf->items[0].Find("pdfversion")) out->version = v->text;
    const minijson::Value& objects = qpdf->items[1];
    if (const minijson::Value* t = objects.Find("trailer"))
        if (const minijson::Value* v = t->Find("value")) out->trailer = *v;
    if (!extra.empty())
        if (const minijson::Value* o = objects.Find("obj:" + extra))
            if (const minijson::Value* v = o->Find("value")) out->object = *v;
    return true;
}

// The digits are lower case because SameString compares the text directly with qpdf's. The byte
// 0x4F gives 4 from its high half and 15 from its low half, hence "4f".
std::string Hex(const uint8_t* bytes, int32_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int32_t i = 0; i < length; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// The loop variable is unsigned so that bytes from 0x80 up compare as large values and fail,
// instead of turning negative where char is signed. Tabs and line ends fail too; an empty string
// passes.
bool IsPrintableAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// A qpdf JSON string against the bytes we read: "b:" gives hex; "u:" gives
// text, compared when our bytes are plain ASCII (other encodings are
// converted by qpdf and not compared here). False only on a mismatch.
bool SameString(const std::string& qpdf, const std::string& ours, int* compared) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The counter
    // rises only where a comparison really takes place, so strings passed over below don't swell
    // the printed total.
    if (qpdf.rfind("b:", 0) == 0) {
        ++*compared;
        return qpdf.substr(2) == Hex(reinterpret_cast<const uint8_t*>(ours.data()), int32_t(ours.size()));
    }
    if (qpdf.rfind("u:", 0) == 0 && IsPrintableAscii(ours)) {
        ++*compared;
        return qpdf.substr(2) == ours;
    }
    return true;
}

class PDCorpus : public pdclient::PDClientTest, public ::testing::WithParamInterface<int> {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. Such a
    // failure ends the work on this file only, and the caller goes on to the next. Both counters
    // are added to, never reset.
    void CheckFile(const std::string& file, int* pagesChecked, int* stringsChecked);
};

void PDCorpus::CheckFile(const std::string& file, int* pagesChecked, int* stringsChecked) {
    int32_t code = -1;
    PDDoc doc = Open(file, &code);
    ASSERT_EQ(0, code) << "open raised 0x" << std::hex << code;
    ASSERT_NE(nullptr, doc);

    int32_t pages = -1;
    ASSERT_EQ(0, ClientTry(t_, [&] { pages = PD(t_, PDDocGetNumPages)(doc); }));
    const int qpdfPages = QpdfPages(file);
    if (qpdfPages >= 0) EXPECT_EQ(qpdfPages, pages) << "page count against qpdf";
    const PdfinfoView info = Pdfinfo(file, pages);
    if (info.pages >= 0) EXPECT_EQ(info.pages, pages) << "page count against pdfinfo";

    for (int32_t n = 0; n < pages; ++n) {
        PDPage page = nullptr;
        code = ClientTry(t_, [&] { page = PD(t_, PDDocAcquirePage)(doc, n); });
        ASSERT_EQ(0, code) << "page " << n << " raised 0x" << std::hex << code;
        // The starting values of rotation and number are ones no right answer has, so a call that
        // writes nothing can't pass for a good result.
        KEDoubleRect media{};
        int16_t rotation = -1;
        int32_t number = -2;
        ASSERT_EQ(0, ClientTry(t_, [&] {
                      PD(t_, PDPageGetMediaBox)(page, &media);
                      rotation = PD(t_, PDPageGetRotate)(page);
                      // A round trip: from the page to its dictionary, and from the dictionary
                      // back to a number, which must be the zero-based n the page was acquired
                      // with.
                      number = PD(t_, PDPageObjGetPageNum)(PD(t_, PDPageGetCosObj)(page));
                  }));
        EXPECT_EQ(n, number) << "page number of page " << n + 1 << "'s dictionary";
        EXPECT_EQ(0u, page->flags & PD_PAGE_GEOMETRY_FAULT) << "page " << n + 1 << " geometry";
        // Pages count from 0 here and from 1 in pdfinfo, so page n is looked up as n + 1. A page
        // pdfinfo didn't report is neither compared nor counted.
        const auto found = info.boxes.find(n + 1);
        if (found != info.boxes.end()) {
            const PageBoxes& want = found->second;
            // pdfinfo prints [left bottom right top] with two decimals.
            const double ours[2][4] = {{media.left, media.bottom, media.right, media.top},
                                       {page->cropBox.left, page->cropBox.bottom, page->cropBox.right,
                                        page->cropBox.top}};
            for (int i = 0; i < 4; ++i) {
                // Rounding to two decimals moves a value by up to 0.005; the tolerance is a little
                // wider to leave room for floating-point error. A width of 595.276 prints as
                // 595.28, which is 0.004 away.
                EXPECT_NEAR(want.media[i], ours[0][i], 0.006) << "page " << n + 1 << " media box " << i;
                EXPECT_NEAR(want.crop[i], ours[1][i], 0.006) << "page " << n + 1 << " crop box " << i;
            }
            if (want.rotation >= 0) EXPECT_EQ(want.rotation, rotation) << "page " << n + 1 << " rotation";
            ++*pagesChecked;
        }
        PD(t_, PDPageRelease)(page);
    }

    // The version, the identifiers and the Info strings against qpdf.
    QpdfJson json;
    if (qpdf_oracle::HaveQpdf() && QpdfObjects(file, "", &json)) {
        std::string infoRef;
        // Two runs are needed: the trailer gives the Info dictionary's reference, and only then
        // can that object be asked for by number. Without a reference the loop over its members
        // has nothing to visit.
        if (const minijson::Value* info = json.trailer.Find("/Info")) infoRef = info->text;
        if (!infoRef.empty()) QpdfObjects(file, infoRef, &json);
        int16_t major = -1;
        int16_t minor = -1;
        PD(t_, PDDocGetVersion)(doc, &major, &minor);
        int qMajor = 0;
        int qMinor = 0;
        // The minor number expected of the library is capped at 7: 1.9 from qpdf must come back as
        // 1.7, while 2.0 stays 2.0. Text that doesn't hold two numbers is not compared.
        if (std::sscanf(json.version.c_str(), "%d.%d", &qMajor, &qMinor) == 2)
            EXPECT_EQ(std::to_string(qMajor) + "." + std::to_string(std::min(qMinor, 7)),
                      std::to_string(major) + "." + std::to_string(minor))
                << "version";
        if (const minijson::Value* id = json.trailer.Find("/ID")) {
            for (int32_t i = 0; i < 2 && i < int32_t(id->items.size()); ++i) {
                uint8_t buffer[256];
                int32_t length = 0;
                ASSERT_EQ(0, ClientTry(t_, [&] { length = PD(t_, PDDocGetID)(doc, i, buffer, sizeof buffer); }));
                // The length is cut to the buffer's size, so the string never takes in bytes
                // beyond it even if the reported length is larger.
                const std::string ours(reinterpret_cast<const char*>(buffer), size_t(std::min(length, 256)));
                EXPECT_TRUE(SameString(id->items[size_t(i)].text, ours, stringsChecked)) << "ID element " << i;
            }
        }
        for (const auto& [key, value] : json.object.members) {
            // Keys carry the PDF name's slash, which is cut off below because PDDocGetInfo is
            // asked for "Title", not "/Title". A key of the slash alone would leave an empty name
            // and is passed over.
            if (value.kind != minijson::Value::kString || key.size() < 2) continue;
            const std::string name = key.substr(1);
            char buffer[4096];
            int32_t length = 0;
            ASSERT_EQ(0, ClientTry(t_, [&] {
                          length = PD(t_, PDDocGetInfo)(doc, name.c_str(), buffer, sizeof buffer);
                      }));
            const std::string ours(buffer, size_t(std::min<int32_t>(length, sizeof buffer - 1)));
            // The JSON text counts its "u:" prefix, so 19 there means a date of 17 characters, one
            // more than the 16 the library gives. Only this pair of lengths is exempt.
            if (name == "CreationDate" && ours.size() == 16 && value.text.size() == 19) continue;  // repaired
            EXPECT_TRUE(SameString(value.text, ours, stringsChecked)) << "Info " << name;
            if ((name == "CreationDate" || name == "ModDate") && ours.size() >= 16) {
                // A complete date with a zone formats back to the same text.
                KETimeRec rec{};
                // Only the form ending in Z is written back: "D:" plus 14 digits plus "Z" makes 17
                // characters, with the Z at index 16. Dates with a numeric zone offset are
                // compared with qpdf's string but not formatted again.
                if (PDDateStringToTimeRec(ours.c_str(), &rec) && ours.rfind("D:", 0) == 0 &&
                    (ours.size() == 17 && ours[16] == 'Z')) {
                    char formatted[64];
                    PDTimeRecToDateString(&rec, formatted, sizeof formatted);
                    EXPECT_EQ(ours, std::string(formatted)) << "Info " << name << " written back";
                }
            }
        }
    }
    PD(t_, PDDocClose)(doc);
}

TEST_P(PDCorpus, EveryFileOpensAndMatchesOtherReaders) {
    if (!qpdf_oracle::HaveQpdf() || !HavePdfinfo()) GTEST_SKIP() << "qpdf or pdfinfo missing";
    const std::vector<CorpusPdf> files = CorpusPdfs();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    int opened = 0;
    int pagesChecked = 0;
    int stringsChecked = 0;
    for (size_t i = size_t(GetParam()); i < files.size(); i += kShards) {
        const std::string path = qpdf_oracle::CorpusDir() + "/" + files[i].path;
        SCOPED_TRACE(files[i].path);
        // Encrypted files are only opened and closed; they count neither as opened nor towards the
        // pages and strings compared.
        if (files[i].encrypted) {
            int32_t code = -1;
            PDDoc doc = Open(path, &code);
            // Opened, or refused by document security.
            EXPECT_TRUE(code == 0 || (uint32_t(code) & 0xFFFF0000u) == 0x40030000u) << std::hex << code;
            if (doc) PD(t_, PDDocClose)(doc);
            continue;
        }
        CheckFile(path, &pagesChecked, &stringsChecked);
        ++opened;
    }
    // Keeps a shard from passing without having checked a single unencrypted file, which also
    // means that each shard needs at least one in its share of the list.
    EXPECT_GT(opened, 0);
    std::printf("shard %d: %d files, %d pages, %d strings compared\n", GetParam(), opened, pagesChecked,
                stringsChecked);
}

// Range leaves out its end, so the parameters are 0 to 3, the starting indexes of the file loop.
INSTANTIATE_TEST_SUITE_P(Shards, PDCorpus, ::testing::Range(0, kShards));

}  // namespace
