// Files with damaged objects save in full, every way: an object whose bytes
// do not read is written as null (and reported to the warning handlers
// once, with the code reading it raised), everything else as it was; with
// repair allowed, an object the reader can take in part (a dictionary with
// stray tokens, say) reads, and is written as read, with no warning; the
// readable members of a broken object stream are kept; stream data is
// written at the length it has, whatever its stored /Length says. Each
// fault has its fixture in tests/cosfile/regress/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "include/KEWarningHFT.h"
#include "support/KEWarnings.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/RegressFixtures.h"
#include "tests/cosfile/save/SaveFileTestUtil.h"
#include "tests/cosfile/save/SaveWays.h"

namespace savetest {
namespace {

constexpr Way kFullWays[] = {Way::kTable, Way::kOnePass, Way::kStreams, Way::kHybrid};

// The unreadable-object warnings the save sends: object number and the
// code reading the object raised.
class UnreadableLog {
public:
    struct Seen {
        uint32_t number;
        KEErrorCode code;
    };
    UnreadableLog() { KEExternalWarningHandlerAdd(&Proc, KE_WARNING_XREF, this); }
    ~UnreadableLog() { KEExternalWarningHandlerRemove(&Proc, this); }
    UnreadableLog(const UnreadableLog&) = delete;
    UnreadableLog& operator=(const UnreadableLog&) = delete;
    std::vector<Seen> seen;

private:
    static void Proc(uint32_t, uint32_t code, void*, uint32_t number, uint16_t, void* info, void* data) {
        if (code != KE_WARNING_XREF_OBJECT_UNREADABLE) return;
        struct Info {
            uint32_t kind;
            void* data;
        };
        const auto* detail = static_cast<const Info*>(info);
        const KEErrorCode raised = detail && detail->data ? *static_cast<const KEErrorCode*>(detail->data) : 0;
        static_cast<UnreadableLog*>(data)->seen.push_back({number, raised});
    }
};

// A document open on a fixture, both closed on every way out.
struct Opened {
    KEFile file = nullptr;
    _t_CosDoc* doc = nullptr;
    KEErrorCode Open(const std::string& path, bool repair) {
        file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        if (!file) return KE_ERR_BAD_PARAMETER;
        return KECatchRaise([&] {
            CosDocOpenParams params{};
            params.size = sizeof params;
            params.flags = repair ? COS_DOC_OPEN_REPAIR : 0;
            params.file = file;
            doc = CosDocCheck(CosDocOpen(&params));
        });
    }
    // The object of number n, its type read in *type; the code reading it
    // raised.
    KEErrorCode Read(uint32_t n, CosObj* obj, CosType* type = nullptr) const {
        *obj = CosNullObj();
        return KECatchRaise([&] {
            CosXrefEntry entry = doc->fileContext->FindEntry(n);
            if (entry && entry->IsInUse()) *obj = entry->GetMaster();
            const CosType t = CosObjIsZero(*obj) ? kCosNull : CosObjGetType(*obj);
            if (type) *type = t;
        });
    }
    ~Opened() {
        if (doc) KECatchRaise([&] { CosDocClose(CosDocHandle(doc)); });
        if (file) KEFileClose(file);
    }
};

int QpdfStatus(const std::string& path, std::string* report) {
    int status = -1;
    *report = qpdf_oracle::RunShell("qpdf --check " + qpdf_oracle::Quote(path) + " 2>&1", &status);
    return status;
}

// Objects whose bytes are damaged, each reached from the catalog (or the
// trailer's Info), and the code reading them raises.
struct DamagedCase {
    const char* file;
    uint32_t object;
    KEErrorCode code;
    bool isInfo;         // the trailer's Info: a full save leaves it out
    bool repairReadsIt;  // with repair allowed, the reader takes what it can of it
};
const DamagedCase kDamaged[] = {
    {"unreadable-dict-entry.pdf", 5, 0x20020023, false, true},          // an entry without a name key
    {"unreadable-object-header.pdf", 5, 0x20020009, false, false},      // two values where one and endobj belong
    {"unreadable-stray-word.pdf", 5, 0x2002000A, false, true},          // "]" where a value belongs
    {"unreadable-length-not-number.pdf", 5, 0x20010010, false, false},  // /Length names a string
    {"unreadable-stream-keyword.pdf", 5, 0x20020021, false, false},     // "stream" not ending its line
    {"unreadable-usage-rights.pdf", 5, 0x20020023, false, true},        // under the catalog's /Perms
    {"objstm-broken-member.pdf", 5, 0x2002000A, false, true},           // a member of an object stream
    {"objstm-truncated-data.pdf", 7, 0x20020011, false, true},          // a member past where the data stops
    {"objstm-corrupt-data.pdf", 6, 0x2002001F, false, false},           // a member after decoding stopped
    {"info-unreadable.pdf", 5, 0x20020023, true, true},
};

class DamagedSourceSave : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        char pattern[] = "/tmp/sorvik-damaged-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        LibraryTest::TearDown();
    }
    // Every object the written file holds but skipped equals the source's.
    static void ExpectOthersKept(const Opened& source, const Opened& back, uint32_t skipped) {
        for (uint32_t n = 1; n <= back.doc->fileContext->HighestObjNum(); ++n) {
            if (n == skipped) continue;
            CosObj was = CosNullObj(), now = CosNullObj();
            CosType type = kCosNull;
            ASSERT_EQ(0, back.Read(n, &now, &type)) << "object " << n;
            if (CosObjIsZero(now) || type == kCosNull || IsStructure(now)) continue;
            ASSERT_EQ(0, source.Read(n, &was)) << "object " << n;
            std::string where = "object " + std::to_string(n);
            bool same = false;
            EXPECT_EQ(0, KECatchRaise([&] { same = DeepEqual(was, now, 0, where, true); })) << where;
            EXPECT_TRUE(same) << where;
        }
    }
    // With repair allowed, what the reader can take of a damaged object is
    // the object: it reads (twice alike), a full save writes it as read, with
    // no warning, and the file written checks clean.
    static void ExpectReadAsRepaired(const Opened& source, const DamagedCase& c, Way way, const std::string& written) {
        CosObj first = CosNullObj(), second = CosNullObj();
        ASSERT_EQ(0, source.Read(c.object, &first));
        ASSERT_EQ(0, source.Read(c.object, &second));
        EXPECT_TRUE(CosObjEqual(first, second));
        if (way == Way::kStreams || way == Way::kHybrid) ASSERT_EQ(0, KECatchRaise([&] { CollectAll(source.doc); }));
        {
            UnreadableLog log;
            ASSERT_EQ(0, SaveWay(source.doc, way, written));
            EXPECT_TRUE(log.seen.empty());
        }
        Opened back;
        ASSERT_EQ(0, back.Open(written, false));
        EXPECT_FALSE(back.doc->fileContext->repaired);
        CosObj now = CosNullObj();
        CosType type = kCosNull;
        ASSERT_EQ(0, back.Read(c.object, &now, &type));
        EXPECT_NE(kCosNull, type);
        ExpectOthersKept(source, back, 0);
        if (qpdf_oracle::HaveQpdf()) {
            std::string report;
            EXPECT_EQ(0, QpdfStatus(written, &report)) << report;
        }
    }
    std::string dir_;
};

