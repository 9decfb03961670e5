// A PDF file whose page draws several JBIG2 images over one JBIG2Globals
// stream, opened as a document: its images decode as jbig2dec decodes
// them, the globals are parsed once while the document is open, closing it
// leaves the thread's cache empty, and the document opened again parses
// them afresh. Skipped without the corpus or jbig2dec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cos/CosJBIG2GlobalsCache.h"
#include "files/KEFileSysAPI.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "tests/LibraryFixture.h"
#include "tests/cos/JBIG2SharedGlobals.h"

namespace {

using namespace sharedglobals;

// The file: one page with images Im0 (page 1), Im1 (page 2) and Im2 (page
// 1 again), all three naming object 4 as their globals.
std::string SharedGlobalsFile(const Pages& pages) {
    // An object's number is its position here plus one: catalog 1, page tree 2, page 3, globals 4,
    // images 5 to 7. The references in the texts are written out by hand, so the order of the
    // appends must not change.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R /Im1 6 0 R "
        "/Im2 7 0 R >> >> >>");
    // Length counts the data alone; the line break before endstream is not part of it.
    auto stream = [](const std::string& dict, const Bytes& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + Text(data) +
               "\nendstream";
    };
    objects.push_back(stream("", pages.globals));
    // Im0 and Im2 carry the same page data in two separate objects, so they share the globals
    // without being one image.
    for (int i : {0, 1, 0}) {
        const Image& size = pages.expected[i];
        objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(size.w) + " /Height " +
                                     std::to_string(size.h) +
                                     " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode "
                                     "/DecodeParms << /JBIG2Globals 4 0 R >>",
                                 pages.page[i]));
    }
    // The high bytes in the second line mark the file as binary, as is usual for PDF.
    std::string file = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t n = 0; n < objects.size(); ++n) {
        // Taken before the object's header is appended, because the cross-reference table must
        // point at its number.
        offsets.push_back(file.size());
        file += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    // Recorded before the table is added; startxref needs this position at the end.
    const size_t xref = file.size();
    // One more than the seven objects, as entry 0 is the head of the free list. The trailer's Size
    // is the same 8.
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // A table entry is exactly 20 bytes: ten digits, a space, five digits, a space, n, a space
        // and the line break. One more holds the terminator.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return file;
}

class PDJBIG2Globals : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        std::string why;
        // Skipping here leaves path empty, which tells TearDown that there is no file to remove.
        if (!LoadPages(&pages, &why)) GTEST_SKIP() << why;
        // The process number keeps test programs running side by side from sharing a file.
        path = "/tmp/sorvik-pdjbig2globals-" + std::to_string(getpid()) + ".pdf";
        const std::string text = SharedGlobalsFile(pages);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    void TearDown() override {
        if (!path.empty()) std::remove(path.c_str());
        LibraryTest::TearDown();
    }

    _t_PDDoc* Open() {
        _t_PDDoc* doc = nullptr;
        KEPathName name = nullptr;
        // Both variables live outside the lambda, so after a raise the name can still be released
        // and doc is returned as null for the caller to check.
        const KEErrorCode code = KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc = PDDocOpen(name, nullptr, nullptr, 0);
        });
        KEFileSysReleasePathName(nullptr, name);
        EXPECT_EQ(0, code) << std::hex << code;
        return doc;
    }

    // The page's images, as a reader finds them through its resources.
    static std::vector<CosObj> Images(_t_PDDoc* doc) {
        // Follows the references from the catalog through the first page to its resources. The
        // result is in the order Im0, Im1, Im2, which the test relies on to pick the expected
        // rows.
        const CosObj pageTree = CosDictGetByString(CosDocGetRoot(CosDocHandle(doc->cosDoc)), "Pages");
        const CosObj page = CosArrayGet(CosDictGetByString(pageTree, "Kids"), 0);
        const CosObj xobjects = CosDictGetByString(CosDictGetByString(page, "Resources"), "XObject");
        return {CosDictGetByString(xobjects, "Im0"), CosDictGetByString(xobjects, "Im1"),
                CosDictGetByString(xobjects, "Im2")};
    }

    Pages pages;
    std::string path;
};

TEST_F(PDJBIG2Globals, AnOpenDocumentParsesSharedGlobalsOnceAndItsCloseDropsThem) {
    // Created once, outside the loop, so its count runs across both openings.
    const ParseCounter parsed;
    for (uint32_t opening = 1; opening <= 2; ++opening) {
        _t_PDDoc* doc = Open();
        ASSERT_NE(nullptr, doc);
        const std::vector<CosObj> images = Images(doc);
        // Six decodes for each opening; the second round would raise the count if the parsed
        // globals were not reused.
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < images.size(); ++i)
                EXPECT_TRUE(Decoded(images[i]) == pages.rows[i == 1 ? 1 : 0]) << opening << " " << i;
        // One parse for each opening: 1 after the first and 2 after the second, which shows that
        // nothing was carried over the close.
        EXPECT_EQ(opening, parsed());
        EXPECT_EQ(1u, CosJBIG2GlobalsCacheFilledCount(doc->cosDoc));
        PDDocClose(doc);
        EXPECT_EQ(0u, CosJBIG2GlobalsCacheCount());
    }
}

}  // namespace
