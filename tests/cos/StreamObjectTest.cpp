// Stream objects read from PDF files: their dictionaries, raw and decoded
// data in every open mode, lengths that are wrong or hostile, data
// positions, and external files that a document names.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../LibraryFixture.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cos/StreamExternalFile.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using pdftest::PdfBuilder;
using pdftest::StreamBody;

std::string Deflate(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 6);
    out.resize(size);
    return out;
}

class StreamObjectTest : public LibraryTest {
protected:
    // Writes text to a file and opens it as a document.
    _t_CosDoc* OpenFile(const std::string& text) {
        path_ = syntaxtest::TempDir() + "/stream-object-" + std::to_string(getpid()) + ".pdf";
        syntaxtest::WriteWholeFile(path_, text);
        file_ = syntaxtest::OpenPath(path_, KE_FILE_MODE_READ);
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file_, 4096, 0, text.size(), 0);
            doc_ = CosDocOpenFromStream(stream);
        });
        EXPECT_EQ(0u, code) << std::hex << code;
        return doc_;
    }
    _t_CosDoc* OpenMemory(const std::string& text) {
        text_ = text;
        const KEErrorCode code = KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); });
        EXPECT_EQ(0u, code) << std::hex << code;
        return doc_;
    }
    CosObj Obj(uint32_t number) { return doc_->fileContext->GetOrMakeObj(number, 0); }

    // The data of stream object number in mode, or the code raised.
    KEErrorCode Data(uint32_t number, uint8_t mode, std::string* out) {
        return KECatchRaise([&] {
            KEIOStmPtr data;
            *out = syntaxtest::ReadAll(CosStreamOpenStm(data, Obj(number), mode));
        });
    }

    void TearDown() override {
        if (doc_) CosDocFree(doc_);
        if (file_) KEFileClose(file_);
        if (!path_.empty()) std::remove(path_.c_str());
        CosGlobals* globals = CosGlobalsFind();
        if (globals) {
            globals->externalResolver = nullptr;
            globals->externalCheck = nullptr;
        }
        LibraryTest::TearDown();
    }

    std::string path_, text_;
    KEFile file_ = nullptr;
    _t_CosDoc* doc_ = nullptr;
};

constexpr uint8_t kAllModes[] = {0, 1, 2, 3, 4, 5};

TEST_F(StreamObjectTest, DataInEveryModeAndTheDictionaryThroughDictionaryEntries) {
    const std::string text = "Hello, stream world. Hello, stream world.";
    const std::string flate = Deflate(text);
    PdfBuilder b;
    b.bodies = {"<< /Type /Catalog >>",
                StreamBody("/Length " + std::to_string(flate.size()) + " /Filter /FlateDecode /Kind /Test", flate),
                StreamBody("/Length 5", "plain"), StreamBody("/Length 5 0 R /Filter /Fl", flate),
                std::to_string(flate.size())};
    for (const bool onDisk : {true, false}) {
        SCOPED_TRACE(onDisk ? "file" : "memory");
        const std::string pdf = b.Build();
        onDisk ? OpenFile(pdf) : OpenMemory(pdf);
        ASSERT_NE(nullptr, doc_);
        const CosObj stream = Obj(2);
        ASSERT_EQ(kCosStream, CosObjGetType(stream));
        // Dictionary entries reach the stream's dictionary.
        EXPECT_EQ(CosDictGetByString(CosStreamDict(stream), "Kind").payload,
                  CosDictGetByString(stream, "Kind").payload);
        EXPECT_EQ(int64_t(flate.size()), CosStreamLength64(stream));
        for (const uint8_t mode : kAllModes) {
            std::string data;
            ASSERT_EQ(0u, Data(2, mode, &data)) << int(mode);
            EXPECT_EQ(mode == 2 || mode == 5 ? text : flate, data) << int(mode);
            ASSERT_EQ(0u, Data(3, mode, &data));
            EXPECT_EQ("plain", data);
            // An indirect /Length and an abbreviated filter name.
            ASSERT_EQ(0u, Data(4, mode, &data));
            EXPECT_EQ(mode == 2 || mode == 5 ? text : flate, data) << int(mode);
        }
        CosDictPutByString(stream, "Added", CosNewInteger(doc_, 0, 7));
        EXPECT_EQ(7, CosIntegerValue(CosDictGetByString(CosStreamDict(stream), "Added")));
        // Enumeration of a stream gives its dictionary once.
        struct Seen {
            int calls = 0;
            CosObj first{};
        } seen;
        EXPECT_EQ(1, CosObjEnum(
                         stream,
                         [](CosObj first, CosObj, void* data) -> KEBool16 {
                             auto* s = static_cast<Seen*>(data);
                             ++s->calls;
                             s->first = first;
                             return 1;
                         },
                         &seen));
        EXPECT_EQ(1, seen.calls);
        EXPECT_TRUE(CosObjEqual(CosStreamDict(stream), seen.first));
        CosDocFree(doc_);
        doc_ = nullptr;
        if (file_) KEFileClose(file_);
        file_ = nullptr;
    }
}

