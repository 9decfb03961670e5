// Cross-reference streams: row layouts, /Index runs, compressed entries,
// the faults a stream section refuses with their codes, and hostile
// streams (absurd widths, counts and decompression bombs) that must end
// quickly with an error or read no more than their rows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/read/CosFileRepair.h"
#include "cosfile/read/XrefStream.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "filters/KEASCII85.h"
#include "filters/KEASCIIHex.h"
#include "filters/KELZW.h"
#include "filters/KERunLength.h"
#include "tests/filters/FilterTestUtil.h"
#include "tests/cosfile/read/XrefTestFixture.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using xreftest::FileBuilder;
using xreftest::Row;
using Coding = FileBuilder::Coding;

// Records what a visit hands out; other entry types keep the base
// behaviour (0x20020005).
class Recorder : public XrefEntryHandler {
public:
    using XrefEntryHandler::XrefEntryHandler;
    // Each override returns true, which lets the visit go on to the next row. The strings start
    // with a letter for the row's type, so a single vector shows order, type and fields together:
    // object 1 in use at offset 9 becomes "n1@9/0".
    bool OnInUse(XrefSectionRec*, uint32_t number, uint64_t offset, uint16_t generation) override {
        seen.push_back("n" + std::to_string(number) + "@" + std::to_string(offset) + "/" + std::to_string(generation));
        return true;
    }
    // The field after ">" is the row's second field, so the usual row for object 0 reads
    // "f0>0/65535".
    bool OnFree(XrefSectionRec*, uint32_t number, uint64_t next, uint16_t generation) override {
        seen.push_back("f" + std::to_string(number) + ">" + std::to_string(next) + "/" + std::to_string(generation));
        return true;
    }
    // "c11:12.3" is object 11, held in object stream 12 at index 3.
    bool OnCompressed(XrefSectionRec*, uint32_t number, uint64_t stream, uint32_t index) override {
        seen.push_back("c" + std::to_string(number) + ":" + std::to_string(stream) + "." + std::to_string(index));
        return true;
    }
    // Filled in visiting order and never sorted or cleared, so a test uses a fresh Recorder for
    // each visit. When a visit is stopped by a raise, it still holds the rows seen before the
    // stop.
    std::vector<std::string> seen;
};

// total zero bytes, deflated as a stream (a small file that inflates
// without end).
std::string DeflatedZeros(size_t total) {
    // Zeroing the structure leaves the allocator fields null, which makes zlib use its own default
    // allocator.
    z_stream z{};
    // Z_RLE limits matches to distance one, which suits a single repeated byte and keeps
    // compressing many megabytes quick. Window bits of 15 give the zlib wrapper that /FlateDecode
    // data has.
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    // The same block of zeros is fed again and again, at most 1 MiB a turn, so the input for a 64
    // MiB stream is never held in memory. The loop has no condition of its own: it ends when
    // deflate reports the end of the stream. A total of 0 still makes one turn and gives a valid
    // empty stream.
    for (size_t left = total;;) {
        const size_t n = std::min(left, zeros.size());
        // The cast only satisfies zlib's field type; deflate does not write to its input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(n);
        left -= n;
        // Z_FINISH has to go with the last block. For a total of exactly 64 MiB, left reaches 0 on
        // the 64th turn, so no extra empty turn is made.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room. Only then is the input block used up and next_in free to be set again.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
}

// data through one of the library's encoders (which must be sound: their
// own tests say so).
std::string Encoded(const std::string& data, KEStm (*open)(KEStm destination)) {
    // The sink must outlive the encoder, which writes into it until it is closed.
    filtertest::Sink sink;
    KEStm encoder = open(sink.stm());
    EXPECT_NE(nullptr, encoder);
    if (!encoder) return "";
    // The element size is 1, so the returned element count is a byte count and can be compared
    // with the size of the data.
    EXPECT_EQ(int32_t(data.size()), KEStmWrite(data.data(), 1, int32_t(data.size()), encoder));
    // Closing comes before Finish because an encoder can write its last partial group and its end
    // mark only once it knows that no more data follows.
    EXPECT_EQ(0, KEStmClose(encoder));
    return filtertest::ToString(sink.Finish());
}
std::string Hex(const std::string& data) {
    // The lambdas handed to Encoded capture nothing, since only such a lambda converts to the
    // plain function pointer it takes. That is why the parameters are built inside the lambda.
    return Encoded(data, [](KEStm d) {
        const KEFilterEndMarkerParams p{0, 0};
        return KEFilterOpenASCIIHexEncode(d, &p);
    });
}
std::string A85(const std::string& data) {
    return Encoded(data, [](KEStm d) {
        const KEFilterEndMarkerParams p{0, 0};
        return KEFilterOpenASCII85Encode(d, &p);
    });
}
std::string LZW(const std::string& data) {
    return Encoded(data, [](KEStm d) { return KEFilterOpenLZWEncodeDefault(d, 0); });
}
std::string RunLength(const std::string& data) {
    return Encoded(data, [](KEStm d) {
        const KERunLengthEncodeParams p{0, 0};
        return KEFilterOpenRunLengthEncode(d, &p);
    });
}
// Hexadecimal digits broken by line ends and blanks every few digits.
std::string SpacedHex(const std::string& data) {
    std::string hex = Hex(data);
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
        out += hex[i];
        // A break follows every seventh digit. Seven is odd, so a break also falls between the two
        // digits of one byte, and the kinds alternate: i = 6 adds a blank and a tab, i = 13 a line
        // end, i = 20 a blank and a tab again.
        if (i % 7 == 6) out += i % 2 ? "\r\n" : " \t";
    }
    return out;
}

