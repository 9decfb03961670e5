// Object streams built for a save: the new stream's dictionary, what a
// stream refuses to hold, an empty stream, and members written through
// the serializer (header pairs, the pad rule, entries of the target).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/ObjMaster.h"
#include "cosfile/save/ObjStmMaker.h"
#include "tests/cosfile/save/SaveTestSupport.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {
namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomFirst = 191;
constexpr KEAtom kAtomN = 519;

std::string Decoded(CosObj stream) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamDecoded));
}

class ObjStmMakerTest : public SaveTest {};

TEST_F(ObjStmMakerTest, NewStreamIsAnEmptyObjectStream) {
    OpenObjects(1);
    const CosObj stream = CosDocNewObjStm(doc_);
    const CosObj dict = CosStreamDict(stream);
    EXPECT_STREQ("ObjStm", CosNameTextOrNull(CosDictGet(dict, kAtomType)));
    EXPECT_EQ(0, CosInteger64Value(CosDictGet(dict, kAtomN)));
    EXPECT_EQ(0, CosInteger64Value(CosDictGet(dict, kAtomFirst)));
    EXPECT_EQ(0, CosInteger64Value(CosDictGet(dict, kAtomLength)));
    ObjMasterHolder master;
    CosObjGetMaster(master, stream);
    ASSERT_TRUE(master);
    EXPECT_TRUE(master->indirect);
    EXPECT_TRUE(master->objStm);
    // Any other object is not one to fill.
    EXPECT_EQ(kCosErrNotObjStm, KECatchRaise([&] { ObjStmMaker maker(CosNewDict(doc_, 1, 1)); }));
}

TEST_F(ObjStmMakerTest, FinishedWithoutMembers) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    ObjStmMaker maker(doc_);
    // A direct scalar is left out.
    maker.AddObject(CosNewInteger(doc_, 0, 5));
    EXPECT_EQ(0u, maker.Count());
    const CosObj stream = maker.Finish();
    const CosObj dict = CosStreamDict(stream);
    EXPECT_EQ(0, CosInteger64Value(CosDictGet(dict, kAtomN)));
    EXPECT_EQ(0, CosInteger64Value(CosDictGet(dict, kAtomFirst)));
    EXPECT_STREQ("FlateDecode", CosNameTextOrNull(CosDictGet(dict, kAtomFilter)));
    EXPECT_GT(CosInteger64Value(CosDictGet(dict, kAtomLength)), 0);  // the compressed form of nothing
    EXPECT_EQ("", Decoded(stream));
}

TEST_F(ObjStmMakerTest, StreamsOtherGenerationsAndTheEncryptionDictionaryAreRefused) {
    pdftest::PdfBuilder builder;
    builder.bodies = {"<< /Type /Catalog >>", pdftest::StreamBody("/Length 2", "ab"), "<< /Filter /Other >>"};
    builder.trailerExtra = " /Encrypt 3 0 R";
    Open(builder.Build());
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    // Object 2 of generation 1 in the target.
    const CosObj second = CosNewDict(doc_, 1, 1);
    const uint32_t n = target_->BindObject(second).Number();
    target_->entries.At(n).generation = 1;

    ObjStmMaker maker(doc_);
    EXPECT_EQ(kCosErrNotCompressible, KECatchRaise([&] { maker.AddObject(ObjectOf(2)); }));
    EXPECT_EQ(kCosErrNotCompressible, KECatchRaise([&] { maker.AddObject(ObjectOf(3)); }));
    EXPECT_EQ(kCosErrNotCompressible, KECatchRaise([&] { maker.AddObject(second); }));
    EXPECT_EQ(COS_ERR_NOT_INDIRECT, KECatchRaise([&] { maker.AddObject(CosNewDict(doc_, 0, 1)); }));
    EXPECT_EQ(0u, maker.Count());
    // Refused objects keep their entries.
    EXPECT_EQ(kCosEntryNumbered, StateIn(target_, 2));
}

