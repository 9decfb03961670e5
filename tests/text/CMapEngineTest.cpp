// The CMap converter engine: ranges added to a builder, compiled, and
// looked up code by code against a plain code-to-value map; the built-in
// identity converter; ranges that would expand without bound refused.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "include/VornInit.h"
#include "text/KECMap.h"

namespace {

struct Result {
    uint32_t kind;
    uint32_t value;
    uint32_t length;
    bool operator==(const Result& other) const {
        return kind == other.kind && value == other.value && length == other.length;
    }
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
    return out << "{kind " << r.kind << ", value " << r.value << ", length " << r.length << "}";
}

class CMapEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, VornInit(nullptr));
        builder_ = KECMapBuilderNew();
        ASSERT_NE(nullptr, builder_);
    }
    void TearDown() override {
        KECMapConverterRelease(converter_);
        KECMapBuilderDestroy(builder_);
        VornTerm();
    }

    KECMapConverter* Compile() {
        KECMapConverterRelease(converter_);
        converter_ = KECMapCompile(builder_, KECMapPageStoreNew());
        if (converter_) converter_->refCount = 1;
        return converter_;
    }

    // Slot 0 over bytes; the bytes consumed must be the code's length.
    static Result Next(KECMapConverter* converter, std::vector<uint8_t> bytes, KECMapCodeInfo* out = nullptr) {
        KECMapCodeInfo info{};
        const uint8_t* cursor = bytes.data();
        auto remaining = int32_t(bytes.size());
        EXPECT_EQ(1, converter->ops->next(converter, &cursor, &remaining, 0, &info));
        EXPECT_EQ(int32_t(info.length), cursor - bytes.data());
        EXPECT_EQ(int32_t(bytes.size()) - int32_t(info.length), remaining);
        if (out) *out = info;
        return Result{info.kind, info.kind == kKECMapString ? 0 : info.dest.number.value, info.length};
    }

    KECMapBuilder* builder_ = nullptr;
    KECMapConverter* converter_ = nullptr;
};

