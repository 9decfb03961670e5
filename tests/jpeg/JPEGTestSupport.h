// Shared kit of the codec tests: a counting allocator that can be made to
// fail, a pool factory with a chosen lane count, scripted byte sources,
// a builder of JPEG segments and JPEG files made by cjpeg at test time.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jpeg/VXJPEGLayer.h"
#include "jpeg/include/JPEGThreadPool.h"
#include "jpeg/include/VXJPEG.h"

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// Counts live blocks; allocation number failAt (1-based) and later ones
// answer null while failAt is not 0.
struct TestAllocator {
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> failAt{0};
    std::atomic<int64_t> kindCalls[2] = {0, 0};
};

inline TestAllocator& Alloc() {
    static TestAllocator allocator;
    return allocator;
}

inline void* TestAllocProc(void* user, size_t size, int32_t kind) {
    auto* a = static_cast<TestAllocator*>(user);
    const int64_t n = ++a->calls;
    a->kindCalls[kind & 1]++;
    if (a->failAt != 0 && n >= a->failAt) return nullptr;
    void* block = std::malloc(size);
    if (block) ++a->live;
    return block;
}

inline void TestFreeProc(void* user, void* block, int32_t) {
    auto* a = static_cast<TestAllocator*>(user);
    if (block) --a->live;
    std::free(block);
}

inline std::atomic<uint32_t>& Workers() {
    static std::atomic<uint32_t> workers{0};
    return workers;
}

inline void LaneFactory(VXJPEGWorkOps* out, void*, void* argument) {
    VXJPEGCreateThreadPoolWithCount(out, argument, Workers().load());
}

// Starts the codec with the test allocator and a pool of a chosen size, and
// hands the codec back to the library's start-up afterwards.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        VXJPEGTerm();
        Alloc().failAt = 0;
        Alloc().calls = 0;
        Workers() = 1;
        VXJPEGInit(nullptr, LaneFactory, {&Alloc(), TestAllocProc, TestFreeProc});
        liveBefore_ = Alloc().live.load();
    }
    void TearDown() override {
        Alloc().failAt = 0;
        EXPECT_EQ(liveBefore_, Alloc().live.load()) << "codec blocks left behind";
        VXJPEGTerm();
        VXJPEGLayerInit();
        VXJPEGTerm();
    }
    int64_t liveBefore_ = 0;
};

// A source over bytes that hands out at most chunk bytes per call.
struct ScriptedSource {
    Bytes data;
    size_t position = 0;
    uint32_t chunk = 1u << 30;
    int readCalls = 0;
    int skipCalls = 0;
    bool zeroForever = false;  // answers true with no bytes

    static bool Read(void* context, uint8_t* dst, uint32_t length, uint32_t* got) {
        auto* s = static_cast<ScriptedSource*>(context);
        ++s->readCalls;
        *got = 0;
        if (s->zeroForever) return true;
        size_t n = std::min<size_t>({length, s->chunk, s->data.size() - s->position});
        if (n) std::memcpy(dst, s->data.data() + s->position, n);
        s->position += n;
        *got = uint32_t(n);
        return n != 0;
    }
    static bool Skip(void* context, uint32_t count) {
        auto* s = static_cast<ScriptedSource*>(context);
        ++s->skipCalls;
        if (s->position + count > s->data.size()) {
            s->position = s->data.size();
            return false;
        }
        s->position += count;
        return true;
    }
    VXJPEGReader Reader() { return {this, Skip, Read, nullptr}; }
};