TEST_F(ObjStmMakerTest, HeaderPairsFollowThePadRule) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    const CosObj five = CosNewInteger(doc_, 1, 5);
    const CosObj name = CosNewNameFromString(doc_, 1, "Foo");
    const CosObj seven = CosNewInteger(doc_, 1, 7);
    const CosObj dict = CosNewDict(doc_, 1, 1);
    CosDictPut(dict, kAtomN, CosNewInteger(doc_, 0, 1));
    ObjStmMaker maker(doc_);
    for (CosObj member : {five, name, seven, dict}) maker.AddObject(member);
    EXPECT_EQ(4u, maker.Count());
    const CosObj stream = maker.Finish();
    const uint32_t n[4] = {target_->BindObject(five).Number(), target_->BindObject(name).Number(),
                           target_->BindObject(seven).Number(), target_->BindObject(dict).Number()};
    // The name after an integer starts at once; the integer after the name
    // one byte later, past the space the writer puts before it.
    const std::string header = std::to_string(n[0]) + " 0 " + std::to_string(n[1]) + " 1 " +
                               std::to_string(n[2]) + " 6 " + std::to_string(n[3]) + " 7 ";
    const std::string data = Decoded(stream);
    EXPECT_EQ(header, data.substr(0, header.size()));
    EXPECT_EQ("5/Foo 7<<", data.substr(header.size(), 9));
    const CosObj streamDict = CosStreamDict(stream);
    EXPECT_EQ(int64_t(header.size()), CosInteger64Value(CosDictGet(streamDict, kAtomFirst)));
    EXPECT_EQ(4, CosInteger64Value(CosDictGet(streamDict, kAtomN)));
    // Each member is recorded in the target as a member of the stream.
    const uint32_t container = target_->BindObject(stream).Number();
    for (uint32_t i = 0; i < 4; ++i) {
        CosXrefEntry entry = target_->GetEntry(n[i]);
        EXPECT_TRUE(entry->IsInObjStm()) << i;
        EXPECT_EQ(container, entry->GetObjStmNum()) << i;
        EXPECT_EQ(i, entry->GetIndexInObjStm()) << i;
    }
}

// Small streams are compressed in one piece, very large ones through the
// incremental encoder: both give the members as they were written.
TEST_F(ObjStmMakerTest, SmallAndVeryLargeStreamsDecodeToTheirMembers) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    for (const size_t length : {size_t(3000), size_t(17) << 20}) {
        std::string text(length, 'a');
        for (size_t i = 0; i < length; i += 7) text[i] = char('a' + (i / 7) % 26);
        const CosObj big = CosNewString(doc_, 1, text.data(), int32_t(text.size()));
        const CosObj small = CosNewInteger(doc_, 1, 42);
        ObjStmMaker maker(doc_);
        maker.AddObject(big);
        maker.AddObject(small);
        const CosObj stream = maker.Finish();
        const std::string data = Decoded(stream);
        const int64_t first = CosInteger64Value(CosDictGet(CosStreamDict(stream), kAtomFirst));
        ASSERT_GT(data.size(), size_t(first)) << length;
        // Long strings are written in lines joined by backslash-newline.
        std::string members;
        for (size_t i = size_t(first); i < data.size(); ++i) {
            if (data[i] == '\\' && i + 1 < data.size() && data[i + 1] == '\n') {
                ++i;
                continue;
            }
            members += data[i];
        }
        EXPECT_EQ("(" + text + ")42", members) << length;
    }
}