TEST_F(CMapEngineTest, RangesOverlapPackAndSplitAsDefined) {
    // A range over two leading bytes becomes two rows, the value running on.
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x8140, 0x829F, 2, 100, 2, kKECMapCID));
    // Later definitions win: a single code splits a range; a range swallows
    // an earlier single code.
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x00, 0x3F, 1, 1, 2, kKECMapCID));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x41, 0x41, 1, 500, 2, kKECMapCID));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x00, 0x7F, 1, 1, 2, kKECMapCID));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x61, 0x61, 1, 900, 2, kKECMapCID));
    // Nearby single Unicode codes pack; the gap stays unmapped.
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0xA0, 0xA0, 1, 0x20, 2, kKECMapValue));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0xA1, 0xA1, 1, 0x21, 2, kKECMapValue));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0xA3, 0xA3, 1, 0x23, 2, kKECMapValue));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x80, 0x80, 1, 7, 2, kKECMapNotdef));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x00, 0x80, 1, 0, 0, kKECMapCodeSpace));
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x8140, 0x9FFC, 2, 0, 0, kKECMapCodeSpace));
    ASSERT_NE(nullptr, Compile());

    struct Case {
        std::vector<uint8_t> bytes;
        Result expected;
    };
    const Case cases[] = {
        {{0x81, 0x40}, {kKECMapCID, 100, 2}},   {{0x81, 0x9F}, {kKECMapCID, 195, 2}},
        {{0x82, 0x40}, {kKECMapCID, 196, 2}},   {{0x82, 0x41}, {kKECMapCID, 197, 2}},
        {{0x41}, {kKECMapCID, 66, 1}},          {{0x40}, {kKECMapCID, 65, 1}},
        {{0x61}, {kKECMapCID, 900, 1}},         {{0x60}, {kKECMapCID, 97, 1}},
        {{0x62}, {kKECMapCID, 99, 1}},          {{0xA0}, {kKECMapValue, 0x20, 1}},
        {{0xA1}, {kKECMapValue, 0x21, 1}},      {{0xA2}, {kKECMapNotdef, 0, 1}},
        {{0xA3}, {kKECMapValue, 0x23, 1}},      {{0x80}, {kKECMapNotdef, 7, 1}},
        // Unmapped codes take their length from the code space.
        {{0x81, 0x30}, {kKECMapNotdef, 0, 2}},  {{0x85, 0x41}, {kKECMapNotdef, 0, 2}},
        {{0xF0, 0x41}, {kKECMapNotdef, 0, 1}},
        // A 2-byte range never matches a single byte left at the end.
        {{0x81}, {kKECMapNotdef, 0, 1}},        {{}, {kKECMapNotdef, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Next(converter_, c.bytes)) << std::hex << int(c.bytes[0]);

    // The other slots agree with slot 0.
    const uint8_t bytes[] = {0x82, 0x41, 0xA3};
    const uint8_t* cursor = bytes;
    int32_t remaining = 3;
    uint8_t out[4] = {};
    uint16_t font = 9;
    EXPECT_EQ(2, converter_->ops->nextBytes(converter_, &cursor, &remaining, out, 4, &font));
    EXPECT_EQ(0, font);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(197, out[1]);
    EXPECT_EQ(1, converter_->ops->codeLength(converter_, cursor, remaining));
    EXPECT_EQ(0xA3u, converter_->ops->nextCode(converter_, &cursor, &remaining));
    EXPECT_EQ(0, remaining);
}

TEST_F(CMapEngineTest, RefusedRangesAddNothing) {
    struct Case {
        uint32_t low, high, length, kind;
    };
    const Case cases[] = {
        {0x8150, 0x8240, 2, kKECMapCID},            // last byte falls
        {0x8150, 0x8140, 2, kKECMapValue},          // high below low
        {0x00000000, 0xFFFFFFFF, 4, kKECMapCID},    // 16 million rows from a few bytes
        {0x100, 0x1FF, 1, kKECMapCID},              // code longer than its length
        {0x41, 0x41, 5, kKECMapCID},                // no such length
    };
    for (const Case& c : cases)
        EXPECT_EQ(kKECMapBadRange, KECMapBuilderAddRange(builder_, c.low, c.high, c.length, 1, 2, c.kind))
            << std::hex << c.low;
    // What the ranges of one builder expand to is bounded as a whole: once
    // the budget is spent every further range is refused.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x000000, 0xFFFFFF, 3, 1, 2, kKECMapCID)) << i;
    EXPECT_EQ(kKECMapBadRange, KECMapBuilderAddRange(builder_, 0x000000, 0xFFFFFF, 3, 1, 2, kKECMapCID));
    EXPECT_EQ(kKECMapBadRange, KECMapBuilderAddRange(builder_, 0x41, 0x41, 1, 1, 2, kKECMapCID));
    // A string longer than a stored string may be, or empty.
    std::vector<uint8_t> longString(300, 0x41);
    EXPECT_EQ(kKECMapBadRange,
              KECMapBuilderAddStringRange(builder_, 0x41, 0x41, 1, longString.data(), 300, kKECMapString));
    EXPECT_EQ(kKECMapBadRange, KECMapBuilderAddStringRange(builder_, 0x41, 0x41, 1, longString.data(), 0, kKECMapString));
}

TEST_F(CMapEngineTest, StringRangesDeliverTheStoredStringMovedOn) {
    const uint8_t ffi[] = {0x00, 0x66, 0x00, 0x66, 0x00, 0x69};
    ASSERT_EQ(0, KECMapBuilderAddStringRange(builder_, 0x10, 0x12, 1, ffi, 6, kKECMapString));
    // Enough further strings to need several data pages.
    std::vector<uint8_t> filler(200);
    for (uint32_t code = 0x2000; code < 0x2100; ++code) {
        for (size_t i = 0; i < filler.size(); ++i) filler[i] = uint8_t(code + i);
        ASSERT_EQ(0, KECMapBuilderAddStringRange(builder_, code, code, 2, filler.data(), 200, kKECMapString));
    }
    ASSERT_NE(nullptr, Compile());
    for (int pass = 0; pass < 2; ++pass) {
        KECMapCodeInfo info{};
        Next(converter_, {0x11}, &info);
        ASSERT_EQ(kKECMapString, info.kind);
        ASSERT_EQ(6u, info.stringLength);
        EXPECT_EQ((std::vector<uint8_t>{0x00, 0x66, 0x00, 0x66, 0x00, 0x6A}),
                  std::vector<uint8_t>(info.dest.string, info.dest.string + 6));
    }
    for (uint32_t code = 0x2000; code < 0x2100; code += 37) {
        KECMapCodeInfo info{};
        Next(converter_, {uint8_t(code >> 8), uint8_t(code)}, &info);
        ASSERT_EQ(200u, info.stringLength);
        EXPECT_EQ(uint8_t(code + 199), info.dest.string[199]);
        const uint8_t bytes[] = {uint8_t(code >> 8), uint8_t(code)};
        const uint8_t* cursor = bytes;
        int32_t remaining = 2;
        uint8_t out[200] = {};
        EXPECT_EQ(200, converter_->ops->nextBytes(converter_, &cursor, &remaining, out, 10, nullptr));
        EXPECT_EQ(0, remaining);  // too small a buffer: nothing written, the code still consumed
        EXPECT_EQ(0, out[0] == uint8_t(code) && out[1] == uint8_t(code + 1));
        cursor = bytes;
        remaining = 2;
        EXPECT_EQ(200, converter_->ops->nextBytes(converter_, &cursor, &remaining, out, 200, nullptr));
        EXPECT_EQ(uint8_t(code), out[0]);
    }
}

// Random overlapping ranges of 2-byte codes, against a plain map that
// applies each definition in turn; then the same after copying the
// converter's ranges into a new builder.
TEST_F(CMapEngineTest, RandomRangesAgreeWithAPlainMap) {
    std::mt19937 random(12345);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> mapped;  // code -> kind, value
    std::map<uint32_t, uint32_t> notdef;
    ASSERT_EQ(0, KECMapBuilderAddRange(builder_, 0x0000, 0xFFFF, 2, 0, 0, kKECMapCodeSpace));
    for (int i = 0; i < 3000; ++i) {
        const uint32_t lead = 0x80 + random() % 8;
        const uint32_t leadHigh = random() % 4 == 0 ? lead + random() % 3 : lead;
        const uint32_t last = random() % 256;
        const uint32_t lastHigh = random() % 3 == 0 ? std::min<uint32_t>(255, last + random() % 40) : last;
        const uint32_t kinds[] = {kKECMapValue, kKECMapCID, kKECMapNotdef};
        const uint32_t kind = kinds[random() % 3];
        const uint32_t value = random() % 3000;
        const uint32_t low = lead << 8 | last;
        const uint32_t high = leadHigh << 8 | lastHigh;
        ASSERT_EQ(0, KECMapBuilderAddRange(builder_, low, high, 2, value, 2, kind));
        uint32_t next = value;
        for (uint32_t a = lead; a <= leadHigh; ++a)
            for (uint32_t b = last; b <= lastHigh; ++b) {
                const uint32_t code = a << 8 | b;
                if (kind == kKECMapNotdef)
                    notdef[code] = value;
                else
                    mapped[code] = {kind, next};
                ++next;
            }
    }
    ASSERT_NE(nullptr, Compile());
    auto check = [&](KECMapConverter* converter) {
        for (uint32_t code = 0x7F00; code <= 0x8AFF; ++code) {
            Result expected{kKECMapNotdef, 0, 2};
            if (auto m = mapped.find(code); m != mapped.end())
                expected = Result{m->second.first, m->second.second, 2};
            else if (auto n = notdef.find(code); n != notdef.end())
                expected = Result{kKECMapNotdef, n->second, 2};
            // A packed mapping to 0 reads back as unmapped: only values
            // that are not 0 pack, so 0 stays.
            ASSERT_EQ(expected, Next(converter, {uint8_t(code >> 8), uint8_t(code)})) << std::hex << code;
        }
    };
    check(converter_);

    KECMapBuilder* copy = KECMapBuilderNew();
    ASSERT_EQ(0, KECMapConverterCopyRanges(converter_, copy, false));
    KECMapConverter* again = KECMapCompile(copy, KECMapPageStoreNew());
    KECMapBuilderDestroy(copy);
    ASSERT_NE(nullptr, again);
    again->refCount = 1;
    check(again);
    KECMapConverterRelease(again);
}

TEST_F(CMapEngineTest, IdentityReadsTwoBytesAndNeverPastTheEnd) {
    KECMapConverter* identity = KECMapIdentityConverterNew();
    EXPECT_EQ((Result{kKECMapCID, 0x1234, 2}), Next(identity, {0x12, 0x34, 0x56}));
    // One byte left: an unmapped 1-byte code, consumed (the vector holds
    // exactly that byte, so a read past it is a sanitizer finding).
    EXPECT_EQ((Result{kKECMapNotdef, 0, 1}), Next(identity, {0x56}));
    EXPECT_EQ((Result{kKECMapCID, 0, 0}), Next(identity, {}));
    std::vector<uint8_t> one{0x56};
    const uint8_t* cursor = one.data();
    int32_t remaining = 1;
    uint8_t out[2] = {9, 9};
    EXPECT_EQ(2, identity->ops->nextBytes(identity, &cursor, &remaining, out, 2, nullptr));
    EXPECT_EQ(0, remaining);
    EXPECT_EQ(1, identity->ops->codeLength(identity, one.data(), 1));
    cursor = one.data();
    remaining = 1;
    EXPECT_EQ(0x56u, identity->ops->nextCode(identity, &cursor, &remaining));
    EXPECT_EQ(0, remaining);
    KECMapConverterRelease(identity);

    // The one-byte table: a string per byte, a missing one unmapped.
    const char* table[256] = {};
    table[0x41] = "Alpha";
    KECMapConverter* bytes = KECMapByteTableConverterNew(table);
    KECMapCodeInfo info{};
    Next(bytes, {0x41}, &info);
    ASSERT_EQ(kKECMapSharedString, info.kind);
    EXPECT_EQ("Alpha", std::string(reinterpret_cast<const char*>(info.dest.string), info.stringLength));
    EXPECT_EQ(kKECMapNotdef, Next(bytes, {0x42}).kind);
    KECMapConverterRelease(bytes);
}

}  // namespace
