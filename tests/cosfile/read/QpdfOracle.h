// Helpers of the tests that compare the library's reading of PDF files with
// qpdf's: running qpdf, finding the corpus, and qpdf's text form of strings.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qpdf_oracle {

inline bool HaveQpdf() { return std::system("command -v qpdf >/dev/null 2>&1") == 0; }

inline std::string CorpusDir() {
    const char* env = std::getenv("SORVIK_CORPUS");
    if (env && *env) return env;
    return "/work/shared/corpus";
}

// The rows of the corpus manifest as tab-separated columns, without the
// header row; none when there is no manifest.
inline std::vector<std::vector<std::string>> CorpusManifest(const std::string& corpus) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream manifest(corpus + "/manifest.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream split(line);
        std::string col;
        while (std::getline(split, col, '\t')) cols.push_back(col);
        rows.push_back(std::move(cols));
    }
    return rows;
}

// The bytes of a file on disk (empty when it cannot be read).
inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Runs a shell command; its standard output, and its exit status.
inline std::string RunShell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

inline bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

inline void PutUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | (cp >> 6));
        *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += char(0xE0 | (cp >> 12));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xF0 | (cp >> 18));
        *out += char(0x80 | ((cp >> 12) & 0x3F));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

// Whether bytes begin with a byte order mark qpdf reads as Unicode text:
// UTF-16 big- or little-endian, or UTF-8.
inline bool HasUnicodeMark(const std::string& bytes) {
    const auto at = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : 0u; };
    return (at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0xFF && at(1) == 0xFE) ||
           (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF);
}

// qpdf's text form of a string (Unicode with a byte order mark, or the
// printable part of PDFDocEncoding); false when this check cannot tell,
// among them marked strings that are not well formed, whose text qpdf
// shows with characters dropped or replaced.
inline bool StringAsText(const std::string& bytes, std::string* text) {
    text->clear();
    if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFE || uint8_t(bytes[0]) == 0xFF) && HasUnicodeMark(bytes)) {
        const bool big = uint8_t(bytes[0]) == 0xFE;
        if (bytes.size() % 2 != 0) return false;
        const auto unit = [&](size_t i) {
            const uint32_t a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
            return big ? (a << 8) | b : (b << 8) | a;
        };
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t cp = unit(i);
            if (cp >= 0xDC00 && cp < 0xE000) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
                if (i + 3 >= bytes.size()) return false;
                const uint32_t low = unit(i + 2);
                if (low < 0xDC00 || low >= 0xE000) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            PutUtf8(text, cp);
        }
        return true;
    }
    if (HasUnicodeMark(bytes)) {
        *text = bytes.substr(3);
        return IsUtf8(*text);
    }
    for (unsigned char c : bytes) {
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\b' || c == '\f')
            *text += char(c);
        else if (c >= 0xA1 && c != 0xAD)
            PutUtf8(text, c);
        else
            return false;
    }
    return true;
}


inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace qpdf_oracle
