// Every DCT image of the shared corpus decodes as libjpeg decodes it
// without interpolated chroma, within rounding (45 dB in every channel, no
// sample more than 8 levels off): the standalone JPEGs through the
// DCTDecode filter opened as the filter chain opens it, by either reader,
// and every DCTDecode stream of the corpus PDFs read decoded as the library
// reads it. The corpus holds grey, 4:4:4, 4:2:2, 4:4:0, 4:2:0 and 4:1:1
// images, odd sizes, progressive ones, restart intervals, RGB, CMYK and
// YCCK with and without the APP14 transform. Arithmetic-coded images,
// which the codec does not decode, must fail rather than come out wrong.
// The files are split into shards, one test each, so that they run side by
// side under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/jpeg/DCTReferenceSupport.h"

namespace {

using dcttest::Bytes;

constexpr int kShards = 8;

std::string Corpus() {
    const char* corpus = std::getenv("SORVIK_CORPUS");
    return corpus ? corpus : "";
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The corpus files with DCT images, as the manifest lists them: standalone
// JPEGs (not the damaged ones) and PDFs with DCTDecode streams (not
// encrypted ones: their streams need a password).
std::vector<std::string> DctFiles(const std::string& corpus) {
    std::vector<std::string> files;
    std::ifstream manifest(corpus + "/manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream fields(line);
        for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
        if (cols.size() < 5) continue;
        const bool jpeg = cols[1] == "jpeg";
        const bool pdf = cols[0].rfind("pdf/", 0) == 0 && cols[4].find("filter:DCTDecode") != std::string::npos &&
                         cols[4].find("encrypted") == std::string::npos;
        if (jpeg || pdf) files.push_back(cols[0]);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Whether the frame header, found by walking the segments before the
// first scan, is of an arithmetic-coded process (SOF9 to SOF15 but the DAC
// marker), which the codec does not decode.
bool ArithmeticCoded(const Bytes& jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA) break;
        if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC) return true;
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return false;
}

void CheckJpeg(const std::string& name, const Bytes& jpeg, int colorTransform) {
    SCOPED_TRACE(name);
    dcttest::Reference expected;
    ASSERT_TRUE(dcttest::LibjpegDecode(jpeg, colorTransform, &expected));
    for (int32_t unbuffered : {0, 1}) {
        Bytes got;
        const bool read = dcttest::ReadThroughFilter(jpeg, dcttest::LibraryParams(colorTransform), unbuffered, &got);
        if (ArithmeticCoded(jpeg)) {
            EXPECT_FALSE(read) << "arithmetic coding decoded, reader " << unbuffered;
            continue;
        }
        ASSERT_TRUE(read) << "reader " << unbuffered;
        EXPECT_TRUE(dcttest::AgreesWithLibjpeg(expected, got)) << "reader " << unbuffered;
    }
}

// A stream's data read to its end; false when the open or a read raised
// or the close reported a failure.
bool ReadStream(CosObj stream, CosStreamOpenMode mode, Bytes* out) {
    out->clear();
    KEStm stm = nullptr;
    int32_t closed = 0;
    const KEErrorCode code = KECatchRaise([&] {
        stm = CosStreamOpen(stream, mode);
        uint8_t piece[8192];
        for (int32_t n; (n = KEStmRead(piece, 1, sizeof piece, stm)) > 0;) out->insert(out->end(), piece, piece + n);
        KEStm done = stm;
        stm = nullptr;
        closed = KEStmClose(done);
    });
    if (stm) KEStmClose(stm);
    return code == 0 && closed == 0;
}

bool IsDctName(CosObj name) {
    if (CosObjGetType(name) != kCosName) return false;
    const KEAtom atom = CosNameValue(name);
    return atom == KEAtomFromString("DCTDecode") || atom == KEAtomFromString("DCT");
}

// The stream's JPEG data: its stored bytes through the filters before the
// last one (a scratch stream carries them), or the stored bytes alone.
bool JpegData(CosObj stream, Bytes* out) {
    Bytes stored;
    if (!ReadStream(stream, COS_STREAM_RAW_DECRYPTED, &stored)) return false;
    const CosObj filters = CosDictGetByString(CosStreamDict(stream), "Filter");
    if (CosObjGetType(filters) != kCosArray || CosArrayLength(filters) < 2) {
        *out = stored;
        return true;
    }
    bool ok = false;
    CosDoc scratch = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        scratch = CosDocCreate(0);
        const CosObj dict = CosNewDict(scratch, false, 1);
        const CosObj before = CosNewArray(scratch, false, 4);
        for (int32_t i = 0; i + 1 < CosArrayLength(filters); ++i)
            CosArrayInsert(before, i, CosNewName(scratch, false, CosNameValue(CosArrayGet(filters, i))));
        CosDictPut(dict, KEAtomFromString("Filter"), before);
        KEStm bytes = KEStmNewMemoryReader(stored.data(), int32_t(stored.size()));
        CosObj copy = CosNullObj();
        const KEErrorCode made = KECatchRaise([&] {
            copy = CosNewStream64(scratch, true, bytes, 0, false, dict, CosNullObj(), int64_t(stored.size()), 0);
        });
        KEStmClose(bytes);
        if (made) KERaiseFatal(made);
        ok = ReadStream(copy, COS_STREAM_DECODED, out);
    });
    if (scratch) CosDocClose(scratch);
    return code == 0 && ok;
}