TEST_F(DamagedSourceSave, UnreadableObjectsAreWrittenAsNullEveryWayWithAWarning) {
    for (const DamagedCase& c : kDamaged) {
        for (const bool repair : {false, true}) {
            for (const Way way : kFullWays) {
                SCOPED_TRACE(std::string(c.file) + (repair ? " repair allowed, " : ", ") + Name(way));
                Opened source;
                ASSERT_EQ(0, source.Open(RegressPdf(c.file), repair));
                const std::string written = dir_ + "/" + Name(way) + ".pdf";
                if (repair && c.repairReadsIt) {
                    ExpectReadAsRepaired(source, c, way, written);
                    continue;
                }
                CosObj damaged = CosNullObj();
                // It does not read, and it does not read the next time either.
                EXPECT_EQ(c.code, source.Read(c.object, &damaged));
                EXPECT_EQ(c.code, source.Read(c.object, &damaged));
                if (way == Way::kStreams || way == Way::kHybrid) ASSERT_EQ(0, KECatchRaise([&] { CollectAll(source.doc); }));
                {
                    UnreadableLog log;
                    ASSERT_EQ(0, SaveWay(source.doc, way, written));
                    ASSERT_EQ(1u, log.seen.size());
                    EXPECT_EQ(c.object, log.seen[0].number);
                    EXPECT_EQ(c.code, log.seen[0].code);
                }
                Opened back;
                ASSERT_EQ(0, back.Open(written, false));
                EXPECT_FALSE(back.doc->fileContext->repaired);
                CosObj now = CosNullObj();
                CosType type = kCosDict;
                ASSERT_EQ(0, back.Read(c.object, &now, &type));
                EXPECT_EQ(kCosNull, type);
                const std::string bytes = ReadFile(written);
                if (c.isInfo) {
                    // Not written at all, and not named.
                    EXPECT_TRUE(CosObjIsZero(now));
                    EXPECT_EQ(std::string::npos, bytes.find("/Info"));
                } else {
                    // Written as a null object, still named where it was.
                    EXPECT_FALSE(CosObjIsZero(now));
                    EXPECT_NE(std::string::npos, bytes.find(std::to_string(c.object) + " 0 obj\nnull"));
                }
                ExpectOthersKept(source, back, c.object);
                if (qpdf_oracle::HaveQpdf()) {
                    std::string report;
                    EXPECT_EQ(0, QpdfStatus(written, &report)) << report;
                }
            }
        }
    }
}

