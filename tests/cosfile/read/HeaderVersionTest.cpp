// The version in a PDF file's header: what is read from it, and the
// warnings sent when it cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

std::vector<uint32_t> g_codes;

void Record(uint32_t, uint32_t code, void*, uint32_t, uint16_t, void* info, void*) {
    // The record names its kind (2: a file) first.
    EXPECT_EQ(2u, *static_cast<uint32_t*>(info));
    g_codes.push_back(code);
}

class HeaderVersionTest : public LibraryTest {};

TEST_F(HeaderVersionTest, VersionsAndWarnings) {
    struct Case {
        const char* header;
        int16_t major, minor;
        uint32_t warning;  // 0: none
        KEErrorCode code;
    };
    const Case cases[] = {
        {"%PDF-1.4\n", 1, 4, 0, 0},
        {"%PDF-  1.7\n", 1, 7, 0, 0},      // blanks before the major version
        {"%PDF-1.x\n", 1, 0, 0, 0},        // a point and a letter: minor 0
        {"%PDF-1.40000\n", 1, 9, 6, 0},    // minor above 32767
        {"%PDF-0.4\n", 1, 9, 5, 0},        // major 0
        {"%PDF-\n", 1, 9, 5, 0},           // no digits
        {"%PDF-x.4\n", 1, 9, 5, 0},
        {"%PDF-2\n", 0, 0, 0, kCosErrBadHeader},  // a major version without "."
    };
    KEExternalWarningHandlerAdd(Record, 0xFFFFFFFFu, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        pdftest::PdfBuilder b;
        b.header = c.header;
        b.bodies = {"<< /Type /Catalog >>"};
        const std::string text = b.Build();
        g_codes.clear();
        _t_CosDoc* doc = nullptr;
        const KEErrorCode code = KECatchRaise([&] { doc = CosDocOpenFromStream(syntaxtest::Reader(text)); });
        EXPECT_EQ(c.code, code) << std::hex << code;
        if (doc) {
            EXPECT_EQ(c.major, doc->fileContext->headerMajor);
            EXPECT_EQ(c.minor, doc->fileContext->headerMinor);
            CosDocFree(doc);
        }
        EXPECT_EQ(c.warning ? std::vector<uint32_t>{c.warning} : std::vector<uint32_t>{}, g_codes);
    }
    KEExternalWarningHandlerRemove(Record, nullptr);
}

}  // namespace
