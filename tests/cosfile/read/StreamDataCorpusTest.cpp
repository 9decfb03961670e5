// Stream data of real PDF files compared with qpdf: the raw bytes of every
// stream equal what qpdf writes with --decode-level=none, and the decoded
// bytes of every stream whose filters are all general-purpose ones equal
// what qpdf writes when it decodes them. Streams with image filters whose
// codecs this build lacks must refuse to decode with an error. The page
// count of each file equals pdfinfo's. Detached from the file, every
// stream still gives qpdf's raw bytes. Files with cross-reference and
// object streams are read as they come, and classic files also after qpdf
// packed their objects into object streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../LibraryFixture.h"
#include "MiniJson.h"
#include "QpdfDocumentView.h"
#include "QpdfOracle.h"
#include "SyntaxTestUtil.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"

namespace {

using minijson::Value;
using qpdf_oracle::Quote;
using qpdf_oracle::FileBytes;
using qpdf_oracle::GeneralFiltersOnly;
using qpdf_oracle::RunShell;

// Whether the library decodes every filter of the dictionary: the general
// ones, and CCITTFaxDecode, which qpdf does not decode (its output is
// checked against the corpus's reference bitmaps by the filter tests).
bool FiltersThisBuildHas(const Value* dict) {
    // A null dictionary and a dictionary without /Filter both give a null filter here, and both
    // return true, since there is nothing to decode.
    const Value* filter = dict ? dict->Find("/Filter") : nullptr;
    if (!filter || GeneralFiltersOnly(dict)) return true;
    // Judges one filter name. GeneralFiltersOnly takes a whole dictionary, so the name is wrapped
    // in a temporary one whose only member is /Filter. An item that is not a string fails at once.
    auto known = [](const Value& item) {
        if (item.kind != Value::kString) return false;
        Value one;
        one.kind = Value::kObject;
        one.members["/Filter"] = item;
        return item.text == "/CCITTFaxDecode" || item.text == "/JBIG2Decode" || item.text == "/DCTDecode" ||
               GeneralFiltersOnly(&one);
    };
    if (filter->kind == Value::kString) return known(*filter);
    // A /Filter may be a single name or an array of names. Any other kind counts as unsupported,
    // and in an array one unknown name is enough to refuse the whole chain.
    if (filter->kind != Value::kArray) return false;
    for (const Value& item : filter->items)
        if (!known(item)) return false;
    return true;
}

// Counts the leaves below a page tree node by recursion. For example, a root whose Kids hold two
// leaves and one node with three leaves gives 1 + 1 + 3 = 5.
int32_t CountPages(CosObj node, int depth) {
    // The depth limit ends the recursion when a damaged tree refers back to itself. The root is
    // depth 0, so nodes down to depth 64 count and deeper ones add nothing.
    if (depth > 64 || CosObjGetType(node) != kCosDict) return 0;
    const CosObj kids = CosDictGetByString(node, "Kids");
    // A dictionary without a Kids array is taken as one page, whatever its /Type says. An empty
    // Kids array is not a page and adds 0.
    if (CosObjGetType(kids) != kCosArray) return 1;
    int32_t count = 0;
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) count += CountPages(CosArrayGet(kids, i), depth + 1);
    return count;
}

class StreamDataCorpusTest : public LibraryTest {
protected:
    // qpdf's stream files for path: object key -> data file.
    std::map<std::string, std::string> QpdfStreams(const std::string& path, const char* level, Value* root) {
        // The prefix depends on the level alone, so the "none" and "generalized" runs for one PDF
        // keep separate data files. The next PDF uses the same prefixes again, so the files must
        // be read before QpdfStreams runs for it.
        const std::string prefix = dir_ + "/" + level;
        int status = 0;
        const std::string json = RunShell("qpdf --json=2 --json-key=qpdf --decode-level=" + std::string(level) +
                                              " --json-stream-data=file --json-stream-prefix=" + Quote(prefix) + " " +
                                              Quote(path) + " 2>/dev/null",
                                          &status);
        std::map<std::string, std::string> files;
        if (!minijson::Parser(json).Parse(root)) return files;
        const Value* qpdf = root->Find("qpdf");
        // In qpdf's JSON version 2 the "qpdf" value is an array of two items, a header and then
        // the map of objects. Any other shape gives an empty result.
        if (!qpdf || qpdf->items.size() != 2) return files;
        for (const auto& [key, value] : qpdf->items[1].members) {
            // Objects that are not streams, and the trailer entry, have no "stream" member and are
            // passed over.
            const Value* stream = value.Find("stream");
            const Value* data = stream ? stream->Find("datafile") : nullptr;
            if (data) files[key] = data->text;
        }
        return files;
    }

