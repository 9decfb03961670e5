/*
 * Parses PDF date strings into records and formats records back, with the zone held as signed half
 * hours both ways. The parser writes defaults first and then overwrites them field by field, so a
 * failure leaves the fields read before it. The formatter checks no field ranges and relies on
 * scratch space large enough for extreme values.
 */
#include "pd/PDDate.h"

#include <cstring>

#include "support/KESafeString.h"

namespace {

// Moves p and writes the value only when all count characters are digits; a terminator inside the
// span fails the digit test, which stops the scan there.
bool ReadDigits(const char*& p, int count, int32_t* value) {
    int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        result = result * 10 + (p[i] - '0');
    }
    p += count;
    *value = result;
    return true;
}

// Limits of the zone: hours alone may reach 24, hours with minutes stay
// below 24.
constexpr int32_t kZoneHoursLimit = 48;
constexpr int32_t kZoneLimit = 47;

}  // namespace

KEBool16 PDDateStringToTimeRec(const char* string, KETimeRec* rec) {
    const size_t length = KEstrnlen_safe(string, SIZE_MAX);
    if (!rec) return 0;
    *rec = KETimeRec{};
    rec->month = 1;
    rec->day = 1;
    const char* p = string;
    const char* const end = string + length;
    if (length >= 2 && p[0] == 'D' && p[1] == ':') p += 2;
    auto remaining = [&] { return end - p; };
    int32_t value = 0;

    struct Field {
        int16_t* target;
        int32_t low;
        int32_t high;
    };
    const Field fields[] = {{&rec->year, 0, 9999}, {&rec->month, 0, 12}, {&rec->day, 1, 31},
                            {&rec->hour, 0, 23},   {&rec->minute, 0, 59}, {&rec->second, 0, 59}};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        const int width = i == 0 ? 4 : 2;
        // The year is mandatory, so "D:202" fails, while "D:2024" succeeds here with the zone
        // still 0; kPDDateNoZone is given only once all six fields are read.
        if (remaining() < width) return i == 0 ? 0 : 1;
        if (!ReadDigits(p, width, &value) || value < fields[i].low || value > fields[i].high) return 0;
        *fields[i].target = int16_t(value);
    }

    if (remaining() >= 1 && *p == 'Z') {
        rec->zone = 0;
        return 1;
    }
    if (remaining() < 4) {
        rec->zone = kPDDateNoZone;
        return 1;
    }
    const char sign = *p++;
    if (sign != '+' && sign != '-') return 0;
    if (!ReadDigits(p, 2, &value)) return 0;
    int32_t zone = value * 2;
    if (zone > kZoneHoursLimit || *p++ != '\'') return 0;
    // Zone minutes are optional and count in whole half hours: "+05'30'" gives 10 + 1 = 11, and
    // "+05'45'" gives 11 too.
    if (remaining() >= 3) {
        if (!ReadDigits(p, 2, &value)) return 0;
        zone += value / 30;
        if (zone > kZoneLimit || *p++ != '\'') return 0;
    }
    rec->zone = int16_t(sign == '-' ? -zone : zone);
    return 1;
}

void PDTimeRecToDateString(const KETimeRec* rec, char* buffer, int32_t size) {
    if (!buffer || size < 1) return;
    if (!rec) {
        buffer[0] = '\0';
        return;
    }
    // Formatted into scratch space that holds any record, even one whose
    // fields lie outside their ranges, then cut to the caller's size.
    char zoneText[16] = "";
    const int32_t zone = rec->zone;
    if (zone == 0) {
        KEsprintf_safe(zoneText, "Z");
    } else if (zone >= -kZoneLimit) {
        const int32_t magnitude = zone < 0 ? -zone : zone;
        // Turns half hours back into hours and minutes: 11 gives 11 / 2 = 5 and 330 % 60 = 30, so
        // "+05'30'".
        KEsprintf_safe(zoneText, "%c%02d'%02d'", zone < 0 ? '-' : '+', magnitude / 2, (magnitude * 30) % 60);
    }
    char text[64];
    KEsprintf_safe(text, "D:%04d%02d%02d%02d%02d%02d%s", rec->year, rec->month, rec->day, rec->hour, rec->minute,
                   rec->second, zoneText);
    size_t length = strlen(text);
    // Leaves room for the terminator: size 5 keeps "D:20".
    if (length > size_t(size) - 1) length = size_t(size) - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}
