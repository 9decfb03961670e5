/*
 * Converts one moment between a seconds count, calendar fields and text, doing the work only when
 * a form is asked for. Setting one form drops the others; Validate then rebuilds the seconds from
 * the fields or, failing those, from parsed text, while BreakDown and Format go the other way.
 * timeValid_, fieldsState_ and textForm_ tell which forms are current, so code that changes the
 * moment must reset the forms it leaves stale. Zones are counted in half hours. A failed
 * conversion returns false inside the class, and GetTime, GetFields and GetText turn that into a
 * raised error.
 */
#include "support/KEDate.h"

#include <ctime>

#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"

namespace {

// Julian day of 1970-01-01, and the last day before 14 September 1752, the
// first day of the calendar the day count follows.
constexpr int32_t kJulianDayEpoch = 2440588;
constexpr int32_t kJulianDayLastBeforeCalendar = 2361221;

[[noreturn]] void RaiseInvalid() { KERaiseFatal(0); }

// Reads `count` decimal digits; false when one is not a digit.
bool ReadDigits(const char*& p, int count, int32_t* value) {
    int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        result = result * 10 + (p[i] - '0');
    }
    // p moves only once all the digits are read; the caller makes sure that count characters
    // remain.
    p += count;
    *value = result;
    return true;
}

}  // namespace

KEDate::KEDate(uint32_t seconds) { SetTime(seconds); }

void KEDate::ClearForms() {
    timeValid_ = false;
    fieldsState_ = kKEDateFieldsNone;
    textForm_ = kKEDateTextNone;
    text_[0] = '\0';
    dst_ = false;
    tzsetDone_ = false;
}

void KEDate::SetTime(uint32_t seconds) {
    ClearForms();
    time_ = seconds != 0 ? seconds : KEDateNow();
    timeValid_ = true;
}

void KEDate::SetFromTimeRec(const KETimeRec& rec) {
    fields_ = rec;
    // The record is taken without range checks, and its time value is computed later by Validate.
    fieldsState_ = rec.zone != 0 ? kKEDateFieldsZoned : kKEDateFieldsUTC;
    timeValid_ = false;
    textForm_ = kKEDateTextNone;
    text_[0] = '\0';
    tzsetDone_ = false;
}