// Two ways to hand the reader a stream section. LoadAside shows the code the section itself
// raises, while OpenAsNewest shows what Open makes of the same stream when it is the file's only
// section.
class XrefStreamTest : public xreftest::XrefTest {
protected:
    // Looks the object up through the cross-reference data of the open document, so a right value
    // also proves that the entry's offset led to the right object. The object must be a dictionary
    // of generation 0.
    int64_t IntegerIn(uint32_t number, const char* key) {
        return CosInteger64Value(CosDictGetByString(Context()->GetOrMakeObj(number, 0), key));
    }

    // A valid file with a classic table and, not in its chain, a stream
    // object of the entries and data given; opens it and loads the stream
    // as a section: the code raised.
    KEErrorCode LoadAside(const std::string& entries, const std::string& data) {
        FileBuilder b("%PDF-1.4\n");
        xreftest::ThreeObjects(b);
        const int64_t table = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
        const int64_t stream = b.StreamObject(9, entries, data, false);
        // Table has already written a "startxref" record, but the stream object now stands after
        // it. This second record names the table again at the very end of the file, so Open
        // follows the table and not the stream.
        b.Tail(table);
        // A value apart from the codes the cases expect, so trouble with the surrounding file does
        // not pass for a fault of the stream.
        if (Open(b.Text()) != 0) return 0xFFFFFFFF;
        const auto start = syntaxtest::ThreadCpuClock::now();
        // Finding the section and loading it are both inside the catch, so a raise from either
        // step gives the returned code. The clock starts after Open and times these two steps
        // alone.
        const KEErrorCode code = KECatchRaise([&] { Context()->LoadSectionAt(uint64_t(stream))->Load(); });
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(2)) << entries;
        return code;
    }
    // The same stream as the file's newest section.
    KEErrorCode OpenAsNewest(const std::string& entries, const std::string& data) {
        FileBuilder b("%PDF-1.4\n");
        xreftest::ThreeObjects(b);
        // With the tail written, "startxref" names the stream. There is no table to fall back on,
        // so a caller that wants a catalog must put /Root among the entries.
        b.StreamObject(9, entries, data, true);
        return OpenQuickly(b.Text());
    }
};

