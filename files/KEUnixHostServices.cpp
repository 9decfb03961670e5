// Host services of the Unix platform layer.
#include "files/KEUnixHostServices.h"

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/CryptoRandom.h"
#include "files/KEUnixValueTable.h"
#include "include/KEErrors.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"

namespace {

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ull;

// The node field of time-based identifiers: random, drawn once per process,
// with the multicast bit set as for a node that is not a network address.
const uint8_t* Node() {
    static uint8_t node[6];
    static std::once_flag once;
    // Threads that arrive during the first draw wait for it, so none sees a half-filled node.
    std::call_once(once, [] {
        if (!CryptoRandomBytes(node, sizeof node)) {
            struct timeval now;
            gettimeofday(&now, nullptr);
            // Used when the random source fails: time and process number are mixed so that
            // processes started together differ. Six of the eight bytes are kept.
            const uint64_t mix = uint64_t(now.tv_sec) * 1000003u ^ uint64_t(now.tv_usec) ^ uint64_t(getpid()) << 20;
            memcpy(node, &mix, sizeof node);
        }
        node[0] |= 0x01;
    });
    return node;
}

// The last time value handed out: identifiers made within one clock tick
// still differ, so every one this process makes is unique.
std::mutex g_timeMutex;
uint64_t g_lastTime = 0;

// Returns strictly rising values even if the clock stands still or steps back: after 100, a clock
// reading of 100 gives 101, and then one of 90 gives 102.
uint64_t NextTime(uint64_t now) {
    std::lock_guard<std::mutex> hold(g_timeMutex);
    g_lastTime = now > g_lastTime ? now : g_lastTime + 1;
    return g_lastTime;
}

}  // namespace

char* KECStringDup(const char* string) {
    if (!string) return nullptr;
    return KEstrdup(string);
}

int64_t KEHostTableGet(int32_t index) { return index == 1 ? 0 : -1; }

// uuid must have room for 16 bytes; null raises.
int32_t KEUUIDGenFromTime(void* uuid) {
    if (!uuid) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    auto* bytes = static_cast<uint8_t*>(uuid);
    // With the thread's switch on, every byte is 0x11, so output is repeatable and the clock and
    // node are left alone.
    if (KEThreadGetUUIDSwitch() != 0) {
        memset(bytes, 0x11, 16);
        return 1;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Seconds times 10^7 plus microseconds times 10 gives 100-nanosecond units, moved to the 1582
    // epoch.
    const uint64_t t = NextTime(uint64_t(now.tv_sec) * 10000000u + uint64_t(now.tv_usec) * 10u + kGregorianOffset);
    const uint32_t timeLow = uint32_t(t);
    const uint16_t timeMid = uint16_t(t >> 32);
    // The top 12 bits of the 60-bit time, with version 1 in the high nibble: 0x01B2 becomes
    // 0x11B2.
    const uint16_t timeHigh = uint16_t(((t >> 48) & 0x0FFF) + 0x1000);
    memcpy(bytes, &timeLow, 4);
    memcpy(bytes + 4, &timeMid, 2);
    memcpy(bytes + 6, &timeHigh, 2);
    bytes[8] = 0x0A;
    bytes[9] = 0;
    memcpy(bytes + 10, Node(), 6);
    return 1;
}

// Folds the low 16 bits of rand, read as signed, to 0 through 32768: 0xFFFF is -1 and gives 1, and
// 0x8000 gives 32768, which fits because the result is an int.
int KERandShort() {
    const int value = int16_t(uint16_t(rand() & 0xFFFF));
    return value < 0 ? -value : value;
}

void KERandSeed(int seed) { srand(unsigned(seed)); }

// Prints when condition is 0 and then returns; execution is not stopped.
void KEDebugAssertPrint(uint16_t condition, const char* file, int32_t line) {
    if (condition == 0) fprintf(stderr, "Debug assertion at line: %d, in file:%s.\n", line, file ? file : "");
}

void KEHostStringToUpper(char* string) {
    if (!string) return;
    int32_t size = 0;
    const auto* ranges = static_cast<const unsigned char*>(KEUnixValueTableLookup(kKEUnixValueCaseRanges, &size));
    // Each row takes four bytes and one byte of the table is left out of the count, so a size of 9
    // gives two rows. A size of 0 gives none, and ranges is then not read.
    const int32_t rows = size > 0 ? (size - 1) / 4 : 0;
    for (auto* p = reinterpret_cast<unsigned char*>(string); *p; ++p) {
        const unsigned char original = *p;
        for (int32_t row = 0; row < rows; ++row) {
            const unsigned char* r = ranges + row * 4;
            // r[2] to r[3] is the source range and r[0] the first target: for a row starting at
            // 'A' with source 'a' to 'z', 'c' becomes 'A' + 2, or 'C'. Comparing with original
            // keeps a later row from converting a byte twice.
            if (original >= r[2] && original <= r[3]) *p = static_cast<unsigned char>(r[0] + (original - r[2]));
        }
    }
    KEUnixValueTableRelease(ranges);
}

const char* KEPlaceholderText() { return "???"; }

char* KEFileURLEscapingBlanks(const char* string) {
    if (!string) return nullptr;
    KE_basic_string<char> url("file:///");
    for (const char* p = string; *p; ++p) {
        if (*p == ' ')
            url += "%20";
        else
            url += *p;
    }
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(url.size() + 1));
    memcpy(copy, url.c_str(), url.size() + 1);
    return copy;
}
