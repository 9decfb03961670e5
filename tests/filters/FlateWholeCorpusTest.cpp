// Every FlateDecode stream of the corpus PDFs read both ways: the stream's
// raw data through the whole-stream and the incremental decoder with the
// stream's own parameters, and the stream through the whole-stream and the
// incremental Cos opener (whole filter chains). Bytes, errors and
// truncation agree; libdeflate takes exactly the streams zlib decodes
// complete and intact. Skipped without the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "filters/CosFilterAdaptors.h"
#include "filters/KEFlateWhole.h"
#include "support/KEExceptions.h"
#include "support/KEAtom.h"
#include "support/KEMem.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/filters/FilterTestUtil.h"

namespace {

using namespace filtertest;

// The test walks the manifest, opens each listed PDF and visits its object numbers from 1 to the
// highest, keeping streams whose first filter is Flate. For such a stream DecodeRaw compares the
// bare decoders, KEFlateInflateWhole is checked against a decode without parameters, and ReadChain
// compares the full filter chains. Raises are caught around each step, so an unreadable file or
// object is passed over, while an error in decoding becomes part of the result compared. The
// counts gathered on the way must reach minimum values at the end, so a run that compared next to
// nothing can't pass.
class FlateWholeCorpus : public LibraryTest {};

bool IsFlate(CosObj name) {
    // The type is tested first, so CosNameValue is asked of names only.
    if (CosObjGetType(name) != kCosName) return false;
    const char* chars = KEAtomGetString(CosNameValue(name));
    const std::string text = chars ? chars : "";
    return text == "FlateDecode" || text == "Fl";
}

// The first stage's parameters when it is FlateDecode; false otherwise.
bool FirstStageFlate(CosObj dict, CosObj* params) {
    // A single filter name takes DecodeParms as it stands, whereas an array of filters takes the
    // first element of a DecodeParms array. An array of filters beside anything but a non-empty
    // array gives null parameters. When the result is false, params is left untouched.
    const CosObj filters = CosDictGetByString(dict, "Filter");
    const CosObj parms = CosDictGetByString(dict, "DecodeParms");
    if (IsFlate(filters)) {
        *params = parms;
        return true;
    }
    // The order matters: the length is asked only of an array, and element 0 only of one that
    // isn't empty.
    if (CosObjGetType(filters) != kCosArray || CosArrayLength(filters) == 0 || !IsFlate(CosArrayGet(filters, 0)))
        return false;
    *params = CosObjGetType(parms) == kCosArray && CosArrayLength(parms) > 0 ? CosArrayGet(parms, 0) : CosNullObj();
    return true;
}

struct Read {
    Bytes bytes;
    bool failed = false;
    bool truncated = false;
};

Read DecodeRaw(bool whole, const Bytes& raw, CosObj params) {
    ChunkedSource source(raw, Whole());
    Read out;
    KEStm decoder = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        decoder = whole ? CosOpenFlateDecodeWholeFilter(nullptr, source.stm(), 0, params, 0)
                        : CosOpenFlateDecodeFilter(nullptr, source.stm(), 0, params, 0);
    });
    // A raise while opening and a null decoder both count as a failure without bytes, so
    // parameters that one way refuses must be refused by the other as well.
    if (code || !decoder) {
        out.failed = true;
        return out;
    }
    const Decoded decoded = ReadAll(decoder, ReadMode::kBulk);
    out.bytes = decoded.bytes;
    out.failed = decoded.failed();
    // The flag is read after the data has been drained, when the end has been met, and before the
    // close that gives up the decoder.
    out.truncated = KEFilterIsTruncated(decoder);
    KEStmClose(decoder);
    return out;
}

struct ChainRead {
    std::string bytes;
    KEErrorCode raised = 0;
    bool decodeFailed = false;
};

ChainRead ReadChain(bool whole, CosObj stream) {
    ChainRead out;
    // bytes is assigned only once ReadAll has returned, so a raise part-way leaves it empty and
    // only the error code tells what happened.
    out.raised = KECatchRaise([&] {
        KEIOStmPtr data;
        if (whole)
            CosStreamOpenWholeStm(data, stream, kCosStreamDecoded);
        else
            CosStreamOpenStm(data, stream, kCosStreamDecoded);
        out.bytes = syntaxtest::ReadAll(data);
        out.decodeFailed = data->DecodeFailed();
    });
    return out;
}

