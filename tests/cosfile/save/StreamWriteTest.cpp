// Stream objects written byte for byte: as stored, and with the save
// options that strip ASCII85, compress unfiltered data and replace LZW.
// Writing never changes the stream object.
#include <gtest/gtest.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosFilterChain.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/save/COAndStream.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/save/SerializeTestUtil.h"

namespace {

using serializetest::Write;

class StreamWriteTest : public CosTest {
protected:
    void SetUp() override {
        CosTest::SetUp();
        context = CosDocSourceContext(doc);
    }
    void TearDown() override {
        context->saveFlags = 0;
        context->targetKind = 0;
        CosTest::TearDown();
    }
    CosObj Name(const char* text) { return CosNewNameFromString(doc, 0, text); }
    // A direct array of names or dictionaries given as "null"/"P4" (a
    // predictor dictionary) or a filter name.
    CosObj Names(std::initializer_list<const char*> names) {
        const CosObj array = CosNewArray(doc, 0, 0);
        int32_t i = 0;
        for (const char* n : names) {
            CosObj element = CosNullObj();
            if (std::string(n) == "P4") {
                element = CosNewDict(doc, 0, 0);
                CosDictPutByString(element, "Predictor", CosNewInteger(doc, 0, 12));
                CosDictPutByString(element, "Columns", CosNewInteger(doc, 0, 4));
            } else if (std::string(n) != "null") {
                element = Name(n);
            }
            CosArrayPut(array, i++, element);
        }
        return array;
    }
    // A stream holding raw as stored, with the dictionary's entries.
    CosObj Stream(const std::string& raw, CosObj filter = CosNullObj(), CosObj parms = CosNullObj(),
                  const char* type = nullptr) {
        raws_.push_back(raw);
        const CosObj dict = CosNewDict(doc, 0, 0);
        if (!CosObjIsZero(filter)) CosDictPutByString(dict, "Filter", filter);
        if (!CosObjIsZero(parms)) CosDictPutByString(dict, "DecodeParms", parms);
        if (type) CosDictPutByString(dict, "Type", Name(type));
        return CosNewStreamFromStm(doc, syntaxtest::Reader(raws_.back()), 0, false, dict, CosNullObj(), -1, false);
    }
    // data encoded by the one filter named.
    std::string Encode(const char* filter, const std::string& data) {
        KEIOStmPtr sink = memout::New();
        {
            KEIOStmPtr chain;
            CosFilterChainOpen(chain, doc, Name(filter), CosNullObj(), false, sink, 0);
            KEStmWriteBytes(chain, data.data(), int64_t(data.size()));
            chain->Flush();
        }
        return memout::Bytes(sink);
    }
    std::string Decode(CosObj filters, const std::string& data) {
        KEIOStmPtr chain;
        CosFilterChainOpen(chain, doc, filters, CosNullObj(), true, syntaxtest::Reader(data), 0);
        return syntaxtest::ReadAll(chain);
    }
    // The written stream split into its dictionary text and its data.
    struct Written {
        std::string dict;
        std::string data;
    };
    Written Split(CosObj stream) {
        const std::string bytes = Write(context, stream, false);
        const size_t at = bytes.find("stream\r\n");
        EXPECT_NE(std::string::npos, at);
        EXPECT_EQ("\nendstream", bytes.substr(bytes.size() - 10));
        return {bytes.substr(0, at), bytes.substr(at + 8, bytes.size() - at - 18)};
    }
    std::string LengthText(const std::string& data) { return "/Length " + std::to_string(data.size()); }

    CosFileContext* context = nullptr;
    std::vector<std::string> raws_;
};

TEST_F(StreamWriteTest, AsStored) {
    const CosObj stream = Stream("hello");
    EXPECT_EQ("<</Length 5>>stream\r\nhello\nendstream", Write(context, stream, false));
    uint32_t n = 0;
    uint32_t g = 0;
    CosTargetObjNumAndGen(context, stream, &n, &g);
    EXPECT_EQ(std::to_string(n) + " 0 obj\n<</Length 5>>stream\r\nhello\nendstream\nendobj\n",
              Write(context, stream, true));
    EXPECT_EQ("<</Length 0>>stream\r\n\nendstream", Write(context, Stream(""), false));
    // Data whose "Length" says another length is written with the length
    // it has; the stream's own dictionary stays as it is.
    const CosObj wrong = Stream("hello");
    CosDictPutByString(CosStreamDict(wrong), "Length", CosNewInteger(doc, 0, 3));
    EXPECT_EQ("<</Length 5>>stream\r\nhello\nendstream", Write(context, wrong, false));
    EXPECT_EQ(3, CosInteger64Value(CosDictGetByString(CosStreamDict(wrong), "Length")));
}

TEST_F(StreamWriteTest, CompressUnfiltered) {
    context->saveFlags = kCosSaveCompressUnfiltered;
    // Short, incompressible and metadata streams stay as they are.
    std::string noise;
    uint32_t state = 12345;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += char(state >> 23);
    }
    const std::string nineteen(19, 'a');
    EXPECT_EQ("<</Length 19>>stream\r\n" + nineteen + "\nendstream", Write(context, Stream(nineteen), false));
    EXPECT_EQ("<</Length 1000>>stream\r\n" + noise + "\nendstream", Write(context, Stream(noise), false));
    const std::string same(1000, 'a');
    EXPECT_EQ("<</Length 1000/Type/Metadata>>stream\r\n" + same + "\nendstream",
              Write(context, Stream(same, CosNullObj(), CosNullObj(), "Metadata"), false));
    // A filtered stream is not touched either.
    EXPECT_EQ("<</Filter/AHx/Length 1000>>stream\r\n" + same + "\nendstream",
              Write(context, Stream(same, Name("AHx")), false));