TEST_F(StreamObjectTest, RepeatedFiltersAndShortLengths) {
    const std::string text = "abcdefghij";
    const std::string twice = Deflate(Deflate(text));
    PdfBuilder b;
    b.bodies = {"<< >>",
                StreamBody("/Length " + std::to_string(twice.size()) + " /Filter [/FlateDecode /FlateDecode]", twice),
                StreamBody("/Length 9 /Filter [/ASCII85Decode /ASCII85Decode]", "6;Tpr4o~>"),
                // A length 4 bytes short of the data.
                StreamBody("/Length 6", "0123456789")};
    OpenFile(b.Build());
    for (const uint8_t mode : kAllModes) {
        std::string data;
        const KEErrorCode code = Data(2, mode, &data);
        if (mode == 2 || mode == 5) {
            EXPECT_EQ(0x4001000Au, code) << int(mode);
        } else {
            EXPECT_EQ(0u, code) << int(mode);
            EXPECT_EQ(twice, data);
        }
        ASSERT_EQ(0u, Data(3, mode, &data)) << int(mode);
        // Only the decoded modes run the two ASCII85 stages.
        EXPECT_EQ(mode == 2 || mode == 5 ? "hi" : "6;Tpr4o~>", data) << int(mode);
        ASSERT_EQ(0u, Data(4, mode, &data));
        // Every read of data whose /Length falls short follows the data to
        // "endstream" (the line end before it included).
        EXPECT_EQ("0123456789\n", data) << int(mode);
    }
}

TEST_F(StreamObjectTest, LengthsAndPositionsOutsideTheirLimits) {
    PdfBuilder b;
    b.junk = "leading junk\n";
    b.bodies = {"<< >>", StreamBody("/Length 2147483648", "x"), StreamBody("/Length -1", "x"),
                StreamBody("/Length 6 0 R", "not a number"), "<< /Length 5 0 R >>\nstream\nloop\nendstream",
                StreamBody("", "no length"), StreamBody("/Length /Name", "x")};
    std::vector<int64_t> offsets;
    const std::string pdf = b.Build(&offsets);
    OpenFile(pdf);
    // Cos#29 keeps to 31 bits; Cos#101 does not.
    EXPECT_EQ(int64_t(2147483648), CosStreamLength64(Obj(2)));
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { CosStreamLength(Obj(2)); }));
    // Data positions count from the header, like table offsets.
    const int64_t dataAt = offsets[1] + int64_t(std::string("2 0 obj\n<< /Length 2147483648 >>\nstream\n").size());
    EXPECT_EQ(dataAt, CosStreamDataPos64(Obj(2)));
    EXPECT_EQ(int32_t(dataAt), CosStreamDataPos(Obj(2)));

    struct Case {
        uint32_t number;
        KEErrorCode code;
    };
    const Case cases[] = {
        {3, KE_ERR_NUMERIC_OVERFLOW},  // a negative length
        {4, 0x20010010u},              // a length that is a stream itself
        {5, kCosErrLoadCycle},         // a length that is the stream itself
        {7, 0x20010010u},              // not a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.code, KECatchRaise([&] { (void)CosObjGetType(Obj(c.number)); }));
    }
    // A stream without /Length gets the length up to "endstream".
    std::string data;
    ASSERT_EQ(0u, Data(6, 3, &data));
    EXPECT_EQ("no length\n", data);  // the line end before "endstream" is data
    // Stream entries refuse anything but a stream.
    EXPECT_EQ(COS_ERR_EXPECTED_STREAM, KECatchRaise([&] { CosStreamDict(Obj(1)); }));
    EXPECT_EQ(COS_ERR_EXPECTED_STREAM, KECatchRaise([&] { CosStreamLength64(CosNewInteger(doc_, 0, 1)); }));
}