// The ColorTransform of the stream's DecodeParms for its DCTDecode filter,
// or -1 when there is none.
int ColorTransformOf(CosObj stream) {
    CosObj params = CosDictGetByString(CosStreamDict(stream), "DecodeParms");
    if (CosObjGetType(params) == kCosArray)
        params = CosArrayLength(params) > 0 ? CosArrayGet(params, CosArrayLength(params) - 1) : CosNullObj();
    if (CosObjGetType(params) != kCosDict) return -1;
    const CosObj value = CosDictGetByString(params, "ColorTransform");
    return CosObjGetType(value) == kCosInteger ? CosIntegerValue(value) : -1;
}

// Every stream of the file whose last filter is DCTDecode, read decoded
// through the library's filter chain, against libjpeg on its JPEG data.
void CheckPdf(const std::string& name, const std::string& path) {
    SCOPED_TRACE(name);
    KEFile file = nullptr;
    KEPathName pathName = nullptr;
    KEErrorCode opened = KECatchRaise([&] {
        pathName = KEFileSysCreatePathName(nullptr, KEAtomFromString("Cstring"), path.c_str(), nullptr);
        if (KEFileSysOpenFile(nullptr, pathName, KE_FILE_MODE_READ, &file) != 0) file = nullptr;
    });
    KEFileSysReleasePathName(nullptr, pathName);
    ASSERT_EQ(0u, opened);
    ASSERT_NE(nullptr, file);
    CosDoc doc = nullptr;
    int images = 0;
    const KEErrorCode code = KECatchRaise([&] {
        CosDocOpenParams params{};
        params.size = sizeof params;
        params.flags = COS_DOC_OPEN_REPAIR;  // a damaged file is rebuilt
        params.file = file;
        doc = CosDocOpen(&params);
        const uint32_t highest = CosDocCheck(doc)->fileContext->HighestObjNum();
        for (uint32_t n = 1; n <= highest; ++n) {
            CosObj stream = CosNullObj();
            if (KECatchRaise([&] { stream = CosDocGetObjByNum(doc, int32_t(n)); }) != 0) continue;
            if (CosObjGetType(stream) != kCosStream) continue;
            CosObj filters = CosDictGetByString(CosStreamDict(stream), "Filter");
            if (CosObjGetType(filters) == kCosArray)
                filters = CosArrayLength(filters) > 0 ? CosArrayGet(filters, CosArrayLength(filters) - 1) : CosNullObj();
            if (!IsDctName(filters)) continue;
            ++images;
            const std::string what = name + " object " + std::to_string(n);
            Bytes jpeg;
            ASSERT_TRUE(JpegData(stream, &jpeg)) << what;
            Bytes got;
            const bool read = ReadStream(stream, COS_STREAM_DECODED, &got);
            if (ArithmeticCoded(jpeg)) {
                EXPECT_FALSE(read) << what << ": arithmetic coding decoded";
                continue;
            }
            dcttest::Reference expected;
            ASSERT_TRUE(dcttest::LibjpegDecode(jpeg, ColorTransformOf(stream), &expected)) << what;
            ASSERT_TRUE(read) << what;
            EXPECT_TRUE(dcttest::AgreesWithLibjpeg(expected, got)) << what;
        }
    });
    if (doc) CosDocClose(doc);
    KEFileClose(file);
    EXPECT_EQ(0u, code) << std::hex << code;
    EXPECT_GT(images, 0) << "no DCTDecode stream found";
}

class DCTDecodeCorpus : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(DCTDecodeCorpus, DecodesAsLibjpegWithoutInterpolatedChroma) {
    const std::string corpus = Corpus();
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    const std::vector<std::string> files = DctFiles(corpus);
    if (files.empty()) GTEST_SKIP() << "no corpus manifest";
    int checked = 0;
    for (size_t i = size_t(GetParam()); i < files.size(); i += kShards) {
        const std::string path = corpus + "/" + files[i];
        if (files[i].rfind("pdf/", 0) == 0) {
            CheckPdf(files[i], path);
        } else {
            const Bytes jpeg = FileBytes(path);
            ASSERT_FALSE(jpeg.empty()) << files[i];
            CheckJpeg(files[i], jpeg, -1);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, DCTDecodeCorpus, ::testing::Range(0, kShards));

}  // namespace