    void CheckFile(const std::string& path) {
        SCOPED_TRACE(path);
        Value rawRoot, decodedRoot;
        const auto raw = QpdfStreams(path, "none", &rawRoot);
        const auto decoded = QpdfStreams(path, "generalized", &decodedRoot);
        // This points into rawRoot, which therefore has to live as long as the comparisons below.
        // Its dictionaries come from the "none" run, so their /Filter entries describe the stored
        // bytes.
        const Value* objects = &rawRoot.Find("qpdf")->items[1];
        int status = 0;
        const std::string info = RunShell("pdfinfo " + Quote(path) + " 2>/dev/null | sed -n 's/^Pages: *//p'", &status);
        const int pages = std::atoi(info.c_str());

        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        // Kept outside the guarded block so that the cleanup after it can tell whether the
        // document was opened, even when something raised midway.
        _t_CosDoc* doc = nullptr;
        int32_t walked = -1;
        int streams = 0;
        // Differences are collected and reported only after the document and the file are
        // released, so one bad stream does not hide the others.
        std::vector<std::string> mismatches;
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            for (const auto& [key, dataFile] : raw) {
                unsigned number = 0, generation = 0;
                // Keys look like "obj:12 0 R", which gives number 12 and generation 0. A key of
                // another form is skipped without being counted, and the stream count check at the
                // end then fails.
                if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
                const CosObj obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
                if (CosObjGetType(obj) != kCosStream) {
                    mismatches.push_back(key + ": not a stream");
                    continue;
                }
                ++streams;
                KEIOStmPtr data;
                if (syntaxtest::ReadAll(CosStreamOpenStm(data, obj, kCosStreamOwnRaw)) != FileBytes(dataFile))
                    mismatches.push_back(key + ": raw data differs");
                const Value* dict = objects->Find(key)->Find("stream")->Find("dict");
                KEIOStmPtr plain;
                std::string bytes;
                // The inner catch turns a raise during decoding into a result for this one stream.
                // Without it the outer catch would end the loop at the first image filter that
                // refuses.
                const KEErrorCode decodeCode =
                    KECatchRaise([&] { bytes = syntaxtest::ReadAll(CosStreamOpenStm(plain, obj, kCosStreamDecoded)); });
                if (!GeneralFiltersOnly(dict)) {
                    // With image filters, only an unexpected success is an error. When
                    // FiltersThisBuildHas accepts the chain, neither outcome is judged here, as
                    // qpdf gives no decoded bytes to compare with.
                    if (decodeCode == 0 && dict->Find("/Filter") && !FiltersThisBuildHas(dict))
                        mismatches.push_back(key + ": an image filter this build lacks decoded");
                    continue;
                }
                if (decodeCode) {
                    mismatches.push_back(key + ": decoding raised " + std::to_string(decodeCode));
                    continue;
                }
                // A stream that qpdf left out of its decoded output counts as a mismatch as well,
                // so a missing reference cannot pass unnoticed.
                const auto found = decoded.find(key);
                if (found == decoded.end() || bytes != FileBytes(found->second))
                    mismatches.push_back(key + ": decoded data differs");
            }
            walked = CountPages(CosDictGetByString(doc->root, "Pages"), 0);
            // Detached from the file, every stream keeps its stored bytes,
            // filters and parameters.
            for (const auto& [key, dataFile] : raw) {
                // Detaching has its own pass because it changes the streams: by now every
                // comparison that reads through the file is finished.
                unsigned number = 0, generation = 0;
                if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
                const CosObj obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
                if (CosObjGetType(obj) != kCosStream) continue;
                // Both entries are fetched before the detach so that they can be compared with
                // what the dictionary holds afterwards.
                const CosObj filter = CosDictGetByString(obj, "Filter");
                const CosObj parms = CosDictGetByString(obj, "DecodeParms");
                CosStreamDetachFromFile(&obj);
                {
                    // The binding record lives only in this block, so it is gone before the stream
                    // is opened again below.
                    CosObjectRec rec;
                    if (CosStreamBind(rec, obj)->Source().file) mismatches.push_back(key + ": still reads the file");
                }
                if (!CosObjSame(filter, CosDictGetByString(obj, "Filter")) ||
                    !CosObjSame(parms, CosDictGetByString(obj, "DecodeParms")))
                    mismatches.push_back(key + ": detaching changed the filters");
                KEIOStmPtr data;
                if (syntaxtest::ReadAll(CosStreamOpenStm(data, obj, kCosStreamOwnRaw)) != FileBytes(dataFile))
                    mismatches.push_back(key + ": detached data differs");
            }
        });
        // The document goes first, since its streams may still read from the file. The assertions
        // wait until both are released, because a failing ASSERT leaves the function at once.
        if (doc) CosDocFree(doc);
        KEFileClose(file);
        ASSERT_EQ(0u, code) << std::hex << code;
        for (const std::string& m : mismatches) ADD_FAILURE() << m;
        // The count grows only for keys that parsed and resolved to a stream, so equality shows
        // that each of qpdf's streams was visited.
        EXPECT_EQ(raw.size(), size_t(streams));
        EXPECT_EQ(pages, walked);
    }

    void SetUp() override {
        LibraryTest::SetUp();
        // The process id keeps the directories of test processes running at the same time apart.
        dir_ = syntaxtest::TempDir() + "/stream-data-" + std::to_string(getpid());
        std::system(("mkdir -p " + Quote(dir_)).c_str());
    }
    void TearDown() override {
        std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    std::string dir_;
};

