// Repairing damaged files by scanning them whole: files whose structure
// cannot be read open only when repair is allowed, every object comes
// back from its header, generations and later copies decide, tables only
// say which numbers exist, the trailer is chosen as a reader of updates
// and linearized files needs, streams of a repaired file have their
// /Length checked, and hostile files end quickly.
//
// The corpus comparison damages real files (classic tables, not
// encrypted, one of them linearized, one given an incremental update here)
// four ways: the last table zeroed, "startxref" naming an "endobj", the
// tail cut at "startxref", junk lines between objects with the table
// moved. Every object qpdf recovers from the damaged file (qpdf --json=2)
// must be recovered here with the same value, every object recovered here
// must be one qpdf lists, and both must take the same catalog. A damage
// that leaves the structure readable (a table a few bytes from where
// "startxref" says) is read without a rebuild, moved objects being found
// by scanning one by one. Expected differences, which the comparison
// allows and nothing else:
//  - A number that a later table marks free with a higher generation is
//    free here even though the old object's header is still in the file;
//    qpdf's reconstruction ignores tables and lists the old object (the
//    Info dictionary deleted by the update of the first file). Such a
//    number may read as null here.
//  - A stream whose /Length does not stand is measured here up to its
//    "endstream", line end included, and a rebuilt file's dictionary gets
//    that /Length; qpdf keeps the file's /Length. None of the damage here
//    touches stream data, so the comparison reports any such stream.
//  - Not a difference but a choice of the damage: a "startxref" that names
//    an object header makes qpdf take that object for a cross-reference
//    stream and keep what it read of it (its /Length object then lists as
//    null), so "startxref" is made to name an "endobj" instead.
//  - Cutting an updated file at its last "startxref" leaves the revision
//    before it readable: both readers then open that revision as it is,
//    without a repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosFileRepair.h"
#include "files/KEStm.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/QpdfObjectChecker.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using pdftest::PdfBuilder;

// A compact text of an object: references below the top as "N R".
std::string Describe(CosFileContext* context, CosObj obj, int depth = 0) {
    if (depth > 0 && CosObjIsIndirect(obj)) {
        uint32_t number = 0;
        context->FindEntryForHandle(obj, &number);
        return std::to_string(number) + "R";
    }
    char buffer[64];
    switch (CosObjGetType(obj)) {
        case kCosNull:
            return "null";
        case kCosInteger:
            return std::to_string(CosInteger64Value(obj));
        case kCosReal:
            std::snprintf(buffer, sizeof buffer, "%.6g", CosRealValue(obj));
            return buffer;
        case kCosBoolean:
            return CosBooleanValue(obj) ? "true" : "false";
        case kCosName:
            return std::string("/") + CosNameTextOrNull(obj);
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(obj, &length);
            return "(" + std::string(bytes, size_t(length)) + ")";
        }
        case kCosArray: {
            std::string out = "[";
            for (int32_t i = 0; i < CosArrayLength(obj); ++i)
                out += (i ? " " : "") + Describe(context, CosArrayGet(obj, i), depth + 1);
            return out + "]";
        }
        case kCosDict: {
            struct Walk {
                CosFileContext* context;
                int depth;
                std::string out;
            } walk{context, depth, "<<"};
            CosObjEnum(obj, [](CosObj key, CosObj value, void* data) -> KEBool16 {
                auto* w = static_cast<Walk*>(data);
                w->out += std::string(" /") + CosNameTextOrNull(key) + " " + Describe(w->context, value, w->depth + 1);
                return 1;
            }, &walk);
            return walk.out + " >>";
        }
        case kCosStream:
            return "stream" + Describe(context, CosStreamDict(obj), depth + 1);
        default:
            return "?";
    }
}

