// Helpers of the tests of the JBIG2Globals cache: the corpus pages that
// share one globals stream, the bitmaps jbig2dec and the library's decoder
// (without any cache) make of them, and Cos documents whose images share
// that globals stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "jbig2/KEJBIG2Filters.h"
#include "tests/cos/CorpusStreams.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/jbig2/JBIG2TestPages.h"

namespace sharedglobals {

using Bytes = std::vector<uint8_t>;
using jbig2test::Image;

inline std::string CorpusPath(const std::string& relative) {
    const char* root = std::getenv("SORVIK_CORPUS");
    return std::string(root ? root : "/work/shared/corpus") + "/" + relative;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two pages of one scan and the globals stream they share, with the
// bitmap of each page as jbig2dec decodes it.
struct Pages {
    Bytes globals;
    Bytes page[2];
    Image expected[2];
    std::string rows[2];  // the same as decoded rows: see Rows
};

// Rows as a decoder hands them out (0 for black), with the bits beyond the
// width cleared.
inline std::string Masked(std::string rows, int32_t w) {
    const size_t stride = (size_t(w) + 7) / 8;
    if (w % 8 && stride)
        for (size_t i = stride - 1; i < rows.size(); i += stride) rows[i] = char(uint8_t(rows[i]) & uint8_t(0xFF << (8 - w % 8)));
    return rows;
}
inline std::string Rows(const Image& img) {
    const size_t stride = (size_t(img.w) + 7) / 8;
    std::string rows(stride * size_t(img.h), '\0');
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x)
            if (!img.Get(x, y)) rows[size_t(y) * stride + size_t(x / 8)] |= char(0x80 >> (x % 8));
    return rows;
}

// Loads the pages; false (with the reason) when the corpus or jbig2dec is
// missing, or when the library's own decoder, with no cache involved,
// disagrees with jbig2dec.
inline bool LoadPages(Pages* out, std::string* why) {
    out->globals = ReadFile(CorpusPath("img/jbig2/twopage.sym"));
    out->page[0] = ReadFile(CorpusPath("img/jbig2/twopage.0000"));
    out->page[1] = ReadFile(CorpusPath("img/jbig2/twopage.0001"));
    if (out->globals.empty() || out->page[0].empty() || out->page[1].empty()) {
        *why = "no corpus";
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!jbig2test::OutsideDecodeEmbedded(out->globals, out->page[i], &out->expected[i])) {
            *why = "no jbig2dec";
            return false;
        }
        const jbig2test::PageResult plain = jbig2test::DecodePage(out->page[i], out->globals);
        if (plain.code != 0 || plain.status != 0 || !(plain.image == out->expected[i])) {
            *why = "the decoder without cache differs from jbig2dec";
            return false;
        }
        out->rows[i] = Rows(out->expected[i]);
    }
    return true;
}


// A globals stream of doc holding bytes, stored through the named filter
// (none for an empty name).
inline CosObj NewGlobals(_t_CosDoc* doc, const Bytes& bytes, const char* filter = "FlateDecode") {
    const CosObj dict = CosNewDict(doc, 0, 1);
    if (*filter) CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, filter));
    const std::string text = Text(bytes);
    return CosNewStreamFromStm(doc, syntaxtest::Reader(text), 0, *filter != 0, dict, CosNullObj(), -1, false);
}

// A JBIG2 image stream of doc: the page's data as stored, its globals named
// in its decode parameters.
inline CosObj NewImage(_t_CosDoc* doc, const Bytes& page, const Image& size, CosObj globals) {
    const CosObj dict = CosNewDict(doc, 0, 4);
    CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, "JBIG2Decode"));
    CosDictPutByString(dict, "Width", CosNewInteger(doc, 0, size.w));
    CosDictPutByString(dict, "Height", CosNewInteger(doc, 0, size.h));
    const CosObj params = CosNewDict(doc, 0, 1);
    CosDictPutByString(params, "JBIG2Globals", globals);
    CosDictPutByString(dict, "DecodeParms", params);
    const std::string text = Text(page);
    return CosNewStreamFromStm(doc, syntaxtest::Reader(text), 0, false, dict, CosNullObj(), -1, false);
}

// An image stream decoded as a reader of the document would: its rows with
// the bits beyond the width cleared, or nothing when the decoding raised or
// failed.
inline std::string Decoded(CosObj image) {
    std::string rows;
    bool failed = true;
    const KEErrorCode code = corpusstreams::ReadDecoded(image, &rows, &failed);
    if (code != 0 || failed) return std::string();
    return Masked(rows, CosIntegerValue(CosDictGetByString(CosStreamDict(image), "Width")));
}

// The globals blocks the calling thread has parsed since it was made.
class ParseCounter {
public:
    ParseCounter() : start_(KEJBIG2GlobalsParseCount()) {}
    uint32_t operator()() const { return KEJBIG2GlobalsParseCount() - start_; }

private:
    uint32_t start_;
};

}  // namespace sharedglobals
