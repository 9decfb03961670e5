// Object streams built for a save: the new stream's dictionary, what a
// stream refuses to hold, an empty stream, and members written through
// the serializer (header pairs, the pad rule, entries of the target).
#include <gtest/gtest.h>

#include <string>

#include "cos/ObjMaster.h"
#include "cosfile/save/ObjStmMaker.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {
namespace {

constexpr KEAtom kAtomLength = 18;
constexpr KEAtom kAtomFilter = 20;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomFirst = 191;
constexpr KEAtom kAtomN = 519;

std::string Decoded(CosObj stream) {
    KEIOStmPtr data;
    CosStreamOpenStm(data, stream, kCosStreamDecoded);
    std::string out;
    char buffer[4096];
    for (;;) {
        data->Read(buffer, sizeof buffer);
        const int32_t got = data->GetLastCount();
        if (got <= 0) break;
        out.append(buffer, size_t(got));
    }
    return out;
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

}  // namespace
}  // namespace savetest
