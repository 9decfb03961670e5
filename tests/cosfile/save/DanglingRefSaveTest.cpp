// References to objects that do not exist (numbers the file's tables never
// list, list as free, or that lie beyond its size) read as null. Every kind
// of full save writes them as null, so the saved file names no missing
// object, other readers find nothing to warn about, and saving the saved
// file again works.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveWays.h"

namespace savetest {
namespace {

// Object 7 lies below /Size but no table lists it, object 4 is listed free
// and object 50 lies beyond /Size.
std::string DanglingPdf() {
    std::string pdf = "%PDF-1.4\n";
    std::string offsets;
    const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R /Missing 7 0 R /Free 4 0 R /Beyond 50 0 R /Kept [7 0 R 1 0 R] >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Extra 7 0 R >>",
    };
    for (int i = 0; i < 3; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
        offsets += line;
        pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n" + offsets + "0000000000 00001 f \n";
    pdf += "trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class DanglingRefSave : public LibraryTest, public ::testing::WithParamInterface<Way> {};

TEST_P(DanglingRefSave, WritesMissingObjectsAsNullAndSavesAgain) {
    const std::string dir = syntaxtest::TempDir();
    const std::string source = dir + "/dangling-" + Name(GetParam()) + ".pdf";
    const std::string first = dir + "/dangling-" + Name(GetParam()) + "-1.pdf";
    const std::string second = dir + "/dangling-" + Name(GetParam()) + "-2.pdf";
    syntaxtest::WriteWholeFile(source, DanglingPdf());
    const auto save = [&](const std::string& from, const std::string& to) {
        return WithDocAt(from, [&](_t_CosDoc* doc) {
            if (GetParam() == Way::kStreams || GetParam() == Way::kHybrid) CollectAll(doc);
            EXPECT_EQ(0, SaveWay(doc, GetParam(), to));
        });
    };
    ASSERT_EQ(0, save(source, first));
    const std::string written = ReadFile(first);
    EXPECT_EQ(std::string::npos, written.find("7 0 R")) << "a missing object is named";
    EXPECT_EQ(std::string::npos, written.find("50 0 R"));
    EXPECT_EQ(std::string::npos, written.find("4 0 R"));
    EXPECT_EQ(0, WithDocAt(first, [](_t_CosDoc* doc) {
                  const CosObj catalog = doc->root;
                  for (const char* key : {"Missing", "Free", "Beyond"})
                      EXPECT_TRUE(CosObjIsNull(CosDictGetByString(catalog, key))) << key;
                  const CosObj kept = CosDictGetByString(catalog, "Kept");
                  ASSERT_EQ(2, CosArrayLength(kept));
                  EXPECT_TRUE(CosObjIsNull(CosArrayGet(kept, 0)));
                  EXPECT_TRUE(CosObjEqual(CosArrayGet(kept, 1), catalog));
              }));
    // A file that names no missing object is read without a warning.
    if (qpdf_oracle::HaveQpdf()) {
        int status = -1;
        const std::string report = qpdf_oracle::RunShell("qpdf --check " + qpdf_oracle::Quote(first) + " 2>&1", &status);
        EXPECT_EQ(0, status) << report;
    }
    ASSERT_EQ(0, save(first, second));
    std::remove(source.c_str());
    std::remove(first.c_str());
    std::remove(second.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, DanglingRefSave,
                         ::testing::Values(Way::kTable, Way::kOnePass, Way::kStreams, Way::kHybrid),
                         [](const auto& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace savetest