TEST_F(StreamDataCorpusTest, RawAndDecodedDataAndPageCountsMatchOracles) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
    if (std::system("command -v pdfinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdfinfo not installed";
    const std::string corpus = qpdf_oracle::CorpusDir();
    if (qpdf_oracle::CorpusManifest(corpus).empty()) GTEST_SKIP() << "no corpus manifest";
    // Every unencrypted file that qpdf reads cleanly.
    std::vector<std::string> files;
    std::vector<std::string> classic;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        // Column 11 is the highest one read below, so a row needs at least 12 columns. Only paths
        // under "pdf/" are taken.
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if ((cols[4].find("xref-table") == std::string::npos && cols[4].find("xref-stream") == std::string::npos) ||
            cols[4].find("encrypted") != std::string::npos)
            continue;
        if (cols[6] != "ok" || std::atoll(cols[11].c_str()) > 3000000) continue;
        files.push_back(corpus + "/" + cols[0]);
        // A file that has both kinds of cross-reference data is not classic, so it is tested only
        // as it comes.
        if (cols[4].find("xref-stream") == std::string::npos) classic.push_back(files.back());
    }
    ASSERT_FALSE(files.empty());
    // Classic files packed into object streams by qpdf.
    for (size_t i = 0; i < classic.size() && i < 6; ++i) {
        const std::string packed = dir_ + "/packed-" + std::to_string(i) + ".pdf";
        int status = 0;
        RunShell("qpdf --object-streams=generate " + Quote(classic[i]) + " " + Quote(packed) + " 2>/dev/null",
                 &status);
        // qpdf exits with 3 when it succeeded with warnings, and the packed file is usable then
        // too.
        ASSERT_TRUE(status == 0 || status == 3) << classic[i];
        files.push_back(packed);
    }
    // A fatal assertion inside CheckFile returns only from that call, so the remaining files are
    // still checked.
    for (const std::string& path : files) CheckFile(path);
}

}  // namespace
