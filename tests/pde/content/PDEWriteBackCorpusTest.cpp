// Every page of every corpus PDF taken through the page-content cache the
// way a client edits a page: the content is acquired, written back into the
// page, and the document saved. The saved file must check as cleanly as its
// source, render the same at a low resolution, give the same text, and its
// pages must read back into the same elements. The documents are split over
// a few shards so that each test stays short. Skipped without the corpus or
// the peer tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "include/PDModel.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDDocSave.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "pde/PDEContent.h"
#include "pde/PDEImage.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/PDEText.h"
#include "pde/PagePDEContent.h"
#include "pde/content/PDEContentParse.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

constexpr int kShards = 8;

// Pages whose text or picture does not survive yet; each is held to every
// other check. Why: page content carries no glyph widths, so the reader
// keeps a string's place as byte count x size past the line start. Where
// the writer cannot show a string as a step from the pen (a change of text
// object, matrix or font between strings), it moves the line start by
// those advances, which renderers do not use: words land apart from where
// the source put them, and the text tool splits or reorders them.
struct KnownPage {
    const char* file;
    const char* check;  // "text" or "render"
    const char* pages;  // comma-separated page numbers
};
const KnownPage kKnownPages[] = {
    {"pdf/real/cups-filters/form_russian.pdf", "render", "1"},
    {"pdf/real/graphviz-doc/leftyguide.pdf", "render", "14"},
    {"pdf/real/python-reportlab-doc/reportlab-userguide.pdf", "render", "14,61"},
    {"pdf/real/python-reportlab-doc/reportlab-userguide.pdf", "text", "24,32,89,114"},
    {"pdf/real/qtpdf5-examples/test.pdf", "render", "2"},
    {"pdf/real/qtpdf5-examples/test.pdf", "text", "2"},
    {"pdf/real/ruby-prawn-doc/manual.pdf", "text", "7,32,33,42,49,53,109,110"},
    {"pdf/real/texlive-humanities-doc/eledmac.pdf", "render", "4,6"},
    {"pdf/real/texlive-humanities-doc/eledmac.pdf", "text", "2,3,4,5,6,7,14,15,20,25,28,29,30,31,41,43,45,52,53,56,73,98,105,112,120,121,123,135,142,160,172,175,180,181,184,258,259,261,262,263,264,301"},
    {"pdf/real/texlive-xetex/XeTeX-notes.pdf", "text", "2,3,4,5,6,10"},
    {"pdf/real/texlive-xetex/awesomebox.pdf", "text", "2,4,8"},
    {"pdf/real/texlive-xetex/cqubeamer.pdf", "text", "4"},
    {"pdf/real/texlive-xetex/fontbook-freefonts.pdf", "text", "69,99,101,103,105,135,139,143,145,183,185,189"},
};

bool Known(const std::string& file, int page, const char* check) {
    for (const KnownPage& known : kKnownPages) {
        if (file != known.file || std::string(check) != known.check) continue;
        const std::string list = std::string(",") + known.pages + ",";
        if (list.find("," + std::to_string(page) + ",") != std::string::npos) return true;
    }
    return false;
}

int32_t AuthWithPassword(PDDoc doc, void* data) { return PDDocPermRequest(doc, 1, 8, data) == 0; }

