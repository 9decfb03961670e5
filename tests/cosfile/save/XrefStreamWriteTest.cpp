// Cross-reference streams written through a save target: narrowest field
// widths, /Index runs and /Size, the rows of each kind of entry, the
// compressed data against the rows file, and a whole small file read back.
#include <gtest/gtest.h>

#include <memory>

#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/save/XrefStreamWrite.h"
#include "files/KEIOStmGrow.h"
#include "filters/CosXrefStreamDecoder.h"
#include "tests/cosfile/save/SaveTestSupport.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {
namespace {

using syntaxtest::ReadAll;

// Writes cross-reference sections through a save target set up over a small source document, then
// compares the stream dictionary, the rows file and the decoded data with values worked out by
// hand. Most tests share one path: open a source, start a target, give entries their locations,
// then call the fixture's Write, which leaves the section in section_ and its object number in
// ownNumber_. Locations must be set before Write, because the rows and field widths come from
// them. Other tests call the row encoder, the field and width helpers, or the document reader
// directly.
constexpr KEAtom kAtomSize = 4;
constexpr KEAtom kAtomRoot = 5;
constexpr KEAtom kAtomID = 17;
constexpr KEAtom kAtomW = 36;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomPrev = 194;
constexpr KEAtom kAtomIndex = 1960;

std::vector<int64_t> Ints(CosObj array) {
    std::vector<int64_t> values;
    // Anything but an array gives an empty list, so a missing key shows up as a failed comparison.
    if (CosObjGetType(array) != kCosArray) return values;
    for (int32_t i = 0; i < CosArrayLength(array); ++i) values.push_back(CosInteger64Value(CosArrayGet(array, i)));
    return values;
}

std::string FileBytes(const tams::ke::File& file) {
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    std::string bytes(size_t(size), '\0');
    if (size > 0) KEFileReadAt(file.GetKEFile(), 0, bytes.data(), uint64_t(size), 0);
    return bytes;
}

// Collects what a visit of a section reports.
struct Collector : XrefEntryHandler {
    explicit Collector(_t_CosDoc* doc) : XrefEntryHandler(doc) {}
    bool OnInUse(XrefSectionRec*, uint32_t number, uint64_t offset, uint16_t) override {
        inUse.push_back({number, offset});
        return true;
    }
    bool OnFree(XrefSectionRec*, uint32_t, uint64_t, uint16_t) override {
        ++free;
        return true;
    }
    std::vector<std::pair<uint32_t, uint64_t>> inUse;
    int free = 0;
};

class XrefStreamWrite : public SaveTest {
protected:
    // Writes a section; the stream object it made.
    CosObj Write(FileObjNumSet* list, uint64_t prev = 0, bool keys = true) {
        section_ = XrefStream::XrefStreamForWrite(doc_);
        // Held here during the write; with document keys the target takes the section over, so it
        // must be released below or it would be deleted twice.
        owned_.reset(section_);
        EXPECT_EQ(0, KECatchRaise([&] { section_->WriteXrefStream(target_->output, list, prev, keys, CosNullObj()); }));
        if (keys) owned_.release();  // the target owns it now
        uint32_t number = section_->highestObjNum;
        CosObj stream = CosNullObj();
        target_->entries.ForEach([&](uint32_t n, XrefRecord& record) {
            if (record.state == kCosEntryInUse && record.where == section_->actualOffset) {
                number = n;
                stream = target_->entries.Obj(n);
            }
        });
        ownNumber_ = number;
        return stream;
    }
    void TearDown() override {
        // A section written without document keys is still held here and goes before the base
        // class takes down its part of the fixture.
        owned_.reset();
        SaveTest::TearDown();
    }

