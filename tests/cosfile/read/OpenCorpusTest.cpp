// Opening corpus files that have classic cross-reference tables, as they
// are and rewritten by qpdf (with and without its normalised form): every
// object qpdf lists must load with the same type and value as qpdf's JSON
// shows (integers, reals, booleans, names, strings, array elements,
// dictionary keys, references by number), and the page tree must hold as
// many pages as qpdf counts. The same files are also rewritten here with a
// cross-reference stream, as hybrid files, and in qpdf's object-stream
// form, where every entry must be in the state qpdf's --show-xref gives
// and every object, members of object streams included, must match. Corpus
// files that come with object streams are compared the same way. Skipped
// without the corpus or qpdf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cos/StreamBody.h"
#include "cos/CosCollection.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfObjectChecker.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/XrefTestFiles.h"

namespace {

using minijson::Value;

using namespace qpdf_oracle;


// Leaves of the page tree, each node visited once.
int32_t CountPages(CosObj node, std::set<uint64_t>* seen, int32_t depth) {
    if (depth > 64 || !seen->insert(node.payload).second || CosObjGetType(node) != kCosDict) return 0;
    const CosObj kids = CosDictGetByString(node, "Kids");
    if (CosObjGetType(kids) != kCosArray) return 1;
    int32_t count = 0;
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) count += CountPages(CosArrayGet(kids, i), seen, depth + 1);
    return count;
}

