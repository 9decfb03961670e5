// Conversions through iconv, the oracle the CMap tests check against.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cmaptest {

// iconv's conversion of bytes, or false. One descriptor per pair of
// encodings is kept for the test program's life.
inline bool IconvConvert(const char* to, const char* from, std::vector<uint8_t> in, std::vector<uint8_t>* out) {
    static struct Descriptors {
        std::map<std::string, iconv_t> open;
        ~Descriptors() {
            for (auto& entry : open)
                if (entry.second != iconv_t(-1)) iconv_close(entry.second);
        }
    } descriptors;
    iconv_t& cd = descriptors.open[std::string(to) + "<" + from];
    if (!cd) cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out->assign(16, 0);
    char* src = reinterpret_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out->data());
    size_t dstLeft = out->size();
    const size_t result = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (result == size_t(-1) || srcLeft != 0) return false;
    out->resize(out->size() - dstLeft);
    return true;
}

}  // namespace cmaptest
