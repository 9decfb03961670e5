// Stream data taken from a whole file, shared from another stream, copied
// between documents and detached from the file a document was read from:
// the bytes stay the same and the stream stops depending on where they
// came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using syntaxtest::ReadAll;
using syntaxtest::Reader;

std::string Text(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += char('A' + (i * 11 + i / 7) % 26);
    return text;
}

class StreamMoveDataTest : public CosTest {
protected:
    std::string Data(CosObj stream, uint8_t mode) {
        KEIOStmPtr data;
        return ReadAll(CosStreamOpenStm(data, stream, mode));
    }
    CosStreamSource Source(CosObj stream) {
        CosObjectRec rec;
        return CosStreamBind(rec, stream)->Source();
    }
    CosObj NewStream(_t_CosDoc* in, const std::string& text, bool reference = false) {
        return CosNewStreamFromStm(in, Reader(text), 0, false, CosNullObj(), CosNullObj(), -1, reference);
    }
    // A scratch file of the RAM file system holding text.
    tams::ke::File TempFileWith(const std::string& text) {
        tams::ke::File file = tams::ke::File::NewScratch(KERamFileSysGet());
        KEFileWriteAt(file.GetKEFile(), 0, text.data(), text.size());
        return file;
    }
    // A PDF whose object 2 is a Flate stream with parameters, opened from a
    // file of the file system (or from a memory stream).
    _t_CosDoc* OpenPdf(const std::string& data, bool fromFile) {
        pdftest::PdfBuilder pdf;
        pdf.bodies = {"<< /Type /Catalog >>",
                      pdftest::StreamBody("/Length " + std::to_string(data.size()) +
                                              " /Filter /FlateDecode /DecodeParms << /Predictor 1 >>",
                                          data)};
        bytes_ = pdf.Build();
        if (!fromFile) return CosDocOpenFromStream(Reader(bytes_));
        path_ = syntaxtest::TempDir() + "/move-data-" + std::to_string(getpid()) + ".pdf";
        syntaxtest::WriteWholeFile(path_, bytes_);
        file_ = syntaxtest::OpenPath(path_, KE_FILE_MODE_READ);
        KEIOStmPtr stream;
        CosFileIStmOpen(stream, file_, 4096, 0, uint64_t(KEFileGetEOF64(file_)), 0);
        return CosDocOpenFromStream(stream);
    }
    void TearDown() override {
        if (file_) KEFileClose(file_);
        if (!path_.empty()) unlink(path_.c_str());
        CosTest::TearDown();
    }

    KEFile file_ = nullptr;
    std::string path_;
    std::string bytes_;
};

TEST_F(StreamMoveDataTest, AWholeFileBecomesTheData) {
    const std::string text = Text(10000);
    const CosObj stream = NewStream(doc, "old");
    struct Case {
        const char* length;  // "Length" before, or null for none
        KEErrorCode code;
    } cases[] = {{nullptr, 0}, {"10000", 0}, {"12", 0}, {"(text)", 0}, {"-1", KE_ERR_NUMERIC_OVERFLOW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length ? c.length : "none");
        const CosObj dict = CosNewDict(doc, 0, 0);
        if (c.length && c.length[0] == '(')
            CosDictPutByString(dict, "Length", CosNewString(doc, 0, "text", 4));
        else if (c.length)
            CosDictPutByString(dict, "Length", CosNewInteger64(doc, 0, std::stoll(c.length)));
        ObjMasterHolder master;
        CosObjGetMaster(master, stream);
        const KEErrorCode code =
            Raised([&] { CosMasterSetStreamDataFromFile(master.get(), dict, TempFileWith(text)); });
        EXPECT_EQ(c.code, code);
        if (code) {
            EXPECT_TRUE(text == Data(stream, 3));  // the data set before stays
            continue;
        }
        // The file outlives the holder given: the data keeps it open.
        EXPECT_EQ(10000, CosStreamLength64(stream));
        EXPECT_TRUE(text == Data(stream, 2));
    }
}

