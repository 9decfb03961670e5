// Every unencrypted corpus PDF the reader opens, every fault fixture of
// tests/cosfile/regress/ (a glob), and qpdf rewrites of them (plain, and
// with object streams generated), saved through the save driver: in full
// each way a full save is written (classic table, one pass,
// cross-reference stream with object streams, hybrid), and as an update
// after a small change. A written file is no worse than its source under
// qpdf --check (clean when the source is; every problem qpdf finds in it
// of a kind it finds in the source), qpdf counts as many pages in it as
// in the source, and it reads back with every object equal to the
// source's object of the same number (values, stored and decoded stream
// data); nothing the source reaches from its trailer is lost, and an
// object whose bytes in the source do not read is written as null. An
// update leaves the original bytes in front, and that earlier revision
// still reads as it was; a file the reader has to repair is refused an
// update and left as it was.
//
// To stay within CI time under the sanitizers, the classic table and the
// update run on every source, while the one-pass, object-stream and
// hybrid ways run on every original file but on the qpdf rewrites of every
// third file (of at most 400 KB) only; the stored and decoded stream data
// are compared for the classic table, the stored data for the others. The
// corpus is split into shards, each a test of its own, so that ctest -j
// spreads the work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cos/CosCollection.h"
#include "cos/CosCollectionAPI.h"
#include "cos/CosDocHandle.h"
#include "cosfile/save/CosSaveDriver.h"
#include "cosfile/save/IncrSaver.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/RegressFixtures.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveWays.h"
#include "tests/pd/PDSaveChecks.h"

namespace savetest {
namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

constexpr int kShards = 6;
constexpr int kVariantStride = 3;
constexpr int64_t kEveryWayBytes = 400000;



KEAtom Atom(const char* name) { return KEAtomFromString(name); }

struct CorpusPdf {
    std::string path;  // in the corpus, or a fixture's full path
    bool everyWay;     // its qpdf rewrites are saved every full way too
    int shard;
    bool fixture = false;
};

// The corpus's PDFs in manifest order; encrypted ones are counted only.
// The rewrites of every kVariantStride-th file up to kEveryWayBytes are
// saved every full way. Each file goes to a shard so that the shards have
// about as much to write (the costliest files first, each to the lightest
// shard).
std::vector<CorpusPdf> CorpusPdfs(int* encrypted) {
    std::vector<CorpusPdf> files;
    std::vector<std::pair<int64_t, size_t>> costs;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(qpdf_oracle::CorpusDir())) {
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("encrypted") != std::string::npos || !cols[5].empty()) {
            ++*encrypted;
            continue;
        }
        const int64_t bytes = std::atoll(cols[11].c_str());
        const bool everyWay = files.size() % kVariantStride == 0 && bytes <= kEveryWayBytes;
        // Full saves written: four of the file, one or four of each rewrite.
        costs.emplace_back(-bytes * (everyWay ? 12 : 6), files.size());
        files.push_back({cols[0], everyWay, 0});
    }
    // The fault fixtures are small: every one is saved every way.
    for (const std::string& fixture : RegressPdfs()) {
        costs.emplace_back(-int64_t(ReadFile(fixture).size()) * 12, files.size());
        files.push_back({fixture, true, 0, true});
    }
    std::stable_sort(costs.begin(), costs.end());
    int64_t load[kShards] = {};
    for (const auto& [negated, at] : costs) {
        const int lightest = int(std::min_element(load, load + kShards) - load);
        files[at].shard = lightest;
        load[lightest] -= negated;
    }
    return files;
}



// A document open on a file of its own, both closed on every way out.
struct OpenedDoc {
    KEFile file = nullptr;
    _t_CosDoc* doc = nullptr;

