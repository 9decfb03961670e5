// Every page of every corpus PDF read into content elements, and the
// content of every form those pages draw (forms inside forms too, each
// XObject once): real pages must parse, and every page the peer tool counts
// is reached. No corpus page is malformed enough to be refused; damaged
// files are opened with repair. Skipped without the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "pde/PDEContent.h"
#include "pde/PDEForm.h"
#include "pde/content/PDEContentParse.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace {

int32_t AuthWithPassword(PDDoc doc, void* data) {
    return PDDocPermRequest(doc, 1, 8, data) == 0;
}

// "user=123;owner=abc" gives "123".
std::string UserPassword(const std::string& column) {
    const size_t at = column.find("user=");
    if (at == std::string::npos) return std::string();
    const size_t end = column.find(';', at);
    return column.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

class PDEParserCorpusTest : public LibraryTest {
protected:
    // The forms of content (and of containers inside it), each XObject
    // parsed once; the first error is returned.
    KEErrorCode ParseForms(_t_PDEContent* content, std::set<uint64_t>* seen, int depth) {
        if (depth > 16) return 0;
        for (int32_t i = 0; i < content->Count(); ++i) {
            PDECountedPointer<_t_PDEElement> elem;
            content->GetElem(&elem, i);
            PDECountedPointer<_t_PDEContent> inner;
            if (elem->GetType() == kPDEForm) {
                auto* form = static_cast<_t_PDEForm*>(elem.get());
                if (!seen->insert(form->XObject().payload).second) continue;
                if (const KEErrorCode code = KECatchRaise([&] { form->GetContent(&inner); })) return code;
            } else if (elem->GetType() == kPDEContainer) {
                KECatchRaise([&] { elem->GetContent(&inner); });
            }
            if (inner)
                if (const KEErrorCode code = ParseForms(inner.get(), seen, depth + 1)) return code;
        }
        return 0;
    }
};

TEST_F(PDEParserCorpusTest, EveryPageOfEveryCorpusPDFParses) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus) GTEST_SKIP() << "SORVIK_CORPUS is not set";
    int pages = 0;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 9 || cols[0].rfind("pdf/", 0) != 0) continue;
        const std::string file = cols[0];
        std::string password = UserPassword(cols[5]);
        PDDoc doc = nullptr;
        KEErrorCode opened = 0;
        // Damaged files are opened with repair, as a viewer would.
        for (KEBool16 repair = 0; repair < 2 && !doc; ++repair) {
            KEPathName name = nullptr;
            opened = KECatchRaise([&] {
                name = KEFileSysCreatePathName(nullptr, kKEAtomCstring,
                                               (std::string(corpus) + "/" + file).c_str(), nullptr);
                doc = PDDocOpenEx(name, nullptr, AuthWithPassword, password.empty() ? nullptr : password.data(),
                                  repair);
            });
            KEFileSysReleasePathName(nullptr, name);
        }
        // Files the reader cannot open at all are the open tests' business.
        if (opened || !doc) {
            std::printf("not opened: %s (0x%x)\n", file.c_str(), unsigned(opened));
            continue;
        }
        int32_t count = 0;
        KECatchRaise([&] { count = PDDocGetNumPages(doc); });
        if (!cols[8].empty() && cols[8] != "-") EXPECT_EQ(std::atoi(cols[8].c_str()), count) << file;
        std::set<uint64_t> seen;
        for (int32_t p = 0; p < count; ++p) {
            const std::string where = file + "#" + std::to_string(p + 1);
            PDECountedPointer<_t_PDEContent> content;
            KEErrorCode code = KECatchRaise([&] {
                PDPage page = PDDocAcquirePage(doc, p);
                const CosObj pageObj = PDPageGetCosObj(page);
                PDPageRelease(page);
                PDEContentParse(&content, pageObj, nullptr);
            });
            if (code == 0 && content) code = ParseForms(content.get(), &seen, 0);
            EXPECT_EQ(0, code) << where << std::hex << " 0x" << code;
            ++pages;
        }
        KECatchRaise([&] { PDDocClose(doc); });
    }
    std::printf("%d pages parsed\n", pages);
    EXPECT_GT(pages, 0);
}

}  // namespace
