// Streams made in memory: data copied (into a string object or a temporary
// file), encoded through the dictionary's filters, or referenced from a
// seekable client stream and encoded only when raw data is asked for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using syntaxtest::ReadAll;
using syntaxtest::Reader;

std::string Inflate(const std::string& data) {
    std::string out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                   uLong(data.size())) != Z_OK)
        return "(not zlib data)";
    out.resize(size);
    return out;
}

std::string Text(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += char('a' + (i * 7 + i / 13) % 26);
    return text;
}

class StreamSetDataTest : public CosTest {
protected:
    std::string Data(CosObj stream, uint8_t mode) {
        KEIOStmPtr data;
        return ReadAll(CosStreamOpenStm(data, stream, mode));
    }
    // Where the stream's data is kept: a string object, a temporary file.
    std::pair<bool, bool> Kept(CosObj stream) {
        CosObjectRec rec;
        const CosStreamSource& source = CosStreamBind(rec, stream)->Source();
        return {CosHandleIsDocObj(source.object), bool(source.tempData)};
    }
    CosObj FlateDict() {
        const CosObj dict = CosNewDict(doc, 0, 0);
        CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, "FlateDecode"));
        return dict;
    }
};

TEST_F(StreamSetDataTest, SmallDataStaysInMemoryLargeDataInATemporaryFile) {
    for (const size_t size : {size_t(0), size_t(1), size_t(6143), size_t(6144), size_t(100000)}) {
        SCOPED_TRACE(size);
        const std::string text = Text(size);
        const CosObj stream = CosNewStreamFromStm(doc, Reader(text), 0, false, CosNullObj(), CosNullObj(), -1, false);
        EXPECT_EQ(int64_t(size), CosStreamLength64(stream));
        EXPECT_EQ(std::make_pair(size <= 6143, size > 6143), Kept(stream));
        for (const uint8_t mode : {0, 2, 3, 5}) EXPECT_EQ(text, Data(stream, mode)) << int(mode);
        // A null dictionary became one holding only /Length.
        EXPECT_EQ(1, CosDictCount(CosStreamDict(stream)));
        CosObjDestroy(stream);
    }
}

TEST_F(StreamSetDataTest, EncodingStoresWhatTheFiltersMake) {
    const std::string text = Text(20000);
    const CosObj stream = CosNewStreamFromStm(doc, Reader(text), 0, true, FlateDict(), CosNullObj(), -1, false);
    const std::string stored = Data(stream, 3);
    EXPECT_EQ(int64_t(stored.size()), CosStreamLength64(stream));
    EXPECT_LT(stored.size(), text.size());
    EXPECT_EQ(text, Inflate(stored));
    EXPECT_EQ(text, Data(stream, 2));
}

TEST_F(StreamSetDataTest, LengthsAndStartPositions) {
    const std::string hundred = Text(100);
    // Without encoding a length is not a bound: everything is copied.
    CosObj stream = CosNewStreamFromStm(doc, Reader(hundred), 0, false, CosNullObj(), CosNullObj(), 10, false);
    EXPECT_EQ(hundred, Data(stream, 3));
    // With it, exactly the length, from the start given.
    stream = CosNewStreamFromStm(doc, Reader(hundred), 5, true, CosNullObj(), CosNullObj(), 10, false);
    EXPECT_EQ(hundred.substr(5, 10), Data(stream, 3));
    EXPECT_EQ(10, CosStreamLength(stream));
    // A source shorter than the length asked for.
    const std::string five = "12345";
    EXPECT_EQ(0x40010008u, KECatchRaise([&] {
                  CosNewStreamFromStm(doc, Reader(five), 0, true, CosNullObj(), CosNullObj(), 10, false);
              }));
    // A negative start copies from where the source stands, and leaves it
    // advanced.
    KEIOStmPtr source = Reader(hundred);
    char skip[30];
    source->Read(skip, sizeof skip);
    stream = CosNewStreamFromStm(doc, source, -1, false, CosNullObj(), CosNullObj(), -1, false);
    EXPECT_EQ(hundred.substr(30), Data(stream, 3));
}