void KEDate::SetText(const char* text, int32_t form) {
    // Checked before anything is cleared, so a refused form leaves the date as it was.
    if (form != kKEDateTextPDF && form != kKEDateTextPDFBare && form != kKEDateTextDigits) {
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    ClearForms();
    KEstrcpy_safe(text_, sizeof(text_), text);
    textForm_ = form;
}

// The local zone is the system's standard zone, read once per date.
void KEDate::EnsureLocalZone() {
    if (tzsetDone_) return;
    tzset();
    // timezone counts seconds west of UTC, hence the sign change: -19800 gives 330 minutes.
    localZoneMinutes_ = int16_t(-timezone / 60);
    tzsetDone_ = true;
}

bool KEDate::HasParsableText() const {
    return textForm_ == kKEDateTextPDF || textForm_ == kKEDateTextPDFBare || textForm_ == kKEDateTextDigits;
}

uint32_t KEDate::GetTime() {
    if (!Validate()) RaiseInvalid();
    return time_;
}

uint32_t KEDate::AddSeconds(int32_t seconds) {
    if (!Validate()) RaiseInvalid();
    const uint32_t previous = time_;
    int64_t sum = int64_t(previous) + seconds;
    if (sum < 0) sum = 0;
    if (sum > int64_t(UINT32_MAX)) sum = UINT32_MAX;
    time_ = uint32_t(sum);
    // The fields and text still show the old moment, so they are dropped; the time value stays
    // valid.
    fieldsState_ = kKEDateFieldsNone;
    textForm_ = kKEDateTextNone;
    text_[0] = '\0';
    return previous;
}

int32_t KEDate::Compare(KEDate& other) {
    if (!Validate() || !other.Validate()) RaiseInvalid();
    // Widened because the gap between two unsigned times can pass the signed range: 0 against
    // 4294967295 returns INT32_MIN.
    const int64_t difference = int64_t(time_) - int64_t(other.time_);
    if (difference > INT32_MAX) return INT32_MAX;
    if (difference < INT32_MIN) return INT32_MIN;
    return int32_t(difference);
}

const KETimeRec* KEDate::GetFields(int32_t state) {
    if (state < kKEDateFieldsLocal || state > kKEDateFieldsZoned || !ConvertFields(state)) RaiseInvalid();
    return &fields_;
}

const char* KEDate::GetText(int32_t form) {
    if (form < kKEDateTextPDF || form > kKEDateTextEmpty || !MakeText(form)) RaiseInvalid();
    return text_;
}

int32_t KEDate::GetJulianDay() const {
    if (fieldsState_ == kKEDateFieldsNone) return 0;
    int32_t y = fields_.year;
    int32_t m = fields_.month;
    // The year is counted from March, which puts the leap day last: January 1970 becomes month 10
    // of 1969.
    if (m == 1 || m == 2) {
        y -= 1;
        m += 9;
    } else {
        m -= 3;
    }
    // For 1970-01-01 the terms are 25202 + 306 + 1 + 693960 + 1721119 = 2440588, the epoch's day.
    const int32_t day = (y % 100) * 1461 / 4 + (m * 153 + 2) / 5 + fields_.day + (y / 100) * 146097 / 4 + 1721119;
    return day <= kJulianDayLastBeforeCalendar ? 0 : day;
}

// Does not look at fieldsState_, because ParseText calls it while the state is still none.
int32_t KEDate::GetWeekday() const {
    int32_t y = fields_.year;
    int32_t m = fields_.month;
    if (m == 1 || m == 2) {
        m += 12;
        y -= 1;
    }
    // 1970-01-01 is taken as month 13 of 1969: c is 2481, and 2482 % 7 = 4, a Thursday.
    const int32_t c = fields_.day + 2 * m + 3 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400;
    return ((c + 1) % 7 + 7) % 7;
}

bool KEDate::Validate() {
    if (timeValid_) return true;
    // Fields win over text, and a text without a zone is read as UTC.
    if (fieldsState_ != kKEDateFieldsNone) return ComputeTime();
    if (!HasParsableText()) return false;
    return ParseText(kKEDateFieldsUTC) && ComputeTime();
}

// A date before the calendar's start has no time value.
bool KEDate::ComputeTime() {
    const int32_t julianDay = GetJulianDay();
    if (julianDay == 0) return false;
    // The zone is subtracted to reach UTC: zone 11 (+05:30) takes off 11 * 1800 = 19800 seconds.
    const int64_t seconds = int64_t(julianDay - kJulianDayEpoch) * 86400 + int64_t(fields_.hour) * 3600 +
                            int64_t(fields_.minute) * 60 + fields_.second - int64_t(fields_.zone) * 1800;
    time_ = uint32_t(uint64_t(seconds));
    timeValid_ = true;
    return true;
}

bool KEDate::BreakDown(int32_t state) {
    if (!timeValid_) return false;
    tm parts{};
    if (state == kKEDateFieldsLocal) {
        EnsureLocalZone();
        const time_t when = time_t(time_);
        localtime_r(&when, &parts);
    } else if (state == kKEDateFieldsUTC) {
        const time_t when = time_t(time_);
        gmtime_r(&when, &parts);
    } else {
        EnsureLocalZone();
        // Shifting the time and breaking it down as UTC gives standard time without daylight
        // saving: at 330 minutes, 00:00 UTC reads 05:30.
        const time_t when = time_t(time_) + time_t(localZoneMinutes_) * 60;
        gmtime_r(&when, &parts);
    }
    fields_.year = int16_t(parts.tm_year > 999 ? parts.tm_year : parts.tm_year + 1900);
    fields_.month = int16_t(parts.tm_mon + 1);
    fields_.day = int16_t(parts.tm_mday);
    fields_.hour = int16_t(parts.tm_hour);
    fields_.minute = int16_t(parts.tm_min);
    fields_.second = int16_t(parts.tm_sec);
    fields_.millisecond = 0;
    fields_.weekday = int16_t(parts.tm_wday);
    dst_ = parts.tm_isdst > 0;
    fields_.zone = int16_t(state == kKEDateFieldsUTC ? 0 : localZoneMinutes_ / 30);
    fieldsState_ = state;
    return true;
}

bool KEDate::ConvertFields(int32_t state) {
    if (fieldsState_ == state) return true;
    if (!timeValid_ && (!HasParsableText() || !ParseText(kKEDateFieldsUTC) || !ComputeTime())) return false;
    // Going back through the time value also normalises parsed fields: 31 February 2024 comes out
    // as 2 March.
    return BreakDown(state);
}

bool KEDate::ParseText(int32_t mode) {
    if (!HasParsableText()) return false;
    // Defaults for a text that stops early: "2024" alone means 1 January 2024, 00:00:00. The state
    // stays none until parsing succeeds, so half-read fields are never taken as current.
    fields_ = KETimeRec{};
    fields_.month = 1;
    fields_.day = 1;
    fieldsState_ = kKEDateFieldsNone;
    if (mode == kKEDateFieldsZoned && textForm_ != kKEDateTextDigits) {
        EnsureLocalZone();
        fields_.zone = int16_t(localZoneMinutes_ / 30);
    }
    const size_t length = KEstrnlen_safe(text_, sizeof(text_));
    const char* p = text_;
    const char* const end = text_ + length;
    // The prefix is accepted in each parsable form, not just the first.
    if (length >= 2 && p[0] == 'D' && p[1] == ':') p += 2;
    auto remaining = [&] { return end - p; };
    int32_t value = 0;

    // Each field in turn, while characters remain; the year is required.
    struct Field {
        int16_t* target;
        int32_t low;
        int32_t high;
    };
    const Field fields[] = {{&fields_.year, 0, 9999}, {&fields_.month, 1, 12}, {&fields_.day, 1, 31},
                            {&fields_.hour, 0, 59},   {&fields_.minute, 0, 59}, {&fields_.second, 0, 59}};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        const int width = i == 0 ? 4 : 2;
        // Too few characters for the next field ends the text successfully, and a single leftover
        // character is ignored.
        if (remaining() < width) {
            if (i == 0) return false;
            fieldsState_ = mode;
            return true;
        }
        if (!ReadDigits(p, width, &value) || value < fields[i].low || value > fields[i].high) return false;
        *fields[i].target = int16_t(value);
        if (i == 2) fields_.weekday = int16_t(GetWeekday());
    }

    // An explicit Z overrides the default zone and the state asked for.
    if (remaining() >= 1 && *p == 'Z') {
        fields_.zone = 0;
        fieldsState_ = kKEDateFieldsUTC;
        return true;
    }
    // A zone needs at least a sign, two digits and an apostrophe; anything shorter is ignored.
    if (remaining() < 4) {
        fieldsState_ = mode;
        return true;
    }
    const char sign = *p++;
    if (sign != '+' && sign != '-') return false;
    if (!ReadDigits(p, 2, &value) || value > 24) return false;
    // Hours become half hours: +05'30' gives 10 + 30 / 30 = 11.
    int32_t zone = value * 2;
    if (*p++ != '\'') return false;
    // The minutes are optional, and need two digits and a closing apostrophe.
    if (remaining() >= 3) {
        if (!ReadDigits(p, 2, &value)) return false;
        zone += value / 30;
        if (zone >= 1440 || *p++ != '\'') return false;
    }
    fields_.zone = int16_t(sign == '-' ? -zone : zone);
    fieldsState_ = kKEDateFieldsZoned;
    return true;
}

