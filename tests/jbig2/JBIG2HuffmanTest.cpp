// Huffman tables: the standard tables decode known code sequences, every
// standard table is a complete prefix code whose lines cover one unbroken
// range of values, custom tables read from tables segments, and malformed
// tables or codes are refused.
#include <chrono>
#include <map>

#include "jbig2/JBIG2Huffman.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the shared standard tables acquired while each test runs, so JBIG2StandardTable returns
// tables instead of null. Every decode then takes the same path: text bits packed into bytes, a
// JBIG2ByteReader over them, and a JBIG2HuffmanDecoder joining that reader to a table. Failures
// show up in two places: KECatchRaise returns the code of a raised error, or 0, while reading a
// tables segment also returns a status of its own.
class JBIG2Huffman : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        JBIG2StandardTablesAcquire();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the tables go before the base fixture is torn down. A
        // test that releases them itself must acquire them again before it ends.
        JBIG2StandardTablesRelease();
        LibraryTest::TearDown();
    }
};

// Bits given as text ('0', '1'; anything else is ignored).
Bytes Bits(const std::string& text) {
    Bytes out;
    size_t n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        // Each eighth bit opens a zero byte, so a text that is not a multiple of eight long ends
        // in zero padding the reader can still consume. "0 1010" becomes the single byte 0x50.
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// Fixed width with leading zeros, most significant bit first, the order in which range bits follow
// a prefix: Binary(5, 8) is 00000101.
std::string Binary(uint64_t value, int bits) {
    std::string out;
    for (int k = bits - 1; k >= 0; --k) out += ((value >> k) & 1) ? '1' : '0';
    return out;
}

TEST_F(JBIG2Huffman, StandardTablesDecodeKnownCodes) {
    // Each row is a prefix followed by its range bits. In table 1, "10" selects the line starting
    // at 16, so eight bits holding 5 give 21. Lower range lines count downwards: in table 3 eight
    // ones and an offset of 4 give -257 - 4 = -261.
    const struct {
        uint32_t table;
        std::string bits;
        int32_t value;  // ignored when oob
        bool oob;
    } cases[] = {
        {1, "0 1010", 10, false},
        {1, "10" + Binary(5, 8), 21, false},
        {1, "110" + Binary(65535, 16), 65807, false},
        {1, "111" + Binary(0, 32), 65808, false},
        {2, "111111", 0, true},
        {2, "111110" + Binary(7, 32), 82, false},
        {2, "11110" + Binary(63, 6), 74, false},
        {3, "11111110" + Binary(0, 8), -256, false},
        {3, "11111111" + Binary(0, 32), -257, false},
        {3, "11111111" + Binary(4, 32), -261, false},
        {3, "111110", 0, true},
        {4, "0", 1, false},
        {4, "11111" + Binary(1, 32), 77, false},
        {5, "1111111" + Binary(0, 32), -256, false},
        {5, "1111110" + Binary(255, 8), 0, false},
        {6, "00" + Binary(127, 7), 127, false},
        {6, "111110" + Binary(1, 32), -2050, false},
        {7, "11111" + Binary(3, 32), 2051, false},
        {8, "01", 0, true},
        {8, "00" + Binary(1, 1), 1, false},
        {9, "00", 0, true},
        {9, "010" + Binary(1, 1), 0, false},
        {10, "00" + Binary(3, 2), 1, false},
        {11, "0", 1, false},
        {12, "10", 2, false},
        {13, "100", 2, false},
        {14, "0", 0, false},
        {14, "111", 2, false},
        {15, "0", 0, false},
        {15, "1111111" + Binary(2, 32), 27, false},
        {15, "1111110" + Binary(2, 32), -27, false},
    };
    for (const auto& c : cases) {
        const Bytes data = Bits(c.bits);
        JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
        JBIG2HuffmanDecoder decoder(&reader, JBIG2StandardTable(c.table));
        uint16_t oob = 0;
        // No row expects this number, so a value that was never assigned can't pass as a decoded
        // one.
        int32_t value = -12345;
        ASSERT_EQ(0, KECatchRaise([&] { value = decoder.DecodeValue(&oob); })) << "B." << c.table << " " << c.bits;
        EXPECT_EQ(c.oob ? 1 : 0, oob) << "B." << c.table << " " << c.bits;
        if (!c.oob) {
            EXPECT_EQ(c.value, value) << "B." << c.table << " " << c.bits;
        }
    }
}

// Typed-in tables checked against their own structure: the codes fill the
// whole code space, the ordinary lines cover one unbroken range of values,
// the lower range line sits just under it and the upper one just above.
TEST_F(JBIG2Huffman, StandardTablesAreCompleteAndContiguous) {
    // The counts include the range lines and the out-of-band line, since those are entries too.
    // Table 2 has five ordinary lines, an upper one and an out-of-band one: 7.
    const uint32_t lines[15] = {4, 7, 9, 6, 8, 14, 15, 21, 22, 21, 13, 13, 13, 5, 13};
    for (uint32_t n = 1; n <= 15; ++n) {
        const JBIG2HuffmanTable* t = JBIG2StandardTable(n);
        ASSERT_NE(nullptr, t) << n;
        EXPECT_EQ(lines[n - 1], t->entries.size()) << "B." << n;
        double kraft = 0;
        std::map<int64_t, int64_t> ranges;  // low -> one past high, ordinary lines
        const JBIG2HuffmanEntry* lower = nullptr;
        const JBIG2HuffmanEntry* upper = nullptr;
        for (const auto& e : t->entries) {
            // Summing 2^-PREFLEN gives 1 when the codes fill the code space: lengths 1, 2, 3, 3
            // give 1/2 + 1/4 + 1/8 + 1/8. The out-of-band line uses up a code as well, so it is
            // added before being skipped below.
            kraft += 1.0 / double(uint64_t(1) << e.PREFLEN);
            if (e.outOfBand) continue;
            // Has to be tested before RANGELEN, because a lower range line also reads 32 bits and
            // would otherwise be taken for the upper one.
            if (e.lowerRange) {
                EXPECT_EQ(nullptr, lower);
                lower = &e;
            } else if (e.RANGELEN == 32) {
                EXPECT_EQ(nullptr, upper);
                upper = &e;
            } else {
                ranges[e.RANGELOW] = int64_t(e.RANGELOW) + (int64_t(1) << e.RANGELEN);
            }
        }
        EXPECT_DOUBLE_EQ(1.0, kraft) << "B." << n;
        ASSERT_FALSE(ranges.empty());
        // The map is sorted by low value, so entry order doesn't matter. Each line's end must
        // equal the next line's low; after the loop, expect is one past the highest ordinary
        // value, where the upper range line must start.
        int64_t expect = ranges.begin()->first;
        for (const auto& [low, end] : ranges) {
            EXPECT_EQ(expect, low) << "B." << n << " gap or overlap at " << low;
            expect = end;
        }
        EXPECT_EQ(t->HTLOW, ranges.begin()->first) << "B." << n;
        if (lower) {
            // RANGELOW of a lower range line is the highest value it covers, such as -257 in table
            // 3, whose ordinary lines start at -256.
            EXPECT_EQ(ranges.begin()->first - 1, lower->RANGELOW) << "B." << n;
        }
        if (upper) {
            EXPECT_EQ(expect, upper->RANGELOW) << "B." << n;
        }
        EXPECT_EQ(n == 3 || n == 5 || n == 6 || n == 7 || n == 8 || n == 9 || n == 10 || n == 15, lower != nullptr)
            << "B." << n;
    }
}

struct Custom {
    const char* name;
    Bytes segment;
    JBIG2DecodeStatus status;
    bool table;
};

// Builds a tables segment: flags, low and high as big-endian 32-bit numbers, then the packed
// lines. Bit 0 of the flags is HTOOB, bits 1-3 hold HTPS - 1 and bits 4-6 HTRS - 1, so 0x12 means
// 2 and 2, and 0x52 means 2 and 6.
Bytes Segment(uint8_t flags, int32_t low, int32_t high, const std::string& lineBits) {
    Bytes out = {flags};
    for (int32_t v : {low, high})
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(uint32_t(v) >> s));
    const Bytes bits = Bits(lineBits);
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

TEST_F(JBIG2Huffman, CustomTables) {
    // HTPS 2, HTRS 2, HTLOW 0, HTHIGH 8: lines (1, 2) for 0-3 and (2, 2) for
    // 4-7, then the lower and upper range prefix lengths, 3 each.
    const Bytes segment = Segment(0x12, 0, 8, "01 10  10 10  11  11");
    JBIG2ByteReader reader(segment.data(), uint32_t(segment.size()));
    JBIG2HuffmanTable* table = nullptr;
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, JBIG2ReadTablesSegment(&reader, &table)); }));
    // An ASSERT inside the lambda leaves only the lambda, so the test has to stop here itself
    // before using a null table.
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(4u, table->entries.size());
    // Prefix lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111. So "10 01" is 4 + 1 = 5, "110"
    // with 9 is -1 - 9 = -10, and "111" with 5 is 8 + 5 = 13.
    const struct {
        std::string bits;
        int32_t value;
    } codes[] = {{"0 11", 3}, {"10 01", 5}, {"110" + Binary(0, 32), -1}, {"110" + Binary(9, 32), -10},
                 {"111" + Binary(5, 32), 13}};
    for (const auto& c : codes) {
        const Bytes data = Bits(c.bits);
        JBIG2ByteReader r(data.data(), uint32_t(data.size()));
        JBIG2HuffmanDecoder decoder(&r, table);
        int32_t value = 0;
        ASSERT_EQ(0, KECatchRaise([&] { value = decoder.DecodeValue(nullptr); }));
        EXPECT_EQ(c.value, value) << c.bits;
    }
    JBIG2FreeTable(table);

    // With out-of-band: HTOOB 1, one line (1, 3) for 10-17, lower 2, upper 3, OOB 3.
    const Bytes withOob = Segment(0x13, 10, 18, "01 11  10  11  11");
    JBIG2ByteReader r2(withOob.data(), uint32_t(withOob.size()));
    ASSERT_EQ(0, KECatchRaise([&] { ASSERT_EQ(0, JBIG2ReadTablesSegment(&r2, &table)); }));
    ASSERT_NE(nullptr, table);
    // Codes of equal length go out in line order, and the out-of-band line comes last: the upper
    // range gets 110 and out-of-band 111.
    const Bytes oobCode = Bits("111");
    JBIG2ByteReader r3(oobCode.data(), uint32_t(oobCode.size()));
    JBIG2HuffmanDecoder decoder(&r3, table);
    uint16_t oob = 0;
    ASSERT_EQ(0, KECatchRaise([&] { decoder.DecodeValue(&oob); }));
    EXPECT_EQ(1, oob);
    JBIG2FreeTable(table);
}

