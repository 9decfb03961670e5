// References to objects that do not exist (numbers the file's tables never
// list, list as free, or that lie beyond its size) read as null. A save
// leaves such a dictionary entry out (a null value is no entry) and writes
// such an array element as a reference to one object of the new file whose
// body is null: the element keeps reading null through a reference, the
// saved file names no missing object, other readers find nothing to warn
// about, and saving the saved file again works. Every kind of full save
// does so, and so does an update that rewrites the array.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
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
        "<< /Type /Catalog /Pages 2 0 R /Missing 7 0 R /Free 4 0 R /Beyond 50 0 R /Kept [7 0 R 1 0 R 50 0 R 4 0 R] >>",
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

class DanglingRefSave : public LibraryTest, public ::testing::WithParamInterface<Way> {
protected:
    // Saves the file at from into to the way of the test: a full save, or
    // an update of a copy whose catalog (and so its array) changed.
    KEErrorCode Save(const std::string& from, const std::string& to) {
        if (GetParam() != Way::kUpdate) {
            return WithDocAt(from, [&](_t_CosDoc* doc) {
                if (GetParam() == Way::kStreams || GetParam() == Way::kHybrid) CollectAll(doc);
                EXPECT_EQ(0, SaveWay(doc, GetParam(), to));
            });
        }
        syntaxtest::WriteWholeFile(to, ReadFile(from));
        return WithDocAt(to, [&](_t_CosDoc* doc) {
            CosDictPut(doc->root, KEAtomFromString("Changed"), CosNewInteger(doc, 0, ++changes_));
            CosDocSaveWithParams(CosDocHandle(doc), nullptr, 0, nullptr);
        });
    }

    // The saved file at path read back: no dictionary entry for a missing
    // object, each array element that named one a reference to the same
    // object of the file (no other object's number) that reads null. Its
    // number.
    uint32_t ExpectNullElement(const std::string& path) {
        uint32_t number = 0;
        EXPECT_EQ(0, WithDocAt(path, [&](_t_CosDoc* doc) {
                      const CosObj catalog = doc->root;
                      for (const char* key : {"Missing", "Free", "Beyond"})
                          EXPECT_FALSE(CosDictKnownByString(catalog, key)) << key;
                      const CosObj kept = CosDictGetByString(catalog, "Kept");
                      ASSERT_EQ(4, CosArrayLength(kept));
                      for (const int32_t i : {0, 2, 3}) {
                          const CosObj element = CosArrayGet(kept, i);
                          ASSERT_TRUE(CosObjIsIndirect(element)) << i;
                          EXPECT_FALSE(doc->storage->IsMissingIndirect(element)) << i << ": the file does not list it";
                          EXPECT_TRUE(CosObjIsNull(element)) << i;
                          if (number == 0) number = uint32_t(CosObjGetObjNum(element));
                          EXPECT_EQ(number, uint32_t(CosObjGetObjNum(element))) << i << ": one null object";
                      }
                      const CosObj pages = CosDictGetByString(catalog, "Pages");
                      const CosObj page = CosArrayGet(CosDictGetByString(pages, "Kids"), 0);
                      for (const CosObj other : {catalog, pages, page})
                          EXPECT_NE(number, uint32_t(CosObjGetObjNum(other)));
                      EXPECT_TRUE(CosObjEqual(CosArrayGet(kept, 1), catalog));
                  }));
        return number;
    }

    // Other readers find nothing to warn about.
    static void ExpectQpdfClean(const std::string& path) {
        if (!qpdf_oracle::HaveQpdf()) return;
        int status = -1;
        const std::string report = qpdf_oracle::RunShell("qpdf --check " + qpdf_oracle::Quote(path) + " 2>&1", &status);
        EXPECT_EQ(0, status) << report;
    }

    int changes_ = 0;
};

TEST_P(DanglingRefSave, WritesArrayElementsAsReferenceToNullObjectAndSavesAgain) {
    const std::string dir = syntaxtest::TempDir();
    const std::string source = dir + "/dangling-" + Name(GetParam()) + ".pdf";
    const std::string first = dir + "/dangling-" + Name(GetParam()) + "-1.pdf";
    const std::string second = dir + "/dangling-" + Name(GetParam()) + "-2.pdf";
    syntaxtest::WriteWholeFile(source, DanglingPdf());
    ASSERT_EQ(0, Save(source, first));
    std::string written = ReadFile(first);
    // What an update wrote follows the old bytes.
    if (GetParam() == Way::kUpdate) written.erase(0, DanglingPdf().size());
    EXPECT_EQ(std::string::npos, written.find("7 0 R")) << "a missing object is named";
    EXPECT_EQ(std::string::npos, written.find("50 0 R"));
    const uint32_t number = ExpectNullElement(first);
    ASSERT_NE(0u, number);
    // The null object stands on its own, never in an object stream, once.
    const std::string frame = "\n" + std::to_string(number) + " 0 obj\nnull\nendobj";
    const size_t at = written.find(frame);
    EXPECT_NE(std::string::npos, at);
    EXPECT_EQ(std::string::npos, written.find(frame, at + 1));
    const std::string ref = std::to_string(number) + " 0 R";
    if (GetParam() == Way::kTable || GetParam() == Way::kOnePass || GetParam() == Way::kUpdate)
        EXPECT_NE(std::string::npos, written.find(ref + " 1 0 R " + ref + " " + ref + "]"));
    ExpectQpdfClean(first);

    // The saved file saves again, its element still reading null.
    ASSERT_EQ(0, Save(first, second));
    EXPECT_EQ(0, WithDocAt(second, [](_t_CosDoc* doc) {
                  const CosObj kept = CosDictGetByString(doc->root, "Kept");
                  ASSERT_EQ(4, CosArrayLength(kept));
                  for (const int32_t i : {0, 2, 3}) EXPECT_TRUE(CosObjIsNull(CosArrayGet(kept, i))) << i;
                  EXPECT_TRUE(CosObjEqual(CosArrayGet(kept, 1), doc->root));
              }));
    ExpectQpdfClean(second);
    std::remove(source.c_str());
    std::remove(first.c_str());
    std::remove(second.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, DanglingRefSave,
                         ::testing::Values(Way::kTable, Way::kOnePass, Way::kStreams, Way::kHybrid, Way::kUpdate),
                         [](const auto& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace savetest
