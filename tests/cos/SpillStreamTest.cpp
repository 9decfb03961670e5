// Spilled streams whose bodies go into their records: a body whose data
// lies in a file packs into the record when the pass cannot bring the
// document's bytes down with masters alone, and comes back as it was;
// bodies of other data keep waiting in memory; damage is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosNewObj.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjectRec.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillRecord.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStmMemory.h"
#include "files/KEUnixFileSys.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cos/SpillTestUtil.h"

namespace {

// A document whose streams read their data from a file: stream i holds
// ten bytes of it, at 10 x i.
class SpillStreamTest : public CosTest {
protected:
    void SetUp() override {
        CosTest::SetUp();
        path_ = "/tmp/sorvik-spill-streams-" + std::to_string(getpid()) + ".bin";
        for (int i = 0; i < 400; ++i) text_ += char('A' + i % 26);
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(text_.size(), std::fwrite(text_.data(), 1, text_.size(), f));
        std::fclose(f);
        ASSERT_EQ(0, KECatchRaise([&] {
                      KEPathName name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path_.c_str(), nullptr);
                      EXPECT_EQ(0, KEFileSysOpenFile(nullptr, name, KE_FILE_MODE_READ, &file_));
                      KEFileSysReleasePathName(nullptr, name);
                  }));
    }
    void TearDown() override {
        if (doc) CosDocClose(CosDocHandle(doc));
        doc = nullptr;
        if (file_) KEFileClose(file_);
        std::remove(path_.c_str());
        CosTest::TearDown();
    }

    // Stream i over the file, with a dictionary naming it, the given body
    // flags and, for odd i, encoding parameters.
    CosObj FileStream(int i, bool decoded, bool extentUnchecked) {
        const CosObj dict = CosNewDict(doc, 0, 0);
        CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 10));
        CosDictPutByString(dict, "N", CosNewInteger(doc, 0, i));
        CosStreamSource source;
        source.file = file_;
        source.start = uint64_t(10 * i);
        source.length = 10;
        const CosObj params = i % 2 ? CosNewInteger(doc, 0, 1000 + i) : CosNullObj();
        StreamBody* body =
            CosStreamBodyCreate(doc, source, uint64_t(10 * i), dict, false, decoded, params, false, extentUnchecked);
        return CosNewComposite(doc, true, body, kCosStream);
    }
    static std::string Data(CosObj stream) {
        KEIOStmPtr data;
        CosStreamOpenStm(data, stream, kCosStreamRaw);
        std::string bytes(64, '\0');
        data->Read(bytes.data(), int32_t(bytes.size()));
        bytes.resize(size_t(data->GetLastCount()));
        return bytes;
    }
    size_t Waiting() const {
        size_t count = 0;
        doc->storage->ForEachSpilledStreamBody([&](CosBody*) { ++count; });
        return count;
    }

    std::string path_;
    std::string text_;
    KEFile file_ = nullptr;
};