    XrefStream* section_ = nullptr;
    std::unique_ptr<XrefStream> owned_;
    uint32_t ownNumber_ = 0;
};

TEST_F(XrefStreamWrite, WidthsAreTheNarrowestThatHoldTheLargestValues) {
    struct Case {
        uint16_t generation;
        // The largest offset, 70000, lies between 65536 and 16777215 and so needs three bytes. The
        // last width follows the largest generation: none for 0, one byte for 1, two for 300.
        std::vector<int64_t> widths;
    } cases[] = {{0, {1, 3, 0}}, {1, {1, 3, 1}}, {300, {1, 3, 2}}};
    for (const Case& c : cases) {
        OpenObjects(3);
        Source()->MakeAllHandles();
        StartTarget(CosFileContextNewFullTarget);
        target_->entries.At(2).generation = c.generation;
        target_->GetEntry(1).SetLocation(70000, 70100, CosNullObj(), 0);
        target_->GetEntry(2).SetLocation(100, 150, CosNullObj(), 0);
        target_->GetEntry(3).SetLocation(200, 250, CosNullObj(), 0);
        // These nine bytes put the section at offset 9, which its own row and entry must show
        // further down.
        target_->output->Write("%PDF-1.5\n", 9);
        const CosObj stream = Write(nullptr);
        const CosObj dict = CosStreamDict(stream);
        EXPECT_EQ(c.widths, Ints(CosDictGet(dict, kAtomW))) << c.generation;
        // Three objects, entry 0 and the stream's own entry 4 make five. The rows then cover 0 to
        // 4 without a gap, and no Index is written.
        EXPECT_EQ(5, CosInteger64Value(CosDictGet(dict, kAtomSize)));
        EXPECT_EQ(kCosNull, CosObjGetType(CosDictGet(dict, kAtomIndex)));
        EXPECT_STREQ("XRef", CosNameTextOrNull(CosDictGet(dict, kAtomType)));
        EXPECT_EQ(4u, ownNumber_);

        // The rows, and the stream's data decoding back to them.
        const std::string rows = FileBytes(section_->rowsFile);
        const size_t width = size_t(1 + c.widths[1] + c.widths[2]);
        ASSERT_EQ(5 * width, rows.size());
        const auto row = [&](uint32_t n) { return rows.substr(n * width, width); };
        // Type 1, then 70000 as the big-endian bytes 01 11 70. The length is given because rows
        // may hold NUL bytes. Entry 1 keeps generation 0, so its last field is zero at whatever
        // width entry 2 has forced.
        std::string expected1("\x01\x01\x11\x70", 4);
        expected1.append(size_t(c.widths[2]), '\0');
        EXPECT_EQ(expected1, row(1));
        std::string own("\x01\x00\x00\x09", 4);  // in use where the section starts
        own.append(size_t(c.widths[2]), '\0');
        EXPECT_EQ(own, row(4));
        EXPECT_EQ(char(0), row(0)[0]);
        KEIOStmPtr decoded;
        CosStreamOpenStm(decoded, stream, kCosStreamDecoded);
        EXPECT_EQ(rows, ReadAll(decoded));

        // The section reads its rows from the rows file.
        EXPECT_TRUE(section_->located);
        Collector visit(doc_);
        EXPECT_TRUE(section_->VisitEntries(&visit));
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{{1, 70000}, {2, 100}, {3, 200}, {4, 9}}),
                  visit.inUse);
        EXPECT_EQ(1, visit.free);
        EXPECT_EQ(section_, target_->newestSection);
        EXPECT_EQ(9, target_->GetEntry(4)->Offset());
        EndTarget();
        CosDocFree(doc_);
        // Cleared after the free so that no stale pointer is left for the next pass or for
        // teardown.
        doc_ = nullptr;
    }
}

