// Writes PDF files revision by revision for the cross-reference tests:
// objects, classic tables and cross-reference streams (raw or compressed
// with zlib itself, optionally through the PNG "Up" predictor), each
// section followed by its "startxref" record. Offsets are counted from the
// header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace xreftest {

// One entry of a section: type 0 free, 1 in use, 2 compressed (or any
// other value for a stream), and the two fields the type defines.
struct Row {
    uint64_t type;
    uint64_t field2;
    uint64_t field3;
};

inline std::string Deflate(const std::string& data, int level = 6) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), level);
    out.resize(size);
    return out;
}

// Rows as big-endian fields of the given widths.
inline std::string PackRows(const std::vector<Row>& rows, const std::vector<int>& widths) {
    std::string out;
    for (const Row& row : rows) {
        const uint64_t values[3] = {row.type, row.field2, row.field3};
        for (size_t j = 0; j < widths.size(); ++j) {
            const uint64_t value = j < 3 ? values[j] : 0;
            for (int b = widths[j] - 1; b >= 0; --b) out += char(b >= 8 ? 0 : (value >> (8 * b)) & 0xFF);
        }
    }
    return out;
}

// The PNG "Up" predictor over rows of width bytes.
inline std::string PredictUp(const std::string& data, size_t width) {
    std::string out;
    std::string previous(width, '\0');
    for (size_t at = 0; at + width <= data.size(); at += width) {
        out += char(2);
        for (size_t i = 0; i < width; ++i) out += char(uint8_t(data[at + i]) - uint8_t(previous[i]));
        previous = data.substr(at, width);
    }
    return out;
}

class FileBuilder {
public:
    explicit FileBuilder(const std::string& header = "%PDF-1.5\n", const std::string& junk = "")
        : junk_(junk), text_(junk + header) {}

    int64_t Offset() const { return int64_t(text_.size() - junk_.size()); }
    const std::string& Text() const { return text_; }
    void Append(const std::string& raw) { text_ += raw; }

    // "n g obj <body> endobj"; its offset.
    int64_t Object(uint32_t number, const std::string& body, uint16_t generation = 0) {
        const int64_t at = Offset();
        text_ += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
        offsets[number] = at;
        return at;
    }

    // A classic table of subsections {first, rows} with the trailer
    // entries; its offset. An in-use row's field2 is its offset.
    int64_t Table(const std::vector<std::pair<uint32_t, std::vector<Row>>>& subsections,
                  const std::string& trailer, const std::string& lineEnd = " \n") {
        const int64_t at = Offset();
        text_ += "xref\n";
        for (const auto& [first, rows] : subsections) {
            text_ += std::to_string(first) + " " + std::to_string(rows.size()) + "\n";
            for (const Row& row : rows) {
                char line[40];
                std::snprintf(line, sizeof line, "%010llu %05llu %c", static_cast<unsigned long long>(row.field2),
                              static_cast<unsigned long long>(row.field3), row.type == 1 ? 'n' : 'f');
                text_ += line + lineEnd;
            }
        }
        text_ += "trailer\n<< " + trailer + " >>\n";
        Tail(at);
        return at;
    }

    // A cross-reference stream object: rows for the /Index runs (or 0 to
    // /Size), the dictionary entries given (/Size, /Root, /Prev ...), and
    // the data raw, compressed, or compressed with the "Up" predictor.
    enum class Coding { kRaw, kFlate, kFlateUp };
    int64_t XrefStream(uint32_t number, const std::vector<Row>& rows, const std::vector<int>& widths,
                       const std::string& entries, Coding coding = Coding::kFlateUp, bool tail = true) {
        std::string data = PackRows(rows, widths);
        std::string dict = "/Type /XRef /W [";
        size_t width = 0;
        for (int w : widths) {
            dict += std::to_string(w) + " ";
            width += size_t(w);
        }
        dict += "] " + entries;
        if (coding == Coding::kFlate) {
            data = Deflate(data);
            dict += " /Filter /FlateDecode";
        } else if (coding == Coding::kFlateUp) {
            data = Deflate(PredictUp(data, width));
            dict += " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " + std::to_string(width) + " >>";
        }
        return StreamObject(number, dict, data, tail);
    }

    // A stream object with the dictionary entries and data as given; with
    // tail, the "startxref" record naming it follows.
    int64_t StreamObject(uint32_t number, const std::string& entries, const std::string& data, bool tail) {
        const int64_t at = Offset();
        text_ += std::to_string(number) + " 0 obj\n<< " + entries + " /Length " + std::to_string(data.size()) +
                 " >>\nstream\n" + data + "\nendstream\nendobj\n";
        offsets[number] = at;
        if (tail) Tail(at);
        return at;
    }

    void Tail(int64_t xref, const std::string& after = "\n") {
        text_ += "startxref\n" + std::to_string(xref) + "\n%%EOF" + after;
        ends.push_back(Offset());
    }

    // In-use rows for objects 1 .. n at their recorded offsets, after a
    // free row for object 0.
    std::vector<Row> InUseRows(uint32_t n) const {
        std::vector<Row> rows = {{0, 0, 65535}};
        for (uint32_t i = 1; i <= n; ++i) rows.push_back({1, uint64_t(offsets.at(i)), 0});
        return rows;
    }

    std::map<uint32_t, int64_t> offsets;
    // Where each revision ends (after "%%EOF" and its line end).
    std::vector<int64_t> ends;

private:
    std::string junk_;
    std::string text_;
};

// Catalog, page tree and one page as objects 1 to 3.
inline void ThreeObjects(FileBuilder& b) {
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
}

}  // namespace xreftest