// A handful of corpus files with classic tables, not encrypted, that qpdf
// reads without complaint, one per producer.
std::vector<std::string> ClassicCorpusFiles(const std::string& corpus, size_t max) {
    std::vector<std::string> files;
    std::set<std::string> producers;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (files.size() >= max) break;
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("xref-table") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        if (cols[6] != "ok" || std::atoll(cols[11].c_str()) > 600000) continue;
        if (!producers.insert(cols[3].substr(0, cols[3].find(' '))).second) continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

// Every corpus file that comes with object streams, not encrypted, that
// qpdf reads without complaint.
std::vector<std::string> ObjectStreamCorpusFiles(const std::string& corpus) {
    std::vector<std::string> files;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("object-streams") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        if (cols[6] != "ok") continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

// Where qpdf finds an object: at an offset ('u'), or member index of an
// object stream ('c').
struct QpdfXref {
    char kind;
    uint64_t offsetOrStream;
    uint64_t index;
};

std::map<std::pair<uint32_t, uint32_t>, QpdfXref> ShowXref(const std::string& path) {
    int status = 0;
    std::stringstream lines(RunShell("qpdf --show-xref " + Quote(path) + " 2>/dev/null", &status));
    std::map<std::pair<uint32_t, uint32_t>, QpdfXref> out;
    std::string line;
    while (std::getline(lines, line)) {
        unsigned number = 0, generation = 0;
        unsigned long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %llu", &number, &generation, &a) == 3)
            out[{number, generation}] = QpdfXref{'u', a, 0};
        else if (std::sscanf(line.c_str(), "%u/%u: compressed; stream = %llu, index = %llu", &number, &generation,
                             &a, &b) == 4)
            out[{number, generation}] = QpdfXref{'c', a, b};
    }
    return out;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// /Root, /Info and /ID of the file's trailer as qpdf prints them; the
// root's number in *root.
std::string TrailerEntries(const std::string& path, uint32_t* root) {
    int status = 0;
    const std::string trailer = RunShell("qpdf --show-object=trailer " + Quote(path) + " 2>/dev/null", &status);
    std::string out;
    std::smatch match;
    for (const char* pattern : {R"(/Root (\d+) 0 R)", R"(/Info \d+ 0 R)", R"(/ID \[[^\]]*\])"})
        if (std::regex_search(trailer, match, std::regex(pattern))) out += match.str() + " ";
    *root = std::regex_search(trailer, match, std::regex(R"(/Root (\d+) 0 R)")) ? uint32_t(std::stoul(match[1])) : 0;
    return out;
}

// The offset the last "startxref" names.
int64_t LastStartXref(const std::string& text) {
    return std::atoll(text.c_str() + text.rfind("startxref") + 9);
}

// A cross-reference stream object numbered number at the end of text,
// followed by its "startxref" record.
void AppendXrefStream(std::string* text, uint32_t number, const std::vector<xreftest::Row>& rows,
                      const std::string& entries) {
    const int64_t at = int64_t(text->size());
    const std::string data = xreftest::Deflate(xreftest::PredictUp(xreftest::PackRows(rows, {1, 4, 2}), 7));
    *text += std::to_string(number) + " 0 obj\n<< /Type /XRef /W [1 4 2] " + entries +
             " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >> /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    *text += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// The root object's text as qpdf prints it, with an entry added.
std::string RootWith(const std::string& path, uint32_t root, const std::string& entry) {
    int status = 0;
    std::string text = RunShell("qpdf --show-object=" + std::to_string(root) + " " + Quote(path) + " 2>/dev/null",
                                &status);
    const size_t end = text.rfind(">>");
    return end == std::string::npos ? text : text.substr(0, end) + entry + " >>";
}

class OpenCorpusTest : public LibraryTest {
protected:
    void CheckFile(const std::string& path) {
        SCOPED_TRACE(path);
        int status = 0;
        const std::string json = RunShell("qpdf --json=2 --json-key=qpdf " + Quote(path) + " 2>/dev/null", &status);
        Value root;
        ASSERT_TRUE(minijson::Parser(json).Parse(&root));
        const Value* qpdf = root.Find("qpdf");
        ASSERT_TRUE(qpdf && qpdf->kind == Value::kArray && qpdf->items.size() == 2);
        const int pages = std::atoi(RunShell("qpdf --show-npages " + Quote(path) + " 2>/dev/null", &status).c_str());

        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        QpdfObjectChecker checker{};
        int32_t walked = -1;
        int64_t count = -1;
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            checker.context = doc->fileContext;
            for (const auto& [key, value] : qpdf->items[1].members) {
                unsigned number = 0, generation = 0;
                if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
                CosObj obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
                const Value* body = value.Find("value");
                if (!body) {
                    const Value* stream = value.Find("stream");
                    body = stream ? stream->Find("dict") : nullptr;
                    if (body && CosObjGetType(obj) != kCosStream) {
                        ADD_FAILURE() << key << ": stream expected, type " << CosObjGetType(obj);
                        continue;
                    }
                    if (body) obj = CosStreamDict(obj);
                }
                if (body) checker.Compare(obj, *body, key, true);
            }
            std::set<uint64_t> seen;
            const CosObj tree = CosDictGetByString(doc->root, "Pages");
            walked = CountPages(tree, &seen, 0);
            count = CosInteger64Value(CosDictGetByString(tree, "Count"));
        });
        if (doc) CosDocFree(doc);
        KEFileClose(file);
        ASSERT_EQ(0u, code) << std::hex << code;
        EXPECT_GT(checker.values, 0);
        for (const std::string& m : checker.mismatches) ADD_FAILURE() << m;
        EXPECT_EQ(pages, walked);
        EXPECT_EQ(pages, count);
    }

    // Every entry qpdf lists is in the same state here: in use at the same
    // offset, or compressed in the same object stream at the same index;
    // numbers qpdf does not list are not in use. The number of compressed
    // entries compared.
    int CheckXref(const std::string& path) {
        SCOPED_TRACE(path);
        const auto expected = ShowXref(path);
        EXPECT_FALSE(expected.empty());
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        EXPECT_NE(nullptr, file);
        if (!file) return 0;
        _t_CosDoc* doc = nullptr;
        int compressed = 0;
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            CosFileContext* context = doc->fileContext;
            uint32_t highest = 0;
            for (const auto& [key, where] : expected) {
                const uint32_t number = key.first;
                highest = std::max(highest, number);
                CosXrefEntry entry = context->FindEntry(number);
                if (!entry) {
                    ADD_FAILURE() << number << ": no entry";
                    continue;
                }
                EXPECT_EQ(key.second, entry->GetGeneration()) << number;
                if (where.kind == 'u') {
                    EXPECT_EQ(kCosEntryInUse, entry->State()) << number;
                    EXPECT_EQ(int64_t(where.offsetOrStream), entry->GetFileOffset()) << number;
                } else {
                    ++compressed;
                    EXPECT_EQ(kCosEntryCompressed, entry->State()) << number;
                    EXPECT_EQ(where.offsetOrStream, entry->GetObjStmNum()) << number;
                    EXPECT_EQ(where.index, entry->GetIndexInObjStm()) << number;
                }
            }
            for (uint32_t number = 1; number <= highest; ++number) {
                if (expected.count({number, 0}) || expected.count({number, 1})) continue;
                CosXrefEntry entry = context->FindEntry(number);
                EXPECT_TRUE(!entry || !entry->IsInUse()) << number;
            }
        });
        if (doc) CosDocFree(doc);
        KEFileClose(file);
        EXPECT_EQ(0u, code) << std::hex << code;
        return compressed;
    }

    // Loading everything before a full save reads every member of every
    // object stream and leaves every collection empty.
    void CheckLoadAll(const std::string& path) {
        SCOPED_TRACE(path);
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* doc = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            doc->LoadCompressedObjects();
            CosFileContext* context = doc->fileContext;
            KE_vector<uint32_t> compressed;
            context->entries.ForEach([&](uint32_t number, const XrefRecord& record) {
                if (record.state == kCosEntryCompressed) compressed.push_back(number);
            });
            for (const uint32_t number : compressed) {
                ObjMasterHolder master;
                CosObjGetMaster(master, context->FindEntry(number)->GetMaster());
                EXPECT_TRUE(master && master->type <= kCosStream) << number;
                EXPECT_TRUE(master && CosObjIsZero(master->owner)) << number;
            }
            for (const CollectionRef& collection : doc->collections) EXPECT_EQ(0u, collection->GetSize());
        });
        if (doc) CosDocFree(doc);
        KEFileClose(file);
        EXPECT_EQ(0u, code) << std::hex << code;
    }
};

