// Readers over a shared client stream keep their own positions and leave
// the client's alone; contents arrays read as one stream with a space
// between each two of their streams.
#include <gtest/gtest.h>

#include <string>

#include "cos/ContentsStream.h"
#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cos/TellingStream.h"
#include "files/KEIOStm.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using syntaxtest::ReadAll;
using syntaxtest::Reader;

class SharedAndContentsStreamsTest : public CosTest {
protected:
    CosObj Stream(const std::string& text) {
        return CosNewStreamFromStm(doc, Reader(text), 0, false, CosNullObj(), CosNullObj(), -1, false);
    }
    std::string Contents(CosObj contents, int64_t* tell = nullptr) {
        KEIOStmPtr stream;
        const std::string text = ReadAll(CosContentsOpenStm(stream, contents));
        if (tell) *tell = stream->Tell();
        return text;
    }
};

TEST_F(SharedAndContentsStreamsTest, ReadersOfOneClientStreamKeepTheirOwnPositions) {
    std::string text;
    for (int i = 0; i < 70000; ++i) text += char('a' + i % 23);
    KEIOStmPtr client = Reader(text);
    client->SeekTo(17);
    KEIOStmPtr a, b;
    CosTellingStreamOpen(a, client, 0, text.size());
    CosTellingStreamOpen(b, client, 100, 50000);
    std::string gotA, gotB;
    char buffer[4000];
    // Read in turn: each sees its own range from its own start.
    for (bool more = true; more;) {
        more = false;
        a->Read(buffer, sizeof buffer);
        gotA.append(buffer, size_t(a->GetLastCount()));
        EXPECT_EQ(17, client->Tell());
        b->Read(buffer, 3000);
        gotB.append(buffer, size_t(b->GetLastCount()));
        EXPECT_EQ(17, client->Tell());
        more = a->GetLastCount() > 0 || b->GetLastCount() > 0;
    }
    EXPECT_TRUE(gotA == text);
    EXPECT_TRUE(gotB == text.substr(100, 50000));

    // Unget, Tell and the seek origins count within the reader's range.
    b->SeekTo(0);
    b->Read(buffer, 5);
    EXPECT_EQ(5, b->Tell());
    b->Unget();
    EXPECT_EQ(4, b->Tell());
    b->Read(buffer, 1);
    EXPECT_EQ(text[104], buffer[0]);
    b->Seek(10, 2);
    EXPECT_EQ(15, b->Tell());
    b->Seek(-1, 3);
    b->Read(buffer, 10);
    EXPECT_EQ(1, b->GetLastCount());
    EXPECT_EQ(text[100 + 49999], buffer[0]);
    b->exceptionMask = 0;
    b->Seek(-1, 1);
    EXPECT_NE(0, b->state & KEIOStmRec::kFail);
}

TEST_F(SharedAndContentsStreamsTest, ContentsArraysReadAsOneStream) {
    const CosObj q = Stream("q"), empty = Stream(""), bigQ = Stream("Q");
    const CosObj three = CosNewArray(doc, 0, 0);
    for (const CosObj s : {q, empty, bigQ}) CosArrayPut(three, CosArrayLength(three), s);
    int64_t tell = 0;
    EXPECT_EQ("q  Q", Contents(three, &tell));
    EXPECT_EQ(4, tell);

    const CosObj one = CosNewArray(doc, 0, 0);
    CosArrayPut(one, 0, q);
    EXPECT_EQ("q", Contents(one));
    EXPECT_EQ("", Contents(CosNewArray(doc, 0, 0)));
    EXPECT_EQ("Q", Contents(bigQ));

    // Streams longer than the reader's buffer keep their order and bytes.
    std::string big;
    for (int i = 0; i < 100000; ++i) big += char('0' + i % 10);
    const CosObj two = CosNewArray(doc, 0, 0);
    CosArrayPut(two, 0, Stream(big));
    CosArrayPut(two, 1, Stream(big));
    EXPECT_TRUE(Contents(two) == big + " " + big);

    // Contents that are not streams.
    EXPECT_EQ(COS_ERR_EXPECTED_ARRAY, Raised([&] { Contents(CosNewInteger(doc, 0, 3)); }));
    const CosObj bad = CosNewArray(doc, 0, 0);
    CosArrayPut(bad, 0, q);
    CosArrayPut(bad, 1, CosNewInteger(doc, 0, 3));
    EXPECT_EQ(COS_ERR_EXPECTED_STREAM, Raised([&] { Contents(bad); }));
}

}  // namespace