TEST_F(XrefStreamTest, RowLayouts) {
    const struct {
        const char* name;
        std::vector<int> widths;
        Coding coding;
        const char* junk;
    } cases[] = {
        {"/W [1 2 1] raw", {1, 2, 1}, Coding::kRaw, ""},
        {"/W [0 2 1]: every row in use", {0, 2, 1}, Coding::kRaw, ""},
        {"/W [1 2 0]: generation 0", {1, 2, 0}, Coding::kFlate, ""},
        {"/W [1 4 2] with the Up predictor", {1, 4, 2}, Coding::kFlateUp, ""},
        {"/W [2 8 8 1]: a fourth field", {2, 8, 8, 1}, Coding::kFlateUp, ""},
        {"bytes before the header", {1, 4, 2}, Coding::kFlateUp, "junk\n"},
        {"raw rows after bytes before the header", {1, 2, 1}, Coding::kRaw, "junk\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Offsets are counted from the header, not from the first byte. With "junk\n" in front,
        // object 1 stands at byte 14 of the text but its row still says 9.
        FileBuilder b("%PDF-1.4\n", c.junk);
        xreftest::ThreeObjects(b);
        std::vector<Row> rows = b.InUseRows(3);
        if (c.widths[2] == 0) rows[3].field3 = 5;  // not written: read as 0
        // With /W [1 2 1], object 3 at offset 115 is packed as the bytes 01 00 73 00. Object 0's
        // generation 65535 keeps only its low byte, FF, in a field of one byte. With a type width
        // of 0 no type is stored, and a row then counts as type 1, in use.
        b.XrefStream(4, rows, c.widths, "/Size 4 /Root 1 0 R", c.coding);
        ASSERT_EQ(0u, Open(b.Text()));
        EXPECT_TRUE(Context()->HeadIsXrefStream());
        EXPECT_EQ(1, CosDocHasXrefStream(CosDocHandle(doc_)));
        EXPECT_EQ(0, CosDocHasHybridXref(CosDocHandle(doc_)));
        EXPECT_EQ(90, IntegerIn(3, "Rotate"));
        EXPECT_EQ(b.offsets.at(3), Entry(3)->GetFileOffset());
        EXPECT_EQ(0u, Entry(3)->GetGeneration());
        // A file whose newest section is a stream is at least version 1.5.
        EXPECT_EQ(1, doc_->majorVersion);
        EXPECT_EQ(5, doc_->minorVersion);
    }
}

TEST_F(XrefStreamTest, IndexRunsAndEntryTypes) {
    // Must come before Open, since the warning checked below is given while the file is being
    // opened.
    CatchWarnings();
    FileBuilder b;
    xreftest::ThreeObjects(b);
    b.Object(10, "<< /Ten 10 >>");
    // Claims to be an object stream in its /Type but has no stream data, so the entry for object
    // 11 is well formed while its container is not.
    b.Object(12, "<< /Type /ObjStm /N 0 /First 0 >>");
    const std::vector<Row> rows = {
        {0, 0, 65535},
        {1, uint64_t(b.offsets.at(1)), 0},
        {1, uint64_t(b.offsets.at(2)), 0},
        {1, uint64_t(b.offsets.at(3)), 0},
        {1, uint64_t(b.offsets.at(10)), 0},  // 10
        {2, 12, 3},                          // 11 in object stream 12
        {1, uint64_t(b.offsets.at(12)), 0},  // 12
        {7, 1, 1},                           // 13: a type nobody knows
        {2, 50, 0},                          // 14: a stream beyond the last number
        {2, 0, 0},                           // 0 (again) compressed
    };
    // The runs take 4, 5 and 1 rows, ten in all, matching the vector: objects 0 to 3, then 10 to
    // 14, then 0 once more. Adding a row means changing a run's count too.
    b.XrefStream(15, rows, {1, 4, 2}, "/Size 16 /Root 1 0 R /Index [0 4 10 5 0 1]");
    ASSERT_EQ(0u, Open(b.Text()));
    // Neither the unknown type nor the stream number out of range has the file refused; one
    // warning is all that is left. The last row, {2, 0, 0}, passes here for object 0, while the
    // same row for object 5 is a fault in FaultsRaiseTheirCodes.
    EXPECT_EQ(std::vector<uint32_t>{8}, warnings);
    XrefSectionRec* section = Context()->newestSection;
    EXPECT_EQ(0u, section->firstObjNum);
    // This is /Size less one, not the last number in a run, which is 14.
    EXPECT_EQ(15u, section->highestObjNum);

    EXPECT_EQ(10, IntegerIn(10, "Ten"));
    ASSERT_EQ(kCosEntryCompressed, Entry(11)->State());
    EXPECT_EQ(12u, Entry(11)->GetObjStmNum());
    EXPECT_EQ(3u, Entry(11)->GetIndexInObjStm());
    // A handle for object 11 can be made without reading its container. The fault shows only when
    // the object's value is needed, as in the type query that follows.
    EXPECT_TRUE(CosObjIsIndirect(Context()->GetOrMakeObj(11, 0)));
    // Object 12 is a dictionary, not an object stream.
    EXPECT_EQ(0x4001002Bu, KECatchRaise([&] { CosObjGetType(Context()->GetOrMakeObj(11, 0)); }));
    // Rows that cannot be used become free entries with the highest generation instead of an
    // error: object 13 for its type 7, object 14 because stream 50 lies above the highest number,
    // 15.
    for (uint32_t n : {13u, 14u}) {
        EXPECT_EQ(kCosEntryFree, Entry(n)->State()) << n;
        EXPECT_EQ(0xFFFFu, Entry(n)->GetGeneration()) << n;
    }
    // Numbers no run covers are missing.
    EXPECT_EQ(kCosEntryMissing, Entry(7)->State());
    EXPECT_EQ(0xFFFFu, Entry(7)->GetGeneration());

    // A visitor sees the runs in their order; a type it does not know
    // stops it with 0x20020005.
    Recorder recorder(doc_);
    // Recorder has no override for unknown types, so the row for object 13 reaches the base class
    // and raises. Rows 14 and the second 0 are never visited, which is why the expected list ends
    // with object 12.
    EXPECT_EQ(kCosErrBadXref, KECatchRaise([&] { section->VisitEntries(&recorder); }));
    const std::vector<std::string> expected = {
        "f0>0/65535",
        "n1@" + std::to_string(b.offsets.at(1)) + "/0",
        "n2@" + std::to_string(b.offsets.at(2)) + "/0",
        "n3@" + std::to_string(b.offsets.at(3)) + "/0",
        "n10@" + std::to_string(b.offsets.at(10)) + "/0",
        "c11:12.3",
        "n12@" + std::to_string(b.offsets.at(12)) + "/0",
    };
    EXPECT_EQ(expected, recorder.seen);
}

TEST_F(XrefStreamTest, EmptyRunsAndFirstNumbers) {
    FileBuilder b;
    xreftest::ThreeObjects(b);
    const int64_t table = b.Table({{0, b.InUseRows(3)}}, "/Size 4 /Root 1 0 R");
    // Four runs, two of them empty: (3, 1), (0, 0), (4, 0) and (2, 1). Empty runs use up no row,
    // so the first row belongs to object 3 and the second to object 2.
    const int64_t stream = b.XrefStream(9, {{1, uint64_t(b.offsets.at(3)), 0}, {1, uint64_t(b.offsets.at(2)), 0}},
                                        {1, 4, 2}, "/Size 20 /Index [3 1 0 0 4 0 2 1]", Coding::kFlate, false);
    b.Tail(table);
    ASSERT_EQ(0u, Open(b.Text()));
    // The chain of the open file holds only the table, so the stream has to be fetched by its
    // offset and loaded before it can be visited.
    XrefSectionRec* section = Context()->LoadSectionAt(uint64_t(stream));
    section->Load();
    Recorder recorder(doc_);
    ASSERT_TRUE(section->VisitEntries(&recorder));
    // Empty runs count as subsections.
    EXPECT_EQ(4u, section->subsectionCount);
    // The first number is where the first run starts, not the smallest number covered, which would
    // be 2. The highest is again /Size less one.
    EXPECT_EQ(3u, section->firstObjNum);
    EXPECT_EQ(19u, section->highestObjNum);
    ASSERT_EQ(2u, recorder.seen.size());
    // rfind with position 0 can match only at the start, so this is a test for the prefix; the
    // offset after it is left out of the comparison.
    EXPECT_EQ(0u, recorder.seen[0].rfind("n3@", 0));
    EXPECT_EQ(0u, recorder.seen[1].rfind("n2@", 0));
}

TEST_F(XrefStreamTest, FaultsRaiseTheirCodes) {
    // Object 1 of the files made here is at offset 9.
    const std::string rows = xreftest::PackRows({{0, 0, 65535}, {1, 9, 0}}, {1, 2, 1});
    const std::string deflated = xreftest::Deflate(rows);
    // Read with /Index [4 2], these rows belong to objects 4 and 5, so it is object 5 that claims
    // to lie in stream 0.
    const std::string typeZeroStream = xreftest::PackRows({{1, 9, 0}, {2, 0, 0}}, {1, 2, 1});
    const struct {
        const char* name;
        // Some values sit right at a limit. A run of 8388609 is one above the longest that
        // RowsAreBoundedByTheFile uses. The run [4294967000 1000] ends at 4294968000, which in 32
        // bits would wrap round to 704 and look small.
        std::string entries;
        // Sized, where it matters, so that only the intended fault is left: /W [9 1 1] needs 11
        // bytes a row and gets 22 for its two rows, and /W [1 2] needs 3 a row and gets 6.
        std::string data;
        // The same shortage has two codes. /Size 3 needs 12 bytes where there are 8: raw data
        // gives kCosErrBadXrefStream, while Flate data that ends early gives kCosErrShortData.
        KEErrorCode code;
    } cases[] = {
        {"fine", "/Type /XRef /W [1 2 1] /Size 2", rows, 0},
        {"not /XRef", "/Type /XRefs /W [1 2 1] /Size 2", rows, kCosErrBadXrefStream},
        {"no /W", "/Type /XRef /Size 2", rows, kCosErrBadXrefStream},
        {"empty /W", "/Type /XRef /W [] /Size 2", rows, kCosErrBadXrefStream},
        {"negative width", "/Type /XRef /W [-1 2 1] /Size 2", rows, 0x4000000C},
        {"width 9", "/Type /XRef /W [9 1 1] /Size 2", std::string(22, '\0'), kCosErrBadXrefStream},
        {"width 2^32-1", "/Type /XRef /W [4294967295 1 1] /Size 2", rows, kCosErrBadXrefStream},
        {"two fields for in-use rows", "/Type /XRef /W [1 2] /Size 2", rows.substr(0, 6), kCosErrBadXrefStream},
        {"odd /Index", "/Type /XRef /W [1 2 1] /Size 2 /Index [0]", rows, kCosErrBadXrefStream},
        {"filter array", "/Type /XRef /W [1 2 1] /Size 2 /Filter [/FlateDecode]", deflated, 0},
        {"image filter", "/Type /XRef /W [1 2 1] /Size 2 /Filter /DCTDecode", deflated, kCosErrBadXrefStream},
        {"unknown filter in an array", "/Type /XRef /W [1 2 1] /Size 2 /Filter [/FlateDecode /Crypt]", deflated,
         kCosErrBadXrefStream},
        {"filter not a name", "/Type /XRef /W [1 2 1] /Size 2 /Filter (FlateDecode)", deflated,
         kCosErrBadXrefStream},
        {"chain longer than any writer makes", "/Type /XRef /W [1 2 1] /Size 2 /Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx]",
         rows, kCosErrBadXrefStream},
        {"parameters of an array not an array",
         "/Type /XRef /W [1 2 1] /Size 2 /Filter [/AHx /FlateDecode] /DecodeParms << /Predictor 12 >>", rows,
         kCosErrBadXrefStream},
        {"LZW data that is Flate", "/Type /XRef /W [1 2 1] /Size 2 /Filter /LZWDecode", deflated, kCosErrShortData},
        {"EarlyChange 2", "/Type /XRef /W [1 2 1] /Size 2 /Filter /LZWDecode /DecodeParms << /EarlyChange 2 >>",
         LZW(rows), kCosErrBadPredictor},
        {"parameters not a dictionary", "/Type /XRef /W [1 2 1] /Size 2 /Filter /FlateDecode /DecodeParms 5",
         deflated, kCosErrBadXrefStream},
        {"predictor 3", "/Type /XRef /W [1 2 1] /Size 2 /Filter /FlateDecode /DecodeParms << /Predictor 3 >>",
         deflated, kCosErrBadPredictor},
        {"no columns", "/Type /XRef /W [1 2 1] /Size 2 /Filter /FlateDecode /DecodeParms << /Columns 0 >>",
         deflated, kCosErrBadPredictor},
        {"compressed in stream 0", "/Type /XRef /W [1 2 1] /Size 6 /Index [4 2]", typeZeroStream,
         kCosErrBadXrefStream},
        {"rows beyond /Length", "/Type /XRef /W [1 2 1] /Size 3", rows, kCosErrBadXrefStream},
        {"compressed rows cut short", "/Type /XRef /W [1 2 1] /Size 3 /Filter /FlateDecode", deflated,
         kCosErrShortData},
        {"/Size beyond every object number", "/Type /XRef /W [1 2 1] /Size 2147483647", rows, kCosErrBadXrefStream},
        {"/Index run beyond every object number", "/Type /XRef /W [1 2 1] /Size 2 /Index [0 8388609]", rows,
         kCosErrBadXrefStream},
        {"/Index run ending past 2^32", "/Type /XRef /W [1 2 1] /Size 2 /Index [4294967000 1000]", rows,
         kCosErrBadXrefStream},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, LoadAside(c.entries, c.data)) << c.name;
        // As the newest section the stream also serves as trailer, hence the added /Root. Open
        // does not pass on the section's own code: every faulty case ends in kCosErrCannotOpen.
        EXPECT_EQ(c.code == 0 ? 0u : kCosErrCannotOpen, OpenAsNewest(c.entries + " /Root 1 0 R", c.data)) << c.name;
    }
}

