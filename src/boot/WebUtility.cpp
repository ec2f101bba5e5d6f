/*
 * Forwards escaping and unescaping to the framework's Url helpers, so boot code and Lua share one
 * implementation.
 */
#include "boot/WebUtility.h"

#include "framework/Url.h"

namespace Vesk {

std::string WebUtility::EscapeString(const std::string& text) { return Framework::Utility::Url::Escape(text); }
std::string WebUtility::UnescapeString(const std::string& text) { return Framework::Utility::Url::Unescape(text); }

}  // namespace Vesk
