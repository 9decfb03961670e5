/*
 * Checks the clock functions against the C library, and KEDate's conversions between a time in
 * seconds, calendar fields and text. The tests set a date in one form and ask for another, which
 * makes the date derive the missing form on request. Several results depend on the process's time
 * zone, so a ZoneGuard has to be in scope before the conversion runs, not merely before the
 * comparison. Where no conversion is possible the date raises an error, which RaisedCode turns
 * into a number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "support/KEClock.h"
#include "support/KEDate.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using DateTest = LibraryTest;

// Sets the process's time zone for one test and puts the previous one back.
class ZoneGuard {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. tzset makes the C library take up the new zone. In these zone strings the sign
    // counts westwards, so IST-5:30 is five and a half hours ahead of UTC.
    explicit ZoneGuard(const char* zone) {
        const char* previous = getenv("TZ");
        hadPrevious_ = previous != nullptr;
        if (previous) previous_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        // An unset TZ and an empty one mean different things to the C library, hence the separate
        // flag instead of a test for an empty string.
        if (hadPrevious_) setenv("TZ", previous_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

// Returns the code of the error that body raises, or -1 if it returns normally. Some errors carry
// code 0, so an expected 0 in these tests means that a raise did happen, not that the call
// succeeded.
int64_t RaisedCode(const std::function<void()>& body) {
    try {
        KELibraryFrame frame;
        body();
    } catch (const _KEExceptionInfo& info) {
        return info.code;
    }
    return -1;
}

// The zone counts half hours east of UTC, so 11 is +05:30 and -10 is -05:00. Weekday and
// millisecond stay zero.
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


}  // namespace

TEST(ClockTest, SecondsAndTicks) {
    const int64_t before = int64_t(time(nullptr));
    const int64_t seconds = KEGetSecondsSinceEpoch();
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 1);

    const uint32_t start = KEGetTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Unsigned subtraction gives the right distance even if the tick counter wraps during the
    // sleep. At about 60 ticks a second half a second is 30 ticks; 29 allows for rounding and 40
    // for a late wake-up.
    const uint32_t elapsed = KEGetTicks() - start;
    EXPECT_GE(elapsed, 29u);
    EXPECT_LE(elapsed, 40u);
}

TEST(ClockTest, LocalTimeRecord) {
    for (const char* zone : {"UTC0", "IST-5:30", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ZoneGuard guard(zone);
        KETimeRec rec;
        const time_t now = time(nullptr);
        KEGetLocalTimeRec(&rec);
        tm expected{};
        localtime_r(&now, &expected);
        if (rec.second != expected.tm_sec) continue;  // the clock moved on in between
        EXPECT_EQ(expected.tm_year + 1900, rec.year) << zone;
        EXPECT_EQ(expected.tm_mon + 1, rec.month) << zone;
        EXPECT_EQ(expected.tm_mday, rec.day) << zone;
        EXPECT_EQ(expected.tm_hour, rec.hour) << zone;
        EXPECT_EQ(expected.tm_min, rec.minute) << zone;
        EXPECT_EQ(0, rec.millisecond);
        EXPECT_EQ(expected.tm_wday, rec.weekday) << zone;
        // In this record the zone reflects daylight saving alone: 2 half hours while it is in
        // force, otherwise 0, even for the zone at +05:30.
        EXPECT_EQ(expected.tm_isdst ? 2 : 0, rec.zone) << zone;
    }
}

TEST_F(DateTest, FieldsFromARecordAndTheirTexts) {
    KEDate utc;
    utc.SetFromTimeRec(Rec(2024, 1, 15, 10, 30, 0, 0));
    // This call also leaves a text in the date, which the PDF request further down depends on.
    EXPECT_STREQ("20240115103000", utc.GetText(kKEDateTextDigits));
    // A PDF date needs zoned fields, which UTC fields without a time value
    // or a text cannot become.
    KEDate utcOnly;
    utcOnly.SetFromTimeRec(Rec(2024, 1, 15, 10, 30, 0, 0));
    EXPECT_EQ(0, RaisedCode([&] { utcOnly.GetText(kKEDateTextPDF); }));
    // Once a text exists, it is parsed to reach the time.
    {
        ZoneGuard guard("UTC0");
        EXPECT_STREQ("D:20240115103000Z", utc.GetText(kKEDateTextPDF));
    }

    KEDate zoned;
    zoned.SetFromTimeRec(Rec(2024, 1, 15, 10, 30, 0, 11));
    EXPECT_STREQ("D:20240115103000+05'30'", zoned.GetText(kKEDateTextPDF));
    EXPECT_STREQ("20240115103000+05'30'", zoned.GetText(kKEDateTextPDFBare));
    // 10:30 at +05:30 is 05:00 UTC, which is 1705276800 for midnight plus 18000 seconds.
    EXPECT_EQ(1705294800u, zoned.GetTime());
    EXPECT_EQ(kKEDateFieldsZoned, zoned.FieldsState());

    KEDate west;
    // The sign covers hours and minutes together: -11 half hours is 5:30 behind UTC.
    west.SetFromTimeRec(Rec(2024, 1, 15, 10, 30, 0, -11));
    EXPECT_STREQ("D:20240115103000-05'30'", west.GetText(kKEDateTextPDF));
}

TEST_F(DateTest, TextsFromATimeFollowTheLocalZone) {
    {
        ZoneGuard guard("IST-5:30");
        // The time is 05:00 UTC, so this zone shows 10:30. The digits form carries no zone and
        // stays in UTC.
        KEDate date(1705294800);
        EXPECT_STREQ("D:20240115103000+05'30'", date.GetText(kKEDateTextPDF));
        EXPECT_STREQ("2024.01.15 10:30:00 +05'30'", date.GetText(kKEDateTextDisplay));
        EXPECT_STREQ("20240115050000", date.GetText(kKEDateTextDigits));
        EXPECT_STREQ("", date.GetText(kKEDateTextEmpty));
        // One date gives its fields in several states, converting for each request.
        EXPECT_EQ(10, date.GetFields(kKEDateFieldsLocal)->hour);
        EXPECT_EQ(5, date.GetFields(kKEDateFieldsUTC)->hour);
        EXPECT_EQ(11, date.GetFields(kKEDateFieldsZoned)->zone);
    }
    {
        // Summer in a zone with daylight saving time: the display form shows
        // local time, the standard zone and the DST mark.
        ZoneGuard guard("CET-1CEST,M3.5.0,M10.5.0/3");
        KEDate date(1720000000);  // 2024-07-03 09:46:40 UTC
        EXPECT_STREQ("2024.07.03 11:46:40 +01'00' DST", date.GetText(kKEDateTextDisplay));
        // The PDF form has no DST mark, so it states the time in the standard zone: 10:46:40 at
        // +01:00 is the same moment as 11:46:40 in summer time.
        EXPECT_STREQ("D:20240703104640+01'00'", date.GetText(kKEDateTextPDF));
    }
    {
        ZoneGuard guard("UTC0");
        KEDate date(1705294800);
        EXPECT_STREQ("2024.01.15 05:00:00 Z", date.GetText(kKEDateTextDisplay));
        EXPECT_STREQ("D:20240115050000Z", date.GetText(kKEDateTextPDF));
    }
}

TEST_F(DateTest, ParsingTexts) {
    struct Case {
        const char* text;
        int32_t form;
        bool parses;
        KETimeRec fields;
        int32_t state;
    };
    // Missing month and day become 1 and missing time parts 0, and a lone last digit is dropped,
    // as in the 13-digit text. The ranges differ: hour 25 passes as a time of day but not in a
    // zone offset, while month 13 and day 32 fail. A failed parse leaves the date without fields.
    const Case cases[] = {
        {"D:20240115103000-05'00'", kKEDateTextPDF, true, Rec(2024, 1, 15, 10, 30, 0, -10), kKEDateFieldsZoned},
        {"D:20240115103000-05'", kKEDateTextPDF, true, Rec(2024, 1, 15, 10, 30, 0, -10), kKEDateFieldsZoned},
        {"D:20240115103000+05'30'", kKEDateTextPDF, true, Rec(2024, 1, 15, 10, 30, 0, 11), kKEDateFieldsZoned},
        {"D:20240115103000Z", kKEDateTextPDF, true, Rec(2024, 1, 15, 10, 30, 0, 0), kKEDateFieldsUTC},
        {"D:2024", kKEDateTextPDF, true, Rec(2024, 1, 1, 0, 0, 0, 0), kKEDateFieldsUTC},
        {"20240115", kKEDateTextPDFBare, true, Rec(2024, 1, 15, 0, 0, 0, 0), kKEDateFieldsUTC},
        {"20240115253000", kKEDateTextDigits, true, Rec(2024, 1, 15, 25, 30, 0, 0), kKEDateFieldsUTC},
        {"D:20241315", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:20240132", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:202", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:2024011510306", kKEDateTextPDF, true, Rec(2024, 1, 15, 10, 30, 0, 0), kKEDateFieldsUTC},
        {"D:20240115103000*05'00'", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:20240115103000+25'00'", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:20240115103000+05-00'", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
        {"D:2024a115", kKEDateTextPDF, false, {}, kKEDateFieldsNone},
    };
    for (const Case& c : cases) {
        KEDate date;
        date.SetText(c.text, c.form);
        EXPECT_EQ(c.parses, date.ParseText(kKEDateFieldsUTC)) << c.text;
        EXPECT_EQ(c.state, date.FieldsState()) << c.text;
        // A date whose text failed to parse has no fields to compare.
        if (!c.parses) continue;
        // Asking for the state the date is already in returns the parsed fields without a zone
        // conversion.
        const KETimeRec* f = date.GetFields(c.state);
        EXPECT_EQ(c.fields.year, f->year) << c.text;
        EXPECT_EQ(c.fields.month, f->month) << c.text;
        EXPECT_EQ(c.fields.day, f->day) << c.text;
        EXPECT_EQ(c.fields.hour, f->hour) << c.text;
        EXPECT_EQ(c.fields.minute, f->minute) << c.text;
        EXPECT_EQ(c.fields.second, f->second) << c.text;
        EXPECT_EQ(c.fields.zone, f->zone) << c.text;
    }

    KEDate epoch;
    epoch.SetText("D:19700101", kKEDateTextPDF);
    ASSERT_TRUE(epoch.ParseText(kKEDateFieldsUTC));
    // Parsing fills in the weekday as well, counted from Sunday as 0.
    EXPECT_EQ(4, epoch.GetFields(kKEDateFieldsUTC)->weekday);  // a Thursday
    EXPECT_EQ(0u, epoch.GetTime());

    // Hours above 23 carry into the next day.
    KEDate late;
    late.SetText("20240115253000", kKEDateTextDigits);
    // 25:30 on 15 January is 01:30 on the 16th.
    EXPECT_EQ(1705276800u + 25u * 3600u + 30u * 60u, late.GetTime());

    KEDate broken;
    broken.SetText("D:20241315", kKEDateTextPDF);
    // SetText accepts a malformed text, and the error appears when the time is first needed. An
    // unsuitable form, as in the next check, is refused by SetText itself.
    EXPECT_EQ(0, RaisedCode([&] { broken.GetTime(); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedCode([&] { broken.SetText("D:2024", kKEDateTextDisplay); }));
}

TEST_F(DateTest, ParsingInLocalModeUsesTheStandardZone) {
    ZoneGuard guard("IST-5:30");
    KEDate date;
    date.SetText("D:20240115103000", kKEDateTextPDF);
    // The argument decides how a PDF text without an offset is read: here as local standard time,
    // so 10:30 becomes 05:00 UTC.
    ASSERT_TRUE(date.ParseText(kKEDateFieldsZoned));
    EXPECT_EQ(kKEDateFieldsZoned, date.FieldsState());
    EXPECT_EQ(1705294800u, date.GetTime());

    KEDate digits;  // digits only carry no zone: UTC
    digits.SetText("20240115103000", kKEDateTextDigits);
    ASSERT_TRUE(digits.ParseText(kKEDateFieldsZoned));
    // The same clock reading taken as UTC is 19800 seconds, or 5:30 hours, later than the result
    // above.
    EXPECT_EQ(1705314600u, digits.GetTime());
}

TEST_F(DateTest, JulianDayAndWeekdayAgainstTheCalendar) {
    using namespace std::chrono;
    KEDate first;
    // 14 September 1752 is the first day that gets a Julian day number. The day before yields 0,
    // and asking for its time raises.
    first.SetFromTimeRec(Rec(1752, 9, 14, 0, 0, 0, 0));
    EXPECT_EQ(2361222, first.GetJulianDay());
    KEDate before;
    before.SetFromTimeRec(Rec(1752, 9, 13, 0, 0, 0, 0));
    EXPECT_EQ(0, before.GetJulianDay());
    EXPECT_EQ(0, RaisedCode([&] { before.GetTime(); }));
    // This date has a time value, but GetJulianDay doesn't derive fields from it and returns 0.
    EXPECT_EQ(0, KEDate(5).GetJulianDay());  // no fields yet

    const sys_days start = sys_days{year{1752} / September / 14};
    const sys_days stop = sys_days{year{2400} / January / 1};
    // Steps of 13 days keep the loop short and, as 13 and 7 share no factor, still pass through
    // each weekday.
    for (sys_days day = start; day < stop; day += days{13}) {
        const year_month_day ymd{day};
        KEDate date;
        date.SetFromTimeRec(Rec(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), 0, 0, 0, 0));
        const int64_t sinceEpoch = day.time_since_epoch().count();
        // 2440588 is the Julian day number of 1 January 1970, where the count from chrono starts.
        ASSERT_EQ(sinceEpoch + 2440588, date.GetJulianDay()) << int(ymd.year());
        ASSERT_EQ(int32_t(weekday{day}.c_encoding()), date.GetWeekday()) << int(ymd.year());
        // A time is an unsigned 32-bit count of seconds since 1970, so days before that or past
        // early 2106 have no value to compare.
        if (sinceEpoch >= 0 && sinceEpoch * 86400 <= int64_t(UINT32_MAX)) {
            ASSERT_EQ(uint32_t(sinceEpoch * 86400), date.GetTime());
        }
    }
}

TEST_F(DateTest, AddSecondsSaturatesAndCompareSaturates) {
    KEDate low(5);
    // AddSeconds returns the time from before the change. 5 - 10 would go below zero, so the
    // stored time stops at 0.
    EXPECT_EQ(5u, low.AddSeconds(-10));
    EXPECT_EQ(0u, low.GetTime());

    KEDate high(0xFFFFFFF0u);
    EXPECT_EQ(0xFFFFFFF0u, high.AddSeconds(10));
    // 0xFFFFFFFA + 6 is one more than 32 bits can hold, so the time stops at 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFAu, high.AddSeconds(6));
    EXPECT_EQ(0xFFFFFFFFu, high.GetTime());
    EXPECT_STREQ("21060207062815", high.GetText(kKEDateTextDigits));
    high.AddSeconds(-15);
    // The text was already produced once, so this also shows that a change of time makes the date
    // build it anew.
    EXPECT_STREQ("21060207062800", high.GetText(kKEDateTextDigits));
    high.AddSeconds(15);

    // The distance between 0 and 0xFFFFFFFF doesn't fit in a signed 32-bit result, so it is held
    // at the limit with the right sign. Plain truncation would turn it into -1 or 1.
    EXPECT_EQ(INT32_MIN, low.Compare(high));
    EXPECT_EQ(INT32_MAX, high.Compare(low));
    EXPECT_TRUE(low.IsBefore(high));
    EXPECT_TRUE(high.IsAfter(low));
    EXPECT_TRUE(low.IsNotAfter(low));
    EXPECT_TRUE(low.IsNotBefore(low));
    EXPECT_TRUE(low.IsEqual(low));

    KEDate invalid;
    // The year 1700 lies before the supported calendar, so these fields can't become a time, and
    // whatever needs one raises.
    invalid.SetFromTimeRec(Rec(1700, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(0, RaisedCode([&] { invalid.AddSeconds(1); }));
    EXPECT_EQ(0, RaisedCode([&] { low.Compare(invalid); }));
    EXPECT_EQ(0, RaisedCode([&] { invalid.GetFields(kKEDateFieldsLocal); }));
    // Unknown field states and text forms raise with code 0 as well.
    EXPECT_EQ(0, RaisedCode([&] { low.GetFields(7); }));
    EXPECT_EQ(0, RaisedCode([&] { low.GetText(0); }));
}

TEST_F(DateTest, NowIsTheCurrentTime) {
    const uint32_t before = uint32_t(time(nullptr));
    KEDate now;
    // A date that was given no value reads as the current time. The upper bound leaves room for
    // the second to change in between.
    const uint32_t value = now.GetTime();
    EXPECT_GE(value, before);
    EXPECT_LE(value, before + 1);
    EXPECT_GE(KEDateNow(), before);
}
