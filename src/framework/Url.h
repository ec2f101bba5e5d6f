#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/WebForm.h"

namespace Vesk::Framework::Utility {

// RFC 3986 percent-encoding of data (bytes are UTF-8 as given).
struct Url {
    // Every byte except the unreserved ones (letters, digits, "-", ".", "_", "~") becomes "%XX"
    // with upper-case hexadecimal digits.
    static std::string Escape(std::string_view text);
    // Decodes "%XX" sequences (either case); a "%" not followed by two hex digits stays as it is.
    static std::string Unescape(std::string_view text);

    // name=value pairs joined by "&", names and values escaped with Escape, in field order.
    static std::string EncodeForm(const WebForm& form);
    // The reverse, also accepting "+" for a space as browsers send it.
    static std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body);
};

}  // namespace Vesk::Framework::Utility
