// The growing memory output stream: bytes through every writing path land
// in one block in order, the position is the size, and growth it may not
// make (past its limit) raises like any refused write.
#include <gtest/gtest.h>

#include <string>

#include "files/KEIOStmFormat.h"
#include "files/KEIOStmGrow.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

class IOStmGrowTest : public LibraryTest {};

std::string Bytes(const KEIOStmPtr& stream) {
    const auto* grown = static_cast<const KEIOGrowStm*>(stream.get());
    return std::string(reinterpret_cast<const char*>(grown->Data()), grown->Size());
}

TEST_F(IOStmGrowTest, EveryWritingPathAppendsInOrderAcrossGrowth) {
    // No reserve, a small one and a large one: growth happens at different
    // places in the same sequence of writes.
    for (const int32_t initial : {0, 3, 1 << 16}) {
        KEIOStmPtr out;
        KEIOStmNewGrowWriter(out, initial, int64_t(1) << 30);
        std::string expected;
        for (int round = 0; round < 300; ++round) {
            KEStmPutByte(out, 'a' + round % 26);
            expected += char('a' + round % 26);
            const std::string run(size_t(round * 37 % 5000), char('0' + round % 10));
            KEStmWriteBytes(out, run.data(), int64_t(run.size()));
            expected += run;
            KEStmPrintf(out, " %u %U ", uint32_t(round), uint64_t(round) << 33);
            expected += " " + std::to_string(round) + " " + std::to_string(uint64_t(round) << 33) + " ";
            ASSERT_EQ(int64_t(expected.size()), out->Tell()) << initial << " " << round;
        }
        EXPECT_EQ(expected, Bytes(out)) << initial;
        out->Flush();
        EXPECT_EQ(expected, Bytes(out)) << initial;
        static_cast<KEIOGrowStm*>(out.get())->Clear();
        EXPECT_EQ(0, out->Tell());
        KEStmWriteBytes(out, "xy", 2);
        EXPECT_EQ("xy", Bytes(out));
    }
}

TEST_F(IOStmGrowTest, WritesPastTheLimitRaiseAndKeepWhatFitted) {
    struct Case {
        const char* what;
        int32_t initial;
        int64_t limit;
    };
    const Case cases[] = {{"no reserve", 0, 10000}, {"reserve at the limit", 10000, 10000}, {"limit 0", 0, 0}};
    for (const Case& c : cases) {
        KEIOStmPtr out;
        KEIOStmNewGrowWriter(out, c.initial, c.limit);
        const std::string fits(size_t(c.limit), 'f');
        KEStmWriteBytes(out, fits.data(), int64_t(fits.size()));
        EXPECT_EQ(fits, Bytes(out)) << c.what;
        // One byte more, by either path, is refused with an error.
        EXPECT_EQ(kKEErrStmFailed, KECatchRaise([&] { KEStmPutByte(out, 'x'); })) << c.what;
        EXPECT_EQ(kKEErrStmFailed, KECatchRaise([&] { KEStmWriteBytes(out, "xy", 2); })) << c.what;
        EXPECT_EQ(fits, Bytes(out)) << c.what;
    }
    // A run that does not fit as a whole is refused whole.
    KEIOStmPtr out;
    KEIOStmNewGrowWriter(out, 0, 100);
    KEStmWriteBytes(out, "abc", 3);
    const std::string big(98, 'b');
    EXPECT_EQ(kKEErrStmFailed, KECatchRaise([&] { KEStmWriteBytes(out, big.data(), int64_t(big.size())); }));
    EXPECT_EQ("abc", Bytes(out));
    // Nothing to read back from an output stream.
    char byte = 0;
    EXPECT_EQ(kKEErrStmFailed, KECatchRaise([&] { out->Read(&byte, 1); }));
}

}  // namespace