// Rows in every filter the format has for general data, in chains of them
// and with predictors under Flate and LZW: the section is read as it is,
// never rebuilt by scanning (which would let the decoy objects after it
// stand in for the real ones).
TEST_F(XrefStreamTest, RowsThroughEveryFilter) {
    const std::vector<int> widths = {1, 2, 1};
    // The 4 is the row width, 1 + 2 + 1, and must agree with /Columns 4 below. Each row gains a
    // leading tag byte, so 16 bytes of rows become 20 before they are compressed.
    const auto up = [](const std::string& data) { return xreftest::PredictUp(data, 4); };
    const std::string predicted = " /DecodeParms << /Predictor 12 /Columns 4 >>";
    const struct {
        const char* name;
        std::string entries;
        // Filters are listed in decoding order, so the encoders nest the other way round: /Fl /A85
        // /RL is made by RunLength first, then A85, then Deflate. It is a std::function because
        // some lambdas capture the predictor helper, which a plain function pointer cannot hold.
        std::function<std::string(const std::string&)> encode;
    } cases[] = {
        {"ASCIIHex", "/Filter /ASCIIHexDecode", Hex},
        {"ASCIIHex with white space", "/Filter /ASCIIHexDecode", SpacedHex},
        {"ASCIIHex abbreviated, no end mark",
         "/Filter /AHx", [](const std::string& d) { std::string h = Hex(d); return h.substr(0, h.size() - 1); }},
        {"ASCII85", "/Filter /ASCII85Decode", A85},
        {"LZW", "/Filter /LZWDecode", LZW},
        {"LZW with the Up predictor", "/Filter /LZWDecode" + predicted,
         [&](const std::string& d) { return LZW(up(d)); }},
        {"RunLength", "/Filter /RunLengthDecode", RunLength},
        {"Flate in an array of one", "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>]",
         [&](const std::string& d) { return xreftest::Deflate(up(d)); }},
        {"Flate in an array of one, lone parameters", "/Filter [/FlateDecode]" + predicted,
         [&](const std::string& d) { return xreftest::Deflate(up(d)); }},
        {"ASCIIHex over Flate with the Up predictor",
         "/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 >>]",
         [&](const std::string& d) { return SpacedHex(xreftest::Deflate(up(d))); }},
        {"Flate over ASCII85 over RunLength", "/Filter [/Fl /A85 /RL]",
         [](const std::string& d) { return xreftest::Deflate(A85(RunLength(d))); }},
        {"ASCII85 over LZW over Flate", "/F [/A85 /LZW /Fl] /DP [null << /EarlyChange 1 >> null]",
         [](const std::string& d) { return A85(LZW(xreftest::Deflate(d))); }},
        {"an empty array: stored as it is", "/Filter []", [](const std::string& d) { return d; }},
    };
    for (const auto& c : cases) {
        FileBuilder b("%PDF-1.5\n");
        xreftest::ThreeObjects(b);
        const std::vector<Row> rows = b.InUseRows(3);
        // Built with StreamObject because XrefStream would add filter entries of its own.
        const int64_t at = b.StreamObject(4, "/Type /XRef /W [1 2 1] /Size 4 /Root 1 0 R " + c.entries,
                                          c.encode(xreftest::PackRows(rows, widths)), true);
        // Decoys after the section: a rebuild would take them.
        b.Append("3 0 obj\n<< /Decoy true >>\nendobj\n");
        ASSERT_EQ(0u, OpenQuickly(b.Text())) << c.name;
        EXPECT_FALSE(CosDocWasRepaired(CosDocHandle(doc_))) << c.name;
        EXPECT_EQ(uint64_t(b.offsets.at(3)), Entry(3)->Offset()) << c.name;
        EXPECT_EQ(90, IntegerIn(3, "Rotate")) << c.name;
        // The cast holds because the file has no classic table, so its newest section can only be
        // the stream.
        auto* section = static_cast<XrefStream*>(Context()->newestSection);
        EXPECT_EQ(uint64_t(at), section->actualOffset) << c.name;
        // Four rows of four bytes: the decoded rows with the predictor's tag bytes already
        // removed.
        EXPECT_EQ(16u, section->rowData.size()) << c.name;
    }
}