TEST_F(StreamSetDataTest, ReferencedClientStreams) {
    const std::string text = Text(9000);
    KEIOStmPtr client = Reader(text);
    // Referenced and encoded on demand: decoded reads give the client's
    // bytes, raw reads give them through the dictionary's filters.
    const CosObj stream = CosNewStreamFromStm(doc, client, 100, true, FlateDict(), CosNullObj(), -1, true);
    EXPECT_TRUE(CosStreamIsSourceRef(stream));
    EXPECT_EQ(int64_t(text.size() - 100), CosStreamLength64(stream));
    EXPECT_EQ(100, CosStreamDataPos64(stream));
    EXPECT_EQ(text.substr(100), Data(stream, 2));
    EXPECT_EQ(text.substr(100), Inflate(Data(stream, 3)));
    // A stream that cannot seek is copied instead.
    struct Feed {
        std::string text;
        size_t at = 0;
    } feed{Text(500)};
    KEStmProcReaderRec procs{};
    procs.size = sizeof procs;
    procs.readProc = [](void* buffer, int32_t capacity, void* data) -> int32_t {
        auto* f = static_cast<Feed*>(data);
        const size_t n = std::min(size_t(capacity), f->text.size() - f->at);
        memcpy(buffer, f->text.data() + f->at, n);
        f->at += n;
        return int32_t(n);
    };
    KEIOStmPtr unseekable;
    KEIOStmNewProcReader(unseekable, &procs, &feed);
    const CosObj copied = CosNewStreamFromStm(doc, unseekable, -1, false, CosNullObj(), CosNullObj(), -1, true);
    EXPECT_FALSE(CosStreamIsSourceRef(copied));
    EXPECT_EQ(feed.text, Data(copied, 3));
}

TEST_F(StreamSetDataTest, DictionariesAndReplacedData) {
    const std::string text = "some data";
    const CosObj indirect = CosNewDict(doc, 1, 0);
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    const CosObj foreign = CosNewDict(other, 0, 0);
    struct Case {
        CosObj dict;
        KEErrorCode code;
    } cases[] = {{CosNewArray(doc, 0, 0), COS_ERR_EXPECTED_DICT},
                 {indirect, COS_ERR_DIRECT_IS_INDIRECT},
                 {foreign, COS_ERR_ATTACH_REFUSED}};
    for (const Case& c : cases)
        EXPECT_EQ(c.code, KECatchRaise([&] {
                      CosNewStreamFromStm(doc, Reader(text), 0, false, c.dict, CosNullObj(), -1, false);
                  }));
    CosDocClose(CosDocHandle(other));
    EXPECT_EQ(COS_ERR_NOT_INDIRECT, KECatchRaise([&] {
                  CosNewStream64(CosDocHandle(doc), 0, nullptr, 0, 0, CosNullObj(), CosNullObj(), 0, 0);
              }));
    // A stream without a source stream is empty.
    const CosObj empty = CosNewStream64(CosDocHandle(doc), 1, nullptr, 0, 0, CosNullObj(), CosNullObj(), 0, 0);
    EXPECT_EQ("", Data(empty, 2));

    // New data with the stream's own dictionary keeps the dictionary and
    // its other entries.
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Kind", CosNewInteger(doc, 0, 7));
    const CosObj stream = CosNewStreamFromStm(doc, Reader(text), 0, false, dict, CosNullObj(), -1, false);
    const std::string longer = Text(7000);
    {
        ObjMasterHolder master;
        CosObjGetMaster(master, stream);
        CosMasterSetStreamData(master.get(), Reader(longer), 0, false, CosStreamDict(stream), CosNullObj(), -1,
                               false);
    }
    EXPECT_TRUE(CosObjEqual(dict, CosStreamDict(stream)));
    EXPECT_EQ(7, CosIntegerValue(CosDictGetByString(stream, "Kind")));
    EXPECT_EQ(7000, CosStreamLength(stream));
    EXPECT_EQ(longer, Data(stream, 3));
}

}  // namespace
