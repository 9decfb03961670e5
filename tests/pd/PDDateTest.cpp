/*
 * Checks the conversion between PDF date strings and KETimeRec records in both directions. Two
 * tables of literals pin what the parser reads and what the formatter writes, and a further test
 * gives the formatter buffers of chosen sizes. A round trip over 5000 generated records then ties
 * the two functions together. Zones are counted in half hours, so 11 stands for +05'30', and -48
 * stands for a zone that is not given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pd/PDDate.h"

namespace {

KETimeRec Rec(int y, int mo, int d, int h, int mi, int s, int zone) {
    KETimeRec rec{};
    rec.year = int16_t(y);
    rec.month = int16_t(mo);
    rec.day = int16_t(d);
    rec.hour = int16_t(h);
    rec.minute = int16_t(mi);
    rec.second = int16_t(s);
    rec.zone = int16_t(zone);
    return rec;
}

// The buffer is exactly size bytes and starts full of 'x', so stray or missing characters show.
// The size must be at least 1, because the return reads up to the terminator.
std::string Format(const KETimeRec& rec, int32_t size) {
    std::vector<char> buffer(size_t(size), 'x');
    PDTimeRecToDateString(&rec, buffer.data(), size);
    return buffer.data();
}

// Compares every byte, so millisecond and weekday count as well, which Rec leaves at zero.
bool SameRec(const KETimeRec& a, const KETimeRec& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

TEST(PDDateTest, ParseTable) {
    struct Case {
        const char* text;
        KEBool16 parses;
        KETimeRec rec;  // for failures: what was read before the fault
    };
    // Missing parts take defaults: month and day 1, time 0. The zone is hours times two, plus one
    // for a half hour, with the sign applied last: -08'00' gives -16 and +23'45' gives 47. A full
    // time without a usable zone gives -48, but a text that stops earlier keeps zone 0.
    const Case cases[] = {
        {"D:2023", 1, Rec(2023, 1, 1, 0, 0, 0, 0)},
        {"2023031514", 1, Rec(2023, 3, 15, 14, 0, 0, 0)},
        {"D:20230001", 1, Rec(2023, 0, 1, 0, 0, 0, 0)},
        {"D:2023031514223", 1, Rec(2023, 3, 15, 14, 22, 0, 0)},
        {"D:20230315142233Z", 1, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233Zjunk", 1, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233+05'30'", 1, Rec(2023, 3, 15, 14, 22, 33, 11)},
        {"D:20230315142233-08'00'", 1, Rec(2023, 3, 15, 14, 22, 33, -16)},
        {"D:20230315142233-08'", 1, Rec(2023, 3, 15, 14, 22, 33, -16)},
        {"D:20230315142233-00'30'", 1, Rec(2023, 3, 15, 14, 22, 33, -1)},
        {"D:20230315142233", 1, Rec(2023, 3, 15, 14, 22, 33, -48)},
        {"D:20230315142233+05", 1, Rec(2023, 3, 15, 14, 22, 33, -48)},
        {"D:20230315142233+24'", 1, Rec(2023, 3, 15, 14, 22, 33, 48)},
        {"D:20230315142233+23'45'", 1, Rec(2023, 3, 15, 14, 22, 33, 47)},
        {"D:20230315142233+23'45'trailing", 1, Rec(2023, 3, 15, 14, 22, 33, 47)},
        {"D:20231301", 0, Rec(2023, 1, 1, 0, 0, 0, 0)},
        {"D:20230100", 0, Rec(2023, 1, 1, 0, 0, 0, 0)},
        {"D:20230132", 0, Rec(2023, 1, 1, 0, 0, 0, 0)},
        {"D:2023031524", 0, Rec(2023, 3, 15, 0, 0, 0, 0)},
        {"D:202303151460", 0, Rec(2023, 3, 15, 14, 0, 0, 0)},
        {"D:20230315142260", 0, Rec(2023, 3, 15, 14, 22, 0, 0)},
        {"D:20230315142233+25'00'", 0, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233+24'00'", 0, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233*05'00'", 0, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233+05:00'", 0, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233+05'3x'", 0, Rec(2023, 3, 15, 14, 22, 33, 0)},
        {"D:20230315142233+05'30", 1, Rec(2023, 3, 15, 14, 22, 33, 10)},  // minutes need three characters
        {"D:2O23", 0, Rec(0, 1, 1, 0, 0, 0, 0)},
        {"D:202", 0, Rec(0, 1, 1, 0, 0, 0, 0)},
        {"D:", 0, Rec(0, 1, 1, 0, 0, 0, 0)},
        {"", 0, Rec(0, 1, 1, 0, 0, 0, 0)},
        {"D:2023-3", 0, Rec(2023, 1, 1, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        // Each field starts with a value no row expects, so one the parser fails to reset breaks
        // the comparison, even in rows that do not parse.
        KETimeRec rec = Rec(1, 2, 3, 4, 5, 6, 7);
        rec.millisecond = 99;
        rec.weekday = 5;
        EXPECT_EQ(c.parses, PDDateStringToTimeRec(c.text, &rec)) << c.text;
        EXPECT_TRUE(SameRec(c.rec, rec)) << c.text << " gave " << rec.year << "-" << rec.month << "-" << rec.day
                                         << " " << rec.hour << ":" << rec.minute << ":" << rec.second << " zone "
                                         << rec.zone;
    }
    EXPECT_EQ(0, PDDateStringToTimeRec("D:2023", nullptr));
}

TEST(PDDateTest, FormatTable) {
    struct Case {
        KETimeRec rec;
        const char* text;
    };
    // The sign is split off before halving: -11 becomes 5 hours and one half hour, written
    // -05'30'. From -48 downwards no zone is written.
    const Case cases[] = {
        {Rec(2023, 3, 15, 14, 22, 33, 11), "D:20230315142233+05'30'"},
        {Rec(2023, 3, 15, 14, 22, 33, -11), "D:20230315142233-05'30'"},
        {Rec(2023, 3, 15, 14, 22, 33, -16), "D:20230315142233-08'00'"},
        {Rec(2023, 3, 15, 14, 22, 33, 0), "D:20230315142233Z"},
        {Rec(2023, 3, 15, 14, 22, 33, -47), "D:20230315142233-23'30'"},
        {Rec(2023, 3, 15, 14, 22, 33, -48), "D:20230315142233"},
        {Rec(2023, 3, 15, 14, 22, 33, -1000), "D:20230315142233"},
        {Rec(2023, 3, 15, 14, 22, 33, 1), "D:20230315142233+00'30'"},
        {Rec(7, 1, 2, 3, 4, 5, 0), "D:00070102030405Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Format(c.rec, 64));
}

TEST(PDDateTest, FormatCutsToTheBufferSize) {
    // The text is 16 characters of date and 7 of zone, so 24 bytes hold it with its terminator and
    // 10 bytes keep the first 9 characters.
    const KETimeRec rec = Rec(2023, 3, 15, 14, 22, 33, 11);
    EXPECT_EQ("D:2023031", Format(rec, 10));
    EXPECT_EQ("", Format(rec, 1));
    EXPECT_EQ("D:20230315142233+05'30'", Format(rec, 24));  // exactly the text and its terminator
    EXPECT_EQ("D:20230315142233+05'30", Format(rec, 23));
    EXPECT_EQ("D:20230315142233+05'30'", Format(rec, 28));

    // Fields far outside their ranges make a longer text; it is cut, never
    // written past the buffer (the heap buffers are exactly sized).
    const KETimeRec wild = Rec(-32768, -32768, -32768, -32768, -32768, -32768, 32767);
    // The prefix, six fields of six characters and ten characters of zone make 48, so 64 bytes
    // show the text uncut.
    const std::string full = Format(wild, 64);
    EXPECT_EQ("D:-32768-32768-32768-32768-32768-32768+16383'30'", full);
    EXPECT_EQ(full.substr(0, 27), Format(wild, 28));
    EXPECT_EQ(full.substr(0, 39), Format(wild, 40));
    EXPECT_EQ(full.substr(0, 9), Format(wild, 10));
    EXPECT_EQ("", Format(wild, 1));
    const KETimeRec fiveDigitYear = Rec(20230, 3, 15, 14, 22, 33, 11);
    EXPECT_EQ("D:202300315142233+05'3", Format(fiveDigitYear, 23));
    EXPECT_EQ("D:202300315142233+05'30'", Format(fiveDigitYear, 28));

    // A size of zero or less must leave the buffer alone, terminator included, whereas a null
    // record yields an empty string.
    char untouched = 'x';
    PDTimeRecToDateString(&rec, &untouched, 0);
    EXPECT_EQ('x', untouched);
    PDTimeRecToDateString(&rec, &untouched, -5);
    EXPECT_EQ('x', untouched);
    PDTimeRecToDateString(&rec, nullptr, 64);
    char empty[4] = "abc";
    PDTimeRecToDateString(nullptr, empty, sizeof(empty));
    EXPECT_STREQ("", empty);
}

TEST(PDDateTest, FormatThenParseGivesTheRecordBack) {
    std::mt19937 random(2023);
    for (int i = 0; i < 5000; ++i) {
        // Month 0 is included because the parser takes it, and day 31 may meet any month because
        // no calendar check is made.
        KETimeRec rec = Rec(int(random() % 10000), int(random() % 13), int(1 + random() % 31), int(random() % 24),
                            int(random() % 60), int(random() % 60), int(random() % 96) - 48);
        if (rec.zone == 48) rec.zone = 0;
        const std::string text = Format(rec, 64);
        KETimeRec parsed;
        ASSERT_EQ(1, PDDateStringToTimeRec(text.c_str(), &parsed)) << text;
        ASSERT_TRUE(SameRec(rec, parsed)) << text;
    }
}

// EXPECT_DEATH runs the call in a child process, which must end with this message; a null record
// only makes the parser return 0.
TEST(PDDateDeathTest, ANullStringEndsInTheBoundedStringReport) {
    KETimeRec rec;
    EXPECT_DEATH(PDDateStringToTimeRec(nullptr, &rec), "Bad parameter");
}