// Runs that each stay below the highest object number but together claim
// far more rows than the file could describe.
TEST_F(XrefStreamTest, RowsAreBoundedByTheFile) {
    std::string index = "/Index [";
    // Each run is as long as a single run may be, yet 64 of them claim 536870912 rows, or 2 GiB at
    // four bytes a row. A check on each run alone would let this pass.
    for (int i = 0; i < 64; ++i) index += "0 8388608 ";
    index += "]";
    // The data inflates to just 1 MiB, far short of the rows claimed, but the code expected is not
    // kCosErrShortData: the claim itself is refused.
    EXPECT_EQ(kCosErrBadXrefStream,
              LoadAside("/Type /XRef /W [1 2 1] /Size 8388608 /Filter /FlateDecode " + index,
                        DeflatedZeros(1 << 20)));
    // One run is enough here: 8388608 rows of seven bytes would be 58720256 bytes.
    EXPECT_EQ(kCosErrBadXrefStream,
              LoadAside("/Type /XRef /W [1 4 2] /Size 8388608 /Filter /FlateDecode", DeflatedZeros(1 << 20)));
    // Rows of one byte, or of none at all.
    EXPECT_EQ(kCosErrBadXrefStream,
              LoadAside("/Type /XRef /W [1 0 0] /Size 1000000 /Filter /FlateDecode", DeflatedZeros(1 << 20)));
    // A million rows of one byte would fit in the 1 MiB of zeros before this, and these rows need
    // no data at all. A limit on bytes alone would accept both, so the number of rows has to be
    // limited as well.
    EXPECT_EQ(kCosErrBadXrefStream, LoadAside("/Type /XRef /W [0 0 0] /Size 8388608", ""));
    // Many fields of eight bytes: the decoded bytes are bounded too.
    std::string widths = "/W [";
    // 512 fields of eight bytes make a row of 4096 bytes, so 400000 rows would decode to
    // 1638400000 bytes.
    for (int i = 0; i < 512; ++i) widths += "8 ";
    widths += "]";
    EXPECT_EQ(kCosErrBadXrefStream,
              LoadAside("/Type /XRef " + widths + " /Size 400000 /Filter /FlateDecode", DeflatedZeros(1 << 20)));
}

