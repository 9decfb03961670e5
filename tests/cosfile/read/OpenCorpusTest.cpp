// Opening corpus files that have classic cross-reference tables, as they
// are and rewritten by qpdf (with and without its normalised form, never
// with object streams): every object qpdf lists must load with the same
// type and value as qpdf's JSON shows (integers, reals, booleans, names,
// strings, array elements, dictionary keys, references by number), and
// the page tree must hold as many pages as qpdf counts. Skipped without
// the corpus or qpdf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using minijson::Value;

using namespace qpdf_oracle;

struct Checker {
    CosFileContext* context;
    int values = 0;
    std::vector<std::string> mismatches;

    void Mismatch(const std::string& where, const std::string& what) {
        if (mismatches.size() < 20) mismatches.push_back(where + ": " + what);
    }

    void Compare(CosObj ours, const Value& theirs, const std::string& where, bool top) {
        ++values;
        const CosType type = CosObjGetType(ours);
        // A reference below the top is compared by object number only.
        if (!top && CosObjIsIndirect(ours)) {
            uint32_t number = 0;
            context->FindEntryForHandle(ours, &number);
            const std::string text = std::to_string(number) + " ";
            if (theirs.kind != Value::kString || theirs.text.compare(0, text.size(), text) != 0 ||
                theirs.text.back() != 'R')
                Mismatch(where, "reference to " + text + "vs " + theirs.text);
            return;
        }
        switch (theirs.kind) {
            case Value::kNull:
                if (type != kCosNull) Mismatch(where, "null expected, type " + std::to_string(type));
                return;
            case Value::kBool:
                if (type != kCosBoolean || (CosBooleanValue(ours) != 0) != theirs.boolean) Mismatch(where, "boolean");
                return;
            case Value::kNumber:
                if (theirs.text.find_first_of(".eE") == std::string::npos) {
                    if (type != kCosInteger || CosInteger64Value(ours) != std::stoll(theirs.text))
                        Mismatch(where, "integer " + theirs.text);
                } else {
                    const double expected = std::strtod(theirs.text.c_str(), nullptr);
                    if (type != kCosReal || std::fabs(CosRealValue(ours) - expected) > 1e-6 * std::fmax(1.0, std::fabs(expected)))
                        Mismatch(where, "real " + theirs.text);
                }
                return;
            case Value::kString:
                CompareText(ours, type, theirs.text, where);
                return;
            case Value::kArray: {
                if (type != kCosArray || CosArrayLength(ours) != int32_t(theirs.items.size())) {
                    Mismatch(where, "array");
                    return;
                }
                for (size_t i = 0; i < theirs.items.size(); ++i)
                    Compare(CosArrayGet(ours, int32_t(i)), theirs.items[i], where + "[" + std::to_string(i) + "]", false);
                return;
            }
            case Value::kObject: {
                if (type != kCosDict) {
                    Mismatch(where, "dictionary expected, type " + std::to_string(type));
                    return;
                }
                std::set<std::string> keys;
                CosObjEnum(ours, [](CosObj key, CosObj, void* data) -> KEBool16 {
                    const char* text = CosNameTextOrNull(key);
                    static_cast<std::set<std::string>*>(data)->insert(text ? text : "");
                    return 1;
                }, &keys);
                std::set<std::string> expected;
                for (const auto& [key, value] : theirs.members)
                    if (value.kind != Value::kNull) expected.insert(key.substr(1));
                if (keys != expected) Mismatch(where, "dictionary keys");
                for (const auto& [key, value] : theirs.members)
                    if (value.kind != Value::kNull && key.find('#') == std::string::npos)
                        Compare(CosDictGetByString(ours, key.substr(1).c_str()), value, where + key, false);
                return;
            }
        }
    }

    void CompareText(CosObj ours, CosType type, const std::string& text, const std::string& where) {
        if (!text.empty() && text[0] == '/') {
            const char* name = type == kCosName ? CosNameTextOrNull(ours) : nullptr;
            if (!name || (text.find('#') == std::string::npos && text.substr(1) != name))
                Mismatch(where, "name " + text);
            return;
        }
        if (text.size() >= 2 && (text.compare(0, 2, "u:") == 0 || text.compare(0, 2, "b:") == 0)) {
            if (type != kCosString) {
                Mismatch(where, "string expected");
                return;
            }
            int32_t length = 0;
            const char* data = CosStringValue(ours, &length);
            const std::string bytes(data, size_t(length));
            std::string asText;
            if (text[0] == 'b' ? Hex(bytes) != text.substr(2)
                               : StringAsText(bytes, &asText) && asText != text.substr(2))
                Mismatch(where, "string " + text);
            return;
        }
        // "N G R" for an object with nothing behind it.
        if (type != kCosNull) Mismatch(where, "reference " + text);
    }
};

// Leaves of the page tree, each node visited once.
int32_t CountPages(CosObj node, std::set<uint64_t>* seen, int32_t depth) {
    if (depth > 64 || !seen->insert(node.payload).second || CosObjGetType(node) != kCosDict) return 0;
    const CosObj kids = CosDictGetByString(node, "Kids");
    if (CosObjGetType(kids) != kCosArray) return 1;
    int32_t count = 0;
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) count += CountPages(CosArrayGet(kids, i), seen, depth + 1);
    return count;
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
        Checker checker{};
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
                const CosObj obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
                const Value* body = value.Find("value");
                if (!body) {
                    const Value* stream = value.Find("stream");
                    body = stream ? stream->Find("dict") : nullptr;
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
};

TEST_F(OpenCorpusTest, ObjectsAndPageCountsMatchQpdf) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
    std::ifstream manifest(std::string(corpus) + "/manifest.tsv");
    if (!manifest) GTEST_SKIP() << "no corpus manifest";
    // A handful of files with classic tables, not encrypted, that qpdf
    // reads without complaint, one per producer.
    std::vector<std::string> files;
    std::set<std::string> producers;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line) && files.size() < 5) {
        std::vector<std::string> cols;
        std::stringstream split(line);
        std::string col;
        while (std::getline(split, col, '\t')) cols.push_back(col);
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("xref-table") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        if (cols[6] != "ok" || std::atoll(cols[11].c_str()) > 600000) continue;
        if (!producers.insert(cols[3].substr(0, cols[3].find(' '))).second) continue;
        files.push_back(std::string(corpus) + "/" + cols[0]);
    }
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

}  // namespace
