// Whole-page helpers of the JBIG2 tests: a page decoded by the library into
// an image (1 for black), and jbig2dec on an embedded page with its globals.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "jbig2/JBIG2DecodePage.h"
#include "support/KEExceptions.h"
#include "tests/jbig2/JBIG2TestImages.h"

namespace jbig2test {

struct PageResult {
    KEErrorCode code = 0;
    JBIG2DecodeStatus status = -1;
    Image image;
};

// Decodes an embedded page with its globals. With keep, the parsed globals
// are handed back (or, when *keep holds a list, reused) instead of freed.
// The image is filled in only when asked for: converting a huge page pixel
// by pixel would take longer than decoding it.
inline PageResult DecodePage(const Bytes& page, const Bytes& globalsBytes = {}, JBIG2SegmentList** keep = nullptr,
                             bool image = true) {
    PageResult r;
    JBIG2SegmentList* globals = keep ? *keep : nullptr;
    const uint16_t reuse = globals ? 1 : 0;
    uint32_t count = 0, w = 0, h = 0;
    uint8_t* block = nullptr;
    r.code = KECatchRaise([&] {
        r.status = JBIG2DecodePageStatus(globalsBytes.empty() ? nullptr : globalsBytes.data(),
                                         uint32_t(globalsBytes.size()), page.data(), uint32_t(page.size()), reuse,
                                         &globals, &count, &block, &w, &h);
    });
    if (keep) {
        *keep = globals;
        globals = nullptr;
    }
    if (r.code == 0 && r.status == 0 && image) {
        r.image = Image(int32_t(w), int32_t(h));
        const uint32_t stride = (w + 7) / 8;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                r.image.Set(int32_t(x), int32_t(y), ((block[y * stride + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1);
    }
    JBIG2Free(block);
    JBIG2SegmentListFree(globals);
    return r;
}

// jbig2dec on an embedded globals stream and page stream (two files).
inline bool OutsideDecodeEmbedded(const Bytes& globals, const Bytes& page, Image* out) {
    char dir[] = "/tmp/jbig2pageXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string g = std::string(dir) + "/g.jb2", p = std::string(dir) + "/p.jb2", o = std::string(dir) + "/o.pbm";
    for (const auto& [path, bytes] : {std::pair{g, &globals}, std::pair{p, &page}}) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    const std::string cmd = "jbig2dec -q -e -t pbm -o " + o + " " + g + " " + p + " >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0 && ReadPbm(o, out);
    for (const std::string& f : {g, p, o}) std::remove(f.c_str());
    rmdir(dir);
    return ok;
}

}  // namespace jbig2test