TEST_F(FlateWholeCorpus, EveryFlateStreamDecodesTheSameBothWays) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto manifest = qpdf_oracle::CorpusManifest(corpus);
    if (manifest.empty()) GTEST_SKIP() << "no corpus";
    int files = 0, streams = 0, wholeStreams = 0;
    for (const std::vector<std::string>& cols : manifest) {
        // rfind from position 0 is a prefix test: "pdf/a.pdf" gives 0 and is taken, "x/pdf/a.pdf"
        // gives npos and is passed over.
        if (cols.empty() || cols[0].rfind("pdf/", 0) != 0) continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        if (!file) continue;
        // Stays null when opening raises, so a file that can't be opened as a document goes
        // straight to KEFileClose and isn't counted.
        _t_CosDoc* doc = nullptr;
        KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream, true);
        });
        if (doc) {
            ++files;
            const uint32_t highest = doc->fileContext->HighestObjNum();
            for (uint32_t n = 1; n <= highest; ++n) {
                // A raise during the lookup, a missing entry and a free entry all leave the null
                // object, which the type check below passes over.
                CosObj obj = CosNullObj();
                KECatchRaise([&] {
                    CosXrefEntry entry = doc->fileContext->FindEntry(n);
                    if (entry && entry->IsInUse())
                        obj = doc->fileContext->GetOrMakeObj(n, uint16_t(entry->GetGeneration()));
                });
                if (CosObjGetType(obj) != kCosStream) continue;
                CosObj params = CosNullObj();
                if (!FirstStageFlate(CosStreamDict(obj), &params)) continue;
                SCOPED_TRACE("object " + std::to_string(n));
                ++streams;
                std::string rawText;
                const KEErrorCode rawCode = KECatchRaise([&] {
                    KEIOStmPtr raw;
                    rawText = syntaxtest::ReadAll(CosStreamOpenStm(raw, obj, kCosStreamOwnRaw));
                });
                ASSERT_EQ(0, rawCode);
                const Bytes raw = ToBytes(rawText);
                const Read incremental = DecodeRaw(false, raw, params);
                const Read whole = DecodeRaw(true, raw, params);
                // Differing bytes end the whole test at once; differing flags are recorded and the
                // walk goes on.
                ASSERT_TRUE(incremental.bytes == whole.bytes);
                EXPECT_EQ(incremental.failed, whole.failed);
                EXPECT_EQ(incremental.truncated, whole.truncated);

                // Only the result flag is wanted, so block starts null and is freed whatever the
                // outcome.
                uint8_t* block = nullptr;
                size_t size = 0;
                const bool inflated =
                    KEFlateInflateWhole(raw.data(), raw.size(), KEFlateWholeOutputBound(raw.size()), 0, &block, &size);
                KEMemFree(block);
                // Decoded without the stream's parameters because libdeflate sees only the
                // compressed data: a bad predictor row would otherwise count as a failure of a
                // stream that inflates perfectly.
                const Read plain = DecodeRaw(false, raw, CosNullObj());
                // This is an equality, so it also requires that no intact corpus stream inflates
                // to more than KEFlateWholeOutputBound; one that did would be refused by the whole
                // decode and fail here.
                EXPECT_EQ(!plain.failed && !plain.truncated, inflated);
                if (inflated) ++wholeStreams;

                const ChainRead chain = ReadChain(false, obj);
                const ChainRead wholeChain = ReadChain(true, obj);
                ASSERT_TRUE(chain.bytes == wholeChain.bytes);
                EXPECT_EQ(chain.raised, wholeChain.raised);
                EXPECT_EQ(chain.decodeFailed, wholeChain.decodeFailed);
            }
            // The document goes before the file, since its stream was opened over that file.
            CosDocFree(doc);
        }
        KEFileClose(file);
    }
    std::printf("%d files, %d Flate streams, %d decoded whole by libdeflate\n", files, streams, wholeStreams);
    EXPECT_GT(files, 20);
    EXPECT_GT(streams, 500);
    // More than nine tenths must inflate whole; with 501 streams the integer division gives 450,
    // so at least 451 are needed.
    EXPECT_GT(wholeStreams, streams * 9 / 10);
}

}  // namespace