TEST_F(JBIG2Huffman, MalformedTablesAndCodes) {
    // HTPS 6 lets prefix lengths reach 63; HTRS 6 lets range lengths reach 63.
    const struct {
        const char* name;
        Bytes segment;
        // A raise skips the assignment to status, which then stays -1. Without a raise the status
        // is checked as returned, and it can be 0 with no table, as for 40-bit prefixes; callers
        // must look at the pointer too.
        KEErrorCode code;
        JBIG2DecodeStatus status;
        bool table;
    } cases[] = {
        {"prefix lengths of 40 bits", Segment(0x0A, 0, 1, "101000 0  000010  000010"), 0, 0, false},
        {"prefix lengths of 32 bits", Segment(0x0A, 0, 1, "100000 0  000001  000010"), 0, 0, true},
        {"range length of 40 bits", Segment(0x52, 0, 4, "01 101000 01 01"), 0, 15, false},
        {"more codes than fit", Segment(0x12, 0, 12, "01 10  01 10  01 10  01 01"), kJBIG2Malformed, -1, false},
        {"cut short", Segment(0x12, 0, 1000, "01 10  10 10"), kJBIG2OutOfData, -1, false},
        {"no header", {0x12, 0, 0}, kJBIG2OutOfData, -1, false},
    };
    for (const auto& c : cases) {
        JBIG2ByteReader reader(c.segment.data(), uint32_t(c.segment.size()));
        JBIG2HuffmanTable* table = nullptr;
        JBIG2DecodeStatus status = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.code, KECatchRaise([&] { status = JBIG2ReadTablesSegment(&reader, &table); })) << c.name;
        // The time limit catches work that grows with 2^length instead of with the number of
        // lines.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.name;
        EXPECT_EQ(c.status, status) << c.name;
        EXPECT_EQ(c.table, table != nullptr) << c.name;
        if (table && std::string(c.name) == "prefix lengths of 32 bits") {
            // A 32-bit code decodes without a table of 2^32 entries: the
            // lower and upper range lines hold 0 and 10, so the line of
            // length 32 is 110 followed by 29 zeros.
            const Bytes code = Bits(Binary(0xC0000000u, 32) + "10" + Binary(7, 32));
            JBIG2ByteReader r(code.data(), uint32_t(code.size()));
            JBIG2HuffmanDecoder decoder(&r, table);
            int32_t first = -1, second = -1;
            EXPECT_EQ(0, KECatchRaise([&] {
                first = decoder.DecodeValue(nullptr);
                // Both values come from one reader, so the second is right only if the first code
                // consumed exactly 32 bits. Then 10 selects the upper line, which starts at 1, and
                // 1 + 7 = 8.
                second = decoder.DecodeValue(nullptr);
            }));
            EXPECT_EQ(0, first);
            EXPECT_EQ(8, second);
        }
        // Rows that expect no table arrive here with null, so the call must accept it.
        JBIG2FreeTable(table);
    }
    // Bits that match no line of an incomplete table.
    const uint8_t preflen[] = {1, 2};
    const uint8_t rangelen[] = {0, 0};
    const int32_t rangelow[] = {0, 1};
    JBIG2HuffmanTable* table = JBIG2BuildHuffmanTable(preflen, rangelen, rangelow, 0, 2, 0, 0, 2);
    ASSERT_NE(nullptr, table);
    // Lengths 1 and 2 assign 0 and 10, leaving 11 without a line. Six padding bits still follow,
    // and the error expected is malformed data, not running out.
    const Bytes data = Bits("11");
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2HuffmanDecoder decoder(&reader, table);
    EXPECT_EQ(kJBIG2Malformed, KECatchRaise([&] { decoder.DecodeValue(nullptr); }));
    JBIG2FreeTable(table);
}