// The raw bytes of a stream object.
std::string StreamBytes(CosObj stream) {
    KEStm stm = CosStreamOpen(stream, COS_STREAM_OWN_RAW);
    std::string out;
    char buffer[4096];
    for (int32_t n; (n = KEStmRead(buffer, 1, sizeof buffer, stm)) > 0;) out.append(buffer, size_t(n));
    KEStmClose(stm);
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Ways of damaging a well-formed file so that its structure cannot be read.
size_t LastTable(const std::string& text) {
    return size_t(std::atoll(text.c_str() + text.rfind("startxref") + 9));
}
std::string ZeroTable(std::string text) {
    const size_t from = LastTable(text);
    const size_t to = text.find("trailer", from);
    for (size_t i = from; i < to; ++i) text[i] = '\0';
    return text;
}
std::string ShiftTable(std::string text) { return text.insert(LastTable(text), "junk line\n"); }
// "startxref" names the last "endobj", which starts no section.
std::string WrongStartXref(std::string text) {
    const std::string wrong = std::to_string(text.rfind("endobj"));
    const size_t at = text.rfind("startxref") + 9;
    const size_t digits = text.find_first_of("0123456789", at);
    return text.replace(digits, text.find_first_not_of("0123456789", digits) - digits, wrong);
}
std::string TruncateTail(std::string text) { return text.substr(0, text.rfind("startxref")); }
std::string JunkLines(std::string text) {
    text = ShiftTable(text);
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = text.find("endobj\n", at) + 7;
        text.insert(at, "garbage ] >> 7 0 junk 12 0 R\n%comment\n/Name <41> [\n");
    }
    return text;
}

PdfBuilder Sample() {
    PdfBuilder b;
    b.bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Name (Page\\(1\\)) /Scale 0.5 /On true >>",
                pdftest::StreamBody("/Length 13", "BT (Hi) Tj ET"),
                "<< /Producer (test) /Values [1 2.5 true /N null 3 0 R] >>"};
    b.trailerExtra = " /Info 5 0 R /ID [<0102> <0304>]";
    return b;
}

class RepairTest : public LibraryTest {
protected:
    KEErrorCode Open(const std::string& text, bool repair) {
        Close();
        text_ = text;
        return KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_), repair); });
    }
    // Opens with repair, expecting success.
    CosFileContext* Repaired(const std::string& text) {
        const KEErrorCode code = Open(text, true);
        EXPECT_EQ(0u, code) << std::hex << code;
        EXPECT_TRUE(doc_ && CosDocWasRepaired(CosDocHandle(doc_)));
        return doc_ ? doc_->fileContext : nullptr;
    }
    CosObj Get(uint32_t n, uint16_t g = 0) { return doc_->fileContext->GetOrMakeObj(n, g); }
    std::string Text(uint32_t n, uint16_t g = 0) { return Describe(doc_->fileContext, Get(n, g)); }
    void Close() {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
    }
    void TearDown() override {
        Close();
        LibraryTest::TearDown();
    }
    std::string text_;
    _t_CosDoc* doc_ = nullptr;
};

