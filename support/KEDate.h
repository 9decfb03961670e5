// A moment kept as a time value (seconds since 1970-01-01 00:00 UTC), as
// broken-down fields and as text, converting between the three on demand.
//
// Fields come in three states: local time, UTC, and standard local time or
// an explicit zone. Text comes in five forms: a "D:" PDF date with zone, a
// PDF date with zone but without "D:", a display form, digits only, and the
// empty text. Operations that need a moment the date cannot make raise
// error code 0.
#pragma once

#include <cstdint>

#include "include/KETime.h"

enum : int32_t {
    kKEDateFieldsNone = 0,
    kKEDateFieldsLocal = 1,
    kKEDateFieldsUTC = 2,
    kKEDateFieldsZoned = 3,
};

enum : int32_t {
    kKEDateTextNone = 0,
    kKEDateTextPDF = 1,        // D:YYYYMMDDHHmmSS and zone
    kKEDateTextPDFBare = 2,    // the same without "D:"
    kKEDateTextDisplay = 3,    // YYYY.MM.DD HH:mm:SS zone [DST]
    kKEDateTextDigits = 4,     // YYYYMMDDHHmmSS
    kKEDateTextEmpty = 5,
};

class KEDate {
public:
    // seconds 0 stands for the current time.
    explicit KEDate(uint32_t seconds = 0);

    void SetTime(uint32_t seconds);
    void SetFromTimeRec(const KETimeRec& rec);
    // Takes a date text of form 1, 2 or 4 (at most 63 bytes), which is
    // parsed when the moment is next needed; any other form raises
    // 0x40000003.
    void SetText(const char* text, int32_t form);

    uint32_t GetTime();
    // Moves the moment, saturating at 0 and 0xFFFFFFFF; returns the previous
    // time.
    uint32_t AddSeconds(int32_t seconds);
    // This time minus the other's, saturated to the 32-bit signed range.
    int32_t Compare(KEDate& other);
    bool IsBefore(KEDate& other) { return Compare(other) < 0; }
    bool IsEqual(KEDate& other) { return Compare(other) == 0; }
    bool IsAfter(KEDate& other) { return Compare(other) > 0; }
    bool IsNotAfter(KEDate& other) { return Compare(other) <= 0; }
    bool IsNotBefore(KEDate& other) { return Compare(other) >= 0; }

    // The fields in state 1, 2 or 3.
    const KETimeRec* GetFields(int32_t state);
    // The text in form 1 to 5; valid until the date changes.
    const char* GetText(int32_t form);

    // Julian day number of the fields; 0 without fields and for dates before
    // 14 September 1752.
    int32_t GetJulianDay() const;
    // Weekday of the fields' date, 0 = Sunday.
    int32_t GetWeekday() const;

    // Parses the text into the fields; mode 2 or 3 is the state (and default
    // zone: UTC or the local standard zone) of a text without zone.
    bool ParseText(int32_t mode);
    // Makes the time value current when it can.
    bool Validate();

    int32_t FieldsState() const { return fieldsState_; }
    int32_t TextForm() const { return textForm_; }

private:
    void ClearForms();
    void EnsureLocalZone();
    bool ComputeTime();
    bool BreakDown(int32_t state);
    bool ConvertFields(int32_t state);
    bool Format(int32_t form);
    bool MakeText(int32_t form);
    bool HasParsableText() const;

    uint32_t time_ = 0;
    KETimeRec fields_{};
    char text_[64] = {};
    bool timeValid_ = false;
    int32_t fieldsState_ = kKEDateFieldsNone;
    int32_t textForm_ = kKEDateTextNone;
    bool dst_ = false;
    int16_t localZoneMinutes_ = 0;
    bool tzsetDone_ = false;
};

// The current time; a time outside 0 to 0xFFFFFFFF raises 0x4000000C.
uint32_t KEDateNow();