TEST_F(DamagedSourceSave, BrokenObjectStreamKeepsItsReadableMembers) {
    struct Case {
        const char* file;
        std::vector<uint32_t> readable;
        uint32_t broken;
        KEErrorCode code;
    };
    const Case cases[] = {
        {"objstm-broken-member.pdf", {1, 2, 3}, 5, 0x2002000A},
        {"objstm-truncated-data.pdf", {1, 2, 3, 6}, 7, 0x20020011},
        // Decoding stops before the outline members.
        {"objstm-corrupt-data.pdf", {1, 2, 3}, 6, 0x2002001F},
    };
    for (const Case& c : cases) {
        for (const bool brokenFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (brokenFirst ? ", broken member asked for first" : ""));
            Opened source;
            // The catalog is a member: the open reads the stream.
            ASSERT_EQ(0, source.Open(RegressPdf(c.file), false));
            CosObj obj = CosNullObj();
            if (brokenFirst) EXPECT_EQ(c.code, source.Read(c.broken, &obj));
            for (const uint32_t n : c.readable) {
                CosType type = kCosNull;
                EXPECT_EQ(0, source.Read(n, &obj, &type)) << "object " << n;
                EXPECT_EQ(kCosDict, type) << "object " << n;
            }
            EXPECT_EQ(c.code, source.Read(c.broken, &obj));
            // Asked for again, it fails without the data being read again.
            const uint64_t decoded = source.doc->fileContext->objStmBytes;
            EXPECT_EQ(c.code, source.Read(c.broken, &obj));
            EXPECT_EQ(decoded, source.doc->fileContext->objStmBytes);
            // The page is there.
            EXPECT_EQ(0, KECatchRaise([&] {
                const CosObj pages = CosDictGetByString(source.doc->root, "Pages");
                EXPECT_EQ(1, CosInteger64Value(CosDictGetByString(pages, "Count")));
                EXPECT_EQ(kCosDict, CosObjGetType(CosArrayGet(CosDictGetByString(pages, "Kids"), 0)));
            }));
        }
    }
}

// An object stream whose data stops decoding within its header table
// (the second page's stream): its member fails as a member of a damaged
// object stream, as it would after the table, and every full save writes
// it as null with a warning, the stream's bytes nowhere.
TEST_F(DamagedSourceSave, ObjectStreamThatStopsDecodingInItsHeaderIsDamage) {
    constexpr KEErrorCode kDamagedObjStm = 0x2002001F;
    for (const bool repair : {false, true}) {
        for (const Way way : kFullWays) {
            SCOPED_TRACE(std::string(repair ? "repair allowed, " : "") + Name(way));
            Opened source;
            ASSERT_EQ(0, source.Open(RegressPdf("page-tree-broken-object-stream.pdf"), repair));
            CosObj page = CosNullObj();
            EXPECT_EQ(kDamagedObjStm, source.Read(4, &page));
            EXPECT_EQ(kDamagedObjStm, source.Read(4, &page));
            if (way == Way::kStreams || way == Way::kHybrid) ASSERT_EQ(0, KECatchRaise([&] { CollectAll(source.doc); }));
            const std::string written = dir_ + "/" + Name(way) + ".pdf";
            {
                UnreadableLog log;
                ASSERT_EQ(0, SaveWay(source.doc, way, written));
                ASSERT_EQ(1u, log.seen.size());
                EXPECT_EQ(4u, log.seen[0].number);
                EXPECT_EQ(kDamagedObjStm, log.seen[0].code);
            }
            Opened back;
            ASSERT_EQ(0, back.Open(written, false));
            CosObj now = CosNullObj();
            CosType type = kCosDict;
            ASSERT_EQ(0, back.Read(4, &now, &type));
            EXPECT_EQ(kCosNull, type);
            ExpectOthersKept(source, back, 4);
            if (qpdf_oracle::HaveQpdf()) {
                std::string report;
                QpdfStatus(written, &report);
                EXPECT_EQ(std::string::npos, report.find("inflate")) << report;
            }
        }
    }
}

