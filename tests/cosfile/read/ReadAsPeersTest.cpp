// Files that other readers read as they are written, and damaged files
// they recover, read here the same way: each fixture is made here and
// compared object by object, and stream by stream (raw and decoded), with
// qpdf's reading of it. Where qpdf cannot recover a damaged file, the
// comparison is with its reading of the file before the damage.
//
// Covered: revisions that mix classic tables and cross-reference streams,
// hybrid files (objects hidden from old readers as free lines) and their
// updates, empty update sections, blanks after subsection headers,
// sections a few bytes from where they are named, an oldest table
// numbered from 1, object streams whose cross-reference data is lost, an
// entry off by a few bytes, "endstream" in the middle of a line, /Length
// too long or too short before another stream, no header, empty objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../../LibraryFixture.h"
#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/CosFileRepair.h"
#include "files/KEFileAPI.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"
#include "tests/cosfile/read/QpdfDocumentView.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/XrefTestFiles.h"

namespace {

using xreftest::FileBuilder;
using xreftest::Row;

// ---- fixtures

// An object stream holding members {number, body}, as object number.
int64_t ObjStm(FileBuilder& b, uint32_t number, const std::vector<std::pair<uint32_t, std::string>>& members) {
    std::string header, body;
    for (const auto& [member, text] : members) {
        header += std::to_string(member) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
    }
    return b.StreamObject(number, "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                                      std::to_string(header.size()),
                          header + body, false);
}

std::string Alternating() {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t first = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    const int64_t four = b.Object(4, "<< /Rev 2 >>");
    const int64_t stream = b.XrefStream(5, {{1, uint64_t(four), 0}, {1, uint64_t(b.Offset()), 0}}, {1, 4, 2},
                                        "/Size 6 /Root 1 0 R /Index [4 2] /Prev " + std::to_string(first));
    const int64_t again = b.Object(4, "<< /Rev 3 >>");
    b.Table({{4, {{1, uint64_t(again), 0}}}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(stream));
    return b.Text();
}

std::string StreamOverTable() {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t first = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    const int64_t four = b.Object(4, "<< /Four 4 >>");
    b.XrefStream(5, {{1, uint64_t(four), 0}, {1, uint64_t(b.Offset()), 0}}, {1, 4, 2},
                 "/Size 6 /Root 1 0 R /Index [4 2] /Prev " + std::to_string(first));
    return b.Text();
}

// One revision written for old and new readers: objects 4 and 5 live in
// object stream 6 and are free lines in the table.
int64_t Hybrid(FileBuilder& b) {
    xreftest::ThreeObjects(b);
    ObjStm(b, 6, {{4, "<< /Hidden 4 >>"}, {5, "<< /Hidden 5 >>"}});
    const int64_t companion = b.Offset();
    b.XrefStream(7, {{2, 6, 0}, {2, 6, 1}, {1, uint64_t(b.offsets.at(6)), 0}, {1, uint64_t(companion), 0}},
                 {1, 4, 2}, "/Size 8 /Index [4 4]", FileBuilder::Coding::kFlate, false);
    std::vector<Row> rows = b.InUseRows(3);
    rows.push_back({0, 0, 65535});
    rows.push_back({0, 0, 65535});
    rows.push_back({1, uint64_t(b.offsets.at(6)), 0});
    rows.push_back({1, uint64_t(companion), 0});
    return b.Table({{0, rows}}, "/Size 8 /Root 1 0 R /Extra [4 0 R 5 0 R] /XRefStm " + std::to_string(companion));
}

std::string HybridAlone() {
    FileBuilder b;
    Hybrid(b);
    return b.Text();
}

std::string HybridThenTable() {
    FileBuilder b;
    const int64_t hybrid = Hybrid(b);
    const int64_t four = b.Object(4, "<< /Updated 4 >>");
    b.Table({{4, {{1, uint64_t(four), 0}}}}, "/Size 8 /Root 1 0 R /Extra [4 0 R 5 0 R] /Prev " + std::to_string(hybrid));
    return b.Text();
}

std::string HybridThenStream() {
    FileBuilder b;
    const int64_t hybrid = Hybrid(b);
    const int64_t five = b.Object(5, "<< /Updated 5 >>");
    b.XrefStream(8, {{1, uint64_t(five), 0}, {1, uint64_t(b.Offset()), 0}}, {1, 4, 2},
                 "/Size 9 /Root 1 0 R /Index [5 1 8 1] /Prev " + std::to_string(hybrid));
    return b.Text();
}

std::string EmptyUpdate(const char* section) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t first = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    const int64_t update = b.Offset();
    b.Append(std::string(section) + "trailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(first) + " >>\n");
    b.Tail(update);
    return b.Text();
}

std::string TrailingBlanks() {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    std::string text = b.Text();
    text.replace(text.find("0 4\n"), 4, "0 4   \t\n");
    return text;
}

// "startxref" (or an update's /Prev) off by a few bytes.
std::string SectionOff(int delta, bool prev) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t first = b.Offset();
    b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    if (!prev) {
        std::string text = b.Text();
        const std::string right = "startxref\n" + std::to_string(first);
        text.replace(text.rfind(right), right.size(), "startxref\n" + std::to_string(first + delta));
        return text;
    }
    const int64_t four = b.Object(4, "<< /Four 4 >>");
    b.Table({{4, {{1, uint64_t(four), 0}}}}, "/Size 5 /Root 1 0 R /Prev " + std::to_string(first + delta));
    return b.Text();
}

std::string OldestFromOne() {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const std::vector<Row> rows = b.InUseRows(3);
    b.Table({{1, {rows[1], rows[2], rows[3]}}}, "/Size 4 /Root 1 0 R");
    return b.Text();
}

// Objects 1 to 3 in object stream 4, listed only by cross-reference stream
// 5, which alone holds the trailer.
std::string ObjectStreams() {
    FileBuilder b;
    ObjStm(b, 4,
           {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}});
    const int64_t xref = b.Offset();
    b.XrefStream(5, {{0, 0, 65535}, {2, 4, 0}, {2, 4, 1}, {2, 4, 2}, {1, uint64_t(b.offsets.at(4)), 0},
                     {1, uint64_t(xref), 0}},
                 {1, 4, 2}, "/Size 6 /Root 1 0 R");
    return b.Text();
}

