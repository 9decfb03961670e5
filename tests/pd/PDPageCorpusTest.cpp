// The pages of the corpus files as documents: the page count must be the
// one qpdf reports, and for the first pages of each file the media box, the
// crop box and the rotation must be those poppler's pdfinfo shows. Every
// other corpus file, damaged ones included, must give its pages or error
// codes. Skipped without the corpus or pdfinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace {

using namespace qpdf_oracle;

// Opens each suitable PDF listed in the corpus manifest and compares its pages with values from
// outside the library. The manifest row gives the path and the expected page count, and one
// pdfinfo run per file is parsed into a map that the page loop looks up by index. The second test
// has no expected values and only requires that calls on any file return or raise a code that can
// be caught. In both tests a page is released before its document is closed. This limit keeps the
// comparison to the first 40 pages of a file.
constexpr int32_t kPagesPerFile = 40;

// The rotation starts at -1, which no page can have, so a rotation that was not printed is not
// taken for 0.
struct PopplerPage {
    KEDoubleRect media{};
    KEDoubleRect crop{};
    int32_t rotation = -1;
};

// Reads "left bottom right top" into a rectangle.
bool ReadBox(const char* text, KEDoubleRect* box) {
    // The text gives bottom before top, while the rectangle takes left, top, right, bottom: "0 0
    // 612 792" becomes top 792 and bottom 0. With fewer than four numbers the box stays as it was.
    double l = 0, b = 0, r = 0, t = 0;
    if (std::sscanf(text, "%lf %lf %lf %lf", &l, &b, &r, &t) != 4) return false;
    *box = KEDoubleRect{l, t, r, b};
    return true;
}

// The boxes and rotation of pages 1..last as pdfinfo prints them, by
// 0-based page number.
std::map<int32_t, PopplerPage> PdfInfoPages(const std::string& path, int32_t last) {
    int status = 0;
    // Quoting keeps spaces and shell characters in the path from splitting the command. Messages
    // on the error stream are dropped.
    const std::string out = RunShell("pdfinfo -box -f 1 -l " + std::to_string(last) + " " + Quote(path) +
                                         " 2>/dev/null",
                                     &status);
    std::map<int32_t, PopplerPage> pages;
    // An empty map means there is nothing to compare. The caller then still checks the page count
    // and page numbers.
    if (status != 0) return pages;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int number = 0;
        char what[16] = "";
        int used = 0;
        // For "Page 1 MediaBox: 0.00 ..." this yields 1, "MediaBox" and the offset just past the
        // colon. %n does not count towards the result, hence 2, and the width 15 leaves room for
        // the terminator.
        if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]:%n", &number, what, &used) != 2) continue;
        // The first line for a page creates its entry and later lines fill in the rest. Page 1 is
        // stored under 0.
        PopplerPage& page = pages[number - 1];
        const std::string kind = what;
        const char* rest = line.c_str() + used;
        if (kind == "MediaBox") ReadBox(rest, &page.media);
        if (kind == "CropBox") ReadBox(rest, &page.crop);
        if (kind == "rot") page.rotation = std::atoi(rest);
    }
    return pages;
}

// pdfinfo prints two decimals.
bool Near(const KEDoubleRect& a, const KEDoubleRect& b) {
    // Rounding to two decimals moves a value by up to 0.005, and the rest allows for
    // floating-point error. 612.283 printed as 612.28 passes.
    return std::fabs(a.left - b.left) < 0.006 && std::fabs(a.top - b.top) < 0.006 &&
           std::fabs(a.right - b.right) < 0.006 && std::fabs(a.bottom - b.bottom) < 0.006;
}

std::string Show(const KEDoubleRect& r) {
    std::ostringstream s;
    s << "[" << r.left << " " << r.bottom << " " << r.right << " " << r.top << "]";
    return s.str();
}

_t_PDDoc* OpenDocument(const std::string& path, KEErrorCode* code) {
    _t_PDDoc* doc = nullptr;
    KEPathName name = nullptr;
    *code = KECatchRaise([&] {
        name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
        doc = PDDocOpenByPath(name, nullptr, nullptr, nullptr, nullptr, true);
    });
    // Done outside the catch so that the name is released even when opening raised. It is null if
    // creating it was what failed.
    if (name) KEFileSysReleasePathName(nullptr, name);
    return doc;
}

using PDPageCorpusTest = LibraryTest;

}  // namespace

