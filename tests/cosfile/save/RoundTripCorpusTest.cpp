// Every object of every unencrypted corpus PDF, written with its frame and
// read back through the library's own parser, equals the object it came
// from: types, numbers (reals as their written digits), names, string
// bytes, containers, references (by their numbers in the file) and the raw
// bytes of stream data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/SerializeTestUtil.h"

namespace {

// The manifest picks the documents, and one test walks each from object 1 to the context's highest
// number. An object is first fetched and, if it is a stream, its raw data read; only then does it
// go to serializetest::RoundTrip, whose result is added to the file's failure count. Trouble in
// the first step counts as unreadable, trouble in the second fails the test. The totals run over
// the whole corpus and must pass a minimum at the end, so a run that opened almost nothing cannot
// succeed.
class RoundTripCorpusTest : public LibraryTest {};

// The column count is tested first because cols[0] and cols[4] are then read without a check of
// their own. The order of the manifest is kept.
std::vector<std::string> CorpusPdfs(const std::string& corpus) {
    std::vector<std::string> files;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

TEST_F(RoundTripCorpusTest, EveryObjectReadsBackAsWritten) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (!std::ifstream(std::string(corpus) + "/manifest.tsv")) GTEST_SKIP() << "no corpus manifest";
    int64_t written = 0;
    int64_t unreadable = 0;
    int32_t files = 0;
    for (const std::string& path : CorpusPdfs(corpus)) {
        SCOPED_TRACE(path);
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        const KEErrorCode opened = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream, true);
        });
        // A file the reader refuses is passed over without a failure; only the minimum on files at
        // the end notices if too many are refused.
        if (opened == 0) {
            ++files;
            CosFileContext* context = doc->fileContext;
            int failures = 0;
            // Three failures end the walk of this file, so one broken document cannot flood the
            // output; the next file starts again from zero.
            for (uint32_t n = 1; n <= context->HighestObjNum() && failures < 3; ++n) {
                CosObj obj = CosNullObj();
                // Objects the reader cannot make sense of are not the
                // writer's business.
                if (KECatchRaise([&] {
                        // A free entry leaves obj null, and the walk then passes over it without
                        // counting it. Asking for the type and raw data here brings out reading
                        // errors before the round trip could be blamed for them.
                        CosXrefEntry entry = context->FindEntry(n);
                        if (entry && entry->IsInUse()) obj = entry->GetMaster();
                        if (!CosObjIsZero(obj)) {
                            CosObjGetType(obj);
                            if (CosObjGetType(obj) == kCosStream) serializetest::RawData(obj);
                        }
                    }) != 0) {
                    ++unreadable;
                    continue;
                }
                if (CosObjIsZero(obj)) continue;
                const std::string where = "object " + std::to_string(n);
                const KEErrorCode code =
                    KECatchRaise([&] { failures += serializetest::RoundTrip(context, obj, where); });
                if (code) {
                    ADD_FAILURE() << where << " raised " << std::hex << code;
                    ++failures;
                }
                ++written;
            }
            CosDocClose(CosDocHandle(doc));
        }
        // The file is closed after the document, whose stream reads from it.
        KEFileClose(file);
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(written, 5000);
    std::printf("%d files, %lld objects written and read back, %lld unreadable skipped\n", files,
                static_cast<long long>(written), static_cast<long long>(unreadable));
}

}  // namespace