// Members are gathered in memory until they pass 16 MiB, then in files:
// the header pairs name every member's place in the decoded data, across
// the move.
TEST_F(ObjStmMakerTest, HeaderPairsHoldAcrossTheMoveFromMemoryToFiles) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    const std::string texts[] = {std::string(6 << 20, 'x'), "small", std::string(7 << 20, 'y'),
                                 std::string(5 << 20, 'z'), "last"};
    ObjStmMaker maker(doc_);
    std::vector<uint32_t> numbers;
    for (const std::string& text : texts) {
        const CosObj member = CosNewString(doc_, 1, text.data(), int32_t(text.size()));
        maker.AddObject(member);
        numbers.push_back(target_->BindObject(member).Number());
    }
    const CosObj stream = maker.Finish();
    const std::string data = Decoded(stream);
    const int64_t first = CosInteger64Value(CosDictGet(CosStreamDict(stream), kAtomFirst));
    ASSERT_EQ(5, CosInteger64Value(CosDictGet(CosStreamDict(stream), kAtomN)));
    std::istringstream header(data.substr(0, size_t(first)));
    for (size_t i = 0; i < numbers.size(); ++i) {
        uint32_t number = 0;
        size_t at = 0;
        ASSERT_TRUE(header >> number >> at) << i;
        EXPECT_EQ(numbers[i], number) << i;
        // Long strings are written in lines joined by backslash-newline.
        std::string text;
        for (size_t k = size_t(first) + at + 1; k < data.size() && data[k] != ')'; ++k) {
            if (data[k] == '\\' && k + 1 < data.size() && data[k + 1] == '\n') {
                ++k;
                continue;
            }
            text += data[k];
        }
        ASSERT_EQ('(', data[size_t(first) + at]) << i;
        EXPECT_TRUE(text == texts[i]) << i << ": " << text.size() << " bytes";
    }
}

TEST_F(ObjStmMakerTest, MembersInTheCacheFileAreWrittenFromTheirRecords) {
    OpenObjects(1);
    Source()->MakeAllHandles();
    StartTarget(CosFileContextNewFullTarget);
    const CosObj five = CosNewInteger(doc_, 1, 5);
    const CosObj name = CosNewNameFromString(doc_, 1, "Foo Bar");
    const CosObj string = CosNewString(doc_, 1, "a (string)\\", 11);
    const CosObj dict = CosNewDict(doc_, 1, 1);
    const CosObj array = CosNewArray(doc_, 0, 1);
    CosArrayPut(array, 0, CosNewReal(doc_, 0, 0.5));
    CosArrayPut(array, 1, five);
    CosDictPut(dict, kAtomN, array);
    const CosObj weak = CosNewDict(doc_, 1, 1);
    CosDictPut(weak, kAtomN, five);
    CosDictPut(weak, kAtomFirst, dict);
    CosDictSetWeakByString(weak, "N", 1);
    const CosObj members[] = {five, name, string, dict, weak};
    std::string data[2];
    for (int spill = 0; spill < 2; ++spill) {
        if (spill) {
            ASSERT_TRUE(CosSpillObjectNow(array));
            for (const CosObj member : members) ASSERT_TRUE(CosSpillObjectNow(member));
        }
        ObjStmMaker maker(doc_);
        for (const CosObj member : members) maker.AddObject(member);
        EXPECT_EQ(5u, maker.Count());
        data[spill] = Decoded(maker.Finish());
    }
    EXPECT_EQ(data[0], data[1]);
    EXPECT_NE(std::string::npos, data[1].find("5/Foo#20Bar(a \\(string\\)\\\\)<</N[0.5 "));
    // Only the one with a weak entry was read back.
    for (const CosObj member : {five, name, string, dict, array}) EXPECT_TRUE(CosSpillIsSpilled(member));
    EXPECT_FALSE(CosSpillIsSpilled(weak));

    // A damaged member raises as reading it back does.
    const CosObj damaged = CosNewDict(doc_, 1, 1);
    CosDictPut(damaged, kAtomN, CosNewInteger(doc_, 0, 1));
    target_->BindObject(damaged);
    ASSERT_TRUE(CosSpillObjectNow(damaged));
    // Any byte: the record no longer matches its check.
    ASSERT_TRUE(CosSpillAlterRecord(damaged, 3, 0x01, false));
    ObjStmMaker maker(doc_);
    EXPECT_EQ(kCosErrBadSpillRecord, KECatchRaise([&] { maker.AddObject(damaged); }));
}

}  // namespace
}  // namespace savetest