    KEErrorCode Open(const std::string& path, bool allowRepair) {
        file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        if (!file) return KE_ERR_BAD_PARAMETER;
        return KECatchRaise([&] {
            CosDocOpenParams params{};
            params.size = sizeof params;
            params.flags = allowRepair ? COS_DOC_OPEN_REPAIR : 0;
            params.file = file;
            doc = CosDocCheck(CosDocOpen(&params));
        });
    }
    // The object of number n in use in the document's file; zero when
    // there is none or it is null.
    CosObj Object(uint32_t n) const {
        CosObj obj = CosNullObj();
        KECatchRaise([&] {
            CosXrefEntry entry = doc->fileContext->FindEntry(n);
            if (entry && entry->IsInUse()) obj = entry->GetMaster();
            if (!CosObjIsZero(obj) && CosObjGetType(obj) == kCosNull) obj = CosNullObj();
        });
        return obj;
    }
    // Whether the object of number n is there but its bytes do not read.
    bool Unreadable(uint32_t n) const {
        const CosObj obj = Object(n);
        return !CosObjIsZero(obj) && KECatchRaise([&] { CosObjGetType(obj); }) != 0;
    }
    ~OpenedDoc() {
        if (doc) KECatchRaise([&] { CosDocClose(CosDocHandle(doc)); });
        if (file) KEFileClose(file);
    }
};

// The numbers of the indirect objects reachable from the catalog and the
// Info dictionary that the document's file holds and that read.
std::set<uint32_t> Reachable(const OpenedDoc& source) {
    std::set<uint32_t> seen;
    std::vector<CosObj> todo{source.doc->root, source.doc->info};
    while (!todo.empty()) {
        const CosObj obj = todo.back();
        todo.pop_back();
        KECatchRaise([&] {
            if (CosObjIsZero(obj)) return;
            if (CosHandleIsIndirect(obj)) {
                const uint32_t n = uint32_t(CosObjGetObjNum(obj));
                if (CosObjIsZero(source.Object(n)) || source.Unreadable(n) || !seen.insert(n).second) return;
            }
            const CosType type = CosObjGetType(obj);
            if (type == kCosArray) {
                for (int32_t i = 0; i < CosArrayLength(obj); ++i) todo.push_back(CosArrayGet(obj, i));
            } else if (type == kCosDict || type == kCosStream) {
                const DictPairs pairs = ReadableEntries(type == kCosStream ? CosStreamDict(obj) : obj);
                for (const auto& [key, value] : pairs.entries) todo.push_back(value);
            }
        });
    }
    return seen;
}

struct Tally {
    int done = 0;
    int skipped = 0;
    std::string which;  // the sources skipped
};

struct Shard {
    bool update;
    int index;
};

void PrintTo(const Shard& shard, std::ostream* out) {
    *out << (shard.update ? "update" : "full") << " shard " << shard.index;
}

std::string ShardName(const testing::TestParamInfo<Shard>& info) {
    return std::string(info.param.update ? "Update" : "Full") + std::to_string(info.param.index);
}

class SaveEveryCorpusFile : public LibraryTest, public testing::WithParamInterface<Shard> {
protected:
    struct Source {
        std::string label;
        std::string path;
        bool everyWay;       // saved every full way, or with a classic table only
        bool variant;        // a qpdf rewrite
        pdsave::QpdfVerdict qpdf;  // with qpdf's page count
        bool Clean() const { return qpdf.status == 0; }
    };

