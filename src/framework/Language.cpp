/*
 * Maps languages to their names and back through one table indexed by the enum's numeric value.
 */
#include "framework/Language.h"

#include <array>

namespace Vesk::Framework {
namespace {
constexpr std::array<std::string_view, 51> kNames = {
    "Unspecified",
    "Afrikaans",
    "Albanian",
    "Arabic",
    "Basque",
    "Belarusian",
    "Bulgarian",
    "Catalan",
    "ChineseSimplified",
    "ChineseTraditional",
    "Croatian",
    "Czech",
    "Danish",
    "Dutch",
    "English",
    "Estonian",
    "Faroese",
    "Finnish",
    "French",
    "Georgian",
    "German",
    "Greek",
    "Hebrew",
    "Hungarian",
    "Icelandic",
    "Indonesian",
    "Italian",
    "Japanese",
    "Korean",
    "Latvian",
    "Lithuanian",
    "Macedonian",
    "Malayalam",
    "Norwegian",
    "Persian",
    "Polish",
    "PortugueseBrazil",
    "PortuguesePortugal",
    "Romanian",
    "Russian",
    "SerboCroatian",
    "SerbianCyrillic",
    "SerbianLatin",
    "Slovak",
    "Slovenian",
    "Spanish",
    "Swedish",
    "Thai",
    "Turkish",
    "Ukrainian",
    "Vietnamese",
};
// Ties the table's length to Vietnamese, the enum's last value. It can't notice two names in
// swapped order: entry 14 has to be "English" because Language::English is 14.
static_assert(kNames.size() == static_cast<size_t>(Language::Vietnamese) + 1);
}  // namespace

std::string_view ToString(Language language) {
    auto i = static_cast<size_t>(language);
    // A negative value turns into a huge size_t, so this one bound check covers both ends.
    return i < kNames.size() ? kNames[i] : "Unspecified";
}

std::optional<Language> ParseLanguage(std::string_view name) {
    // The comparison is case-sensitive. "Unspecified" is a table entry too, so it yields
    // Language::Unspecified and not an empty result.
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<Language>(i);
    return std::nullopt;
}

}  // namespace Vesk::Framework
