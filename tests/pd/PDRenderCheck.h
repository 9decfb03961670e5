// What poppler and qpdf make of a written file: every page rendered by
// pdftoppm, and qpdf's check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cosfile/read/QpdfOracle.h"

namespace pdrender {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

inline bool HavePdftoppm() { return std::system("command -v pdftoppm >/dev/null 2>&1") == 0; }

// Every page of a file as pdftoppm renders it (gray, 18 dpi), one PGM
// image each; false when pdftoppm fails or prints something that is not
// a series of images.
inline bool Render(const std::string& file, std::vector<std::string>* pages, const std::string& options = "") {
    pages->clear();
    int status = 0;
    const std::string out = RunShell("pdftoppm -r 18 -gray " + options + " " + Quote(file) + " 2>/dev/null", &status);
    if (status != 0) return false;
    size_t at = 0;
    while (at < out.size()) {
        int width = 0, height = 0, maxval = 0, used = 0;
        if (out.compare(at, 2, "P5") != 0 ||
            std::sscanf(out.c_str() + at + 2, " %d %d %d%n", &width, &height, &maxval, &used) != 3 || width <= 0 ||
            height <= 0 || maxval <= 0 || maxval > 65535)
            return false;
        const size_t header = 2 + size_t(used) + 1;  // one white-space byte ends the header
        const size_t size = header + size_t(width) * size_t(height) * (maxval > 255 ? 2 : 1);
        if (at + size > out.size()) return false;
        pages->push_back(out.substr(at, size));
        at += size;
    }
    return true;
}

// qpdf --check: 0 clean, 3 warnings, 2 errors.
inline int QpdfCheck(const std::string& file, std::string* report, const std::string& options = "") {
    int status = 0;
    *report = RunShell("qpdf --check " + options + " " + Quote(file) + " 2>&1", &status);
    return status;
}

}  // namespace pdrender
