/*
 * Checks the random byte functions with their normal source and with replacement sources that
 * fail, run dry or answer in small portions. A replacement is installed through a setter and stays
 * in force until it is changed, so the fixture resets it after each test. The last test draws from
 * several threads at once and looks for missing or repeated values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "crypto/CryptoError.h"
#include "crypto/CryptoRandom.h"

namespace {

class CryptoRandomTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a replaced source does not carry over
    // into the next test.
    void TearDown() override { CryptoRandomSetSourceForTesting(nullptr); }
};

int g_calls = 0;

ssize_t Failing(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}
// Zero bytes without an error is no progress, and must end in a failure rather than an endless
// retry.
ssize_t Exhausted(void*, size_t, unsigned int) { return 0; }
// Interrupted once, then three bytes at a time.
ssize_t Trickle(void* buffer, size_t length, unsigned int) {
    if (g_calls++ == 0) {
        errno = EINTR;
        return -1;
    }
    const size_t n = length < 3 ? length : 3;
    memset(buffer, 0x5A, n);
    return ssize_t(n);
}

TEST_F(CryptoRandomTest, BytesDifferBetweenCalls) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(CryptoRandomBytes(a, 32));
    ASSERT_TRUE(CryptoRandomBytes(b, 32));
    // Two honest 32-byte draws match with a chance of 1 in 2^256, so equality means a real fault.
    EXPECT_NE(0, memcmp(a, b, 32));
    EXPECT_NE(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(a, a + 32));
    std::vector<uint8_t> large(1 << 20);
    EXPECT_TRUE(CryptoRandomBytes(large.data(), int32_t(large.size())));
    EXPECT_TRUE(CryptoRandomBytes(nullptr, 0));
}

TEST_F(CryptoRandomTest, FailuresAreReportedNeverFilledIn) {
    uint8_t buffer[16] = {};
    EXPECT_FALSE(CryptoRandomBytes(buffer, -1));
    EXPECT_FALSE(CryptoRandomBytes(nullptr, 16));
    for (CryptoRandomSourceProc source : {Failing, Exhausted}) {
        CryptoRandomSetSourceForTesting(source);
        EXPECT_FALSE(CryptoRandomBytes(buffer, 16));
        int32_t code = 0;
        try {
            CryptoRandomBytesOrThrow(buffer, 16);
        } catch (const CryptoError& error) {
            code = error.code;
        }
        EXPECT_EQ(kCryptoErrNoRandom, code);
        // The buffer must still hold its initial zeros after both kinds of failed call.
        EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(buffer, buffer + 16));
    }
    // Interrupted and short answers are completed.
    g_calls = 0;
    CryptoRandomSetSourceForTesting(Trickle);
    EXPECT_TRUE(CryptoRandomBytes(buffer, 16));
    EXPECT_EQ(std::vector<uint8_t>(16, 0x5A), std::vector<uint8_t>(buffer, buffer + 16));
    // One interrupted call, five answers of three bytes and a last one of a single byte: 1 + 5 + 1
    // = 7.
    EXPECT_EQ(7, g_calls);
}

TEST_F(CryptoRandomTest, ManyThreadsAtOnce) {
    constexpr int kThreads = 8, kDraws = 200;
    // Sized before the threads start, so each thread appends only to its own list and no lock is
    // needed.
    std::vector<std::vector<std::array<uint8_t, 16>>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kDraws; ++i) {
                std::array<uint8_t, 16> value{};
                if (CryptoRandomBytes(value.data(), 16)) results[size_t(t)].push_back(value);
            }
        });
    for (auto& thread : threads) thread.join();
    std::set<std::array<uint8_t, 16>> distinct;
    for (const auto& list : results) {
        EXPECT_EQ(size_t(kDraws), list.size());
        distinct.insert(list.begin(), list.end());
    }
    // All 8 * 200 = 1600 values must differ; a failed draw was already caught by the list sizes.
    EXPECT_EQ(size_t(kThreads * kDraws), distinct.size());
}

}  // namespace
