// Small pieces of the file layer: byte-range lists, the platform data table
// and the Unix host services.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "files/KEBlockPairs.h"
#include "files/KEUnixHostServices.h"
#include "files/KEUnixValueTable.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"

namespace {

// Checks unrelated helpers against literal expected results: a list of offset and length pairs, a
// table lookup by index, and small text and number services. The fixture supplies a running
// library; the identifier test at the end is a plain TEST and starts and stops the library itself.
class FileSupportTest : public LibraryTest {};

TEST_F(FileSupportTest, ByteRangeLists) {
    ASSERT_EQ(0, KECatchRaise([&] {
                  const BlockPair32 pairs[3] = {{0, 10}, {20, -5}, {40, 7}};
                  KE_vector<BlockPair32> list(pairs, 3);
                  EXPECT_EQ(3u, list.Count());
                  const BlockPair32* flat = list.Flat();
                  EXPECT_EQ(flat, list.Flat());  // built once
                  EXPECT_EQ(0, flat[1].length);  // negative lengths stored as 0
                  EXPECT_EQ(4u, list.Append(50, 1));
                  const BlockPair32* rebuilt = list.Flat();
                  EXPECT_EQ(50, rebuilt[3].offset);
                  const BlockPair32* pair = list.First();
                  int walked = 0;
                  // The pair {0, 0} marks the end. The first pair {0, 10} has offset 0 too, so
                  // both fields must be zero before the walk stops.
                  while (pair->offset != 0 || pair->length != 0 || walked == 0) {
                      ++walked;
                      pair = list.Next();
                  }
                  EXPECT_EQ(4, walked);
                  list.Clear();
                  EXPECT_TRUE(list.IsEmpty());
                  EXPECT_EQ(nullptr, list.Flat());
                  const BlockPair32* end = list.First();
                  EXPECT_EQ(0, end->offset);
                  EXPECT_EQ(0, end->length);
              }));
}

TEST_F(FileSupportTest, PlatformDataTable) {
    int32_t size = -1;
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEUnixValueTableLookup(60, &size); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEUnixValueTableLookup(-1, &size); }));
    // Index 24 is in range but has no data: null comes back with size 0, and nothing is raised.
    EXPECT_EQ(nullptr, KEUnixValueTableLookup(24, &size));
    EXPECT_EQ(0, size);
    const auto* ranges = static_cast<const unsigned char*>(KEUnixValueTableLookup(30, &size));
    ASSERT_EQ(13, size);
    // The literal has 12 characters, and its terminating zero is the 13th byte compared.
    EXPECT_EQ(0, memcmp(ranges, "AZaz\xC0\xD6\xE0\xF6\xD8\xDE\xF8\xFE", 13));
}

TEST_F(FileSupportTest, HostServices) {
    int32_t value = 0;
    const char text[] = " - 42abc";
    // Blanks before and after the sign are skipped; the result points at the a, index 5, the first
    // character not used.
    EXPECT_EQ(text + 5, KEParseDecimalInt(text, &value));
    EXPECT_EQ(-42, value);
    EXPECT_EQ(nullptr, KEParseDecimalInt(nullptr, &value));
    KERandSeed(7);
    for (int i = 0; i < 1000; ++i) {
        const int r = KERandShort();
        EXPECT_TRUE(r >= 0 && r <= 32768) << r;
    }
    char latin[] = "abc\xE9\xF7\xFE-z";
    // 0xE9 and 0xFE drop by 0x20, while 0xF7, the Latin-1 division sign, has no upper case and
    // stays.
    KEHostStringToUpper(latin);
    EXPECT_STREQ("ABC\xC9\xF7\xDE-Z", latin);
    EXPECT_STREQ("???", KEPlaceholderText());
    char* url = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { url = KEFileURLEscapingBlanks("/a b#c"); }));
    EXPECT_STREQ("file:////a%20b#c", url);
    KEMemFree(url);
    testing::internal::CaptureStderr();
    KEDebugAssertPrint(1, "f.c", 3);
    KEDebugAssertPrint(0, "f.c", 9);
    EXPECT_EQ("Debug assertion at line: 9, in file:f.c.\n", testing::internal::GetCapturedStderr());
}

}  // namespace

TEST(HostServices, TimeBasedIdentifiersAreUniqueWithinTheProcess) {
    ASSERT_EQ(0, VornInit(nullptr));
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        uint8_t uuid[16];
        ASSERT_EQ(1, KEUUIDGenFromTime(uuid));
        // The explicit length keeps zero bytes inside an identifier from cutting the key short.
        EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<char*>(uuid), 16)).second) << "duplicate at " << i;
    }
    VornTerm();
}