TEST_F(SpillStreamTest, BodiesInAFileGoIntoTheirRecordsAndComeBackAsTheyWere) {
    std::vector<CosObj> streams;
    for (int i = 0; i < 30; ++i) streams.push_back(FileStream(i, i % 3 == 1, i % 4 == 2));
    // Data of a client stream cannot be packed: that body keeps waiting.
    const char clientText[] = "client data";
    KEIOStmPtr client;
    KEIOStmNewMemoryReader(client, clientText, int32_t(sizeof clientText - 1), nullptr, nullptr);
    const CosObj kept = CosNewStreamFromStm(doc, client, 0, false, CosNullObj(), CosNullObj(), -1, true);
    std::vector<std::vector<uint64_t>> before;
    for (const CosObj stream : streams) {
        CosObjectRec rec;
        const StreamBody* body = CosStreamBind(rec, stream);
        before.push_back({body->Flags(), body->DataPos(), body->Source().start, body->Source().length,
                          CosObjGetType(body->EncodeParams()) == kCosInteger
                              ? uint64_t(CosIntegerValue(body->EncodeParams()))
                              : 0});
    }
    for (const CosObj stream : streams) ASSERT_TRUE(CosSpillObjectNow(stream));
    ASSERT_TRUE(CosSpillObjectNow(kept));
    EXPECT_EQ(31u, Waiting());

    CosStorageManager& storage = *doc->storage;
    const uint32_t bytes = storage.bytesInMemory;
    storage.PackWaitingStreams(0, 0);
    EXPECT_EQ(1u, Waiting());
    EXPECT_LE(storage.bytesInMemory + 30 * 128, bytes);
    for (const CosObj stream : streams) {
        EXPECT_TRUE(CosSpillIsSpilled(stream));
        CosStorageManager* owner = nullptr;
        EXPECT_FALSE(CosSpillEntryOf(stream, &owner)->StreamKept());
        EXPECT_GT(SpillLayoutOf(stream).packedSize, 0u);
        EXPECT_EQ(kCosStream, CosSpillPeekType(stream));
    }

    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const CosObj stream = streams[i];
        EXPECT_EQ(kCosStream, CosObjGetType(stream));
        {
            // Before the data is read: reading checks where it ends.
            CosObjectRec rec;
            const StreamBody* body = CosStreamBind(rec, stream);
            EXPECT_EQ(file_, body->Source().file);
            const std::vector<uint64_t> now{body->Flags(), body->DataPos(), body->Source().start,
                                            body->Source().length,
                                            CosObjGetType(body->EncodeParams()) == kCosInteger
                                                ? uint64_t(CosIntegerValue(body->EncodeParams()))
                                                : 0};
            EXPECT_EQ(before[i], now);
        }
        EXPECT_EQ(text_.substr(10 * i, 10), Data(stream));
        EXPECT_EQ(int64_t(i), CosIntegerValue(CosDictGetByString(CosStreamDict(stream), "N")));
    }
    EXPECT_EQ("client data", Data(kept));

    // Spilled again, a stream's body waits in memory as before.
    ASSERT_TRUE(CosSpillObjectNow(streams[0]));
    EXPECT_EQ(1u, Waiting());
    EXPECT_EQ(text_.substr(0, 10), Data(streams[0]));
}

// What the master keeps besides its body (its flags, container and
// serial) comes back with a packed stream as with any spilled master.
TEST_F(SpillStreamTest, TheMasterComesBackWithItsFlagsAndStamps) {
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged);
        const CosObj stream = FileStream(3, false, false);
        if (flagged) {
            CosObjSetCompressible(stream, 0);
            CosObjSetReportPosition(stream, 1);
            const CosObj holder = CosNewDict(doc, 1, 0);
            CosDictPutByString(holder, "S", stream);
        }
        ObjMasterHolder hold;
        CosObjGetMaster(hold, stream);
        hold->MarkModified();
        const std::vector<uint64_t> before{hold->serial, hold->compressible, hold->reportMark, hold->hex,
                                           hold->reserved, hold->objStm, hold->xrefStm,
                                           uint64_t(hold->weakMarks), hold->owner.tag, hold->owner.payload};
        EXPECT_NE(0u, hold->serial);
        hold.Reset();
        ASSERT_TRUE(CosSpillObjectNow(stream));
        doc->storage->PackWaitingStreams(0, 0);
        ASSERT_EQ(0u, Waiting());
        CosObjGetMaster(hold, stream);
        ASSERT_TRUE(hold);
        EXPECT_EQ(kCosStream, hold->type);
        const std::vector<uint64_t> after{hold->serial, hold->compressible, hold->reportMark, hold->hex,
                                          hold->reserved, hold->objStm, hold->xrefStm,
                                          uint64_t(hold->weakMarks), hold->owner.tag, hold->owner.payload};
        EXPECT_EQ(before, after);
        hold.Reset();
        EXPECT_EQ(text_.substr(30, 10), Data(stream));
    }
}