// The rows of the cross-reference stream zeroed, or the file cut in them,
// or "startxref" naming nothing.
std::string ObjectStreamsDamaged(int how) {
    std::string text = ObjectStreams();
    const size_t data = text.find("stream\n", text.find("/Type /XRef")) + 7;
    const size_t end = text.find("endstream", data);
    if (how == 0) return text.replace(data, end - 1 - data, std::string(end - 1 - data, '\0'));
    if (how == 1) return text.substr(0, data + 5);
    const size_t at = text.rfind("startxref\n") + 10;
    return text.replace(at, text.find('\n', at) - at, "7");
}

std::string EntryOff() {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    std::vector<Row> rows = b.InUseRows(3);
    rows[2].field2 += 3;
    b.Table({{0, rows}}, "/Size 4 /Root 1 0 R");
    return b.Text();
}

std::string EndStreamMidLine() {
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /S 2 0 R /T 3 0 R >>\nendobj\n"
           "2 0 obj\n<< /Length 99 >>\nstream\nhello worldendstream\nendobj\n"
           "3 0 obj\n<< /After 2 >>\nendobj\n"
           "trailer\n<< /Size 4 /Root 1 0 R >>\n";
}

// Three unfiltered streams in a row: /Length too long, right, too short.
std::string Lengths() {
    FileBuilder b;
    b.Object(1, "<< /Type /Catalog /S [2 0 R 3 0 R 4 0 R] >>");
    b.Append("2 0 obj\n<< /Length 40 >>\nstream\nhelloendstream\nendobj\n");
    b.offsets[2] = b.Offset() - 50;
    b.Object(3, "<< /Length 6 >>\nstream\nSECRET\nendstream");
    b.Object(4, "<< /Length 2 >>\nstream\nshort data\nendstream");
    std::vector<Row> rows = b.InUseRows(1);
    rows.push_back({1, uint64_t(b.Text().find("2 0 obj")), 0});
    rows.push_back({1, uint64_t(b.offsets.at(3)), 0});
    rows.push_back({1, uint64_t(b.offsets.at(4)), 0});
    b.Table({{0, rows}}, "/Size 5 /Root 1 0 R");
    return b.Text();
}

std::string NoHeader() {
    FileBuilder b("%a file that lost its header\n");
    xreftest::ThreeObjects(b);
    b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    return b.Text();
}

std::string EmptyObject() {
    FileBuilder b;
    b.Object(1, "<< /Type /Catalog /Empty 2 0 R >>");
    b.Append("2 0 obj\nendobj\n");
    std::vector<Row> rows = b.InUseRows(1);
    rows.push_back({1, uint64_t(b.Text().find("2 0 obj")), 0});
    b.Table({{0, rows}}, "/Size 3 /Root 1 0 R");
    return b.Text();
}

// ---- the comparison