TEST_F(RepairTest, DamagedStructureOpensOnlyWithRepair) {
    const std::string intact = Sample().Build();
    ASSERT_EQ(0u, Open(intact, false));
    EXPECT_FALSE(CosDocWasRepaired(CosDocHandle(doc_)));
    std::vector<std::string> expected;
    for (uint32_t n = 1; n <= 5; ++n) expected.push_back(Text(n));

    // A table a few bytes from where "startxref" says is found without a
    // repair; the objects a junk line moved are then found by scanning
    // when repair is allowed, one by one.
    const struct {
        const char* name;
        std::string (*damage)(std::string);
        bool structureReadable;
    } cases[] = {{"zeroed table", ZeroTable, false},
                 {"shifted table", ShiftTable, true},
                 {"wrong startxref", WrongStartXref, true},
                 {"truncated tail", TruncateTail, false},
                 {"junk lines", JunkLines, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = c.damage(intact);
        if (c.structureReadable) {
            ASSERT_EQ(0u, Open(damaged, true));
            EXPECT_FALSE(CosDocWasRepaired(CosDocHandle(doc_)));
        } else {
            EXPECT_EQ(kCosErrCannotOpen, Open(damaged, false));
            EXPECT_EQ(nullptr, doc_);
            ASSERT_NE(nullptr, Repaired(damaged));
        }
        for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(expected[n - 1], Text(n)) << n;
        EXPECT_TRUE(CosObjSame(Get(1), doc_->root));
        EXPECT_TRUE(CosObjSame(Get(5), doc_->info));
        EXPECT_EQ("\x01\x02", std::string(doc_->permanentID.c_str(), doc_->permanentID.size()));
        EXPECT_EQ("\x03\x04", std::string(doc_->instanceID.c_str(), doc_->instanceID.size()));
        EXPECT_EQ("BT (Hi) Tj ET", StreamBytes(Get(4)));
        EXPECT_EQ(1, doc_->majorVersion);
        EXPECT_EQ(4, doc_->minorVersion);
        // Numbers never found read as null; a correct /Length leaves the
        // document unchanged.
        EXPECT_EQ(kCosNull, CosObjGetType(Get(6)));
        EXPECT_FALSE(doc_->IsDirty());
    }
}

TEST_F(RepairTest, LaterCopiesAndHigherGenerationsWin) {
    const struct {
        const char* first;
        const char* second;
        uint16_t generation;  // of the entry afterwards
        const char* value;    // of that generation's object
        bool secondWins;
    } cases[] = {{"7 0 obj << /V 1 >> endobj", "7 0 obj << /V 2 >> endobj", 0, "<< /V 2 >>", true},
                 {"7 1 obj << /V 1 >> endobj", "7 0 obj << /V 2 >> endobj", 1, "<< /V 1 >>", false},
                 {"7 0 obj << /V 1 >> endobj", "7 1 obj << /V 2 >> endobj", 1, "<< /V 2 >>", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + std::string(" / ") + c.second);
        const std::string head = "%PDF-1.4\n1 0 obj << /Type /Catalog /Ref 7 0 R >> endobj\n";
        const std::string text = head + c.first + "\n" + c.second + "\ntrailer << /Root 1 0 R >>\n";
        CosFileContext* context = Repaired(text);
        ASSERT_NE(nullptr, context);
        CosXrefEntry entry = context->FindEntry(7);
        ASSERT_TRUE(bool(entry));
        EXPECT_EQ(c.generation, entry->GetGeneration());
        const std::string& winner = c.secondWins ? c.second : c.first;
        EXPECT_EQ(int64_t(text.find(winner)), entry->GetFileOffset());
        EXPECT_EQ(c.value, Text(7, c.generation));
        // The other generation names nothing, so the reference of
        // generation 0 in the catalog is null when generation 1 won.
        EXPECT_EQ(kCosNull, CosObjGetType(Get(7, uint16_t(1 - c.generation))));
        EXPECT_EQ(c.generation == 0 ? "<< /V 2 >>" : "null",
                  Describe(context, CosDictGetByString(doc_->root, "Ref")));
    }
}

TEST_F(RepairTest, TablesOnlySayWhichNumbersExist) {
    const std::string text =
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /A 4 0 R /B 5 0 R >> endobj\n"
        "4 0 obj (four) endobj\n"
        "5 0 obj (five) endobj\n"
        "xref\n0 7\n"
        "0000000000 65535 f \n"
        "0000000009 00000 n \n"
        "0000000000 00000 f \n"
        "0000000000 00000 n \n"
        "0000000000 00000 n \n"
        "0000000000 00001 f \n"
        "0000000000 00000 n \n"
        "trailer << /Root 1 0 R >>\n"
        "8 0 obj (eight) endobj\n";
    CosFileContext* context = Repaired(text);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ("(four)", Text(4));
    // Listed in use but never found: in use without an offset, read as null.
    for (uint32_t n : {3u, 6u}) {
        ASSERT_TRUE(bool(context->FindEntry(n)));
        EXPECT_TRUE(context->FindEntry(n)->IsInUse()) << n;
        EXPECT_EQ(kCosNull, CosObjGetType(Get(n))) << n;
    }
    // A newer generation marked free supersedes the object found before.
    EXPECT_EQ(kCosNull, CosObjGetType(Get(5)));
    EXPECT_EQ(1u, context->FindEntry(5)->GetGeneration());
    EXPECT_FALSE(context->FindEntry(5)->IsInUse());
    EXPECT_EQ("null", Describe(context, CosDictGetByString(doc_->root, "B")));
    EXPECT_FALSE(context->FindEntry(2)->IsInUse());
    // The line of number 0 changes nothing; what follows the table counts.
    EXPECT_EQ(0xFFFFu, context->GetRawEntry(0)->Generation());
    EXPECT_EQ("(eight)", Text(8));
    EXPECT_EQ(8u, context->HighestObjNum());
}

TEST_F(RepairTest, TrailerChoice) {
    const std::string catalogs =
        "%PDF-1.4\n"
        "2 0 obj << /Type /Catalog /Which (first) >> endobj\n"
        "3 0 obj << /Type /Catalog /Which (last) >> endobj\n";
    const std::string twoTrailers = "trailer << /Root 2 0 R >>\n%%EOF\ntrailer << /Root 3 0 R >>\n";
    const struct {
        const char* name;
        std::string text;
        KEErrorCode code;
        const char* which;  // the root's /Which
    } cases[] = {
        {"no trailer at all: the last catalog", catalogs + "startxref\n9\n%%EOF\n", 0, "(last)"},
        {"a trailer that names nothing usable: the last catalog",
         catalogs + "trailer << /Size 4 /Root 7 0 R >>\n", 0, "(last)"},
        {"stray tokens in the trailer", catalogs + "trailer << /Size 4 } /Root 2 0 R ) { >>\n", 0, "(first)"},
        {"a value that cannot be read drops only its key",
         catalogs + "trailer << /Info << /A ] >> /Root 2 0 R >>\n", 0, "(first)"},
        {"the next object ends a trailer without its end", catalogs + "trailer << /Root 2 0 R\n4 0 obj 5 endobj\n",
         0, "(first)"},
        {"a trailer cut off by the end of the file", catalogs + "trailer << /Root 2 0 R >>\ntrailer <<", 0,
         "(first)"},
        {"a catalog replaced by a later object of its number",
         catalogs + "3 0 obj << /Type /Pages >> endobj\n", 0, "(first)"},
        {"no trailer and no catalog", "%PDF-1.4\n2 0 obj << /Type /Pages >> endobj\n", 0x40010005, nullptr},
        {"the last trailer", catalogs + twoTrailers, 0, "(last)"},
        {"the first trailer of a linearized file",
         "%PDF-1.4\n1 0 obj << /Linearized 1.0 /L 400 >> endobj\n" + catalogs.substr(9) + twoTrailers, 0, "(first)"},
        {"not linearized past 1", "%PDF-1.4\n1 0 obj << /Linearized 2 >> endobj\n" + catalogs.substr(9) + twoTrailers,
         0, "(last)"},
        {"root from the trailer before", catalogs + "trailer << /Root 2 0 R >>\ntrailer << /Size 4 >>\n", 0,
         "(first)"},
        {"root that names nothing", catalogs + "trailer << /Root 3 0 R >>\ntrailer << /Root 9 0 R >>\n", 0, "(last)"},
        {"a trailer that is no dictionary", catalogs + "trailer << /Root 3 0 R >>\ntrailer 42\ntrailer <<", 0,
         "(last)"},
        {"a malformed /ID in an encrypted file",
         catalogs + "trailer << /Root 3 0 R /Encrypt << /Filter /Standard >> /ID 5 >>\n", 0x40010005, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kCosErrCannotOpen, Open(c.text, false));
        ASSERT_EQ(c.code, Open(c.text, true));
        if (c.code != 0) {
            EXPECT_EQ(nullptr, doc_);
            continue;
        }
        EXPECT_EQ(c.which, Describe(doc_->fileContext, CosDictGetByString(doc_->root, "Which")));
    }
}

TEST_F(RepairTest, StreamLengthIsCheckedAndStoredInRepairedFiles) {
    const std::string data(200, 'x');
    const auto build = [&](const std::string& length) {
        PdfBuilder b;
        b.bodies = {"<< /Type /Catalog /S 2 0 R >>", pdftest::StreamBody("/Length " + length, data),
                    "<< /After true >>"};
        return b.Build();
    };
    const struct {
        const char* length;
        int64_t repaired;  // the length found; the dictionary's when it differs from the file's
    } cases[] = {{"100", 201}, {"200", 200}, {"5000", 201}, {"-50", 201}, {"9 0 R", 201}, {"2 0 R", 201}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string intact = build(c.length);
        const bool stands = std::string(c.length) == "200";
        CosFileContext* context = Repaired(TruncateTail(intact));
        ASSERT_NE(nullptr, context);
        const CosObj stream = Get(2);
        ASSERT_EQ(kCosStream, CosObjGetType(stream));
        EXPECT_EQ(c.repaired, CosStreamLength64(stream));
        EXPECT_EQ(c.repaired, CosInteger64Value(CosDictGetByString(CosStreamDict(stream), "Length")));
        // The data found runs up to the "endstream" line.
        EXPECT_EQ(stands ? data : data + "\n", StreamBytes(stream));
        EXPECT_EQ(!stands, doc_->IsDirty());
        EXPECT_EQ("<< /After true >>", Text(3));

        // Read through a table that can be read, the same stream keeps
        // the length its dictionary gives, and its data is measured the
        // same way without changing the document.
        if (std::string(c.length) == "100") {
            ASSERT_EQ(0u, Open(intact, true));
            EXPECT_FALSE(CosDocWasRepaired(CosDocHandle(doc_)));
            EXPECT_EQ(100, CosStreamLength64(Get(2)));
            EXPECT_EQ(data + "\n", StreamBytes(Get(2)));
            EXPECT_FALSE(doc_->IsDirty());
        }
    }
}

// A negative /Length that would lead the scan back onto an earlier
// object's "endstream" is not followed: the scan never goes backwards.
TEST_F(RepairTest, NegativeLengthNeverMovesTheScanBack) {
    std::string text =
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog >> endobj\n"
        "2 0 obj << /Length 5 >> stream\nabcde\nendstream\nendobj\n"
        "3 0 obj << /Length -00000 >> stream\nfghij\nendstream\nendobj\n"
        "4 0 obj (four) endobj\n"
        "trailer << /Root 1 0 R >>\n";
    const int64_t back = int64_t(text.find("fghij") - text.find("endstream"));
    const std::string digits = std::to_string(back);
    text.replace(text.find("-00000") + 6 - digits.size(), digits.size(), digits);
    const auto start = syntaxtest::ThreadCpuClock::now();
    ASSERT_NE(nullptr, Repaired(text));
    EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ("(four)", Text(4));
    EXPECT_EQ("abcde", StreamBytes(Get(2)));
    EXPECT_EQ("fghij\n", StreamBytes(Get(3)));
}

// Past the end of the first revision ("startxref"), a failure other than
// a word that starts no object ends the scan; before it, the rest of the
// line is passed over.
TEST_F(RepairTest, FailuresInUpdatesEndTheScan) {
    const std::string head = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n";
    const std::string tail = "4 0 obj (four) endobj\ntrailer << /Root 1 0 R >>\n";
    const struct {
        const char* name;
        std::string text;
        bool fourFound;
    } cases[] = {
        {"bad dictionary before startxref", head + "9 0 obj << 5 6 >> endobj\n" + tail, true},
        {"bad dictionary after startxref", head + "startxref\n1\n%%EOF\n9 0 obj << 5 6 >> endobj\n" + tail, false},
        {"stray word after startxref", head + "startxref\n1\n%%EOF\n9 0 obj ] endobj\n" + tail, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0u, Open(c.text + "trailer << /Root 1 0 R >>\n", true));
        EXPECT_EQ(c.fourFound ? "(four)" : "null", Text(4));
    }
}

TEST_F(RepairTest, AnotherHeaderPrefixIsAlwaysRebuilt) {
    std::string text = Sample().Build();
    text.replace(0, 5, "%XYZ-");
    for (const std::string& file : {text, WrongStartXref(text), TruncateTail(text) + "trailer <<"}) {
        _t_CosDoc* doc = CosDocAlloc(true);
        const KEErrorCode code = KECatchRaise([&] {
            doc->fileContext = new CosFileContext(doc, syntaxtest::Reader(file));
            CosDocLoadStructure(doc, "%XYZ-", false);
        });
        EXPECT_EQ(0u, code) << std::hex << code;
        EXPECT_TRUE(CosDocWasRepaired(CosDocHandle(doc)));
        EXPECT_EQ("(test)", Describe(doc->fileContext, CosDictGetByString(doc->info, "Producer")));
        CosDocFree(doc);
    }
    // Without any trailer, the catalog is found by its type.
    _t_CosDoc* doc = CosDocAlloc(true);
    const std::string bare = text.substr(0, text.find("xref\n"));
    const KEErrorCode code = KECatchRaise([&] {
        doc->fileContext = new CosFileContext(doc, syntaxtest::Reader(bare));
        CosDocLoadStructure(doc, "%XYZ-", false);
    });
    EXPECT_EQ(0u, code);
    EXPECT_EQ(kCosDict, CosObjGetType(doc->root));
    CosDocFree(doc);
}

// Files made to exhaust a reader end within a second, with a document or
// with 0x40010005, and numbers beyond the cap name nothing. Sanitizers and
// unoptimised code are several times slower (the worst case takes about
// 2.6 s of thread time alone), and a virtual machine whose every core runs
// tests counts up to 3.5 times that, so the bound leaves room for both; a
// reader that went quadratic on these files would take minutes.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr std::chrono::seconds kQuick(20);
#else
constexpr std::chrono::seconds kQuick(1);
#endif

TEST_F(RepairTest, HostileFilesEndQuickly) {
    const auto repeat = [](const std::string& chunk, size_t times) {
        std::string out;
        out.reserve(chunk.size() * times);
        for (size_t i = 0; i < times; ++i) out += chunk;
        return out;
    };
    std::string numbered;
    for (int i = 1; i <= 100000; ++i) numbered += std::to_string(i) + " 0 obj null endobj\n";
    const std::string root = "1 0 obj << /Type /Catalog /Far 99999999 0 R >> endobj\n";
    const std::string trailer = "trailer << /Root 1 0 R >>\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"100,000 headers of one object", "%PDF-1.4\n" + repeat("1 0 obj\n", 100000) + trailer},
        {"100,000 objects", "%PDF-1.4\n" + numbered + trailer},
        {"deep nesting on one line", "%PDF-1.4\n" + root + "2 0 obj " + repeat("[", 100000) + "\n" + trailer},
        {"deep nesting by lines", "%PDF-1.4\n" + root + "2 0 obj " + repeat("<<\n", 100000) + trailer},
        {"no endstream", "%PDF-1.4\n" + root + trailer + "2 0 obj << /Length 10 >> stream\n" +
                             repeat("binary \x01\xff data without end\n", 40000)},
        {"no endstream nor length", "%PDF-1.4\n" + root + trailer + "2 0 obj << >> stream\n" +
                                        repeat("binary data without end\r", 40000)},
        {"unterminated strings", "%PDF-1.4\n" + root + repeat("(\n", 100000) + trailer},
        {"huge numbers", "%PDF-1.4\n" + root + "8388608 0 obj (x) endobj\n4294967296 0 obj (y) endobj\n" +
                             "xref\n4294967290 5\n0 2147483647\n0000000000 00000 n \n" + trailer},
        {"many streams with wrong lengths", "%PDF-1.4\n" + root +
                                                repeat("2 0 obj << /Length 999999 >> stream\n(\nendstream\nendobj\n"
                                                       "3 0 obj << /Length -20 >> stream\n(\nendstream\nendobj\n",
                                                       20000) +
                                                trailer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = syntaxtest::ThreadCpuClock::now();
        const KEErrorCode code = Open(c.text, true);
        const auto elapsed = syntaxtest::ThreadCpuClock::now() - start;
        EXPECT_TRUE(code == 0 || code == 0x40010005) << std::hex << code;
        EXPECT_LT(elapsed, kQuick);
        if (!doc_) continue;
        // No more numbers than the file names (100,000 at most here).
        EXPECT_LE(doc_->fileContext->HighestObjNum(), 100000u);
        if (CosObjGetType(doc_->root) == kCosDict)
            EXPECT_EQ(kCosNull, CosObjGetType(CosDictGetByString(doc_->root, "Far")));
    }
}

// ---- corpus comparison with qpdf

using minijson::Value;


// Classic, unencrypted corpus files that qpdf reads cleanly, one per
// producer, and the first linearized one.
std::vector<std::string> ClassicCorpusFiles(const std::string& corpus, size_t max) {
    std::vector<std::string> files;
    std::set<std::string> producers;
    bool linearized = false;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (files.size() >= max && linearized) break;
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("xref-table") == std::string::npos || cols[4].find("encrypted") != std::string::npos)
            continue;
        if (cols[6] != "ok" || std::atoll(cols[11].c_str()) > 300000) continue;
        if (!linearized && cols[4].find("linearized") != std::string::npos) {
            linearized = true;
            files.push_back(corpus + "/" + cols[0]);
            continue;
        }
        if (files.size() >= max || !producers.insert(cols[3].substr(0, cols[3].find(' '))).second) continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An incremental update of a classic file: the catalog gains an entry,
// and the Info dictionary is deleted (free with generation 1) while its
// old body stays in the file.
std::string WithUpdate(const std::string& path, const std::string& text) {
    const std::string tail = text.substr(text.rfind("trailer"));
    std::smatch match;
    if (!std::regex_search(tail, match, std::regex(R"(/Root (\d+) 0 R)"))) return text;
    const std::string root = match[1];
    if (!std::regex_search(tail, match, std::regex(R"(/Info (\d+) 0 R)"))) return text;
    const std::string info = match[1];
    int status = 0;
    std::string body = qpdf_oracle::RunShell("qpdf --show-object=" + root + " " + qpdf_oracle::Quote(path), &status);
    body = body.substr(0, body.rfind(">>")) + " /Updated true >>";
    std::string out = text;
    const int64_t rootAt = int64_t(out.size());
    out += root + " 0 obj\n" + body + "\nendobj\n";
    const int64_t tableAt = int64_t(out.size());
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(rootAt));
    out += "xref\n0 1\n0000000000 65535 f \n" + root + " 1\n" + line + info + " 1\n0000000000 00001 f \n";
    out += "trailer\n<< /Size " + std::to_string(std::max(std::stoi(root), std::stoi(info)) + 1) + " /Root " + root +
           " 0 R /Prev " + std::to_string(LastTable(text)) + " >>\nstartxref\n" + std::to_string(tableAt) +
           "\n%%EOF\n";
    return out;
}