TEST_F(PDPageCorpusTest, PagesMatchQpdfAndPoppler) {
    const std::string corpus = CorpusDir();
    if (!Exists(corpus + "/manifest.tsv") || std::system("command -v pdfinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no corpus or no pdfinfo";
    int32_t files = 0;
    int32_t pagesChecked = 0;
    for (const std::vector<std::string>& cols : CorpusManifest(corpus)) {
        // Twelve columns are needed because the filters read up to index 11.
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        if (cols[6] != "ok" && cols[6] != "warnings") continue;
        // Column 8 holds the page count compared below; an empty entry or "-" leaves nothing to
        // compare.
        if (cols[8].empty() || cols[8] == "-" || std::atoll(cols[11].c_str()) > 8000000) continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(cols[0]);
        KEErrorCode code = 0;
        _t_PDDoc* doc = OpenDocument(path, &code);
        if (!doc) {
            ADD_FAILURE() << "open raised 0x" << std::hex << code;
            continue;
        }
        ++files;
        // If counting raises, -1 stays, the comparison fails, and neither pdfinfo nor the page
        // loop runs.
        int32_t count = -1;
        EXPECT_EQ(0, KECatchRaise([&] { count = PDDocGetNumPages(doc); }));
        EXPECT_EQ(std::atoi(cols[8].c_str()), count);
        const int32_t last = std::min(count, kPagesPerFile);
        std::map<int32_t, PopplerPage> expected;
        if (last > 0) expected = PdfInfoPages(path, last);
        for (int32_t i = 0; i < last; ++i) {
            PDPage page = nullptr;
            const KEErrorCode acquired = KECatchRaise([&] { page = PDDocAcquirePage(doc, i); });
            // The test stops here on failure because the lines below read through the page
            // pointer.
            ASSERT_EQ(0, acquired) << "page " << i;
            EXPECT_EQ(0u, page->flags & PD_PAGE_GEOMETRY_FAULT) << "page " << i;
            const auto found = expected.find(i);
            if (found != expected.end()) {
                ++pagesChecked;
                EXPECT_TRUE(Near(found->second.media, page->mediaBox))
                    << "page " << i << " media " << Show(page->mediaBox) << " pdfinfo " << Show(found->second.media);
                EXPECT_TRUE(Near(found->second.crop, page->cropBox))
                    << "page " << i << " crop " << Show(page->cropBox) << " pdfinfo " << Show(found->second.crop);
                int16_t rotation = -1;
                KECatchRaise([&] { rotation = PDPageGetRotate(page); });
                EXPECT_EQ(found->second.rotation, rotation) << "page " << i;
            }
            // Goes from the page to its object and back to a number. A call that raises leaves -2,
            // which equals no index.
            int32_t number = -2;
            KECatchRaise([&] { number = PDPageObjGetPageNum(PDPageGetCosObj(page)); });
            EXPECT_EQ(i, number);
            KECatchRaise([&] { PDPageRelease(page); });
        }
        PDDocClose(doc);
    }
    // Without these minimums a run in which every file was filtered out would pass.
    EXPECT_GT(files, 20);
    EXPECT_GT(pagesChecked, 100);
}

TEST_F(PDPageCorpusTest, EveryFileGivesPagesOrErrorCodes) {
    const std::string corpus = CorpusDir();
    if (!Exists(corpus + "/manifest.tsv")) GTEST_SKIP() << "no corpus";
    int32_t opened = 0;
    for (const std::vector<std::string>& cols : CorpusManifest(corpus)) {
        if (cols.empty() || cols[0].rfind("pdf/", 0) != 0) continue;
        SCOPED_TRACE(cols[0]);
        KEErrorCode code = 0;
        _t_PDDoc* doc = OpenDocument(corpus + "/" + cols[0], &code);
        // A file that cannot be opened is an accepted outcome here, unlike in the test above.
        if (!doc) continue;
        ++opened;
        int32_t count = 0;
        KECatchRaise([&] { count = PDDocGetNumPages(doc); });
        // A count that raised stays 0 and skips the loop. One bad page does not stop the ones
        // after it.
        for (int32_t i = 0; i < std::min(count, 400); ++i) {
            PDPage page = nullptr;
            if (KECatchRaise([&] { page = PDDocAcquirePage(doc, i); }) != 0) continue;
            KECatchRaise([&] {
                PDPageGetRotate(page);
                PDPageGetResources(page);
                PDPageObjGetPageNum(PDPageGetCosObj(page));
            });
            // Release must succeed even when one of the calls above raised partway.
            EXPECT_EQ(0, KECatchRaise([&] { PDPageRelease(page); }));
        }
        PDDocClose(doc);
    }
    EXPECT_GT(opened, 0);
}