struct Case {
    const char* name;
    std::function<std::string()> make;
    bool repair;                                  // open with repair allowed
    bool rebuilt;                                 // the structure must be rebuilt by scanning
    std::function<std::string()> reference;       // what qpdf reads instead, when it cannot
    std::set<uint32_t> warnings;                  // codes that must be sent
    qpdf_oracle::CompareOptions options;
};

std::vector<Case> Cases() {
    qpdf_oracle::CompareOptions lostXref;
    lostXref.damaged = {5};
    return {
        {"alternating table, stream, table", Alternating, false, false, nullptr, {}, {}},
        {"stream update over a table", StreamOverTable, false, false, nullptr, {}, {}},
        {"hybrid, objects hidden as free lines", HybridAlone, false, false, nullptr, {}, {}},
        {"hybrid updated by a table", HybridThenTable, false, false, nullptr, {}, {}},
        {"hybrid updated by a stream", HybridThenStream, false, false, nullptr, {}, {}},
        {"empty update 0 0", [] { return EmptyUpdate("xref\n0 0\n"); }, false, false, nullptr, {}, {}},
        {"empty update, no subsection", [] { return EmptyUpdate("xref\n"); }, false, false, nullptr,
         {KE_WARNING_XREF_NO_SUBSECTION}, {}},
        {"blanks after a subsection header", TrailingBlanks, false, false, nullptr, {}, {}},
        {"startxref 3 bytes early", [] { return SectionOff(-3, false); }, false, false, nullptr,
         {KE_WARNING_XREF_SECTION_MOVED}, {}},
        {"startxref 3 bytes late", [] { return SectionOff(3, false); }, false, false, nullptr,
         {KE_WARNING_XREF_SECTION_MOVED}, {}},
        {"/Prev 2 bytes late", [] { return SectionOff(2, true); }, false, false, nullptr,
         {KE_WARNING_XREF_SECTION_MOVED}, {}},
        {"oldest table numbered from 1", OldestFromOne, false, false, nullptr, {}, {}},
        {"object streams, rows zeroed", [] { return ObjectStreamsDamaged(0); }, true, true, ObjectStreams, {},
         lostXref},
        {"object streams, file cut in the rows", [] { return ObjectStreamsDamaged(1); }, true, true,
         ObjectStreams, {}, lostXref},
        {"object streams, startxref naming nothing", [] { return ObjectStreamsDamaged(2); }, true, true,
         ObjectStreams, {}, lostXref},
        {"entry 3 bytes off", EntryOff, true, false, nullptr, {KE_WARNING_XREF_OBJECT_MOVED}, {}},
        {"endstream in the middle of a line", EndStreamMidLine, true, true, nullptr, {}, {}},
        {"lengths too long and too short", Lengths, false, false, nullptr, {KE_WARNING_XREF_STREAM_LENGTH}, {}},
        {"no header", NoHeader, true, true, nullptr, {}, {}},
        {"empty object", EmptyObject, false, false, nullptr, {}, {}},
    };
}

struct Heard {
    std::set<uint32_t> codes;
};

void Listen(uint32_t, uint32_t code, void*, uint32_t, uint16_t, void*, void* data) {
    static_cast<Heard*>(data)->codes.insert(code);
}

// Opens the file at path, with repair allowed or not, and compares it with
// qpdf's view into checker; *rebuilt tells whether the structure was
// rebuilt by scanning. The code the opening or comparing raised.
KEErrorCode OpenAndCompare(const std::string& path, bool repair, const qpdf_oracle::QpdfDocumentView& view,
                           const qpdf_oracle::CompareOptions& options, qpdf_oracle::QpdfObjectChecker* checker,
                           bool* rebuilt) {
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    if (!file) return KE_ERR_BAD_PARAMETER;
    _t_CosDoc* doc = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
        doc = CosDocOpenFromStream(stream, repair);
        qpdf_oracle::CompareDocument(doc, view, checker, options);
    });
    *rebuilt = doc && CosDocWasRepaired(CosDocHandle(doc));
    if (doc) CosDocFree(doc);
    KEFileClose(file);
    return code;
}

class ReadAsPeersTest : public LibraryTest {};

