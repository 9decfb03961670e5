// The check that a stream's data ends where its /Length says, for a
// document read from a file: "endstream" after up to the look-ahead's
// white space keeps the length; further away, the data is measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using StreamExtentTest = LibraryTest;

TEST_F(StreamExtentTest, EndStreamWithinTheLookAheadKeepsTheLength) {
    const std::string data(200, 'x');
    const std::string path = syntaxtest::TempDir() + "/extent-" + std::to_string(getpid()) + ".pdf";
    const struct {
        // The newline before "endstream" is part of this count, so the body gets spaces - 1
        // blanks. For 120 that is 119 blanks and one newline, and for 1 just the newline.
        size_t spaces;  // white space between the data and "endstream"
        bool stands;    // whether the declared length stands
    } cases[] = {{1, true}, {120, true}, {250, true}, {600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spaces);
        pdftest::PdfBuilder b;
        b.bodies = {"<< /Type /Catalog /S 2 0 R >>",
                    "<< /Length 200 >>\nstream\n" + data + std::string(c.spaces - 1, ' ') + "\nendstream",
                    "<< /After true >>"};
        {
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, out);
            const std::string text = b.Build();
            ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), out));
            std::fclose(out);
        }
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        // Stays -1 if the stream is never read, which fails both expectations below, as neither
        // 200 nor a larger length can then be met.
        int64_t length = -1;
        const KEErrorCode code = KECatchRaise([&] {
            CosDocOpenParams params{};
            params.size = sizeof params;
            params.file = file;
            _t_CosDoc* doc = CosDocCheck(CosDocOpen(&params));
            // The inner catch lets the document be closed before the error is raised again. The
            // outer catch then takes it, so the file is closed too before the code is checked.
            const KEErrorCode inner = KECatchRaise([&] {
                // Bodies are numbered from 1 in the order listed, so object 2 is the stream that
                // the catalog's /S refers to.
                const CosObj stream = doc->fileContext->GetOrMakeObj(2, 0);
                ASSERT_EQ(kCosStream, CosObjGetType(stream));
                KEIOStmPtr raw;
                // The raw form is read because its size shows directly which extent the reader
                // settled on.
                CosStreamOpenStm(raw, stream, kCosStreamRaw);
                length = int64_t(syntaxtest::ReadAll(raw).size());
            });
            CosDocClose(CosDocHandle(doc));
            if (inner) KERaiseFatal(inner);
        });
        KEFileClose(file);
        ASSERT_EQ(0, code) << std::hex << code;
        // With 600 white space bytes the declared 200 is given up, and the measured data takes in
        // some of the blanks. The test asks only for more than 200, leaving open how many are
        // kept.
        if (c.stands)
            EXPECT_EQ(200, length);
        else
            EXPECT_GT(length, 200);
    }
    std::remove(path.c_str());
}

}  // namespace
