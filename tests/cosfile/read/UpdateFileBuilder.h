// Builds update files for tests: a "%PDFUpdate-1.d" header, then one
// revision per section (its objects, a classic table listing each entry in
// a subsection of its own, a trailer naming the section before through
// /Prev), then the "startxref" tail naming the newest table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace updatetest {

struct Entry {
    uint32_t number;
    uint16_t generation;
    // The object's body ("<< ... >>", a stream, a number); empty for a free
    // entry.
    std::string body;
};

struct Section {
    std::vector<Entry> entries;
    // Trailer entries besides /Prev, e.g. "/Size 9 /Root 1 0 R".
    std::string trailer;
};

struct UpdateBuilder {
    std::string header = "%PDFUpdate-1.7\n";
    // Oldest first.
    std::vector<Section> sections;
    // Where each table starts, oldest first (filled by Build).
    mutable std::vector<int64_t> tables;

    // The file up to and including the newest trailer.
    std::string Body() const {
        std::string out = header;
        tables.clear();
        for (const Section& section : sections) {
            std::vector<int64_t> at;
            for (const Entry& entry : section.entries) {
                at.push_back(int64_t(out.size()));
                if (entry.body.empty()) continue;
                out += std::to_string(entry.number) + " " + std::to_string(entry.generation) + " obj\n" +
                       entry.body + "\nendobj\n";
            }
            const int64_t table = int64_t(out.size());
            out += "xref\n";
            for (size_t i = 0; i < section.entries.size(); ++i) {
                const Entry& entry = section.entries[i];
                char line[32];
                std::snprintf(line, sizeof line, "%010lld %05u %c \n",
                              static_cast<long long>(entry.body.empty() ? 0 : at[i]), unsigned(entry.generation),
                              entry.body.empty() ? 'f' : 'n');
                out += std::to_string(entry.number) + " 1\n" + line;
            }
            out += "trailer\n<< " + section.trailer;
            if (!tables.empty()) out += " /Prev " + std::to_string(tables.back());
            out += " >>\n";
            tables.push_back(table);
        }
        return out;
    }
    std::string Build() const {
        std::string out = Body();
        return out + "startxref\n" + std::to_string(tables.back()) + "\n%%EOF\n";
    }
};

// A stream object body.
inline std::string Stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace updatetest
