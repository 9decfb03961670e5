// Builds small PDF files for tests: object bodies numbered from 1, a correct
// classic cross-reference table and a trailer whose /Root is object 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pdftest {

struct PdfBuilder {
    std::string junk;  // before the header
    std::string header = "%PDF-1.4\n";
    std::vector<std::string> bodies;  // "<< ... >>" or a whole stream, for object i + 1
    std::string trailerExtra;

    std::string Build(std::vector<int64_t>* offsets = nullptr, int64_t* xrefAt = nullptr) const {
        std::string out = junk + header;
        std::vector<int64_t> at;
        for (size_t i = 0; i < bodies.size(); ++i) {
            at.push_back(int64_t(out.size() - junk.size()));
            out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const int64_t xref = int64_t(out.size() - junk.size());
        out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
        for (int64_t o : at) {
            char line[32];
            std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(o));
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R" + trailerExtra +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        if (offsets) *offsets = at;
        if (xrefAt) *xrefAt = xref;
        return out;
    }
};

// A stream object body with the given dictionary entries and data.
inline std::string StreamBody(const std::string& entries, const std::string& data) {
    return "<< " + entries + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace pdftest