    const CosObj stream = Stream(same);
    const Written w = Split(stream);
    EXPECT_LT(w.data.size(), 100u);
    EXPECT_EQ("<</Filter/FlateDecode" + LengthText(w.data) + ">>", w.dict);
    EXPECT_TRUE(Decode(Name("FlateDecode"), w.data) == same);
    // The stream object itself is unchanged.
    context->saveFlags = 0;
    EXPECT_EQ("<</Length 1000>>stream\r\n" + same + "\nendstream", Write(context, stream, false));
    // The auto-save target applies no options.
    context->saveFlags = kCosSaveCompressUnfiltered;
    context->targetKind = 3;
    EXPECT_EQ("<</Length 1000>>stream\r\n" + same + "\nendstream", Write(context, stream, false));
}

TEST_F(StreamWriteTest, StripASCII85) {
    context->saveFlags = kCosSaveStripASCII85;
    const std::string inner = "\x01\x02\x03 inner bytes, as they were \xff\xfe";
    const std::string a85 = Encode("ASCII85Decode", inner);
    ASSERT_NE(inner, a85);

    Written w = Split(Stream(a85, Names({"ASCII85Decode", "FlateDecode"}), Names({"null", "P4"})));
    EXPECT_EQ("<</DecodeParms<</Columns 4/Predictor 12>>/Filter/FlateDecode" + LengthText(inner) + ">>", w.dict);
    EXPECT_TRUE(w.data == inner);

    w = Split(Stream(a85, Name("ASCII85Decode"), Names({"P4"})));
    EXPECT_EQ("<<" + LengthText(inner) + ">>", w.dict);
    EXPECT_TRUE(w.data == inner);

    w = Split(Stream(a85, Names({"ASCII85Decode", "AHx", "FlateDecode"})));
    EXPECT_EQ("<</Filter[/AHx/FlateDecode]" + LengthText(inner) + ">>", w.dict);

    // Parameters that do not match the filters.
    const CosObj bad = Stream(a85, Names({"ASCII85Decode", "FlateDecode"}), Names({"null"}));
    EXPECT_EQ(0x20010018, KECatchRaise([&] { Write(context, bad, false); }));
    // Not first: nothing to strip.
    const std::string flate = Encode("FlateDecode", inner);
    EXPECT_EQ("<</Filter[/FlateDecode/ASCII85Decode]" + LengthText(flate) + ">>",
              Split(Stream(flate, Names({"FlateDecode", "ASCII85Decode"}))).dict);
}

TEST_F(StreamWriteTest, ReplaceLZW) {
    std::string plain;
    for (int i = 0; i < 2000; ++i) plain += char('a' + i % 7);
    context->saveFlags = kCosSaveReplaceLZW;

    // LZW first of two: only that stage goes.
    const std::string a85 = Encode("ASCII85Decode", plain);
    Written w = Split(Stream(Encode("LZWDecode", a85), Names({"LZWDecode", "ASCII85Decode"})));
    EXPECT_EQ("<</Filter/ASCII85Decode" + LengthText(a85) + ">>", w.dict);
    EXPECT_TRUE(w.data == a85);

    // LZW not first: the whole chain is decoded and compressed with Flate.
    const std::string stacked = Encode("ASCII85Decode", Encode("LZWDecode", plain));
    w = Split(Stream(stacked, Names({"ASCII85Decode", "LZWDecode"}), Names({"null", "null"})));
    EXPECT_EQ("<</Filter/FlateDecode" + LengthText(w.data) + ">>", w.dict);
    EXPECT_TRUE(Decode(Name("FlateDecode"), w.data) == plain);

    // With the ASCII85 stage stripped first, the lone LZW is replaced.
    context->saveFlags = kCosSaveReplaceLZW | kCosSaveStripASCII85;
    w = Split(Stream(stacked, Names({"ASCII85Decode", "LZWDecode"})));
    EXPECT_EQ("<</Filter/FlateDecode" + LengthText(w.data) + ">>", w.dict);
    EXPECT_TRUE(Decode(Name("FlateDecode"), w.data) == plain);

    // Parameters of the wrong shape.
    const std::string lzw = Encode("LZWDecode", plain);
    struct Case {
        CosObj filter;
        CosObj parms;
        KEErrorCode code;
    } cases[] = {
        {Name("LZWDecode"), Names({"null"}), 0x2002002C},
        {Names({"LZWDecode", "FlateDecode"}), CosNewDict(doc, 0, 0), 0x2002002D},
        {Names({"LZWDecode", "FlateDecode"}), Names({"null"}), 0x20020015},
        {Names({"LZWDecode", "FlateDecode"}), Names({"FlateDecode", "null"}), 0x2002002C},
    };
    for (const Case& c : cases) {
        const CosObj stream = Stream(lzw, c.filter, c.parms);
        EXPECT_EQ(c.code, KECatchRaise([&] { Write(context, stream, false); }));
    }
}

}  // namespace