// Segments of a JPEG file, built byte by byte.
struct JpegBuilder {
    Bytes out;
    JpegBuilder& Raw(std::initializer_list<int> bytes) {
        for (int b : bytes) out.push_back(uint8_t(b));
        return *this;
    }
    JpegBuilder& Soi() { return Raw({0xFF, 0xD8}); }
    JpegBuilder& Eoi() { return Raw({0xFF, 0xD9}); }
    // A segment with its length counted from the payload.
    JpegBuilder& Segment(uint8_t marker, const Bytes& payload) {
        const size_t length = payload.size() + 2;
        Raw({0xFF, marker, int(length >> 8), int(length & 0xFF)});
        out.insert(out.end(), payload.begin(), payload.end());
        return *this;
    }
    JpegBuilder& Dqt(uint8_t slot, uint8_t value = 1) {
        Bytes p{slot};
        p.insert(p.end(), 64, value);
        return Segment(0xDB, p);
    }
    // Frame of count components, each {id i+1, sampling, table 0}.
    JpegBuilder& Sof(uint8_t marker, uint16_t width, uint16_t height, std::vector<uint8_t> sampling,
                     uint8_t precision = 8) {
        Bytes p{precision, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                uint8_t(sampling.size())};
        for (size_t i = 0; i < sampling.size(); ++i) p.insert(p.end(), {uint8_t(i + 1), sampling[i], 0});
        return Segment(marker, p);
    }
    // A small valid table: two codes of length 1 would fill the code space,
    // so use one code of length 1 and one of length 2.
    JpegBuilder& Dht(uint8_t classSlot) {
        Bytes p{classSlot, 1, 1};
        p.insert(p.end(), 14, 0);
        p.push_back(0);
        p.push_back(classSlot >> 4 ? 0x01 : 0x02);
        return Segment(0xC4, p);
    }
    JpegBuilder& Sos(std::vector<uint8_t> ids, uint8_t ss = 0, uint8_t se = 63, uint8_t ahal = 0) {
        Bytes p{uint8_t(ids.size())};
        for (uint8_t id : ids) p.insert(p.end(), {id, 0x00});
        p.insert(p.end(), {ss, se, ahal});
        return Segment(0xDA, p);
    }
    JpegBuilder& App14(uint8_t transform, bool identified = true) {
        Bytes p = identified ? Bytes{0x41, 0x64, 0x6F, 0x62, 0x65} : Bytes{'N', 'o', 'n', 'e', '!'};
        p.insert(p.end(), {0, 100, 0, 0, 0, 0, transform});
        return Segment(0xEE, p);
    }
};

// The bytes of a JPEG of the corpus (a path under img/jpeg/); empty when
// SORVIK_CORPUS is not set or the file cannot be read.
inline Bytes CorpusJpeg(const char* name) {
    Bytes out;
    const char* corpus = std::getenv("SORVIK_CORPUS");
    if (!corpus) return out;
    if (FILE* f = std::fopen((std::string(corpus) + "/img/jpeg/" + name).c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
        std::fclose(f);
    }
    return out;
}

inline bool HaveCjpeg() { return std::system("command -v cjpeg >/dev/null 2>&1") == 0; }

// A deterministic PPM (or PGM) image turned into JPEG by cjpeg with the
// given options; empty when cjpeg failed.
inline Bytes MakeJpeg(int width, int height, bool grey, const std::string& options) {
    char dir[] = "/tmp/sorvik-jpeg-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string in = std::string(dir) + (grey ? "/in.pgm" : "/in.ppm");
    const std::string out = std::string(dir) + "/out.jpg";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fprintf(f, "%s\n%d %d\n255\n", grey ? "P5" : "P6", width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < (grey ? 1 : 3); ++c) std::fputc((x * 7 + y * 13 + c * 50 + (x ^ y)) & 255, f);
        std::fclose(f);
    }
    const std::string command = "cjpeg " + options + " -outfile " + out + " " + in + " 2>/dev/null";
    Bytes result;
    if (std::system(command.c_str()) == 0) {
        if (FILE* f = std::fopen(out.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) result.push_back(uint8_t(c));
            std::fclose(f);
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

// Entropy-coded bits written as text, padded with 1-bits to a byte, with
// 0xFF stuffed.
inline Bytes EntropyBytes(std::string bits) {
    while (bits.size() % 8) bits += '1';
    Bytes out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        const uint8_t b = uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2));
        out.push_back(b);
        if (b == 0xFF) out.push_back(0x00);
    }
    return out;
}

// Threads of this process, from the kernel's list.
inline int ThreadCountNow() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// The thread count once threads that were ending have left the kernel's
// list (a joined thread may stay on it for a moment). With expected: the
// count once it is expected, or after two seconds; without: once it has
// held still for a few milliseconds.
inline int ThreadCount(int expected = -1) {
    int count = ThreadCountNow();
    int still = 0;
    for (int waited = 0; waited < 2000 && (expected >= 0 ? count != expected : still < 5); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = ThreadCountNow();
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

}  // namespace jpegtest