TEST_F(StreamObjectTest, ImageFiltersWithoutCodecsRefuseToDecode) {
    PdfBuilder b;
    b.bodies = {"<< >>", StreamBody("/Length 4 /Filter /DCTDecode", "\xFF\xD8\xFF\xD9"),
                StreamBody("/Length 4 /Filter /JBIG2", "abcd")};
    OpenFile(b.Build());
    std::string data;
    EXPECT_EQ(0u, Data(2, 3, &data));
    EXPECT_EQ("\xFF\xD8\xFF\xD9", data);
    EXPECT_NE(0u, Data(2, 2, &data));
    // JBIG2Decode has no abbreviation.
    EXPECT_EQ(0x20010028u, Data(3, 2, &data));
}

// External files: a stream with /F reads its own data unless the client
// installed a resolver and a check, and then only confined names resolve.
std::string g_resolvedPath;
void Resolve(CosObj spec, KEFileSys* fs, KEPathName* path) {
    (void)spec;
    *fs = nullptr;
    *path = KEFileSysCreatePathName(nullptr, kKEAtomCstring, g_resolvedPath.c_str(), nullptr);
}
CosDoc g_checkedDoc;
KEBool16 Allow(CosDoc doc, KEFileSys, KEPathName) {
    g_checkedDoc = doc;
    return 1;
}
KEBool16 Refuse(CosDoc, KEFileSys, KEPathName) { return 0; }

TEST_F(StreamObjectTest, ExternalFilesAreOffUnlessTheClientAllowsThem) {
    const std::string external = syntaxtest::TempDir() + "/stream-external-" + std::to_string(getpid()) + ".bin";
    syntaxtest::WriteWholeFile(external, "external bytes");
    g_resolvedPath = external;
    PdfBuilder b;
    b.bodies = {"<< >>", StreamBody("/Length 3 /F (data.bin)", "own"),
                StreamBody("/Length 3 /F (../../etc/passwd)", "own"),
                StreamBody("/Length 3 /F (/etc/passwd)", "own")};
    OpenFile(b.Build());
    std::string data;
    // No procedures installed: "F" is ignored in every mode.
    for (const uint8_t mode : kAllModes) {
        ASSERT_EQ(0u, Data(2, mode, &data));
        EXPECT_EQ("own", data);
    }
    CosGlobals* globals = CosGlobalsGet();
    globals->externalResolver = Resolve;
    globals->externalCheck = Refuse;
    EXPECT_EQ(0x400A000Fu, Data(2, 0, &data));
    ASSERT_EQ(0u, Data(2, 3, &data));  // the own-data modes never look at "F"
    EXPECT_EQ("own", data);
    globals->externalCheck = Allow;
    ASSERT_EQ(0u, Data(2, 0, &data));
    EXPECT_EQ("external bytes", data);
    EXPECT_EQ(doc_, CosDocFind(g_checkedDoc));  // the check gets the document's handle
    ASSERT_EQ(0u, Data(2, 2, &data));
    EXPECT_EQ("external bytes", data);
    // Names that leave the document's folder are never resolved.
    EXPECT_EQ(0x400A0011u, Data(3, 0, &data));
    EXPECT_EQ(0x400A0011u, Data(4, 1, &data));
    std::remove(external.c_str());

    const struct {
        const char* text;
        bool confined;
    } names[] = {{"a.pdf", true},      {"sub/dir/a.pdf", true}, {"..", false},         {"a/../b", false},
                 {"/abs", false},      {"c:\\x", false},        {"http://x/y", false}, {"", false},
                 {"a/..b/c", true},    {"..a", true}};
    for (const auto& n : names)
        EXPECT_EQ(n.confined, CosExternalFileSpecIsConfined(n.text, int32_t(strlen(n.text)))) << n.text;
}

}  // namespace
