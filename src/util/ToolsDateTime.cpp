/*
 * Turns one tick count into calendar fields or text, and back again. Whole days pass through a
 * pair of inverse functions between day number and year-month-day, while the time of day is plain
 * division and remainder on the ticks. Formatting and parsing share one tokenizer, so a pattern is
 * split the same way in both directions; the formatter keeps parsed patterns in a small per-thread
 * cache, the parser tokenizes on each call. Both constructors check their input and the Add
 * methods funnel into AddTicks, so a DateTime stays inside the calendar and the accessors can
 * divide without caring about sign.
 */
#include "util/ToolsDateTime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Vesk {
namespace {

// Both name tables are indexed directly, months by month number minus one and days by DayOfWeek()
// with Sunday at 0, so the order of the entries matters.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Requires m from 1 to 12, because it indexes the table unchecked.
int DaysInMonth(int y, int m) {
    static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kLength[m - 1];
}

// Days from 0001-01-01 (proleptic Gregorian), after H. Hinnant's days_from_civil.
int64_t DaysFromCivil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // lets one formula give the month starts. For 0001-01-01, y becomes 0 and doy 306, so
    // subtracting 306 at the end makes that date day 0. Truncating division is enough for era
    // because y is not negative for years from 1 on.
    y -= m <= 2;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;
}

struct Civil {
    int year, month, day;
};
Civil CivilFromDays(int64_t days) {
    days += 306;
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    // Takes out the leap days already passed before dividing by 365. The last term matters on the
    // final day of a 400-year era: doe = 146096 gives 145999 / 365 = 399, where 146000 would give
    // 400, a year too far.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, which is why the
    // return adds one to the year for them.
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

[[noreturn]] void OutOfCalendar() {
    throw std::out_of_range("date-time outside 0001-01-01 … 9999-12-31 23:59:59.9999999");
}

// The width is a minimum: 7 at width 2 becomes "07", while 12 at width 1 is still written in full.
void AppendNumber(std::string& out, int64_t v, int width) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    for (auto n = end - buf; n < width; ++n) out += '0';
    out.append(buf, end);
}

// Length of the run of `c` starting at `i`.
size_t Run(std::string_view p, size_t i) {
    size_t n = 1;
    while (i + n < p.size() && p[i + n] == p[i]) ++n;
    return n;
}

// Bytes of the UTF-8 sequence that starts at `i` (1 for a stray byte).
size_t SequenceLength(std::string_view p, size_t i) {
    const auto b = static_cast<unsigned char>(p[i]);
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the pattern is clipped to the bytes that remain.
    return std::min(n, p.size() - i);
}

// The pattern as a list of pieces: a specifier letter with its repeat count, or literal text.
struct Token {
    char letter;  // 0 for a literal
    size_t count;
    std::string literal;
};

bool IsSpecifier(char c) { return std::string_view("dfFghHKmMstyz").find(c) != std::string_view::npos; }

