/*
 * Checks the calendar type DateTime, its formatting and parsing, and the Tools functions that
 * convert between dates and UTC stamps. Most cases use fixed dates whose results are known, often
 * written through kFull so a wrong field shows up as readable text. The tests that depend on the
 * current time instead take a clock reading first and choose bounds or offsets that stay true
 * while the test runs. Range errors at both ends of the calendar are checked beside the valid
 * values next to them.
 */
#include <chrono>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

#include "util/Tools.h"

namespace Vesk {
namespace {

constexpr const char* kFull = "yyyy-MM-dd HH:mm:ss.fff";

// A time stamp from the epoch, a zone, and the date-time they give.
template <class N>
struct StampCase {
    N stamp;
    // Whole hours added to the UTC time: stamp 0 with zone 8 reads 08:00, and with -5 it reads
    // 19:00 on the day before.
    int32_t zone;
    const char* text;
};

TEST(ToolsTimeTest, CalendarAroundTheEpochLeapYearsAndTheEnds) {
    EXPECT_EQ(DateTime(1970, 1, 1).Ticks(), DateTime::EpochTicks);
    EXPECT_EQ(DateTime(1, 1, 1).Ticks(), 0);
    // A tick is 100 nanoseconds, so a millisecond has 10000 of them. The last millisecond starts
    // 9999 ticks before MaxTicks, which is itself still a valid value.
    EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999).Ticks(), DateTime::MaxTicks - 9999);
    struct Case {
        int y, m, d;
        // Days of the week count from Sunday as 0, so 1970-01-01, a Thursday, is 4. Days of the
        // year count from 1, which makes 29 February day 60.
        int dayOfWeek, dayOfYear;
    };
    const Case valid[] = {{1970, 1, 1, 4, 1},     {2000, 2, 29, 2, 60},   {2024, 2, 29, 4, 60},
                          {2024, 12, 31, 2, 366}, {2023, 12, 31, 0, 365}, {1, 1, 1, 1, 1},
                          {9999, 12, 31, 5, 365}, {1600, 2, 29, 2, 60},   {1969, 12, 31, 3, 365}};
    for (auto& c : valid) {
        DateTime d(c.y, c.m, c.d);
        EXPECT_EQ(d.Year(), c.y);
        EXPECT_EQ(d.Month(), c.m);
        EXPECT_EQ(d.Day(), c.d);
        EXPECT_EQ(d.DayOfWeek(), c.dayOfWeek) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(d.DayOfYear(), c.dayOfYear) << c.y << "-" << c.m << "-" << c.d;
    }
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 and 1600
    // above. The two trailing zeros are not read here.
    const Case invalid[] = {{1900, 2, 29, 0, 0}, {2023, 2, 29, 0, 0}, {2024, 13, 1, 0, 0}, {2024, 4, 31, 0, 0},
                            {0, 1, 1, 0, 0},     {10000, 1, 1, 0, 0}, {2024, 0, 1, 0, 0},  {2024, 1, 0, 0, 0}};
    for (auto& c : invalid) EXPECT_THROW(DateTime(c.y, c.m, c.d), std::out_of_range) << c.y << "-" << c.m;
    EXPECT_THROW(DateTime(2024, 1, 1, 24, 0, 0), std::out_of_range);
    EXPECT_THROW(DateTime(-1), std::out_of_range);
    EXPECT_THROW(DateTime(DateTime::MaxTicks + 1), std::out_of_range);
    EXPECT_THROW(DateTime(DateTime::MaxTicks).AddTicks(1), std::out_of_range);
    // Arithmetic is held to the same range as construction: a step below tick 0 or past MaxTicks
    // throws instead of wrapping.
    EXPECT_THROW(DateTime(0).AddMilliseconds(-1), std::out_of_range);
}

