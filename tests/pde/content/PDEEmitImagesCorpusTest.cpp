// Every page of every corpus PDF read, written back and read again: the
// paths (painting and segments), images (inline data byte for byte),
// shadings, forms and marked content (tags, nesting) come back the same.
// Text is left to the text writer's own checks. Skipped without the corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "pde/PDEClip.h"
#include "pde/PDEContent.h"
#include "pde/PDEImage.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEContentParse.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace {

// Called back by PDDocOpenEx, with the password given there as data, or null when there is none.
// PDDocPermRequest reports success as 0, while this callback answers nonzero for success, hence
// the comparison.
int32_t AuthWithPassword(PDDoc doc, void* data) { return PDDocPermRequest(doc, 1, 8, data) == 0; }

// Takes what stands between "user=" and the next semicolon, or the end of the text. For
// "owner=a;user=bc;x" the key is found at 8 and the semicolon at 15, so 15 - 8 - 5 = 2 characters,
// "bc", are returned. Without the key the result is empty.
std::string UserPassword(const std::string& column) {
    const size_t at = column.find("user=");
    if (at == std::string::npos) return std::string();
    const size_t end = column.find(';', at);
    return column.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// A picture of the non-text elements of a list, groups flattened.
void Picture(_t_PDEContent* content, std::string* out, int depth) {
    // Content nested deeper than 64 levels adds nothing, which bounds the recursion. Both pictures
    // of a page are cut at the same depth, so they stay comparable.
    if (!content || depth > 64) return;
    for (const PDECountedPointer<_t_PDEElement>& elem : content->elements) {
        PDECountedPointer<_t_PDEContent> inner;
        switch (elem->GetType()) {
            case kPDEPath: {
                // The token holds the paint operator and the number GetData returns, not the
                // segment bytes themselves; begin and end are there because the call needs them.
                auto* path = static_cast<_t_PDEPath*>(elem.get());
                const uint8_t* begin = nullptr;
                const uint8_t* end = nullptr;
                *out += "P" + std::to_string(path->paintOp) + ":" +
                        std::to_string(path->GetData(&begin, &end)) + " ";
                break;
            }
            case kPDEImage: {
                auto* image = static_cast<_t_PDEImage*>(elem.get());
                if (image->IsXObject()) {
                    *out += "IX ";
                } else {
                    // The samples are hashed so that arbitrary bytes cannot put spaces or brackets
                    // into the picture, which is later split at spaces. Both pictures are made in
                    // the same run, so equal data gives equal hashes.
                    uint64_t length = 0;
                    const uint8_t* data = image->GetDataPointer(&length);
                    *out += "I" + std::to_string(std::hash<std::string>()(
                                      std::string(reinterpret_cast<const char*>(data), size_t(length)))) +
                            " ";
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
                // Children go between the brackets, so an element that moves into or out of a
                // section changes the picture even if the order of the elements stays the same.
                elem->GetContent(&inner);
                Picture(inner.get(), out, depth + 1);
                *out += "] ";
                break;
            case kPDEGroup:
                // A group leaves no mark of its own, so the picture does not change if the write
                // adds or drops a grouping level.
                elem->GetContent(&inner);
                Picture(inner.get(), out, depth + 1);
                break;
            default: break;
        }
    }
}

using PDEEmitImagesCorpusTest = LibraryTest;

TEST_F(PDEEmitImagesCorpusTest, NonTextElementsOfEveryPageComeBackTheSame) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus) GTEST_SKIP() << "SORVIK_CORPUS is not set";
    int pages = 0;
    // What the pages held, by the first letters of their pictures.
    std::map<std::string, int> seen;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        // The search with position 0 is a prefix test: rows whose first column does not start with
        // "pdf/" are passed over. The size test also makes the later use of column 5 valid.
        if (cols.size() < 9 || cols[0].rfind("pdf/", 0) != 0) continue;
        const std::string file = cols[0];
        std::string password = UserPassword(cols[5]);
        PDDoc doc = nullptr;
        // The first attempt opens the file as it is; the second asks for repair and is made when
        // the first gave no document.
        for (KEBool16 repair = 0; repair < 2 && !doc; ++repair) {
            // Declared outside the guarded call so that the path name can still be released when
            // opening raises.
            KEPathName name = nullptr;
            KECatchRaise([&] {
                name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, (std::string(corpus) + "/" + file).c_str(),
                                               nullptr);
                doc = PDDocOpenEx(name, nullptr, AuthWithPassword, password.empty() ? nullptr : password.data(),
                                  repair);
            });
            KEFileSysReleasePathName(nullptr, name);
        }
        if (!doc) continue;
        // Stays 0 if counting the pages raises. The page loop is then skipped, and the document is
        // still closed below.
        int32_t count = 0;
        KECatchRaise([&] { count = PDDocGetNumPages(doc); });
        for (int32_t p = 0; p < count; ++p) {
            const std::string where = file + "#" + std::to_string(p + 1);
            PDECountedPointer<_t_PDEContent> content;
            CosObj pageObj = CosNullObj();
            const KEErrorCode read = KECatchRaise([&] {
                PDPage page = PDDocAcquirePage(doc, p);
                // The page is needed just long enough to fetch its Cos object, which is what the
                // parser takes.
                pageObj = PDPageGetCosObj(page);
                PDPageRelease(page);
                PDEContentParse(&content, pageObj, nullptr);
            });
            // Pages that do not read are the reader's tests' business.
            if (read || !content) continue;
            std::string before;
            std::string after;
            PDECountedPointer<_t_PDEContent> back;
            // Both pictures, the write and the second read share one guard, so an error in any of
            // them gives a nonzero code, reported with the page it came from.
            const KEErrorCode code = KECatchRaise([&] {
                Picture(content.get(), &before, 0);
                CosObj stream = CosNullObj();
                CosObj resources = CosNullObj();
                PDEContentEmitStream(content.get(), 0, nullptr, 0, doc->cosDoc, nullptr, &stream, &resources);
                // The second read uses the resources made by the write, not the page's own,
                // because the new stream refers to its resources by new names.
                PDEContentParse(&back, stream, &resources);
                Picture(back.get(), &after, 0);
            });
            EXPECT_EQ(0, code) << where << std::hex << " 0x" << code;
            EXPECT_EQ(before, after) << where;
            // Splits the picture at its spaces and tallies the tokens by kind for the summary
            // printed at the end.
            for (size_t at = 0; at < before.size();) {
                const size_t end = before.find(' ', at);
                const std::string token = before.substr(at, end == std::string::npos ? std::string::npos : end - at);
                ++seen[token.substr(0, token[0] == 'I' && token != "IX" ? 1 : token.find_first_of(":(0123456789"))];
                at = end == std::string::npos ? before.size() : end + 1;
            }
            ++pages;
        }
        KECatchRaise([&] { PDDocClose(doc); });
    }
    std::printf("%d pages written back:", pages);
    for (const auto& kind : seen) std::printf(" %s %d", kind.first.c_str(), kind.second);
    std::printf("\n");
    // Without this, a corpus from which no page could be read would pass without a single
    // comparison.
    EXPECT_GT(pages, 0);
}

}  // namespace
