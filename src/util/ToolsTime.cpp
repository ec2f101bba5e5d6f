/*
 * Measures time since the UTC epoch or since a given moment, and turns epoch stamps back into
 * dates shifted by a number of hours.
 */
#include <cmath>

#include "util/Tools.h"

namespace Vesk {
namespace {
TimeSpan SinceEpoch(DateTime date) { return date - DateTime::Epoch(); }
// Negative when `origin` lies in the future.
TimeSpan Ago(DateTime origin) { return DateTime::UtcNow() - origin; }
}  // namespace

int32_t Tools::GetUtcDay() { return SinceEpoch(DateTime::UtcNow()).Days(); }
int32_t Tools::GetDeltaDay(DateTime origin) { return Ago(origin).Days(); }
int32_t Tools::GetDeltaHours(DateTime origin) { return Ago(origin).Hours(); }
int32_t Tools::GetDeltaMinutes(DateTime origin) { return Ago(origin).Minutes(); }

DateTime Tools::GetDateTimeByUtcMilliseconds(int64_t utcTime, int32_t zone) {
    // Bounding the milliseconds first keeps the multiplication into ticks below from overflowing
    // int64_t.
    constexpr int64_t kLimit = DateTime::MaxTicks / DateTime::TicksPerMillisecond;
    if (utcTime > kLimit || utcTime < -kLimit)
        throw std::out_of_range(std::to_string(utcTime) + " ms from the epoch is outside the calendar");
    // The zone is added to the clock value itself, so with a zone other than 0 the result no
    // longer reads as UTC.
    return DateTime::Epoch().AddTicks(utcTime * DateTime::TicksPerMillisecond).AddHours(zone);
}

DateTime Tools::GetDateTimeByUtcSeconds(double unixTimeStamp, int32_t zone) {
    // NaN and infinity cannot be placed on a calendar, so they are refused before any date
    // arithmetic.
    if (!std::isfinite(unixTimeStamp)) throw std::out_of_range("the time stamp is not a finite number");
    return DateTime::Epoch().AddSeconds(unixTimeStamp).AddHours(zone);
}

double Tools::GetUtcMilliseconds() { return SinceEpoch(DateTime::UtcNow()).TotalMilliseconds(); }
double Tools::GetUtcMilliseconds(DateTime date) { return SinceEpoch(date).TotalMilliseconds(); }
double Tools::GetUtcSeconds() { return SinceEpoch(DateTime::UtcNow()).TotalSeconds(); }
double Tools::GetUtcSeconds(DateTime date) { return SinceEpoch(date).TotalSeconds(); }

}  // namespace Vesk