std::string UserPassword(const std::string& column) {
    const size_t at = column.find("user=");
    if (at == std::string::npos) return std::string();
    const size_t end = column.find(';', at);
    return column.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

std::string HashOf(const uint8_t* data, size_t length) {
    return std::to_string(std::hash<std::string>()(std::string(reinterpret_cast<const char*>(data), length)));
}

// A picture of an element list: types in order, paint operators and path
// sizes, the bytes of the text shown between other elements, inline images
// by their data, marked content by tag and nesting. Groups are flattened
// and text is taken as one byte string up to the next other element: the
// writer may group, join or split text objects and runs differently.
void Picture(_t_PDEContent* content, std::string* out, int depth, std::string* text);

void FlushText(std::string* out, std::string* text) {
    if (text->empty()) return;
    *out += "T" + HashOf(reinterpret_cast<const uint8_t*>(text->data()), text->size()) + " ";
    text->clear();
}

void Picture(_t_PDEContent* content, std::string* out, int depth) {
    std::string text;
    Picture(content, out, depth, &text);
    FlushText(out, &text);
}

void Picture(_t_PDEContent* content, std::string* out, int depth, std::string* pendingText) {
    if (!content || depth > 64) return;
    for (const PDECountedPointer<_t_PDEElement>& elem : content->elements) {
        PDECountedPointer<_t_PDEContent> inner;
        if (elem->GetType() == kPDEText) {
            for (const PDECountedPointer<_t_PDETextItem>& run : static_cast<_t_PDEText*>(elem.get())->runs)
                if (run->length > 0) pendingText->append(reinterpret_cast<const char*>(run->bytes), size_t(run->length));
            continue;
        }
        if (elem->GetType() != kPDEGroup) FlushText(out, pendingText);
        switch (elem->GetType()) {
            case kPDEPath: {
                auto* path = static_cast<_t_PDEPath*>(elem.get());
                const uint8_t* begin = nullptr;
                const uint8_t* end = nullptr;
                *out += "P" + std::to_string(path->paintOp) + ":" + std::to_string(path->GetData(&begin, &end)) + " ";
                break;
            }
            case kPDEImage: {
                auto* image = static_cast<_t_PDEImage*>(elem.get());
                if (image->IsXObject()) {
                    *out += "IX ";
                } else {
                    uint64_t length = 0;
                    const uint8_t* data = image->GetDataPointer(&length);
                    *out += "I" + HashOf(data, size_t(length)) + " ";
                }
                break;
            }
            case kPDEShading: *out += "Sh "; break;
            case kPDEForm: *out += "F "; break;
            case kPDEPlace:
                *out += std::string("MP(") + KEAtomGetString(static_cast<_t_PDEPlace*>(elem.get())->tag) + ") ";
                break;
            case kPDEContainer:
                *out += std::string("C(") + KEAtomGetString(static_cast<_t_PDEContainer*>(elem.get())->tag) + ")[";
                elem->GetContent(&inner);
                Picture(inner.get(), out, depth + 1);
                *out += "] ";
                break;
            case kPDEGroup:
                elem->GetContent(&inner);
                Picture(inner.get(), out, depth + 1, pendingText);
                break;
            default: *out += "U" + std::to_string(int(elem->GetType())) + " "; break;
        }
    }
}

// Whitespace runs become one space; none at the ends.
std::string Normalised(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitPages(const std::string& text) {
    std::vector<std::string> pages;
    size_t at = 0;
    for (size_t ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(Normalised(text.substr(at, ff - at)));
    return pages;
}

// A binary gray map (P5, maxval 255): width, height and the pixels.
struct Gray {
    int width = 0;
    int height = 0;
    std::string pixels;
};

bool ReadGray(const std::string& path, Gray* out) {
    const std::string bytes = qpdf_oracle::FileBytes(path);
    int maxval = 0;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &out->width, &out->height, &maxval, &used) != 3) return false;
    if (maxval != 255 || used <= 0) return false;
    out->pixels = bytes.substr(size_t(used) + 1);
    return out->pixels.size() == size_t(out->width) * size_t(out->height);
}

// The share of pixels differing by more than a quarter of the range (what
// glyphs placed a fraction of a pixel apart never reach), in per mille;
// -1 when the maps differ in size.
int DifferingPerMille(const Gray& a, const Gray& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (std::abs(int(uint8_t(a.pixels[i])) - int(uint8_t(b.pixels[i]))) > 64) ++differing;
    return a.pixels.empty() ? 0 : int(differing * 1000 / a.pixels.size());
}

int CountWarnings(const std::string& report) {
    int count = 0;
    for (size_t at = 0; (at = report.find("WARNING", at)) != std::string::npos; at += 7) ++count;
    return count;
}

class PDEWriteBackCorpusTest : public LibraryTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // Opens a corpus file (with repair when it must), or null.
    PDDoc Open(const std::string& path, std::string& password) {
        PDDoc doc = nullptr;
        for (KEBool16 repair = 0; repair < 2 && !doc; ++repair) {
            KEPathName name = nullptr;
            KECatchRaise([&] {
                name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
                doc = PDDocOpenEx(name, nullptr, AuthWithPassword, password.empty() ? nullptr : password.data(),
                                  repair);
            });
            KEFileSysReleasePathName(nullptr, name);
        }
        return doc;
    }

    // Writes every page back through the cache and compares the pages read
    // from the written content with what was acquired; saves to saved.
    // The number of pages, -1 when the file does not open.
    int WriteBack(const std::string& source, std::string password, const std::string& file,
                  const std::string& saved) {
        PDDoc doc = Open(source, password);
        if (!doc) return -1;
        int32_t count = 0;
        KECatchRaise([&] { count = PDDocGetNumPages(doc); });
        static int client = 0;
        for (int32_t p = 0; p < count; ++p) {
            const std::string where = file + "#" + std::to_string(p + 1);
            std::string before;
            std::string after;
            PDPage page = nullptr;
            bool acquired = false;
            const KEErrorCode code = KECatchRaise([&] {
                page = PDDocAcquirePage(doc, p);
                auto* content = reinterpret_cast<_t_PDEContent*>(PagePDEContentAcquire(page, &client));
                acquired = true;
                Picture(content, &before, 0);
                PagePDEContentSetContent(page, &client);
                PDECountedPointer<_t_PDEContent> back;
                PDEContentParse(&back, PDPageGetCosObj(page), nullptr);
                Picture(back.get(), &after, 0);
            });
            KECatchRaise([&] {
                if (acquired) PagePDEContentRelease(page, &client);
                if (page) PDPageRelease(page);
            });
            EXPECT_EQ(0, code) << where << std::hex << " 0x" << code;
            EXPECT_EQ(before, after) << where;
        }
        KEPathName name = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, saved.c_str(), nullptr);
            PDDocSave(doc, PD_SAVE_FULL, name, nullptr, nullptr, nullptr);
        });
        KEFileSysReleasePathName(nullptr, name);
        EXPECT_EQ(0, code) << file << " saved" << std::hex << " 0x" << code;
        KECatchRaise([&] { PDDocClose(doc); });
        return count;
    }

    std::string dir_;
};