// A pass that the budget starts packs waiting bodies only once masters
// alone cannot bring the bytes down.
TEST_F(SpillStreamTest, ThePassPacksBodiesOnlyUnderPressure) {
    std::vector<CosObj> streams;
    for (int i = 0; i < 40; ++i) streams.push_back(FileStream(i, false, false));
    for (const CosObj stream : streams) ASSERT_TRUE(CosSpillObjectNow(stream));
    // Plenty of unlocked masters to spill: the bodies keep waiting.
    std::vector<CosObj> strings;
    for (int i = 0; i < 400; ++i) strings.push_back(CosNewString(doc, true, std::string(200, 'x').c_str(), 200));
    doc->storage->SpillLeastRecentlyUsed();
    EXPECT_EQ(40u, Waiting());
    // Nothing else left to spill: the bodies go.
    for (const CosObj s : strings) CosSpillObjectNow(s);
    for (int round = 0; round < 10 && Waiting() != 0; ++round) doc->storage->SpillLeastRecentlyUsed();
    EXPECT_LT(Waiting(), 40u);
    for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(text_.substr(10 * i, 10), Data(streams[i])) << i;

    // From then on a stream whose body lies in a file takes it into its
    // record when it is spilled, instead of leaving it to wait; a body of
    // client data still waits.
    const size_t waiting = Waiting();
    const CosObj later = FileStream(7, false, false);
    ASSERT_TRUE(CosSpillObjectNow(later));
    CosStorageManager* owner = nullptr;
    ASSERT_NE(nullptr, CosSpillEntryOf(later, &owner));
    EXPECT_FALSE(CosSpillEntryOf(later, &owner)->StreamKept());
    EXPECT_GT(SpillLayoutOf(later).packedSize, 0u);
    EXPECT_EQ(waiting, Waiting());
    const char clientText[] = "client data";
    KEIOStmPtr client;
    KEIOStmNewMemoryReader(client, clientText, int32_t(sizeof clientText - 1), nullptr, nullptr);
    const CosObj kept = CosNewStreamFromStm(doc, client, 0, false, CosNullObj(), CosNullObj(), -1, true);
    ASSERT_TRUE(CosSpillObjectNow(kept));
    EXPECT_TRUE(CosSpillEntryOf(kept, &owner)->StreamKept());
    EXPECT_EQ(waiting + 1, Waiting());
    EXPECT_EQ(text_.substr(70, 10), Data(later));
    EXPECT_EQ(std::string(clientText), Data(kept));
}

// Any byte of a packed stream's record changed (its check kept in step or
// not) is refused or reads back as some stream: never a crash or a leak.
TEST_F(SpillStreamTest, DamagedPackedBodiesAreRefused) {
    const CosObj probe = FileStream(5, false, false);
    ASSERT_TRUE(CosSpillObjectNow(probe));
    doc->storage->PackWaitingStreams(0, 0);
    const uint32_t length = SpillLayoutOf(probe).length;
    ASSERT_GT(length, 0u);
    for (const bool reseal : {false, true}) {
        for (uint32_t at = 0; at < length; ++at) {
            SCOPED_TRACE(std::to_string(at) + (reseal ? " resealed" : ""));
            const CosObj stream = FileStream(5, false, false);
            ASSERT_TRUE(CosSpillObjectNow(stream));
            doc->storage->PackWaitingStreams(0, 0);
            ASSERT_EQ(length, SpillLayoutOf(stream).length);
            ASSERT_TRUE(CosSpillAlterRecord(stream, at, at % 2 ? 0x01 : 0x80, reseal));
            const KEErrorCode code = KECatchRaise([&] {
                if (CosObjGetType(stream) == kCosStream) (void)Data(stream);
            });
            if (!reseal) EXPECT_EQ(kCosErrBadSpillRecord, code);
            KECatchRaise([&] { CosObjDestroy(stream); });
        }
    }
}

}  // namespace