// A small stream that would inflate to 64 MiB: exactly the rows are
// decoded.
TEST_F(XrefStreamTest, DecompressionBombStopsAtTheRows) {
    const std::string bomb = DeflatedZeros(size_t(64) << 20);
    // Checks the premise of the test: the compressed data must be small next to the 64 MiB it
    // stands for.
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    FileBuilder b("%PDF-1.4\n");
    xreftest::ThreeObjects(b);
    // The dictionary has no /Root, and an all-zero row reads as type 0, free. Open still succeeds,
    // with a null root.
    b.StreamObject(9, "/Type /XRef /W [1 4 2] /Size 1000 /Filter /FlateDecode", bomb, true);
    const auto start = syntaxtest::ThreadCpuClock::now();
    ASSERT_EQ(0u, Open(b.Text()));
    EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(2));
    // Every row is a free entry: the catalog is gone.
    EXPECT_TRUE(CosObjIsZero(doc_->root));
    // Object 999 is the last one /Size 1000 allows, so the rows were read right to their end.
    EXPECT_EQ(kCosEntryFree, Entry(999)->State());
    auto* stream = static_cast<XrefStream*>(Context()->newestSection);
    // 1000 rows of 1 + 4 + 2 bytes. Decoding stops there, although the stream has some 67 million
    // bytes to give.
    EXPECT_EQ(7000u, stream->rowData.size());
}

}  // namespace