TEST_F(OpenCorpusTest, ObjectsAndPageCountsMatchQpdf) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    if (!std::ifstream(std::string(corpus) + "/manifest.tsv")) GTEST_SKIP() << "no corpus manifest";
    const std::vector<std::string> files = ClassicCorpusFiles(corpus, 5);
    ASSERT_FALSE(files.empty());
    const std::string work = syntaxtest::TempDir() + "/open-corpus-" + std::to_string(getpid()) + ".pdf";
    for (size_t i = 0; i < files.size(); ++i) {
        CheckFile(files[i]);
        if (i >= 2) continue;
        for (const char* options : {"--qdf --object-streams=disable", "--object-streams=disable"}) {
            int status = 0;
            RunShell(std::string("qpdf ") + options + " " + Quote(files[i]) + " " + Quote(work) + " 2>/dev/null", &status);
            ASSERT_TRUE(status == 0 || status == 3) << files[i];
            CheckFile(work);
        }
    }
    std::remove(work.c_str());
}

// The same objects behind other cross-reference structures, made here
// from classic files: a cross-reference stream in place of the table; a
// hybrid update whose table has /XRefStm; and qpdf's object-stream form,
// as qpdf writes it and with an update that moves the catalog out of its
// object stream.
TEST_F(OpenCorpusTest, CrossReferenceStreamsAndHybridFilesMatchQpdf) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    if (!std::ifstream(std::string(corpus) + "/manifest.tsv")) GTEST_SKIP() << "no corpus manifest";
    const std::vector<std::string> files = ClassicCorpusFiles(corpus, 3);
    ASSERT_FALSE(files.empty());
    const std::string base = syntaxtest::TempDir() + "/xref-corpus-" + std::to_string(getpid());
    const std::string classic = base + "-classic.pdf";
    const std::string work = base + ".pdf";
    int compressed = 0;
    for (const std::string& source : files) {
        SCOPED_TRACE(source);
        int status = 0;
        RunShell("qpdf --object-streams=disable " + Quote(source) + " " + Quote(classic) + " 2>/dev/null", &status);
        ASSERT_TRUE(status == 0 || status == 3);
        const std::string text = ReadWhole(classic);
        const auto where = ShowXref(classic);
        ASSERT_FALSE(where.empty());
        uint32_t root = 0;
        const std::string entries = TrailerEntries(classic, &root);
        ASSERT_NE(0u, root);
        const uint32_t size = where.rbegin()->first.first + 1;
        const int64_t oldXref = LastStartXref(text);

        // The table replaced by a stream that lists the same offsets.
        {
            std::string converted = text.substr(0, size_t(oldXref));
            std::vector<xreftest::Row> rows(size + 1, xreftest::Row{0, 0, 0});
            rows[0] = {0, 0, 65535};
            for (const auto& [key, at] : where) rows[key.first] = {1, at.offsetOrStream, key.second};
            rows[size] = {1, uint64_t(oldXref), 0};
            AppendXrefStream(&converted, size, rows, "/Size " + std::to_string(size + 1) + " " + entries);
            WriteWhole(work, converted);
            CheckFile(work);
            CheckXref(work);
        }
        // A hybrid update: the table moves the catalog, which gains a
        // reference to an object only the companion stream lists; the
        // stream's older place of the catalog loses to the table.
        {
            std::string hybrid = text;
            const int64_t rootAt = int64_t(hybrid.size());
            hybrid += std::to_string(root) + " 0 obj\n" +
                      RootWith(classic, root, " /Extra " + std::to_string(size) + " 0 R") + "\nendobj\n";
            const int64_t extraAt = int64_t(hybrid.size());
            hybrid += std::to_string(size) + " 0 obj\n<< /FromStream true >>\nendobj\n";
            const int64_t streamAt = int64_t(hybrid.size());
            std::string companion;
            AppendXrefStream(&companion, size + 1,
                             {{1, where.at({root, 0}).offsetOrStream, 0},
                              {1, uint64_t(extraAt), 0},
                              {1, uint64_t(streamAt), 0}},
                             "/Size " + std::to_string(size + 2) + " /Index [" + std::to_string(root) + " 1 " +
                                 std::to_string(size) + " 2]");
            hybrid += companion.substr(0, companion.rfind("startxref"));
            const int64_t tableAt = int64_t(hybrid.size());
            char line[32];
            std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(rootAt));
            hybrid += "xref\n" + std::to_string(root) + " 1\n" + line + "trailer\n<< /Size " +
                      std::to_string(size + 2) + " " + entries + "/Prev " + std::to_string(oldXref) + " /XRefStm " +
                      std::to_string(streamAt) + " >>\nstartxref\n" + std::to_string(tableAt) + "\n%%EOF\n";
            WriteWhole(work, hybrid);
            CheckFile(work);
            CheckXref(work);
        }
        // Object streams, and an update that takes the catalog out of them.
        {
            RunShell("qpdf --object-streams=generate " + Quote(classic) + " " + Quote(work) + " 2>/dev/null",
                     &status);
            ASSERT_TRUE(status == 0 || status == 3);
            CheckFile(work);
            std::string packed = ReadWhole(work);
            const auto packedWhere = ShowXref(work);
            uint32_t packedRoot = 0;
            const std::string packedEntries = TrailerEntries(work, &packedRoot);
            const uint32_t packedSize = packedWhere.rbegin()->first.first + 1;
            const int64_t rootAt = int64_t(packed.size());
            packed += std::to_string(packedRoot) + " 0 obj\n" + RootWith(work, packedRoot, "") + "\nendobj\n";
            AppendXrefStream(&packed, packedSize, {{1, uint64_t(rootAt), 0}, {1, uint64_t(packed.size()), 0}},
                             "/Size " + std::to_string(packedSize + 1) + " /Index [" + std::to_string(packedRoot) +
                                 " 1 " + std::to_string(packedSize) + " 1] " + packedEntries + "/Prev " +
                                 std::to_string(LastStartXref(packed)));
            WriteWhole(work, packed);
            CheckFile(work);
            compressed += CheckXref(work);
        }
    }
    EXPECT_GT(compressed, 0);
    std::remove(classic.c_str());
    std::remove(work.c_str());
}