    void SetUp() override {
        LibraryTest::SetUp();
        if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
        // Without the corpus the fixtures are saved alone.
        haveCorpus_ = qpdf_oracle::Exists(qpdf_oracle::CorpusDir() + "/manifest.tsv");
        if (!haveCorpus_ && RegressPdfs().empty()) GTEST_SKIP() << "no corpus manifest and no fixtures";
        char pattern[] = "/tmp/sorvik-everysave-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // The shard's files, each followed by the qpdf rewrites qpdf could make.
    std::vector<Source> Sources(int* candidates) {
        int encrypted = 0;
        const std::vector<CorpusPdf> files = CorpusPdfs(&encrypted);
        skippedEncrypted_ = encrypted;
        std::vector<Source> sources;
        for (int i = 0; i < int(files.size()); ++i) {
            if (files[size_t(i)].shard != GetParam().index) continue;
            ++*candidates;
            const CorpusPdf& file = files[size_t(i)];
            const std::string path = file.fixture ? file.path : qpdf_oracle::CorpusDir() + "/" + file.path;
            const std::string label = file.fixture ? std::filesystem::path(file.path).filename().string() : file.path;
            sources.push_back({label, path, true, false, pdsave::QpdfCheckOf(path)});
            const struct {
                const char* name;
                const char* args;
            } variants[] = {{"plain", ""}, {"objstm", "--object-streams=generate"}};
            for (const auto& v : variants) {
                const std::string out = dir_ + "/" + std::to_string(i) + "-" + v.name + ".pdf";
                int status = 0;
                RunShell("qpdf " + std::string(v.args) + " " + Quote(path) + " " + Quote(out) + " >/dev/null 2>&1",
                         &status);
                if ((status != 0 && status != 3) || ReadFile(out).empty()) {
                    ++variantsNotMade_;
                    continue;
                }
                sources.push_back({label + " (" + v.name + ")", out, file.everyWay, true, pdsave::QpdfCheckOf(out)});
            }
        }
        return sources;
    }



    // Every object the written file holds equals the source's of the same
    // number, and everything the source reaches is there.
    static void CompareReadBack(const OpenedDoc& source, const std::string& written, bool decoded) {
        OpenedDoc back;
        ASSERT_EQ(0, back.Open(written, false)) << "the written file does not open";
        std::string where = "catalog";
        EXPECT_TRUE(DeepEqual(source.doc->root, back.doc->root, 1, where)) << where;
        CosType infoType = kCosNull;
        if (KECatchRaise([&] { infoType = CosObjGetType(source.doc->info); }) == 0 && infoType == kCosDict) {
            where = "Info";
            EXPECT_TRUE(DeepEqual(source.doc->info, back.doc->info, 1, where)) << where;
        }
        size_t compared = 0;
        int failures = 0;
        for (uint32_t n = 1; n <= back.doc->fileContext->HighestObjNum() && failures < 5; ++n) {
            const CosObj copy = back.Object(n);
            // An object whose bytes do not read is written as null.
            if (source.Unreadable(n)) {
                EXPECT_TRUE(CosObjIsZero(copy)) << "object " << n << " does not read, and was written as no null";
                continue;
            }
            if (CosObjIsZero(copy) || IsStructure(copy)) continue;
            const CosObj original = source.Object(n);
            where = "object " + std::to_string(n);
            bool same = false;
            const KEErrorCode code = KECatchRaise([&] {
                same = !CosObjIsZero(original) && DeepEqual(original, copy, 0, where, decoded);
            });
            if (code || !same) {
                ADD_FAILURE() << where << (code ? " raised" : " differs");
                ++failures;
            }
            ++compared;
        }
        EXPECT_GT(compared, 0u);
        for (const uint32_t n : Reachable(source)) {
            EXPECT_FALSE(CosObjIsZero(back.Object(n))) << "object " << n << " was not written";
            if (CosObjIsZero(back.Object(n)) && ++failures > 5) break;
        }
    }

    void Skip(Way way, const Source& source) {
        ++tally_[way].skipped;
        tally_[way].which += " [" + source.label + "]";
    }

    // No worse than the source under qpdf --check, with as many pages.
    void ExpectNoWorse(const Source& source, const std::string& written) {
        std::string why;
        EXPECT_TRUE(pdsave::NoWorse(source.qpdf, pdsave::QpdfCheckOf(written), &why)) << why;
    }

    // The document is opened once and saved as a copy each way in turn, as
    // a client saving copies of one document would; the object collection
    // the packed ways need is made before the first of them.
    void CheckFull(const Source& source, const std::vector<Way>& ways) {
        OpenedDoc original;
        if (original.Open(source.path, true) != 0 || KECatchRaise([&] {
                // Collections the file's object streams made go: each way
                // decides its own grouping.
                original.doc->LoadCompressedObjects();
                original.doc->fileContext->MakeAllHandles();
            }) != 0) {
            for (Way way : ways) Skip(way, source);
            return;
        }
        bool collected = false;
        for (Way way : ways) {
            SCOPED_TRACE(source.label + ", " + Name(way));
            const bool packed = way == Way::kStreams || way == Way::kHybrid;
            if (packed && !collected) {
                ASSERT_EQ(0, KECatchRaise([&] { CollectAll(original.doc); }));
                collected = true;
            }
            const std::string written = dir_ + "/" + Name(way) + ".pdf";
            const KEErrorCode code = SaveWay(original.doc, way, written);
            EXPECT_EQ(0, code) << std::hex << code;
            if (code) continue;
            CompareReadBack(original, written, way == Way::kTable);
            ExpectNoWorse(source, written);
            int status = 0;
            const std::string xref = RunShell("qpdf --show-xref " + Quote(written) + " 2>/dev/null", &status);
            EXPECT_EQ(packed, xref.find(": compressed;") != std::string::npos);
            ++tally_[way].done;
        }
    }

    // A new catalog entry and a new indirect object under another, saved
    // as an update of the file itself.
    void CheckUpdate(const Source& source) {
        SCOPED_TRACE(source.label + ", update");
        const std::string path = dir_ + "/update.pdf";
        const std::string before = ReadFile(source.path);
        syntaxtest::WriteWholeFile(path, before);
        uint32_t extraNumber = 0;
        {
            OpenedDoc doc;
            if (doc.Open(path, false) != 0) {
                // A file the reader has to repair is refused an update,
                // before anything is written.
                Skip(Way::kUpdate, source);
                OpenedDoc repaired;
                if (repaired.Open(path, true) != 0) return;
                const KEErrorCode code = KECatchRaise([&] {
                    CosDictPut(repaired.doc->root, Atom("SorvikSaved"), CosNewInteger(repaired.doc, 0, 7));
                    CosDocSaveWithParams(CosDocHandle(repaired.doc), nullptr, 0, nullptr);
                });
                EXPECT_EQ(kCosErrFullSaveRequired, code) << std::hex << code;
                EXPECT_EQ(before, ReadFile(path));
                return;
            }
            const KEErrorCode code = KECatchRaise([&] {
                CosDictPut(doc.doc->root, Atom("SorvikSaved"), CosNewInteger(doc.doc, 0, 7));
                const CosObj extra = CosNewDict(doc.doc, 1, 1);
                CosDictPut(extra, Atom("Value"), CosNewInteger(doc.doc, 0, 70));
                CosDictPut(doc.doc->root, Atom("SorvikExtra"), extra);
                CosDocSaveWithParams(CosDocHandle(doc.doc), nullptr, 0, nullptr);
                extraNumber = uint32_t(CosObjGetObjNum(extra));
            });
            ASSERT_EQ(0, code) << std::hex << code;
        }
        const std::string after = ReadFile(path);
        ASSERT_GT(after.size(), before.size());
        ASSERT_EQ(before, after.substr(0, before.size()));
        // The earlier revision, alone, reads as it did.
        const std::string prefix = dir_ + "/prefix.pdf";
        syntaxtest::WriteWholeFile(prefix, before);
        {
            OpenedDoc earlier;
            ASSERT_EQ(0, earlier.Open(prefix, false));
            EXPECT_FALSE(CosDictKnown(earlier.doc->root, Atom("SorvikSaved")));
            EXPECT_FALSE(CosDictKnown(earlier.doc->root, Atom("SorvikExtra")));
        }
        ExpectNoWorse(source, path);

        OpenedDoc original, back;
        ASSERT_EQ(0, original.Open(source.path, false));
        ASSERT_EQ(0, back.Open(path, false));
        EXPECT_FALSE(back.doc->fileContext->repaired);
        ASSERT_EQ(0, KECatchRaise([&] {
            const CosObj root = back.doc->root;
            EXPECT_EQ(7, CosInteger64Value(CosDictGet(root, Atom("SorvikSaved"))));
            const CosObj extra = CosDictGet(root, Atom("SorvikExtra"));
            EXPECT_EQ(extraNumber, uint32_t(CosObjGetObjNum(extra)));
            EXPECT_EQ(70, CosInteger64Value(CosDictGet(extra, Atom("Value"))));
            // Without the change the catalog is the one it was.
            CosDictRemove(root, Atom("SorvikSaved"));
            CosDictRemove(root, Atom("SorvikExtra"));
        }));
        const uint32_t highest = std::max(original.doc->fileContext->HighestObjNum(),
                                          back.doc->fileContext->HighestObjNum());
        int failures = 0;
        for (uint32_t n = 1; n <= highest && failures < 5; ++n) {
            if (n == extraNumber) continue;
            const CosObj was = original.Object(n);
            const CosObj now = back.Object(n);
            // The update's own object and cross-reference streams are new.
            if (CosObjIsZero(was) && (CosObjIsZero(now) || IsStructure(now))) continue;
            // What did not read before does not read after.
            if (original.Unreadable(n)) {
                EXPECT_TRUE(back.Unreadable(n)) << "object " << n;
                continue;
            }
            std::string where = "object " + std::to_string(n);
            bool same = false;
            const KEErrorCode code = KECatchRaise([&] {
                same = !CosObjIsZero(was) && !CosObjIsZero(now) && DeepEqual(was, now, 0, where);
            });
            if (code || !same) {
                ADD_FAILURE() << where << (code ? " raised" : " differs");
                ++failures;
            }
        }
        ++tally_[Way::kUpdate].done;
    }

    std::string dir_;
    std::map<Way, Tally> tally_;
    int skippedEncrypted_ = 0;
    int variantsNotMade_ = 0;
    bool haveCorpus_ = false;
};

TEST_P(SaveEveryCorpusFile, ReadsBackEqualAndPassesQpdf) {
    int candidates = 0;
    const std::vector<Source> sources = Sources(&candidates);
    for (const Source& source : sources) {
        if (GetParam().update) {
            CheckUpdate(source);
            continue;
        }
        if (!source.everyWay)
            CheckFull(source, {Way::kTable});
        else
            CheckFull(source, {Way::kTable, Way::kOnePass, Way::kStreams, Way::kHybrid});
    }
    std::string summary;
    for (const auto& [way, tally] : tally_)
        summary += std::string(" ") + Name(way) + " " + std::to_string(tally.done) + " saved/" +
                   std::to_string(tally.skipped) + " skipped" + tally.which + ";";
    const long clean = std::count_if(sources.begin(), sources.end(), [](const Source& s) { return s.Clean(); });
    std::printf("shard %d: %d files, %zu sources, %ld of them qpdf-clean (%d rewrites qpdf could not make, %d "
                "encrypted files in the corpus):%s\n",
                GetParam().index, candidates, sources.size(), clean, variantsNotMade_, skippedEncrypted_,
                summary.c_str());
    // Nearly every file of the shard is saved.
    const Way first = GetParam().update ? Way::kUpdate : Way::kTable;
    EXPECT_GE(tally_[first].done, int(sources.size()) - 2);
    if (haveCorpus_) EXPECT_GE(candidates, 10);
}

INSTANTIATE_TEST_SUITE_P(Shards, SaveEveryCorpusFile,
                         testing::Values(Shard{false, 0}, Shard{false, 1}, Shard{false, 2}, Shard{false, 3},
                                         Shard{false, 4}, Shard{false, 5}, Shard{true, 0}, Shard{true, 1},
                                         Shard{true, 2}, Shard{true, 3}, Shard{true, 4}, Shard{true, 5}),
                         ShardName);

}  // namespace
}  // namespace savetest
