#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace Vesk::App {

// Option checks whose failures read as sentences: "--frames must be a positive integer".
// (CLI11 reports them as "--frames: must be ...", which RunCommandLine turns into that.)
CLI::Validator PositiveInteger();
CLI::Validator IntegerRange(long long low, long long high);
CLI::Validator PositiveSeconds();  // a finite number above 0 (no nan, no inf)
CLI::Validator PositiveNumber();
CLI::Validator NonNegativeNumber();
CLI::Validator NumberRange(double low, double high);
// One of `names`, in any case when `ignoreCase` (the value is then stored in lower case).
CLI::Validator OneOf(std::vector<std::string> names, bool ignoreCase = false);

// "a, b or c"
std::string JoinAlternatives(const std::vector<std::string>& names, const char* last = " or ",
                             const char* separator = ", ");

// The closest of `candidates` to a mistyped `word`, or empty when none is close.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace Vesk::App
