#pragma once
#include <string>

namespace Vesk {

// URI data escaping (RFC 3986): every byte but the unreserved ones becomes "%XX".
class WebUtility {
public:
    static std::string EscapeString(const std::string& text);
    static std::string UnescapeString(const std::string& text);
};

}  // namespace Vesk
