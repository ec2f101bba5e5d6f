#pragma once
// Reading JSON that comes from outside the program: product files, stored settings, server
// answers, SDK messages. Every such text is parsed here, with one nesting limit, and its integers
// are read exactly or refused.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Vesk::Engine {

// The deepest nesting of arrays and objects any JSON input may have, and of elements in any XML
// input. Real files use a handful of levels; what consumes a document (writing it back, building
// a template tree, handing it to Lua) recurses once per level, so a text nested 100,000 deep must
// be refused before that happens.
inline constexpr int MaxNestingDepth = 256;

// Parses a whole JSON text. Throws nlohmann::json::parse_error on a syntax error and on nesting
// deeper than MaxNestingDepth, which is detected while parsing (the error gives its line and column).
nlohmann::json ParseJson(std::string_view text);
// The same without exceptions: a discarded value (is_discarded()) on any error.
nlohmann::json ParseJsonOrDiscarded(std::string_view text);

// A JSON number as an integer of T exactly: an integer, or a number without a fraction, within
// T's range; nothing for anything else (1.5, 1e30, 4294967297 for a 32-bit field, a string).
template <class T>
std::optional<T> ExactInteger(const nlohmann::json& v) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (std::in_range<T>(u)) return static_cast<T>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if (std::in_range<T>(i)) return static_cast<T>(i);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // T's bounds are powers of two, exact as doubles: [-2^digits, 2^digits) or [0, 2^digits).
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lower = std::is_signed_v<T> ? -upper : 0.0;
        if (std::isfinite(d) && d == std::trunc(d) && d >= lower && d < upper) return static_cast<T>(d);
    }
    return std::nullopt;
}

// 32 bits (a hash code, a mask) written as a signed or an unsigned 32-bit integer.
std::optional<uint32_t> Exact32Bits(const nlohmann::json& v);

// Decimal text as an integer of T: an optional '-' and digits, nothing else, within T's range.
template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!negative) {
        if (std::in_range<T>(n)) return static_cast<T>(n);
        return std::nullopt;
    }
    if (n > uint64_t(1) << 63) return std::nullopt;
    int64_t i = n == uint64_t(1) << 63 ? INT64_MIN : -static_cast<int64_t>(n);
    if (std::in_range<T>(i)) return static_cast<T>(i);
    return std::nullopt;
}

// "an integer of -2147483648..2147483647": the words for T's range in messages.
template <class T>
std::string IntegerRangeText() {
    return "an integer of " + std::to_string(std::numeric_limits<T>::min()) + ".." +
           std::to_string(std::numeric_limits<T>::max());
}

}  // namespace Vesk::Engine
