#pragma once
// Calendar date-time values without a time zone, as the tools and the scripts exchange them:
// a count of 100-nanosecond ticks from 0001-01-01 00:00:00 in the proleptic Gregorian calendar,
// up to 9999-12-31 23:59:59.9999999. The epoch is 1970-01-01 00:00:00.000.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vesk {

// A signed length of time in ticks; the component accessors truncate toward zero, so every
// component of a negative span is negative or zero.
struct TimeSpan {
    int64_t ticks = 0;

    int32_t Days() const;
    int32_t Hours() const;    // -23 … 23
    int32_t Minutes() const;  // -59 … 59
    int32_t Seconds() const;  // -59 … 59
    double TotalMilliseconds() const;
    double TotalSeconds() const;
    friend auto operator<=>(TimeSpan, TimeSpan) = default;
};

class DateTime {
public:
    static constexpr int64_t TicksPerMillisecond = 10'000;
    static constexpr int64_t TicksPerSecond = 1000 * TicksPerMillisecond;
    static constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
    static constexpr int64_t TicksPerDay = 24 * TicksPerHour;
    static constexpr int64_t MaxTicks = 3'652'059 * TicksPerDay - 1;
    static constexpr int64_t EpochTicks = 719'162 * TicksPerDay;

    DateTime() = default;  // 0001-01-01 00:00:00
    // Throws std::out_of_range outside 0 … MaxTicks.
    explicit DateTime(int64_t ticks);
    // Throws std::out_of_range for a date or time that does not exist.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);

    static DateTime Epoch() { return DateTime(EpochTicks); }
    // The current coordinated universal time.
    static DateTime UtcNow();

    int64_t Ticks() const { return m_Ticks; }
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    int Millisecond() const;
    int DayOfWeek() const;  // 0 Sunday … 6 Saturday
    int DayOfYear() const;  // 1 …

    // Checked arithmetic: a result outside the calendar throws std::out_of_range.
    DateTime AddTicks(int64_t ticks) const;
    // Fractions are rounded to the nearest millisecond, halves away from zero.
    DateTime AddMilliseconds(double value) const;
    DateTime AddSeconds(double value) const;
    DateTime AddMinutes(double value) const;
    DateTime AddHours(double value) const;
    DateTime AddDays(double value) const;

    // Custom date-time pattern (yyyy, MM, dd, HH, hh, mm, ss, fff, FFF, tt, MMM, dddd, 'literal',
    // \c, …; see docs/tools.md). Culture-independent; other text is copied, UTF-8 included.
    std::string ToString(std::string_view pattern = kDefaultPattern) const;
    // The inverse of ToString for one pattern: the whole text must match. Throws
    // std::invalid_argument when it does not (or names a date that does not exist).
    static DateTime ParseExact(std::string_view text, std::string_view pattern);

    static constexpr std::string_view kDefaultPattern = "yyyy-MM-dd HH:mm:ss";

    friend TimeSpan operator-(DateTime a, DateTime b) { return {a.m_Ticks - b.m_Ticks}; }
    friend auto operator<=>(DateTime, DateTime) = default;

private:
    int64_t m_Ticks = 0;
};

}  // namespace Vesk
