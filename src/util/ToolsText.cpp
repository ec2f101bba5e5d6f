/*
 * Parses and formats numbers, words durations, changes letter case, runs regular expressions and
 * normalizes asset paths, working on UTF-16 text. The signed parser checks the sign and range and
 * leaves the digits to the unsigned one, while the number formatters share the ToText overloads.
 * Unparsable numbers come back as empty optionals, whereas a bad or slow pattern throws. The
 * random generator is the one piece of state kept between calls, and each thread has its own.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "framework/Log.h"
#include "util/Tools.h"

namespace Vesk {
namespace {

// One left-to-right pass over non-overlapping occurrences.
std::u16string ReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to) {
    // `from` must not be empty: an empty needle is found at every position, `start` would not
    // advance and the loop would not end.
    std::u16string out;
    out.reserve(s.size());
    size_t start = 0;
    for (size_t at = s.find(from); at != std::u16string_view::npos; at = s.find(from, start)) {
        out.append(s.substr(start, at - start));
        out.append(to);
        // The search resumes after the match in the source, so replaced text is not scanned again:
        // "////" with "//" to "/" gives "//".
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

// One code unit's simple case mapping; a surrogate, or a mapping that would leave the Basic
// Multilingual Plane, keeps the unit as it is.
char16_t MapUnit(char16_t c, UChar32 (*map)(UChar32)) {
    if (U16_IS_SURROGATE(c)) return c;
    const UChar32 m = map(c);
    return U_IS_BMP(m) ? static_cast<char16_t>(m) : c;
}
char16_t UpperUnit(char16_t c) { return MapUnit(c, &u_toupper); }
char16_t LowerUnit(char16_t c) { return MapUnit(c, &u_tolower); }

// Simple (length-keeping) lower-case mapping of every code point; unpaired surrogates stay.
void AppendLower(std::u16string& out, std::u16string_view s) {
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // Steps over one or two units; an unpaired surrogate comes out as its own value, which has
        // no lower case and is appended unchanged.
        U16_NEXT(s.data(), i, n, c);
        c = u_tolower(c);
        if (U_IS_BMP(c)) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
}

bool IsAsciiLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool IsAsciiUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }

// Catastrophic backtracking in a script's pattern stops with an error instead of a hung frame.
constexpr int32_t kRegexTimeLimit = 2000;

}  // namespace

namespace ToolsDetail {

// The result is a view into the caller's text and is valid only as long as that text. Nothing but
// white space gives an empty view.
std::u16string_view Trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && u_isUWhiteSpace(s[b])) ++b;
    while (e > b && u_isUWhiteSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::optional<uint64_t> ParseUInt64(std::u16string_view s) {
    s = Trim(s);
    if (!s.empty() && s[0] == u'+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char16_t c : s) {
        // Only ASCII digits count, so other scripts' digits, inner spaces and a second sign are
        // refused.
        if (c < u'0' || c > u'9') return std::nullopt;
        const uint64_t d = c - u'0';
        // Tests for overflow before it happens. With v at 1844674407370955161 a next digit of 5
        // gives exactly UINT64_MAX and passes, while 6 lowers the quotient by one and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<int64_t> ParseInt64(std::u16string_view s) {
    s = Trim(s);
    bool negative = !s.empty() && s[0] == u'-';
    if (negative) s.remove_prefix(1);
    // ParseUInt64 accepts a plus sign of its own, so without this test "-+5" would be read as -5.
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) return std::nullopt;
    auto magnitude = ParseUInt64(s);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is allowed
        // here and refused below.
        if (*magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // Negating while still unsigned is defined for that extreme too, where negating a signed
        // value would overflow.
        return static_cast<int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
}

std::optional<double> ParseDouble(std::u16string_view s) {
    s = Trim(s);
    // from_chars does not accept a leading plus sign, so it is removed here.
    if (!s.empty() && s[0] == u'+') s.remove_prefix(1);
    if (s.empty() || s.size() > 512) return std::nullopt;
    std::string ascii;
    ascii.reserve(s.size());
    for (char16_t c : s) {
        // Refused before the narrowing cast, which would drop the upper bits and could turn
        // another character into a digit.
        if (c >= 0x80) return std::nullopt;
        ascii += static_cast<char>(c);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v, std::chars_format::general);
    // The whole text must be used up, so "1.5x" fails, and so does a value beyond the range of
    // double such as "1e999".
    if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return v;
}

std::u16string ToText(int64_t v) {
    // The longest value, INT64_MIN, takes 20 characters.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::u16string(buf, end);
}

std::u16string ToText(uint64_t v) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::u16string(buf, end);
}

std::u16string ToText(double v) {
    // to_chars would spell these values "nan" and "inf", so they are handled first.
    if (std::isnan(v)) return u"NaN";
    if (std::isinf(v)) return v > 0 ? u"Infinity" : u"-Infinity";
    char buf[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double: 0.1 stays "0.1".
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::u16string(buf, end);
}

void ThrowNoConversion(std::u16string_view text, const char* type) {
    throw std::invalid_argument("'" + Utf::ToUtf8(text) + "' is not " + (type[0] == 'i' ? "an " : "a ") + type);
}

std::mt19937& Random() {
    // Seeded on a thread's first call and used without a lock, so the returned reference must not
    // be handed to another thread.
    thread_local std::mt19937 rng{std::random_device{}()};
    return rng;
}

std::string TypeName(const std::type_info& type) {
    int status = 0;
    // The demangler returns memory from malloc, which has to go back through free rather than
    // delete. If it fails, the raw type name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void LogUnsupportedArrayType(std::string_view typeName) {
    Framework::Log::Error("Unsupport Type {0} in StrBytesToArray(), You can custom this.", typeName);
}

void LogUnsupportedArrayType(const std::type_info& type) { LogUnsupportedArrayType(TypeName(type)); }

}  // namespace ToolsDetail

// Parts that are zero are left out: 90061 seconds gives "1天1小时1分钟1秒", and 0 gives an empty string.
std::u16string Tools::HumanizeTimeString(int32_t seconds) {
    const int32_t days = seconds / 86400;
    const int32_t hours = seconds / 3600 % 24;
    const int32_t minutes = seconds / 60 % 60;
    const int32_t secs = seconds % 60;
    std::u16string out;
    if (days != 0) out += ToolsDetail::ToText(int64_t{days}) + u"天";
    if (hours != 0) out += ToolsDetail::ToText(int64_t{hours}) + u"小时";
    if (minutes != 0) out += ToolsDetail::ToText(int64_t{minutes}) + u"分钟";
    if (secs != 0) out += ToolsDetail::ToText(int64_t{secs}) + u"秒";
    return out;
}

std::u16string Tools::HumanizeNumber(int32_t number) {
    struct Unit {
        int32_t value;
        const char16_t* name;
    };
    // Largest first, because the first unit that fits wins. The comparison is strict and the
    // division drops the rest: 10000 stays "10000", 25000 becomes "2万". Negative numbers match no
    // unit and are printed in full.
    static constexpr Unit kUnits[] = {{100000000, u"亿"}, {10000000, u"千万"}, {1000000, u"百万"}, {10000, u"万"}};
    for (const Unit& u : kUnits)
        if (number > u.value) return ToolsDetail::ToText(int64_t{number / u.value}) + u.name;
    return ToolsDetail::ToText(int64_t{number});
}

std::u16string Tools::NumberFormatTo3(int64_t num, std::u16string_view sp) {
    // Every digit placeholder is optional, so zero has no digits at all.
    if (num == 0) return {};
    // Negating as unsigned also handles INT64_MIN, whose magnitude does not fit in int64_t.
    uint64_t magnitude = num < 0 ? 0 - static_cast<uint64_t>(num) : static_cast<uint64_t>(num);
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const size_t n = static_cast<size_t>(end - digits);
    std::u16string out;
    out.reserve(n + n / 3 * sp.size() + 1);
    if (num < 0) out += u'-';
    for (size_t i = 0; i < n; ++i) {
        // A separator goes in front of a digit when the digits left, this one included, form whole
        // groups of three: in 1234567 that is before the 2 and the 5.
        if (i > 0 && (n - i) % 3 == 0) out += sp;
        out += static_cast<char16_t>(digits[i]);
    }
    return out;
}

// Only the first unit is raised and the rest is lowered: "hELLO" becomes "Hello".
std::u16string Tools::ToTitleCase(std::u16string_view word) {
    std::u16string out;
    if (word.empty()) return out;
    out.reserve(word.size());
    out += UpperUnit(word[0]);
    AppendLower(out, word.substr(1));
    return out;
}

std::u16string Tools::ToSentenceCase(std::u16string_view str) {
    std::u16string out;
    if (str.empty()) return out;
    // Each underscore uses up a lower-case and upper-case pair, so at most one is added for every
    // two units.
    out.reserve(str.size() + str.size() / 2);
    std::u16string s(str);
    s[0] = LowerUnit(s[0]);
    for (size_t i = 0; i < s.size(); ++i) {
        // A break is made only where an ASCII lower-case letter meets an upper-case one:
        // "MaxHealthPoint" becomes "max_health_point".
        if (i + 1 < s.size() && IsAsciiLower(s[i]) && IsAsciiUpper(s[i + 1])) {
            out += s[i];
            out += u'_';
            out += static_cast<char16_t>(s[i + 1] - u'A' + u'a');
            // The capital has been written already, so it is skipped.
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::vector<std::optional<std::u16string>>> Tools::Match(std::u16string_view find,
                                                                       std::u16string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // This constructor borrows the characters instead of copying them, so the caller's text must
    // outlive the pattern and matcher; `false` says no terminator follows.
    const icu::UnicodeString pat(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(pat, 0, where, status));
    if (U_FAILURE(status))
        throw std::invalid_argument("bad pattern '" + Utf::ToUtf8(pattern) + "': " + u_errorName(status) +
                                    " at offset " + std::to_string(where.offset));
    const icu::UnicodeString text(false, find.data(), static_cast<int32_t>(find.size()));
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(text, status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("regex: ") + u_errorName(status));
    m->setTimeLimit(kRegexTimeLimit, status);
    const int32_t groups = m->groupCount();
    // A pattern without groups returns no list at all, and is not even searched. A pattern with
    // groups that finds nothing returns a list of empty entries.
    if (groups == 0) return std::nullopt;
    std::vector<std::optional<std::u16string>> out(static_cast<size_t>(groups));
    const bool found = m->find(status);
    if (status == U_REGEX_TIME_OUT) throw std::runtime_error("pattern '" + Utf::ToUtf8(pattern) + "' took too long");
    if (!found) return out;
    for (int32_t g = 1; g <= groups; ++g) {
        const int32_t b = m->start(g, status), e = m->end(g, status);
        // An unmatched group has start -1. The first unmatched or zero-length group ends the
        // copying, and the entries from there on stay empty.
        if (U_FAILURE(status) || b < 0 || e <= b) break;
        out[static_cast<size_t>(g - 1)] =
            std::u16string(find.substr(static_cast<size_t>(b), static_cast<size_t>(e - b)));
    }
    return out;
}

bool Tools::IsNumber(std::optional<std::u16string_view> str) {
    if (!str || str->empty()) {
        Framework::Log::Warning("传入的值为空！请检查");
        return false;
    }
    // "^\d*$": Unicode decimal digits only; '$' also matches before one final line feed.
    std::u16string_view s = *str;
    // A text of just one line feed has nothing left to check and counts as a number, as the
    // pattern allows zero digits.
    if (s.back() == u'\n') s.remove_suffix(1);
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(s.data(), i, n, c);
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return false;
    }
    return true;
}

// Compares whole fields between separators: "1,12,3" contains "12" but not "2". Two separators in
// a row enclose an empty field that matches an empty testValue.
bool Tools::IsContains(std::optional<std::u16string_view> numberStr, std::u16string_view testValue, char16_t sp) {
    if (!numberStr || numberStr->empty()) return false;
    std::u16string_view s = *numberStr;
    for (size_t start = 0;;) {
        size_t end = s.find(sp, start);
        if (s.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start) == testValue)
            return true;
        if (end == std::u16string_view::npos) return false;
        start = end + 1;
    }
}

std::u16string Tools::FormatToAssetUrl(std::u16string_view filePath) {
    // Backslashes go first, so the slash steps that follow also see the ones they turn into.
    std::u16string s = ReplaceAll(filePath, u"\\", u"/");
    s = ReplaceAll(s, u"//", u"/");
    s = std::u16string(ToolsDetail::Trim(s));
    // The pass before halves runs of slashes; one of five or six leaves three, which shrink to one
    // here.
    s = ReplaceAll(s, u"///", u"/");
    s = std::u16string(ToolsDetail::Trim(s));
    s = ReplaceAll(s, u"\\\\", u"/");
    return std::u16string(ToolsDetail::Trim(s));
}

}  // namespace Vesk