TEST_F(DamagedSourceSave, StreamDataIsWrittenAtItsLengthWhateverItsStoredLength) {
    // The page's content is 52 bytes and a line end before "endstream"
    // (kept, as other readers keep it); the stored /Length says 0 or 10.
    for (const char* file : {"stream-length-zero.pdf", "stream-length-short.pdf"}) {
        for (const Way way : kFullWays) {
            SCOPED_TRACE(std::string(file) + ", " + Name(way));
            Opened source;
            ASSERT_EQ(0, source.Open(RegressPdf(file), false));
            CosObj content = CosNullObj();
            ASSERT_EQ(0, source.Read(4, &content));
            const std::string data = RawData(content);
            EXPECT_EQ(53u, data.size());
            if (way == Way::kStreams || way == Way::kHybrid) ASSERT_EQ(0, KECatchRaise([&] { CollectAll(source.doc); }));
            const std::string written = dir_ + "/" + Name(way) + ".pdf";
            ASSERT_EQ(0, SaveWay(source.doc, way, written));
            Opened back;
            ASSERT_EQ(0, back.Open(written, false));
            CosObj now = CosNullObj();
            ASSERT_EQ(0, back.Read(4, &now));
            ASSERT_EQ(0, KECatchRaise([&] {
                EXPECT_EQ(int64_t(data.size()), CosInteger64Value(CosDictGetByString(CosStreamDict(now), "Length")));
                EXPECT_EQ(data, RawData(now));
            }));
            ExpectOthersKept(source, back, 0);
            if (qpdf_oracle::HaveQpdf()) {
                std::string report;
                EXPECT_EQ(0, QpdfStatus(written, &report)) << report;
            }
        }
    }
}

TEST_F(DamagedSourceSave, StreamsWhoseLengthIsWrongInMemorySaveWithTheLengthOfTheirData) {
    // Referenced by the document: declared first, gone last.
    const std::string text = "0 0 1 rg 10 10 100 100 re f 0 0 1 RG 2 w 5 5 110 110 re S\n";
    Opened source;
    ASSERT_EQ(0, source.Open(RegressPdf("info-moddate-boolean.pdf"), false));
    CosObj content = CosNullObj();
    CosObj encoded = CosNullObj();
    ASSERT_EQ(0, source.Read(4, &content));
    ASSERT_EQ(0, KECatchRaise([&] {
        // A client's wrong /Length over data read from the file.
        CosDictPut(CosStreamDict(content), KEAtomFromString("Length"), CosNewInteger(source.doc, 0, 3));
        // A client's stream referenced and encoded on the way: its
        // dictionary's /Length is the length of the data as given.
        const CosObj dict = CosNewDict(source.doc, 0, 2);
        CosDictPut(dict, KEAtomFromString("Filter"), CosNewName(source.doc, 0, KEAtomFromString("FlateDecode")));
        encoded = CosNewStreamFromStm(source.doc, syntaxtest::Reader(text), 0, true, dict, CosNullObj(), -1, true);
        CosDictPut(source.doc->root, KEAtomFromString("Encoded"), encoded);
    }));
    for (const Way way : {Way::kTable, Way::kOnePass}) {
        SCOPED_TRACE(Name(way));
        const std::string written = dir_ + "/" + Name(way) + ".pdf";
        ASSERT_EQ(0, SaveWay(source.doc, way, written));
        Opened back;
        ASSERT_EQ(0, back.Open(written, false));
        ASSERT_EQ(0, KECatchRaise([&] {
            CosObj now = CosNullObj();
            ASSERT_EQ(0, back.Read(4, &now));
            EXPECT_EQ(52, CosInteger64Value(CosDictGetByString(CosStreamDict(now), "Length")));
            EXPECT_EQ(RawData(content), RawData(now));
            const CosObj again = CosDictGetByString(back.doc->root, "Encoded");
            EXPECT_EQ(int64_t(RawData(again).size()), CosInteger64Value(CosDictGetByString(CosStreamDict(again), "Length")));
            EXPECT_EQ(text, RawData(again, kCosStreamDecoded));
        }));
    }
}

}  // namespace
}  // namespace savetest