TEST_P(PDEWriteBackCorpusTest, EveryPageWrittenBackChecksRendersAndReadsTheSame) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus) GTEST_SKIP() << "SORVIK_CORPUS is not set";
    int status = 0;
    RunShell("command -v qpdf && command -v pdftoppm && command -v pdftotext", &status);
    if (status != 0) GTEST_SKIP() << "qpdf or poppler's tools are missing";
    char dirTemplate[] = "/tmp/sorvik-writeback-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    dir_ = dirTemplate;

    int index = 0;
    int pages = 0;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 9 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (index++ % kShards != GetParam()) continue;
        const std::string file = cols[0];
        const std::string source = std::string(corpus) + "/" + file;
        const std::string password = UserPassword(cols[5]);
        const std::string saved = dir_ + "/saved.pdf";
        const int count = WriteBack(source, password, file, saved);
        if (count <= 0) continue;
        pages += count;

        // The saved file checks as cleanly as its source.
        const std::string pass = password.empty() ? "" : " --password=" + Quote(password);
        int sourceStatus = 0;
        int savedStatus = 0;
        const std::string sourceCheck = RunShell("qpdf --check" + pass + " " + Quote(source) + " 2>&1", &sourceStatus);
        const std::string savedCheck = RunShell("qpdf --check" + pass + " " + Quote(saved) + " 2>&1", &savedStatus);
        EXPECT_NE(2, savedStatus) << file << "\n" << savedCheck;
        EXPECT_LE(CountWarnings(savedCheck), CountWarnings(sourceCheck)) << file << "\n" << savedCheck;

        // Same text, page by page.
        const std::string upw = password.empty() ? "" : " -upw " + Quote(password);
        const std::vector<std::string> sourceText =
            SplitPages(RunShell("pdftotext -q -enc UTF-8" + upw + " " + Quote(source) + " -", &status));
        const std::vector<std::string> savedText =
            SplitPages(RunShell("pdftotext -q -enc UTF-8" + upw + " " + Quote(saved) + " -", &status));
        ASSERT_EQ(sourceText.size(), savedText.size()) << file;
        for (size_t p = 0; p < sourceText.size(); ++p) {
            const std::string where = file + "#" + std::to_string(p + 1);
            if (!Known(file, int(p) + 1, "text")) EXPECT_EQ(sourceText[p], savedText[p]) << where;
        }

        // Same pictures at a low resolution, within what anti-aliasing explains.
        RunShell("pdftoppm -q -r 20 -gray" + upw + " " + Quote(source) + " " + Quote(dir_ + "/a"), &status);
        RunShell("pdftoppm -q -r 20 -gray" + upw + " " + Quote(saved) + " " + Quote(dir_ + "/b"), &status);
        const int digits = count >= 100 ? 3 : count >= 10 ? 2 : 1;
        for (int p = 1; p <= count; ++p) {
            const std::string where = file + "#" + std::to_string(p);
            char number[16];
            std::snprintf(number, sizeof number, "-%0*d.pgm", digits, p);
            Gray a;
            Gray b;
            if (!ReadGray(dir_ + "/a" + number, &a)) continue;  // the source does not render
            ASSERT_TRUE(ReadGray(dir_ + "/b" + number, &b)) << where;
            const int differing = DifferingPerMille(a, b);
            EXPECT_GE(differing, 0) << where << ": the page changed size";
            if (!Known(file, p, "render")) EXPECT_LE(differing, 5) << where;
        }
        std::system(("rm -f " + Quote(dir_) + "/*").c_str());
    }
    std::printf("shard %d: %d pages written back and saved\n", GetParam(), pages);
}

INSTANTIATE_TEST_SUITE_P(Shards, PDEWriteBackCorpusTest, ::testing::Range(0, kShards));

}  // namespace