// Rows too many to deflate in memory go through the row encoder instead;
// its data decodes through the reader's decoder to the same rows.
TEST_F(XrefStreamWrite, TheRowEncoderDecodesToTheRows) {
    constexpr int32_t kColumns = 5;
    std::string rows;
    for (uint32_t n = 0; n < 3000; ++n) {
        // Stays below 2^24, so three bytes hold it. Row 10, for example, has offset 9770 + 3 *
        // 65536 = 206378 and becomes the bytes 01 03 26 2A 00.
        const uint32_t offset = n * 977 + (n % 7) * 65536;
        const char row[kColumns] = {char(n % 3), char(offset >> 16), char(offset >> 8), char(offset), char(n % 2)};
        rows.append(row, kColumns);
    }
    KEIOStmPtr packed;
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEIOStmNewGrowWriter(packed, 4096, int64_t(1) << 24);
                  KEIOStmPtr encoder;
                  XrefStreamNewRowEncoder(encoder, packed, kColumns);
                  encoder->Write(rows.data(), int32_t(rows.size()));
                  // Flushed before the packed bytes are looked at, since the encoder may still
                  // hold back compressed data until then.
                  encoder->Flush();
              }));
    // The cast relies on packed having been made by KEIOStmNewGrowWriter above.
    const auto* grown = static_cast<const KEIOGrowStm*>(packed.get());
    const std::string data(reinterpret_cast<const char*>(grown->Data()), grown->Size());
    ASSERT_FALSE(data.empty());
    KEFlateParams params{};
    // The columns must equal the encoder's row length, because the predictor is undone row by row;
    // another value would shift the row boundaries.
    params.predictor = KEPredictorParams{12, kColumns, 1, 8, nullptr};
    params.Effort = 8;
    std::string decoded;
    ASSERT_EQ(0, KECatchRaise([&] {
                  KEIOStmPtr decoder;
                  CosOpenXrefStreamDecoder(decoder, syntaxtest::Reader(data), params);
                  decoded = ReadAll(decoder);
              }));
    EXPECT_EQ(rows, decoded);
}

TEST_F(XrefStreamWrite, ListsBecomeIndexRuns) {
    OpenObjects(12);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewIncrTarget);
    // The stream takes the next number, 13, and joins the listed ones: 3 and 4 form one run of
    // two, 12 and 13 another, which gives the Index 3 2 12 2. Size is the highest number plus one,
    // 14.
    FileObjNumSet list{3, 4, 12};
    const CosObj stream = Write(&list, 777);
    const CosObj dict = CosStreamDict(stream);
    EXPECT_EQ(13u, ownNumber_);
    EXPECT_EQ((std::vector<int64_t>{3, 2, 12, 2}), Ints(CosDictGet(dict, kAtomIndex)));
    EXPECT_EQ(14, CosInteger64Value(CosDictGet(dict, kAtomSize)));
    EXPECT_EQ(777, CosInteger64Value(CosDictGet(dict, kAtomPrev)));
    EXPECT_EQ((std::vector<uint32_t>{3, 12}), std::vector<uint32_t>(section_->firsts.begin(), section_->firsts.end()));
    EXPECT_EQ((std::vector<uint32_t>{2, 2}), std::vector<uint32_t>(section_->counts.begin(), section_->counts.end()));
    EXPECT_EQ(2u, section_->subsectionCount);
    EXPECT_EQ(3u, section_->firstObjNum);
}

TEST_F(XrefStreamWrite, RowsOfEachKindOfEntry) {
    OpenObjects(8);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    target_->SetEntryCompressed(2, 7, 3);
    target_->SetEntryFree(5, 0, 4);
    // Makes entry 5 the next free one after the head, which is the second field expected for entry
    // 0.
    target_->entries.At(0).aux = 5;
    struct Case {
        uint32_t n;
        uint64_t fields[3];
    } cases[] = {
        {0, {0, 5, 0}},   // the head of the free list, generation 0
        {2, {2, 7, 3}},   // in object stream 7 at index 3
        {5, {0, 0, 4}},   // free
        {6, {0, 0, 0}},   // numbered, not written
        {8, {1, 900, 0}}, // the section's own stream
    };
    target_->GetEntry(3).SetLocation(321, 400, CosNullObj(), 0);
    for (const Case& c : cases) {
        uint64_t fields[3];
        // The 8 and 900 are the section's own object number and offset. Entry 8 has no location
        // set here, so its row has to be filled from these two arguments.
        XrefStreamRowFields(target_->GetEntry(c.n), 8, 900, fields);
        EXPECT_EQ(c.fields[0], fields[0]) << c.n;
        EXPECT_EQ(c.fields[1], fields[1]) << c.n;
        EXPECT_EQ(c.fields[2], fields[2]) << c.n;
    }
    uint64_t fields[3];
    XrefStreamRowFields(target_->GetEntry(3), 8, 900, fields);
    EXPECT_EQ(1u, fields[0]);
    EXPECT_EQ(321u, fields[1]);
    // Pairs on both sides of a byte boundary: 255 fits in one byte and 256 takes two. Zero needs
    // no bytes at all, which is why a column of zeros can have width 0.
    for (auto [value, width] : {std::pair<uint64_t, int>{0, 0}, {1, 1}, {255, 1}, {256, 2}, {65535, 2},
                                {65536, 3}, {70000, 3}, {uint64_t(1) << 32, 5}})
        EXPECT_EQ(width, XrefStreamFieldWidth(value)) << value;
}