// Files with object streams as producers write them, and classic files
// packed into object streams by qpdf: every object, members included,
// matches qpdf, every entry is where qpdf finds it, and loading everything
// for a full save leaves no member unread and no collection filled.
TEST_F(OpenCorpusTest, ObjectStreamFilesMatchQpdf) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    if (!std::ifstream(std::string(corpus) + "/manifest.tsv")) GTEST_SKIP() << "no corpus manifest";
    std::vector<std::string> files = ObjectStreamCorpusFiles(corpus);
    ASSERT_FALSE(files.empty());
    const std::string base = syntaxtest::TempDir() + "/objstm-corpus-" + std::to_string(getpid());
    int generated = 0;
    for (const std::string& source : ClassicCorpusFiles(corpus, 5)) {
        const std::string packed = base + "-" + std::to_string(generated++) + ".pdf";
        int status = 0;
        RunShell("qpdf --object-streams=generate " + Quote(source) + " " + Quote(packed) + " 2>/dev/null", &status);
        ASSERT_TRUE(status == 0 || status == 3) << source;
        files.push_back(packed);
    }
    int compressed = 0;
    for (const std::string& path : files) {
        CheckFile(path);
        compressed += CheckXref(path);
        CheckLoadAll(path);
    }
    EXPECT_GT(compressed, 0);
    for (int i = 0; i < generated; ++i) std::remove((base + "-" + std::to_string(i) + ".pdf").c_str());
}

}  // namespace
