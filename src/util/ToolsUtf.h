#pragma once
// UTF-8 <-> UTF-16 at the edge between Lua (UTF-8) and the tools (UTF-16 code units), on ICU's
// converters. Ill-formed input is refused, never repaired, so no script gets back a string that
// differs from what it passed in.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vesk::Utf {

// Ill-formed UTF-8; `offset` is the first byte that does not belong to a well-formed sequence.
class Utf8Error : public std::invalid_argument {
public:
    Utf8Error(size_t offset);
    size_t offset;
};

// Throws Utf8Error on ill-formed input (overlong forms, surrogates and values above U+10FFFF
// included).
std::u16string ToUtf16(std::string_view utf8);
// The same into `out` (replaced), reusing its storage.
void ToUtf16(std::string_view utf8, std::u16string& out);
// Unpaired surrogates (which only code-unit slicing can make) become U+FFFD.
std::string ToUtf8(std::u16string_view utf16);
void AppendUtf8(std::u16string_view utf16, std::string& out);

bool IsValidUtf8(std::string_view utf8);

}  // namespace Vesk::Utf