TEST(ToolsTimeTest, DateTimeFromUtcMilliseconds) {
    const StampCase<int64_t> cases[] = {
        {0, 0, "1970-01-01 00:00:00.000"},
        {0, 8, "1970-01-01 08:00:00.000"},
        {0, -5, "1969-12-31 19:00:00.000"},
        {-1, 0, "1969-12-31 23:59:59.999"},
        {951782400000, 0, "2000-02-29 00:00:00.000"},
        {1709164800000 + 86399999, 0, "2024-02-29 23:59:59.999"},
        {253402300799999, 0, "9999-12-31 23:59:59.999"},
        {-62135596800000, 0, "0001-01-01 00:00:00.000"},
        {1700000000123, 8, "2023-11-15 06:13:20.123"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Tools::GetDateTimeByUtcMilliseconds(c.stamp, c.zone).ToString(kFull), c.text) << c.stamp;
    // The first two stamps lie one millisecond outside the calendar on either side. INT64_MAX and
    // INT64_MIN would overflow if they were scaled to ticks before the range is checked.
    for (int64_t ms : {int64_t{253402300800000}, int64_t{-62135596800001}, INT64_MAX, INT64_MIN})
        EXPECT_THROW(Tools::GetDateTimeByUtcMilliseconds(ms), std::out_of_range) << ms;
    // The stamp alone is the last valid millisecond; the zone hour pushes it past the end, so the
    // range has to hold after the shift as well.
    EXPECT_THROW(Tools::GetDateTimeByUtcMilliseconds(253402300799999, 1), std::out_of_range);
}

TEST(ToolsTimeTest, DateTimeFromUtcSecondsKeepsTheMillisecond) {
    // Fractions round to the nearest millisecond, with halves going away from zero: 0.0005 s
    // becomes 1 ms, 0.00049 s becomes 0, and -0.0015 s is -1.5 ms and becomes -2 ms, which reads
    // 59.998.
    const StampCase<double> cases[] = {
        {0, 0, "1970-01-01 00:00:00.000"},       {1.5, 0, "1970-01-01 00:00:01.500"},
        {0.0005, 0, "1970-01-01 00:00:00.001"},  {0.00049, 0, "1970-01-01 00:00:00.000"},
        {-0.0015, 0, "1969-12-31 23:59:59.998"}, {1700000000, 8, "2023-11-15 06:13:20.000"},
        {-86400, 0, "1969-12-31 00:00:00.000"},  {253402300799.999, 0, "9999-12-31 23:59:59.999"},
    };
    for (auto& c : cases) EXPECT_EQ(Tools::GetDateTimeByUtcSeconds(c.stamp, c.zone).ToString(kFull), c.text) << c.stamp;
    // Converting NaN, an infinity or 1e20 to a 64-bit integer is undefined in C++, so such values
    // must be refused while they are still doubles.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e20, 253402300800.0, -62135596801.0})
        EXPECT_THROW(Tools::GetDateTimeByUtcSeconds(bad), std::out_of_range) << bad;
}

TEST(ToolsTimeTest, UtcMillisecondsAndSecondsOfADate) {
    // The last row is 5 ticks after the epoch: 5 / 10000 = 0.0005 ms. Parts of a millisecond must
    // survive in this direction.
    const std::tuple<DateTime, double, double> cases[] = {
        {DateTime(1970, 1, 1), 0.0, 0.0},
        {DateTime(1969, 12, 31, 23, 59, 59, 999), -1.0, -0.001},
        {DateTime(2000, 1, 1), 946684800000.0, 946684800.0},
        {DateTime(1, 1, 1), -62135596800000.0, -62135596800.0},
        {DateTime(DateTime::EpochTicks + 5), 0.0005, 0.0000005},
    };
    for (auto& [date, ms, s] : cases) {
        EXPECT_DOUBLE_EQ(Tools::GetUtcMilliseconds(date), ms) << date.ToString();
        EXPECT_DOUBLE_EQ(Tools::GetUtcSeconds(date), s) << date.ToString();
    }
}

TEST(ToolsTimeTest, NowIsCoordinatedUniversalTime) {
    using namespace std::chrono;
    // Readings before and after the calls bracket the true time. The margin of 0.001 s allows for
    // a result cut or rounded to whole milliseconds, and the two day bounds keep the check valid
    // when midnight passes in between.
    const double before = duration<double>(system_clock::now().time_since_epoch()).count();
    const double seconds = Tools::GetUtcSeconds();
    const double millis = Tools::GetUtcMilliseconds();
    const double after = duration<double>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(seconds, before - 0.001);
    EXPECT_LE(seconds, after + 0.001);
    EXPECT_GE(millis / 1000.0, before - 0.001);
    EXPECT_LE(millis / 1000.0, after + 0.001);
    const int32_t day = Tools::GetUtcDay();
    EXPECT_GE(day, static_cast<int32_t>(before / 86400));
    EXPECT_LE(day, static_cast<int32_t>(after / 86400));
}

TEST(ToolsTimeTest, DeltasAreComponentsOfTheSignedDifference) {
    // The functions read the clock again later, so the real difference drifts from the one built
    // here. For past dates it grows, and 2 h 5 min keeps its minute for almost 60 seconds.
    const DateTime now = DateTime::UtcNow();
    // 2 h 5 min ago: 5 minutes (not 125), 2 hours; 3 days 4 hours ago: 3 days, 4 hours.
    EXPECT_EQ(Tools::GetDeltaMinutes(now.AddMinutes(-125)), 5);
    EXPECT_EQ(Tools::GetDeltaHours(now.AddMinutes(-125)), 2);
    EXPECT_EQ(Tools::GetDeltaDay(now.AddHours(-76)), 3);
    EXPECT_EQ(Tools::GetDeltaHours(now.AddHours(-76)), 4);
    // In the future: every component is negative (or zero).
    const DateTime later = now.AddSeconds(2 * 3600 + 5 * 60 + 30);
    EXPECT_EQ(Tools::GetDeltaMinutes(later), -5);
    EXPECT_EQ(Tools::GetDeltaHours(later), -2);
    EXPECT_EQ(Tools::GetDeltaDay(later), 0);

    // Components are cut toward zero and share the sign of the span: -90 s is -1 minute and -30
    // seconds, and 86400 + 3661 s is one of each unit. One tick less than a second counts as 0
    // seconds.
    const std::tuple<int64_t, int, int, int, int> spans[] = {
        {-90 * DateTime::TicksPerSecond, 0, 0, -1, -30},
        {(86400 + 3661) * DateTime::TicksPerSecond, 1, 1, 1, 1},
        {-(86400 + 3661) * DateTime::TicksPerSecond, -1, -1, -1, -1},
        {DateTime::TicksPerSecond - 1, 0, 0, 0, 0},
    };
    for (auto& [ticks, d, h, m, s] : spans) {
        const TimeSpan span{ticks};
        EXPECT_EQ(span.Days(), d);
        EXPECT_EQ(span.Hours(), h);
        EXPECT_EQ(span.Minutes(), m);
        EXPECT_EQ(span.Seconds(), s);
    }
}

TEST(ToolsTimeTest, FormatPatterns) {
    const DateTime morning(2024, 3, 5, 7, 8, 9, 12);
    const DateTime evening(2024, 12, 25, 19, 0, 0, 0);
    // Upper-case F drops trailing zeros, and the point with them when nothing is left, so "ss.FFF"
    // gives "00" for the evening; lower-case f keeps its width. Midnight is 12 on the 12-hour
    // clock. A percent sign lets a single letter stand as a custom pattern.
    const std::tuple<DateTime, const char*, const char*> cases[] = {
        {morning, "yyyy-MM-dd HH:mm:ss", "2024-03-05 07:08:09"},
        {morning, "yy/M/d h:m:s tt", "24/3/5 7:8:9 AM"},
        {morning, "yyyy年MM月dd日", "2024年03月05日"},
        {morning, "dddd, MMMM d", "Tuesday, March 5"},
        {morning, "ddd MMM", "Tue Mar"},
        {morning, "HH:mm:ss.fff", "07:08:09.012"},
        {morning, "ss.FFF", "09.012"},
        {morning, "ss.fffffff", "09.0120000"},
        {morning, "'at' HH\\h", "at 07h"},
        {morning, "%d", "5"},
        {morning, "yyyyy", "02024"},
        {morning, "y", "24"},
        {evening, "ss.FFF", "00"},
        {evening, "hh tt", "07 PM"},
        {evening, "h:mm t", "7:00 P"},
        {DateTime(2005, 1, 1, 0, 0, 0), "y hh", "5 12"},
        {DateTime(1, 1, 1), "yyyy-MM-dd", "0001-01-01"},
        {DateTime(DateTime::MaxTicks), "yyyy-MM-dd HH:mm:ss.fffffff", "9999-12-31 23:59:59.9999999"},
    };
    for (auto& [date, pattern, text] : cases) EXPECT_EQ(date.ToString(pattern), text) << pattern;
    EXPECT_EQ(morning.ToString(), "2024-03-05 07:08:09");
    // An unsupported letter, more than seven fraction digits, an unclosed quote and a backslash
    // with nothing after it are refused instead of being printed as they stand.
    for (const char* bad : {"zzz", "ss.ffffffff", "'open", "HH\\"})
        EXPECT_THROW(morning.ToString(bad), std::invalid_argument) << bad;
}

TEST(ToolsTimeTest, ParseExactIsTheInverseOfFormat) {
    // The samples hold whole milliseconds and each pattern writes the date and time down to that
    // level, otherwise the ticks could not come back equal. The noon sample has no milliseconds,
    // so FFF writes neither digits nor point and the parser must accept their absence. The 00:30
    // sample reads 12:30 AM in the 12-hour pattern.
    const DateTime samples[] = {DateTime(2024, 3, 5, 7, 8, 9, 12), DateTime(1999, 12, 31, 23, 59, 59, 999),
                                DateTime(2000, 2, 29, 12, 0, 0), DateTime(1, 1, 1), DateTime(9999, 12, 31, 0, 30, 0)};
    const char* patterns[] = {"yyyy-MM-dd HH:mm:ss.fff", "yyyy年MM月dd日 HH时mm分ss秒fff",
                              "dddd, MMMM dd yyyy hh:mm:ss.fff tt", "yyyyMMddHHmmssfff", "ddd MMM d yyyy H:m:s.FFF"};
    for (const DateTime& d : samples)
        for (const char* p : patterns)
            EXPECT_EQ(DateTime::ParseExact(d.ToString(p), p).Ticks(), d.Ticks()) << p << " " << d.ToString(p);
    // Two-digit years are placed in a century by value: 24 becomes 2024 while 75 becomes 1975.
    EXPECT_EQ(DateTime::ParseExact("24/3/5", "yy/M/d").Year(), 2024);
    EXPECT_EQ(DateTime::ParseExact("75/3/5", "yy/M/d").Year(), 1975);
    // Text for an impossible date such as 30 February gives invalid_argument here, whereas the
    // constructor reports out_of_range. MM insists on two digits, leftover text is refused, and 13
    // does not fit hh.
    const std::pair<const char*, const char*> bad[] = {
        {"2024-02-30", "yyyy-MM-dd"}, {"2024-1-05", "yyyy-MM-dd"},     {"2024-01-05x", "yyyy-MM-dd"},
        {"2024-01-05", "yyyy/MM/dd"}, {"13:00 PM", "hh:mm tt"},        {"", "yyyy"},
        {"24:00", "HH:mm"},           {"2024-01-05", "yyyy-MM-dd zz"}, {"Foo 5", "MMM d"},
    };
    for (auto& [text, pattern] : bad) EXPECT_THROW(DateTime::ParseExact(text, pattern), std::invalid_argument) << text;
}

}  // namespace
}  // namespace Vesk
