// Helpers of the PDF syntax tests: streams over test text and files on
// disk, and a compact text form of tokens for tables of cases.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cosfile/read/CosToken.h"
#include "files/KEFileAPI.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStm.h"
#include "files/KEUnixFileSys.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace syntaxtest {

// The CPU time the calling thread has used. Tests that guard against
// runaway work bound it, not wall time, so that their bounds hold however
// busy the machine is.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

// Every byte a stream gives until its end.
inline std::string ReadAll(const KEIOStmPtr& stream) {
    std::string out;
    char buffer[65536];
    for (;;) {
        stream->Read(buffer, sizeof buffer);
        const int32_t n = stream->GetLastCount();
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// A reader over text, which must outlive the stream.
inline KEIOStmPtr Reader(const std::string& text) {
    KEIOStmPtr stream;
    KEIOStmNewMemoryReader(stream, text.data(), int32_t(text.size()), nullptr, nullptr);
    return stream;
}

// "I:12", "R:1.5/2" (value and digits), "W:abc", "S:x" or "H:x" (hex form),
// "E" for the end of data. Bytes outside the printable range show as \xNN.
inline std::string Describe(const CosToken& token) {
    auto bytes = [](const KE_basic_string<char>& text) {
        std::string out;
        for (unsigned char c : text) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += char(c);
            } else {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            }
        }
        return out;
    };
    char buffer[64];
    switch (token.kind) {
        case kCosTokenEnd:
            return "E";
        case kCosTokenInteger:
            std::snprintf(buffer, sizeof buffer, "I:%lld", static_cast<long long>(token.Int()));
            return buffer;
        case kCosTokenReal:
            std::snprintf(buffer, sizeof buffer, "R:%.17g/%u", token.Real(), token.RealDigits());
            return buffer;
        case kCosTokenWord:
            return "W:" + bytes(token.text);
        case kCosTokenString:
            return std::string(token.IsHex() ? "H:" : "S:") + bytes(token.text);
        default:
            return "?";
    }
}

// Every token of text up to the end of data, and the code of a raise that
// stopped the reading (0 when none did).
struct Lexed {
    std::vector<std::string> tokens;
    KEErrorCode code = 0;
};

inline Lexed LexAll(const std::string& text, int32_t mode) {
    Lexed result;
    KEIOStmPtr stream = Reader(text);
    result.code = KECatchRaise([&] {
        for (int guard = 0; guard < 10000; ++guard) {
            CosToken token;
            CosLexReadToken(stream, mode, &token);
            if (token.kind == kCosTokenEnd) return;
            result.tokens.push_back(Describe(token));
        }
        ADD_FAILURE() << "no end of data";
    });
    return result;
}

// A file of the default file system, created in TMPDIR (or /tmp) and
// removed again by the fixture that made it.
inline std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

inline KEFile OpenPath(const std::string& path, KEFileMode mode) {
    KEFile file = nullptr;
    KEPathName name = nullptr;
    KEErrorCode result = 0;
    const KEErrorCode code = KECatchRaise([&] {
        name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
        result = KEFileSysOpenFile(nullptr, name, mode, &file);
    });
    KEFileSysReleasePathName(nullptr, name);
    EXPECT_EQ(0, code) << std::hex << code;
    EXPECT_EQ(0, result) << std::hex << result << " " << path;
    return file;
}

inline void WriteWholeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    ASSERT_EQ(data.size(), std::fwrite(data.data(), 1, data.size(), f));
    std::fclose(f);
}

}  // namespace syntaxtest