bool KEDate::Format(int32_t form) {
    if (fieldsState_ == kKEDateFieldsNone) return false;
    char zoneText[14] = "";
    const int32_t zone = fields_.zone;
    if (zone == 0) {
        KEsprintf_safe(zoneText, "Z");
    } else if (zone >= -1439) {
        // Zone -7 is written as -03'30': 7 / 2 hours, plus 30 minutes for the odd half hour.
        const int32_t magnitude = zone < 0 ? -zone : zone;
        KEsprintf_safe(zoneText, "%c%02d'%02d'", zone < 0 ? '-' : '+', magnitude / 2, magnitude % 2 ? 30 : 0);
    }
    const KETimeRec& f = fields_;
    switch (form) {
        case kKEDateTextPDF:
        case kKEDateTextPDFBare:
            KEsprintf_safe(text_, "%s%04d%02d%02d%02d%02d%02d%s", form == kKEDateTextPDF ? "D:" : "", f.year,
                           f.month, f.day, f.hour, f.minute, f.second, zoneText);
            break;
        case kKEDateTextDisplay:
            KEsprintf_safe(text_, "%04d.%02d.%02d %02d:%02d:%02d %s%s", f.year, f.month, f.day, f.hour, f.minute,
                           f.second, zoneText, dst_ ? " DST" : "");
            break;
        case kKEDateTextDigits:
            KEsprintf_safe(text_, "%04d%02d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
            break;
        default:
            text_[0] = '\0';
            break;
    }
    textForm_ = form;
    return true;
}

bool KEDate::MakeText(int32_t form) {
    // Text set in the form asked for is returned as it stands, without being parsed or checked.
    if (textForm_ == form) return true;
    int32_t state = kKEDateFieldsUTC;
    if (form == kKEDateTextPDF || form == kKEDateTextPDFBare) state = kKEDateFieldsZoned;
    if (form == kKEDateTextDisplay || form == kKEDateTextEmpty) state = kKEDateFieldsLocal;
    return ConvertFields(state) && Format(form);
}

uint32_t KEDateNow() {
    const time_t now = time(nullptr);
    // The negative test also catches the -1 that time() returns on failure.
    if (now < 0 || uint64_t(now) > UINT32_MAX) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return uint32_t(now);
}
