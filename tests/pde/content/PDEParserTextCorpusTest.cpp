// Text positions of real pages against an independent reader: the runs
// that start a line, mapped to the page, must start where pdftotext -bbox
// finds a word (or inside one, where the producer split a word with Td).
// Glyph widths play no part in the reader (one em per byte), so only line
// starts are compared, and within the font size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPage.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEText.h"
#include "pde/content/PDEContentParse.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace {

struct Word {
    double xMin;
    double xMax;
    double yMax;
};

struct LineStart {
    double x;
    double y;  // from the top of the page, as pdftotext counts
    double size;
    std::string bytes;
};

double Attr(const std::string& line, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const size_t at = line.find(key);
    return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size());
}

// The words pdftotext finds on a page (1-based) and the page's height.
bool PdftotextWords(const std::string& path, int page, std::vector<Word>* words, double* height) {
    const std::string command = "pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                " '" + path + "' - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    *height = NAN;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line(buffer);
        if (line.find("<page ") != std::string::npos) *height = Attr(line, "height");
        if (line.find("<word ") != std::string::npos) words->push_back({Attr(line, "xMin"), Attr(line, "xMax"), Attr(line, "yMax")});
    }
    return pclose(pipe) == 0 && !std::isnan(*height);
}

bool OnlySpaces(const _t_PDETextItem& run) {
    for (int32_t i = 0; i < run.length; ++i)
        if (run.bytes[i] > ' ') return false;
    return true;
}

// Runs at the start of their line (no offset in the line, no
// displacement) of every text element, also inside containers and groups.
void CollectLineStarts(_t_PDEContent* content, double height, std::vector<LineStart>* out) {
    for (const auto& elem : content->elements) {
        const PDEType type = elem->GetType();
        if (type == kPDEContainer || type == kPDEGroup) {
            PDECountedPointer<_t_PDEContent> inner;
            elem->GetContent(&inner);
            if (inner) CollectLineStarts(inner.get(), height, out);
            continue;
        }
        if (type != kPDEText) continue;
        for (const auto& run : static_cast<_t_PDEText*>(elem.get())->runs) {
            if (run->offsets[1].h != 0 || run->offsets[1].v != 0 || run->offsets[2].h != 0) continue;
            if (run->length == 0 || OnlySpaces(*run)) continue;
            const KEDoubleMatrix& m = run->matrix;
            const double px = run->offsets[0].h, py = run->offsets[0].v;
            const double x = m.a * px + m.c * py + m.h;
            const double y = m.b * px + m.d * py + m.v;
            const double size = run->TextState().fontSize * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
            out->push_back({x, height - y, size, std::string(reinterpret_cast<char*>(run->bytes), size_t(run->length))});
        }
    }
}

class PDEParserTextCorpusTest : public LibraryTest {};

TEST_F(PDEParserTextCorpusTest, LineStartsAgreeWithPdftotextWords) {
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
    const std::string corpus = qpdf_oracle::CorpusDir();
    // Pages set in simple (Type 1) fonts, with text only.
    const struct {
        const char* file;
        int pages;
    } files[] = {
        {"pdf/made/groff-ps-ps2pdf.pdf", 2},
        {"pdf/real/cups-filters/secret.pdf", 1},
    };
    size_t total = 0;
    for (const auto& f : files) {
        const std::string path = corpus + "/" + f.file;
        if (FILE* probe = std::fopen(path.c_str(), "rb"))
            std::fclose(probe);
        else
            GTEST_SKIP() << path << " is not in the corpus";

        _t_PDDoc* doc = nullptr;
        KEPathName name = nullptr;
        ASSERT_EQ(0, KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc = PDDocOpen(name, nullptr, nullptr, 0);
        })) << path;
        KEFileSysReleasePathName(nullptr, name);

        for (int page = 0; page < f.pages; ++page) {
            std::vector<Word> words;
            double height = 0;
            ASSERT_TRUE(PdftotextWords(path, page + 1, &words, &height)) << path << " page " << page + 1;
            std::vector<LineStart> starts;
            ASSERT_EQ(0, KECatchRaise([&] {
                PDPage pdPage = PDDocAcquirePage(doc, page);
                const CosObj dict = PDPageGetCosObj(pdPage);
                const CosObj contents = CosDictGetByString(dict, "Contents");
                const CosObj resources = CosDictGetByString(dict, "Resources");
                PDECountedPointer<_t_PDEContent> content;
                PDEContentParse(&content, contents, &resources);
                CollectLineStarts(content.get(), height, &starts);
                PDPageRelease(pdPage);
            })) << path << " page " << page + 1;
            ASSERT_GE(starts.size(), 1u) << path << " page " << page + 1;
            total += starts.size();

            size_t matched = 0;
            std::string unmatched;
            for (const LineStart& s : starts) {
                bool found = false;
                // A producer may start a line inside a word (a Td per
                // kerned piece): such a start lies within the word's box.
                for (const Word& w : words)
                    found = found || (std::fabs(w.yMax - s.y) <= s.size && s.x >= w.xMin - s.size && s.x <= w.xMax);
                if (found)
                    ++matched;
                else
                    unmatched += " \"" + s.bytes + "\" at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
            }
            EXPECT_GE(matched * 10, starts.size() * 9)
                << path << " page " << page + 1 << ": " << matched << " of " << starts.size()
                << " matched; unmatched:" << unmatched;
        }
        ASSERT_EQ(0, KECatchRaise([&] { PDDocClose(doc); }));
    }
    EXPECT_GE(total, 100u);
}

}  // namespace
