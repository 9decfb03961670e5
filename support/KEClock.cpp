/*
 * Reads the system clock as whole seconds, sixtieths of a second and local calendar fields. Only
 * the tick counter keeps state: a start second fixed on its first use and shared by all threads.
 */
#include "support/KEClock.h"

#include <sys/time.h>

#include <cstddef>
#include <ctime>

namespace {

struct TickOrigin {
    int64_t seconds;
};

// Set once by the process's first call; thread-safe static initialisation.
const TickOrigin& Origin() noexcept {
    static const TickOrigin origin = [] {
        timeval now{};
        gettimeofday(&now, nullptr);
        return TickOrigin{int64_t(now.tv_sec)};
    }();
    return origin;
}

}  // namespace

int64_t KEGetSecondsSinceEpoch() noexcept { return int64_t(time(nullptr)); }

uint32_t KEGetTicks() noexcept {
    const TickOrigin& origin = Origin();
    timeval now{};
    gettimeofday(&now, nullptr);
    // At 2.5 s past the origin second this gives 2 * 60 + 30 = 150.
    const int64_t ticks = (int64_t(now.tv_sec) - origin.seconds) * 60 + int64_t(now.tv_usec) * 60 / 1000000;
    return uint32_t(uint64_t(ticks));
}

void KEGetLocalTimeRec(KETimeRec* out) noexcept {
    if (!out) return;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 124 becomes 2024; a value above 999 is taken as a full year.
    out->year = int16_t(local.tm_year > 999 ? local.tm_year : local.tm_year + 1900);
    out->month = int16_t(local.tm_mon + 1);
    out->day = int16_t(local.tm_mday);
    out->hour = int16_t(local.tm_hour);
    out->minute = int16_t(local.tm_min);
    out->second = int16_t(local.tm_sec);
    out->millisecond = 0;
    out->weekday = int16_t(local.tm_wday);
    out->zone = int16_t(local.tm_isdst != 0 ? 2 : 0);
}

static_assert(sizeof(KETimeRec) == 18 && offsetof(KETimeRec, zone) == 16);