TEST_F(JBIG2Huffman, IndexTablesAndThreadUse) {
    // An index table decodes to positions in this array, and length 0 gives a position no code.
    // Here 0 means 2, 10 means 0, 110 means 3 and 111 means 4.
    const uint8_t preflen[] = {2, 0, 1, 3, 3};
    JBIG2HuffmanTable* table = JBIG2BuildIndexTable(preflen, 5);
    ASSERT_NE(nullptr, table);
    // Sixteen bits: four codes, two more 111 codes, and a 1 that the data
    // ends inside.
    const Bytes data = Bits("0 10 110 111 111 111 1");
    JBIG2ByteReader reader(data.data(), uint32_t(data.size()));
    JBIG2HuffmanDecoder decoder(&reader, table);
    std::vector<uint32_t> got;
    EXPECT_EQ(kJBIG2OutOfData, KECatchRaise([&] {
        // Only the raise ends this loop. The bits fill two bytes exactly, so no padding can
        // complete the final 1 into a code.
        for (;;) got.push_back(decoder.DecodeEntry()->value);
    }));
    EXPECT_EQ((std::vector<uint32_t>{2, 0, 3, 4, 4, 4}), got);
    JBIG2FreeTable(table);

    // Nested use keeps the tables; the last release frees them.
    JBIG2StandardTablesAcquire();
    JBIG2StandardTablesRelease();
    EXPECT_NE(nullptr, JBIG2StandardTable(1));
    // Gives back the acquire made in SetUp, bringing the count to zero. The acquire that follows
    // restores it, so that the release in TearDown has its match.
    JBIG2StandardTablesRelease();
    EXPECT_EQ(nullptr, JBIG2StandardTable(1));
    JBIG2StandardTablesAcquire();
    EXPECT_NE(nullptr, JBIG2StandardTable(15));
    // Null here comes from the table number, since the tables are held at this point: they run
    // from 1 to 15.
    EXPECT_EQ(nullptr, JBIG2StandardTable(16));
}

}  // namespace
