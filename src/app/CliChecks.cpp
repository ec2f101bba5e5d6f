/*
 * Builds the CLI11 validators for option values and the spelling hints for mistyped words. Each
 * validator parses the text again by itself and answers with an empty string to accept it, or with
 * a phrase starting "must be" to refuse it. The numeric ones share two strict parsers that accept
 * a value only when the whole text is used up. OneOf also rewrites the accepted text when it
 * ignores case, and borrows Nearest, which ranks candidates by edit distance.
 */
#include "app/CliChecks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace Vesk::App {
namespace {

std::optional<long long> ParseInteger(const std::string& s) {
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars skips no spaces and takes no leading "+", so " 5" and "+5" are refused. An empty
    // text or a value beyond long long sets `ec`; "12x" parses as 12 but leaves `end` before the
    // x.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> ParseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(s, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // NaN has to be stopped here: comparisons such as `*v <= 0` are false for it, so the range
    // checks of the callers would let it through.
    if (used != s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string Lower(std::string s) {
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Levenshtein distance in a single row: before step i, row[j] is the cost of turning the first i-1
// letters of `a` into the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so
// the answer is 1.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saves the old value before it is overwritten; the next column needs it as its
            // diagonal neighbour.
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

CLI::Validator PositiveInteger() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            auto v = ParseInteger(s);
            if (!v || *v <= 0)
                return "must be a positive integer (1 to " + std::to_string(std::numeric_limits<int64_t>::max()) +
                       "), not '" + s + "'";
            return {};
        },
        "POSITIVE INTEGER");
}

CLI::Validator IntegerRange(long long low, long long high) {
    // The bounds are captured by value because the validator is used after this function has
    // returned. Both ends are accepted.
    return CLI::Validator(
        [low, high](std::string& s) -> std::string {
            auto v = ParseInteger(s);
            if (!v || *v < low || *v > high)
                return "must be an integer from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                       s + "'";
            return {};
        },
        std::to_string(low) + " TO " + std::to_string(high));
}

CLI::Validator PositiveSeconds() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            auto v = ParseNumber(s);
            if (!v || *v <= 0) return "must be a positive number of seconds, not '" + s + "'";
            return {};
        },
        "SECONDS > 0");
}

CLI::Validator PositiveNumber() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            auto v = ParseNumber(s);
            if (!v || *v <= 0) return "must be a positive number, not '" + s + "'";
            return {};
        },
        "NUMBER > 0");
}

CLI::Validator NonNegativeNumber() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            auto v = ParseNumber(s);
            if (!v || *v < 0) return "must be a number of 0 or more, not '" + s + "'";
            return {};
        },
        "NUMBER >= 0");
}

CLI::Validator NumberRange(double low, double high) {
    auto text = [](double d) {
        // to_string writes six decimals: 0.5 becomes "0.500000" and is cut to "0.5". For 10 the
        // zeros are stripped only as far as the point, which is then dropped, leaving "10".
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    };
    return CLI::Validator(
        [=](std::string& s) -> std::string {
            auto v = ParseNumber(s);
            if (!v || *v < low || *v > high)
                return "must be a number from " + text(low) + " to " + text(high) + ", not '" + s + "'";
            return {};
        },
        text(low) + " TO " + text(high));
}

CLI::Validator OneOf(std::vector<std::string> names, bool ignoreCase) {
    std::string shown = JoinAlternatives(names);
    return CLI::Validator(
        [names, ignoreCase, shown](std::string& s) -> std::string {
            // Only the typed text is lowered, so with `ignoreCase` the entries of `names` must be
            // in lower case to match at all.
            std::string key = ignoreCase ? Lower(s) : s;
            for (auto& n : names)
                if (n == key) {
                    s = key;
                    return {};
                }
            std::string near = Nearest(s, names);
            return "must be " + shown + ", not '" + s + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)");
        },
        "{" + JoinAlternatives(names, ",", ",") + "}");
}

std::string JoinAlternatives(const std::vector<std::string>& names, const char* last, const char* separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first, so one name stands alone, two give "a
        // or b" with the defaults, and an empty list gives an empty string.
        if (i > 0) out += i + 1 == names.size() ? last : separator;
        out += names[i];
    }
    return out;
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = std::numeric_limits<size_t>::max();
    for (auto& c : candidates) {
        size_t d = Distance(Lower(word), Lower(c));
        // Strictly less, so the earlier candidate wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Close enough to be a typing slip: a third of the word, at least two edits.
    if (best.empty() || bestDistance == 0 || bestDistance > std::max<size_t>(2, word.size() / 3)) return {};
    // For example, "sevre" is two edits from "serve" and the limit for five letters is 2, so it is
    // offered. A twelve-letter word may be four edits away. A candidate differing only in case has
    // distance 0 and gives no suggestion.
    return best;
}

}  // namespace Vesk::App