std::vector<Token> Tokenize(std::string_view p) {
    std::vector<Token> out;
    // Adjacent literal pieces, whether quoted, escaped or plain, merge into one token. ParseExact
    // depends on this when it checks whether the literal just before an 'F' ends with '.'.
    auto literal = [&](std::string_view text) {
        if (out.empty() || out.back().letter != 0) out.push_back({0, 0, {}});
        out.back().literal += text;
    };
    for (size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            std::string text;
            while (j < p.size() && p[j] != c) {
                // A backslash inside quotes takes the next character as it is, so the quote
                // character itself can appear in the text.
                if (p[j] == '\\' && j + 1 < p.size()) ++j;
                text += p[j++];
            }
            if (j >= p.size()) throw std::invalid_argument("unterminated quote in pattern '" + std::string(p) + "'");
            literal(text);
            i = j + 1;
        } else if (c == '\\') {
            if (i + 1 >= p.size()) throw std::invalid_argument("pattern '" + std::string(p) + "' ends with '\\'");
            const size_t n = SequenceLength(p, i + 1);
            literal(p.substr(i + 1, n));
            i += 1 + n;
        } else if (c == '%' && i + 1 < p.size() && IsSpecifier(p[i + 1])) {
            // The prefix cuts the specifier to a single letter: "%dd" gives two 'd' tokens of
            // count 1 instead of one of count 2.
            out.push_back({p[i + 1], 1, {}});
            i += 2;
        } else if (IsSpecifier(c)) {
            const size_t n = Run(p, i);
            // A tick is the seventh decimal of a second, so further digits would have no value
            // behind them.
            if ((c == 'f' || c == 'F') && n > 7)
                throw std::invalid_argument("more than seven fraction digits in pattern '" + std::string(p) + "'");
            if (c == 'z') throw std::invalid_argument("date-time values carry no time zone ('z' in the pattern)");
            out.push_back({c, n, {}});
            i += n;
        } else {
            const size_t n = SequenceLength(p, i);
            literal(p.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Scripts format with a handful of fixed patterns, often every frame: keep the last few parsed.
const std::vector<Token>& CachedTokens(std::string_view pattern) {
    struct Entry {
        std::string pattern;
        std::vector<Token> tokens;
    };
    // Each thread has its own cache, so no lock is needed. Slots are refilled in turn, so the
    // returned reference holds only until this thread's later misses come round to the same slot;
    // callers should use it at once and not store it.
    thread_local std::array<Entry, 8> cache;
    thread_local size_t next = 0;
    // Slots not yet filled have no tokens and are passed over. An empty pattern has none either,
    // so it is tokenized again on each call.
    for (const Entry& e : cache)
        if (!e.tokens.empty() && e.pattern == pattern) return e.tokens;
    Entry& slot = cache[next++ % cache.size()];
    // Tokenize may throw, and it does so before the slot is changed, so a rejected pattern leaves
    // the earlier pattern and its tokens still paired.
    slot.tokens = Tokenize(pattern);
    slot.pattern = pattern;
    return slot.tokens;
}

// Keeps the leading digits of the seven-digit fraction and truncates the rest: 1234567 with three
// digits gives 123. Leading zeros are lost here (0.05 s gives 50), so the caller must pad or track
// the digit count.
int64_t Fraction(int64_t ticks, size_t digits) {
    int64_t f = ticks % DateTime::TicksPerSecond;
    for (size_t k = digits; k < 7; ++k) f /= 10;
    return f;
}

// Reads the parse of one numeric field: between `min` and `max` ASCII digits.
struct Reader {
    std::string_view text;
    size_t pos = 0;
    // Takes as many digits as it can up to max. With fewer than min it returns nothing and leaves
    // pos where it was; with min 0 it can succeed on no digits and return 0, which an 'F' field
    // needs.
    std::optional<int64_t> Digits(size_t min, size_t max, size_t* read = nullptr) {
        size_t n = 0;
        int64_t v = 0;
        while (n < max && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9')
            v = v * 10 + (text[pos + n++] - '0');
        if (n < min) return std::nullopt;
        pos += n;
        if (read) *read = n;
        return v;
    }
    // Index of the name that the text continues with (ASCII letters compared without case).
    template <size_t N>
    std::optional<int> Name(const std::array<std::string_view, N>& names, size_t length) {
        for (size_t k = 0; k < N; ++k) {
            // A length of 0 selects the full names; otherwise just that many leading letters are
            // compared.
            std::string_view name = length ? names[k].substr(0, length) : names[k];
            if (text.size() - pos < name.size()) continue;
            bool same = true;
            // Setting bit 0x20 lowers ASCII capitals. The names hold letters only, so nothing but
            // the two cases of the same letter can match.
            for (size_t c = 0; c < name.size() && same; ++c) same = (text[pos + c] | 0x20) == (name[c] | 0x20);
            if (same) {
                pos += name.size();
                return static_cast<int>(k);
            }
        }
        return std::nullopt;
    }
};

}  // namespace

// Even the largest 64-bit tick count is under 11 million days, so the narrowing cast fits. For a
// span of -90 minutes, Hours() gives -1 and Minutes() gives -30.
int32_t TimeSpan::Days() const { return static_cast<int32_t>(ticks / DateTime::TicksPerDay); }
int32_t TimeSpan::Hours() const { return static_cast<int32_t>(ticks / DateTime::TicksPerHour % 24); }
int32_t TimeSpan::Minutes() const { return static_cast<int32_t>(ticks / DateTime::TicksPerMinute % 60); }
int32_t TimeSpan::Seconds() const { return static_cast<int32_t>(ticks / DateTime::TicksPerSecond % 60); }
double TimeSpan::TotalMilliseconds() const {
    return static_cast<double>(ticks) / static_cast<double>(DateTime::TicksPerMillisecond);
}
double TimeSpan::TotalSeconds() const {
    return static_cast<double>(ticks) / static_cast<double>(DateTime::TicksPerSecond);
}

DateTime::DateTime(int64_t ticks) : m_Ticks(ticks) {
    if (ticks < 0 || ticks > MaxTicks) OutOfCalendar();
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    // The month is tested before DaysInMonth is called, and short-circuiting keeps a bad month
    // from indexing past its table. A second of 60 is refused, so leap seconds cannot be
    // represented.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
        throw std::out_of_range("no such date-time: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                                std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                                std::to_string(second) + "." + std::to_string(millisecond));
    m_Ticks = DaysFromCivil(year, month, day) * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute +
              second * TicksPerSecond + millisecond * TicksPerMillisecond;
}

DateTime DateTime::UtcNow() {
    using namespace std::chrono;
    // The ratio makes one count equal to one tick of 100 nanoseconds; EpochTicks then moves the
    // origin from 1970 to year 1.
    const auto since =
        duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch());
    return DateTime(EpochTicks + since.count());
}

int DateTime::Year() const { return CivilFromDays(m_Ticks / TicksPerDay).year; }
int DateTime::Month() const { return CivilFromDays(m_Ticks / TicksPerDay).month; }
int DateTime::Day() const { return CivilFromDays(m_Ticks / TicksPerDay).day; }
int DateTime::Hour() const { return static_cast<int>(m_Ticks / TicksPerHour % 24); }
int DateTime::Minute() const { return static_cast<int>(m_Ticks / TicksPerMinute % 60); }
int DateTime::Second() const { return static_cast<int>(m_Ticks / TicksPerSecond % 60); }
int DateTime::Millisecond() const { return static_cast<int>(m_Ticks / TicksPerMillisecond % 1000); }
// 0001-01-01 was a Monday.
int DateTime::DayOfWeek() const { return static_cast<int>((m_Ticks / TicksPerDay + 1) % 7); }
int DateTime::DayOfYear() const {
    const int64_t days = m_Ticks / TicksPerDay;
    // January 1 of the same year is subtracted, and the added one makes that day number 1.
    return static_cast<int>(days - DaysFromCivil(CivilFromDays(days).year, 1, 1)) + 1;
}

DateTime DateTime::AddTicks(int64_t ticks) const {
    // The limits are compared by subtraction because m_Ticks + ticks could overflow for a large
    // argument; both differences here stay in range.
    if (ticks > MaxTicks - m_Ticks || ticks < -m_Ticks) OutOfCalendar();
    return DateTime(m_Ticks + ticks);
}

DateTime DateTime::AddMilliseconds(double value) const {
    const double millis = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
    // The test is negated so that NaN, which fails every comparison, is refused along with
    // infinities. The bound also keeps the cast and the multiplication below within 64 bits.
    if (!(std::fabs(millis) <= static_cast<double>(MaxTicks / TicksPerMillisecond))) OutOfCalendar();
    return AddTicks(static_cast<int64_t>(millis) * TicksPerMillisecond);
}
// These convert to milliseconds before rounding, so AddSeconds(0.0004) adds nothing. Use AddTicks
// for finer steps.
DateTime DateTime::AddSeconds(double value) const { return AddMilliseconds(value * 1000.0); }
DateTime DateTime::AddMinutes(double value) const { return AddMilliseconds(value * 60'000.0); }
DateTime DateTime::AddHours(double value) const { return AddMilliseconds(value * 3'600'000.0); }
DateTime DateTime::AddDays(double value) const { return AddMilliseconds(value * 86'400'000.0); }

std::string DateTime::ToString(std::string_view pattern) const {
    const Civil c = CivilFromDays(m_Ticks / TicksPerDay);
    const int hour = Hour();
    std::string out;
    out.reserve(pattern.size() + 8);
    for (const Token& t : CachedTokens(pattern)) {
        const int w = static_cast<int>(t.count);
        switch (t.letter) {
            case 0: out += t.literal; break;
            case 'd':
                if (t.count <= 2)
                    AppendNumber(out, c.day, w);
                else
                    out += t.count == 3 ? kDays[DayOfWeek()].substr(0, 3) : kDays[DayOfWeek()];
                break;
            case 'M':
                if (t.count <= 2)
                    AppendNumber(out, c.month, w);
                else
                    out += t.count == 3 ? kMonths[c.month - 1].substr(0, 3) : kMonths[c.month - 1];
                break;
            // One or two letters keep the last two digits of the year; longer runs print the whole
            // year, padded to the run length, so 2024 under five letters is "02024".
            case 'y': AppendNumber(out, t.count <= 2 ? c.year % 100 : c.year, w); break;
            case 'H': AppendNumber(out, hour, std::min(w, 2)); break;
            // Midnight and noon both show as 12.
            case 'h': AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, std::min(w, 2)); break;
            case 'm': AppendNumber(out, Minute(), std::min(w, 2)); break;
            case 's': AppendNumber(out, Second(), std::min(w, 2)); break;
            case 'f': AppendNumber(out, Fraction(m_Ticks, t.count), w); break;
            case 'F': {
                int64_t f = Fraction(m_Ticks, t.count);
                // Each trailing zero removed also lowers the width, so the leading zeros survive:
                // 0.05 s under "FFF" starts as 50 with width 3 and ends as 5 with width 2, written
                // "05".
                int digits = w;
                while (digits > 0 && f % 10 == 0 && f != 0) f /= 10, --digits;
                if (f == 0) {
                    // Nothing to show: the separator before it goes too.
                    if (!out.empty() && out.back() == '.') out.pop_back();
                } else {
                    AppendNumber(out, f, digits);
                }
                break;
            }
            case 't': out += t.count == 1 ? (hour < 12 ? "A" : "P") : (hour < 12 ? "AM" : "PM"); break;
            case 'g': out += "A.D."; break;
            case 'K': break;
        }
    }
    return out;
}

DateTime DateTime::ParseExact(std::string_view text, std::string_view pattern) {
    // Declared to return a DateTime, though it always throws, so that callers can write it as a
    // return statement.
    auto fail = [&]() -> DateTime {
        throw std::invalid_argument("'" + std::string(text) + "' does not match the pattern '" + std::string(pattern) +
                                    "'");
    };
    Reader r{text};
    // Fields that the pattern does not name keep these values, so a time-only pattern yields a
    // time on 0001-01-01. When a field occurs twice, the later one wins.
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int64_t fraction = 0;
    std::optional<bool> pm;
    const std::vector<Token> tokens = Tokenize(pattern);
    for (size_t ti = 0; ti < tokens.size(); ++ti) {
        const Token& t = tokens[ti];
        const size_t n = t.count;
        // Numeric fields store their result here and break to the shared check after the switch.
        // Cases that have finished their own matching use continue to skip that check.
        std::optional<int64_t> v;
        switch (t.letter) {
            case 0:
                if (text.substr(r.pos, t.literal.size()) == t.literal) {
                    r.pos += t.literal.size();
                    continue;
                }
                // A zero fraction of 'F' is written without the '.' before it.
                if (t.literal.ends_with('.') && ti + 1 < tokens.size() && tokens[ti + 1].letter == 'F' &&
                    text.substr(r.pos, t.literal.size() - 1) ==
                        std::string_view(t.literal).substr(0, t.literal.size() - 1)) {
                    // Steps over the literal without its '.' and then over the 'F' token as well,
                    // leaving the fraction at 0. Under "ss.FFF", the text "05" is accepted this
                    // way.
                    r.pos += t.literal.size() - 1;
                    ++ti;
                    continue;
                }
                return fail();
            case 'd':
                if (n >= 3) {
                    // A weekday name is consumed but sets no field; the date comes from the other
                    // tokens.
                    if (!r.Name(kDays, n == 3 ? 3 : 0)) return fail();
                    continue;
                }
                v = r.Digits(n, 2);
                if (v) day = static_cast<int>(*v);
                break;
            case 'M':
                if (n >= 3) {
                    auto k = r.Name(kMonths, n == 3 ? 3 : 0);
                    if (!k) return fail();
                    month = *k + 1;
                    continue;
                }
                v = r.Digits(n, 2);
                if (v) month = static_cast<int>(*v);
                break;
            case 'y':
                // Three or more letters demand a fixed number of digits, at least four, so
                // "yyyyMMdd" can split "20240305" without separators. A single 'y' accepts one or
                // two digits.
                v = r.Digits(n <= 2 ? n : std::max<size_t>(n, 4), n <= 2 ? 2 : std::max<size_t>(n, 4));
                // Two-digit years 00-49 are 2000-2049, 50-99 are 1950-1999.
                if (v) year = static_cast<int>(n <= 2 ? (*v < 50 ? 2000 + *v : 1900 + *v) : *v);
                break;
            case 'H':
            case 'h':
                v = r.Digits(std::min<size_t>(n, 2), 2);
                if (v) hour = static_cast<int>(*v);
                break;
            case 'm':
                v = r.Digits(std::min<size_t>(n, 2), 2);
                if (v) minute = static_cast<int>(*v);
                break;
            case 's':
                v = r.Digits(std::min<size_t>(n, 2), 2);
                if (v) second = static_cast<int>(*v);
                break;
            case 'f':
            case 'F': {
                size_t read = 0;
                v = r.Digits(t.letter == 'f' ? n : 0, n, &read);
                if (v) {
                    fraction = *v;
                    // Scales by the digits actually read, not by the pattern's count: "5" becomes
                    // 5,000,000 ticks and "050" becomes 500,000.
                    for (size_t k = read; k < 7; ++k) fraction *= 10;
                }
                break;
            }
            case 't': {
                const std::string_view am = n == 1 ? "A" : "AM", p = n == 1 ? "P" : "PM";
                if (text.substr(r.pos, am.size()) == am)
                    pm = false;
                else if (text.substr(r.pos, p.size()) == p)
                    pm = true;
                else
                    return fail();
                // Both markers have the same length, so this advance is right for either.
                r.pos += am.size();
                continue;
            }
            case 'g':
                if (text.substr(r.pos, 4) != "A.D.") return fail();
                r.pos += 4;
                continue;
            case 'K': continue;
        }
        if (!v) return fail();
    }
    if (r.pos != text.size()) return fail();
    // Resolved after the loop because the marker may come before the hour in the pattern. With a
    // marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    // Without one the hour is used as read.
    if (pm) {
        if (hour < 1 || hour > 12) return fail();
        hour = hour % 12 + (*pm ? 12 : 0);
    }
    // The constructor does the range checks, such as refusing February 30, and its exception is
    // turned into the same mismatch error as other failures. Adding the fraction cannot leave the
    // calendar, since 9,999,999 ticks after the last whole second is exactly MaxTicks.
    try {
        return DateTime(year, month, day, hour, minute, second).AddTicks(fraction);
    } catch (const std::out_of_range&) {
        return fail();
    }
}

}  // namespace Vesk
