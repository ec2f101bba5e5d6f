/*
 * Converts text between UTF-8 and UTF-16 and checks UTF-8. Pure ASCII takes a direct copy; other
 * text goes into a buffer sized for the worst case, is converted by ICU and cut to the real
 * length. The position of an error is looked for only after a conversion has failed.
 */
#include "util/ToolsUtf.h"

#include <string>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace Vesk::Utf {
namespace {

// Offset of the first ill-formed sequence, or npos.
size_t FirstInvalid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        // U8_NEXT moves `i` past the sequence and reports bad input as a negative value, so the
        // start is remembered first.
        int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return static_cast<size_t>(at);
    }
    return std::string_view::npos;
}

bool Ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// The message counts bytes from 1, the field from 0.
Utf8Error::Utf8Error(size_t offset)
    : std::invalid_argument("invalid UTF-8 at byte " + std::to_string(offset + 1)), offset(offset) {}

void ToUtf16(std::string_view utf8, std::u16string& out) {
    // Lua strings are mostly ASCII: widen those without the converter.
    if (Ascii(utf8)) {
        out.assign(utf8.begin(), utf8.end());
        return;
    }
    // ICU takes lengths as int32_t.
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("string too long");
    // A UTF-16 form never has more code units than the UTF-8 form has bytes.
    out.resize(utf8.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // U_SENTINEL as the substitute makes ICU report an error on bad input instead of replacing it.
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), U_SENTINEL, nullptr, &status);
    if (U_FAILURE(status)) {
        size_t bad = FirstInvalid(utf8);
        throw Utf8Error(bad == std::string_view::npos ? 0 : bad);
    }
    out.resize(static_cast<size_t>(length));
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    ToUtf16(utf8, out);
    return out;
}

void AppendUtf8(std::u16string_view utf16, std::string& out) {
    bool ascii = true;
    for (char16_t c : utf16)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    // Existing text in `out` is kept; the new bytes start here.
    const size_t at = out.size();
    if (ascii) {
        out.resize(at + utf16.size());
        for (size_t i = 0; i < utf16.size(); ++i) out[at + i] = static_cast<char>(utf16[i]);
        return;
    }
    // A unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units. The limit
    // keeps three times the size within int32_t.
    if (utf16.size() > static_cast<size_t>(INT32_MAX / 3)) throw std::length_error("string too long");
    out.resize(at + utf16.size() * 3);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + at, static_cast<int32_t>(utf16.size() * 3), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, &substitutions, &status);
    // Output that fills the buffer exactly sets only a not-terminated warning, which U_FAILURE
    // does not count.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("UTF-16 to UTF-8 failed: ") + u_errorName(status));
    out.resize(at + static_cast<size_t>(length));
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    AppendUtf8(utf16, out);
    return out;
}

bool IsValidUtf8(std::string_view utf8) { return Ascii(utf8) || FirstInvalid(utf8) == std::string_view::npos; }

}  // namespace Vesk::Utf