TEST_F(ReadAsPeersTest, FixturesReadAsQpdfReadsThem) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
    const std::string dir = syntaxtest::TempDir();
    const std::string path = dir + "/peers-" + std::to_string(getpid()) + ".pdf";
    const std::string reference = dir + "/peers-ref-" + std::to_string(getpid()) + ".pdf";
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.make();
        syntaxtest::WriteWholeFile(path, text);
        if (c.reference) syntaxtest::WriteWholeFile(reference, c.reference());
        qpdf_oracle::QpdfDocumentView view;
        ASSERT_TRUE(qpdf_oracle::LoadQpdfView(c.reference ? reference : path, path, &view));

        // Without repair a damaged file is refused; a well-formed one opens.
        _t_CosDoc* plain = nullptr;
        const KEErrorCode plainCode = KECatchRaise([&] { plain = CosDocOpenFromStream(syntaxtest::Reader(text)); });
        if (plain) CosDocFree(plain);
        EXPECT_EQ(c.rebuilt, plainCode != 0) << std::hex << plainCode;

        Heard heard;
        KEExternalWarningHandlerAdd(Listen, KE_WARNING_HEADER | KE_WARNING_XREF, &heard);
        qpdf_oracle::QpdfObjectChecker checker{};
        bool rebuilt = false;
        const KEErrorCode code = OpenAndCompare(path, c.repair, view, c.options, &checker, &rebuilt);
        KEExternalWarningHandlerRemove(Listen, &heard);
        EXPECT_EQ(0u, code) << std::hex << code;
        EXPECT_EQ(c.rebuilt, rebuilt);
        EXPECT_GT(checker.values, 0);
        for (const std::string& m : checker.mismatches) ADD_FAILURE() << m;
        for (uint32_t w : c.warnings) EXPECT_TRUE(heard.codes.count(w)) << "warning " << w;
        qpdf_oracle::RemoveQpdfViewFiles(view);
    }
    std::remove(path.c_str());
    std::remove(reference.c_str());
}

// The corpus files qpdf reads only with warnings (damaged in the wild) are
// read here at least as well: with repair allowed, everything qpdf
// recovers comes back the same; what qpdf drops as null may be kept.
TEST_F(ReadAsPeersTest, DamagedCorpusFilesRecoveredAsQpdfRecoversThem) {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus || !*corpus) GTEST_SKIP() << "SORVIK_CORPUS not set";
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf not installed";
    const std::string prefix = syntaxtest::TempDir() + "/peers-damaged-" + std::to_string(getpid());
    qpdf_oracle::CompareOptions options;
    options.qpdfNullsMayBeMore = true;
    int compared = 0;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (cols.size() < 12 || cols[0].rfind("pdf/", 0) != 0 || cols[6] == "ok" || cols[6] == "n/a") continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        const std::string path = std::string(corpus) + "/" + cols[0];
        SCOPED_TRACE(path);
        qpdf_oracle::QpdfDocumentView view;
        if (!qpdf_oracle::LoadQpdfView(path, prefix, &view)) continue;
        qpdf_oracle::QpdfObjectChecker checker{};
        bool rebuilt = false;
        EXPECT_EQ(0u, OpenAndCompare(path, true, view, options, &checker, &rebuilt));
        for (const std::string& m : checker.mismatches) ADD_FAILURE() << m;
        qpdf_oracle::RemoveQpdfViewFiles(view);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// A wrong /Length never lets a read run into the next object's bytes, and
// the raw and decoded reads of a stream always agree on its extent. Data
// without "endstream" or "endobj" ends at the next object's header (where
// qpdf reads on into the next object's data).
TEST_F(ReadAsPeersTest, StreamReadsStayInsideTheirObject) {
    FileBuilder noEnd;
    noEnd.Object(1, "<< /Type /Catalog /S 2 0 R >>");
    noEnd.Append("2 0 obj\n<< /Length 80 >>\nstream\nhello\n");
    noEnd.offsets[2] = int64_t(noEnd.Text().find("2 0 obj"));
    noEnd.Object(3, "<< /Length 6 >>\nstream\nSECRET\nendstream");
    noEnd.Table({{0, noEnd.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    const struct {
        std::string text;
        uint32_t number;
        const char* data;
    } streams[] = {{Lengths(), 2, "hello"},
                   {Lengths(), 3, "SECRET"},
                   {Lengths(), 4, "short data\n"},
                   {noEnd.Text(), 2, "hello\n"},
                   {noEnd.Text(), 3, "SECRET"}};
    for (const auto& s : streams) {
        _t_CosDoc* doc = CosDocOpenFromStream(syntaxtest::Reader(s.text));
        const CosObj obj = doc->fileContext->GetOrMakeObj(s.number, 0);
        for (const uint8_t mode : {kCosStreamRaw, kCosStreamDecoded, kCosStreamOwnRaw, kCosStreamOwnDecoded}) {
            KEIOStmPtr data;
            EXPECT_EQ(s.data, syntaxtest::ReadAll(CosStreamOpenStm(data, obj, mode))) << s.number << " " << int(mode);
        }
        CosDocFree(doc);
    }
}

}  // namespace