TEST_F(XrefStreamWrite, DocumentKeysAndIdentifiers) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog >>", "<< /Title (t) >>"};
    builder.trailerExtra = " /Info 2 0 R /ID [<0102> <A0B0>]";
    Open(builder.Build());
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    const CosObj dict = CosStreamDict(Write(nullptr));
    EXPECT_TRUE(CosObjSame(doc_->root, CosDictGet(dict, kAtomRoot)));
    const CosObj ids = CosDictGet(dict, kAtomID);
    ASSERT_EQ(2, CosArrayLength(ids));
    EXPECT_TRUE(CosStringIsHex(CosArrayGet(ids, 0)));
    int32_t length = 0;
    // The identifier from the source trailer is carried over with its bytes and its hex form; two
    // bytes are compared.
    EXPECT_EQ(std::string("\x01\x02"), std::string(CosStringValue(CosArrayGet(ids, 0), &length), 2));
    // Without document keys the section is the caller's and names no root.
    EndTarget();
    StartTarget(CosFileContextNewFullTarget);
    FileObjNumSet list{1};
    // With keys false the fixture keeps ownership, and the target does not record the section as
    // its newest.
    const CosObj bare = CosStreamDict(Write(&list, 0, false));
    EXPECT_EQ(kCosNull, CosObjGetType(CosDictGet(bare, kAtomRoot)));
    EXPECT_EQ(nullptr, target_->newestSection);
}

TEST_F(XrefStreamWrite, AWholeFileReadsBack) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                      pdftest::StreamBody("/Length 5", "hello"), "[1 2 (three) /four 3 0 R]"};
    Open(builder.Build());
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    target_->output->Write("%PDF-1.5\n", 9);
    // The objects go out before the section, so that their entries hold final offsets when the
    // rows are made.
    for (uint32_t n = 1; n <= 4; ++n) saver_->WriteObject(target_->output, target_->GetEntry(n));
    Write(nullptr);
    // Read after the write, when the section's position is known; startxref must name this offset
    // for the reader to find the section.
    const uint64_t at = section_->actualOffset;
    const std::string tail = "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    target_->output->Write(tail.data(), int32_t(tail.size()));
    const std::string file = Written();

    _t_CosDoc* back = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { back = CosDocOpenFromStream(syntaxtest::Reader(file)); })) << file;
    EXPECT_TRUE(CosDocHasXrefStream(CosDocHandle(back)));
    for (uint32_t n = 1; n <= 4; ++n) {
        // Numbers are unchanged by the save, so original and copy can be looked up under the same
        // n. Only the types are compared here; the stream's data is checked separately.
        const CosObj original = ObjectOf(n);
        const CosObj copy = back->fileContext->GetEntry(n)->GetMaster();
        EXPECT_EQ(CosObjGetType(original), CosObjGetType(copy)) << n;
    }
    KEIOStmPtr data;
    CosStreamOpenStm(data, back->fileContext->GetEntry(3)->GetMaster(), kCosStreamDecoded);
    EXPECT_EQ("hello", ReadAll(data));
    CosDocFree(back);
}

}  // namespace
}  // namespace savetest