TEST_F(StreamMoveDataTest, CopiedDataIsSharedOrMadeTheTargetsOwn) {
    _t_CosDoc* other = CosDocCheck(CosDocCreate(0));
    for (const size_t size : {size_t(0), size_t(40), size_t(6143), size_t(6144), size_t(50000)}) {
        SCOPED_TRACE(size);
        const std::string text = Text(size);
        const CosObj source = NewStream(doc, text);
        // Within a document the same string or temporary file serves both.
        const CosObj sameDoc = NewStream(doc, "x");
        CosObj dict = CosNewDict(doc, 0, 0);
        CosDictPutByString(dict, "Kind", CosNewInteger(doc, 0, 3));
        CosStreamCopyData(&source, &sameDoc, &dict);
        EXPECT_TRUE(text == Data(sameDoc, 2));
        EXPECT_EQ(3, CosIntegerValue(CosDictGetByString(sameDoc, "Kind")));
        EXPECT_EQ(int64_t(size), CosStreamLength64(sameDoc));
        if (size > 6143)
            EXPECT_TRUE(Source(source).tempData == Source(sameDoc).tempData);
        else
            EXPECT_TRUE(CosObjSame(Source(source).object, Source(sameDoc).object));
        // Into another document a string is copied into that document.
        const CosObj target = NewStream(other, "y");
        dict = CosNewDict(other, 0, 0);
        CosStreamCopyData(&source, &target, &dict);
        EXPECT_TRUE(text == Data(target, 2));
        if (size <= 6143) EXPECT_EQ(other, CosObjGetDocRecord(Source(target).object));
    }
    // The target's data lives on when the source's document closes.
    const CosObj source = NewStream(doc, "short data");
    const CosObj target = NewStream(other, "");
    CosObj dict = CosNullObj();
    CosStreamCopyData(&source, &target, &dict);
    CosDocClose(CosDocHandle(doc));
    doc = nullptr;
    EXPECT_EQ("short data", Data(target, 2));
    CosDocClose(CosDocHandle(other));
}

TEST_F(StreamMoveDataTest, ReferencedDataStaysReferencedAndHonoursItsStart) {
    const std::string text = Text(9000);
    KEIOStmPtr client = Reader(text);
    const CosObj source = CosNewStreamFromStm(doc, client, 1000, false, CosNullObj(), CosNullObj(), -1, true);
    EXPECT_TRUE(text.substr(1000) == Data(source, 2));
    const CosObj target = NewStream(doc, "");
    CosObj dict = CosNullObj();
    CosStreamCopyData(&source, &target, &dict);
    EXPECT_TRUE(CosStreamIsSourceRef(target));
    EXPECT_TRUE(text.substr(1000) == Data(target, 2));
    // Detaching leaves data that is not the file's alone.
    CosStreamDetachFromFile(&source);
    EXPECT_TRUE(CosStreamIsSourceRef(source));
    // Errors: a target that is not a stream.
    const CosObj notStream = CosNewDict(doc, 1, 0);
    EXPECT_EQ(COS_ERR_EXPECTED_STREAM, Raised([&] { CosStreamCopyData(&source, &notStream, &dict); }));
    EXPECT_EQ(COS_ERR_EXPECTED_STREAM, Raised([&] { CosStreamDetachFromFile(&notStream); }));
}

TEST_F(StreamMoveDataTest, DetachingKeepsTheStoredBytesAndTheFilters) {
    // Stored bytes that are not valid Flate data: detaching never decodes.
    const std::string stored = "not really compressed \x01\x02\x03";
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "stream");
        _t_CosDoc* pdf = OpenPdf(stored, fromFile);
        const CosObj stream = pdf->fileContext->GetOrMakeObj(2, 0);
        const CosObj filter = CosDictGetByString(stream, "Filter");
        const CosObj parms = CosDictGetByString(stream, "DecodeParms");
        // Only data of another file is left alone.
        const tams::ke::File elsewhere = TempFileWith("other");
        CosStreamDetachSource(&stream, elsewhere.GetKEFile());
        EXPECT_EQ(fromFile, Source(stream).file != nullptr);
        if (fromFile) {
            CosStreamDetachSource(&stream, file_);
        } else {
            CosStreamDetachFromFile(&stream);
        }
        EXPECT_EQ(nullptr, Source(stream).file);
        EXPECT_FALSE(Source(stream).stream);
        EXPECT_TRUE(CosObjSame(filter, CosDictGetByString(stream, "Filter")));
        EXPECT_TRUE(CosObjSame(parms, CosDictGetByString(stream, "DecodeParms")));
        EXPECT_EQ(stored, Data(stream, 3));
        EXPECT_EQ(int64_t(stored.size()), CosStreamLength64(stream));
        // Detaching again changes nothing.
        CosStreamDetachFromFile(&stream);
        EXPECT_EQ(stored, Data(stream, 3));
        CosDocClose(CosDocHandle(pdf));
        if (file_) KEFileClose(file_);
        file_ = nullptr;
    }
}

}  // namespace
