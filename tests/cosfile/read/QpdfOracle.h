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

// qpdf's text form of a string (UTF-16 with a byte order mark, or the
// printable part of PDFDocEncoding); false when this check cannot tell.
inline bool StringAsText(const std::string& bytes, std::string* text) {
    text->clear();
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
        if (bytes.size() % 2 != 0) return false;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t cp = (uint32_t(uint8_t(bytes[i])) << 8) | uint8_t(bytes[i + 1]);
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
                const uint32_t low = (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint8_t(bytes[i + 3]);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            PutUtf8(text, cp);
        }
        return true;
    }
    for (unsigned char c : bytes) {
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r')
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