// Numbers that a table marks free with a generation above 0.
std::set<uint32_t> FreedByTables(const std::string& text) {
    std::set<uint32_t> out;
    for (size_t at = text.find("xref"); at != std::string::npos; at = text.find("xref", at + 4)) {
        std::istringstream in(text.substr(at + 4, 200000));
        for (long long first, count; in >> first >> count;) {
            for (long long i = 0; i < count; ++i) {
                std::string offset, generation, kind;
                if (!(in >> offset >> generation >> kind)) break;
                if (kind == "f" && std::atoi(generation.c_str()) > 0 && first + i > 0) out.insert(uint32_t(first + i));
            }
        }
    }
    return out;
}

TEST_F(RepairTest, RecoveredObjectsMatchQpdf) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
    if (!std::ifstream(std::string(corpus) + "/manifest.tsv")) GTEST_SKIP() << "no corpus manifest";
    const std::vector<std::string> files = ClassicCorpusFiles(corpus, 4);
    ASSERT_FALSE(files.empty());
    const std::string work = syntaxtest::TempDir() + "/repair-corpus-" + std::to_string(getpid()) + ".pdf";
    const struct {
        const char* name;
        std::string (*damage)(std::string);
    } damages[] = {{"zeroed table", ZeroTable},
                   {"wrong startxref", WrongStartXref},
                   {"truncated tail", TruncateTail},
                   {"junk lines", JunkLines}};
    int compared = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string& path = files[f];
        // The first file also gets an update whose deletion a repair keeps.
        const std::string original = f == 0 ? WithUpdate(path, ReadWhole(path)) : ReadWhole(path);
        for (const auto& d : damages) {
            SCOPED_TRACE(path + ": " + d.name);
            const std::string damaged = d.damage(original);
            syntaxtest::WriteWholeFile(work, damaged);
            int status = 0;
            const std::string json = qpdf_oracle::RunShell(
                "qpdf --json=2 --json-key=qpdf " + qpdf_oracle::Quote(work) + " 2>/dev/null", &status);
            Value top;
            ASSERT_TRUE(minijson::Parser(json).Parse(&top));
            const Value* qpdf = top.Find("qpdf");
            ASSERT_TRUE(qpdf && qpdf->kind == Value::kArray && qpdf->items.size() == 2);
            const std::set<uint32_t> freed = FreedByTables(damaged);
            // A truncated update leaves the revision before it readable:
            // that file opens as it is, without a repair.
            _t_CosDoc* plain = nullptr;
            const KEErrorCode plainCode =
                KECatchRaise([&] { plain = CosDocOpenFromStream(syntaxtest::Reader(damaged), false); });
            EXPECT_TRUE(plainCode == 0 || plainCode == kCosErrCannotOpen) << std::hex << plainCode;
            if (plain) CosDocFree(plain);

            KEFile file = syntaxtest::OpenPath(work, KE_FILE_MODE_READ);
            ASSERT_NE(nullptr, file);
            _t_CosDoc* doc = nullptr;
            qpdf_oracle::QpdfObjectChecker comparer{};
            std::set<uint32_t> listed;
            const KEErrorCode code = KECatchRaise([&] {
                KEIOStmPtr stream;
                CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
                doc = CosDocOpenFromStream(stream, true);
                comparer.context = doc->fileContext;
                for (const auto& [key, value] : qpdf->items[1].members) {
                    unsigned number = 0, generation = 0;
                    if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
                    listed.insert(number);
                    CosObj obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
                    if (freed.count(number) && CosObjGetType(obj) == kCosNull) continue;
                    const Value* body = value.Find("value");
                    if (!body) {
                        const Value* stream = value.Find("stream");
                        body = stream ? stream->Find("dict") : nullptr;
                        if (body && CosObjGetType(obj) != kCosStream) {
                            comparer.Mismatch(key, "stream expected");
                            continue;
                        }
                        if (body) obj = CosStreamDict(obj);
                    }
                    if (body) comparer.Compare(obj, *body, key, true);
                }
                // The same catalog.
                const Value* trailer = qpdf->items[1].Find("trailer");
                const Value* root = trailer && trailer->Find("value") ? trailer->Find("value")->Find("/Root") : nullptr;
                uint32_t rootNumber = 0;
                doc->fileContext->FindEntryForHandle(doc->root, &rootNumber);
                if (!root || root->text != std::to_string(rootNumber) + " 0 R")
                    comparer.Mismatch("trailer", "root " + std::to_string(rootNumber));
                // The reverse: nothing is recovered here that qpdf does not
                // list.
                for (uint32_t n = 1; n <= doc->fileContext->HighestObjNum(); ++n)
                    if (!listed.count(n) && CosObjGetType(doc->fileContext->GetOrMakeObj(n, 0)) != kCosNull)
                        comparer.Mismatch(std::to_string(n), "recovered here only");
            });
            // A file that opens without repair is not rebuilt; one whose
            // objects only moved is read without a rebuild too, each moved
            // object found by scanning.
            EXPECT_TRUE(doc && (plainCode != 0 || !CosDocWasRepaired(CosDocHandle(doc))));
            if (doc) CosDocFree(doc);
            KEFileClose(file);
            ASSERT_EQ(0u, code) << std::hex << code;
            EXPECT_GT(comparer.values, 0);
            for (const std::string& m : comparer.mismatches) ADD_FAILURE() << m;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
    std::remove(work.c_str());
}

}  // namespace
