/*
 * Percent-encodes and decodes text byte by byte and converts form fields to and from a
 * name=value&name=value body. Both decoding functions share Decode and differ in whether '+' means
 * a space. Malformed escapes pass through unchanged instead of failing.
 */
#include "framework/Url.h"

namespace Vesk::Framework::Utility {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Needs two characters after the '%', so a final "%4" stays as it is, as does "%zz". "%41"
        // gives 4 * 16 + 1 = 65, 'A'. "%2B" yields a literal '+' in both modes, because decoded
        // output is not scanned again.
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

}  // namespace

std::string Url::Escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so byte 0xE9 splits into 14 and 9 and gives "%E9"; a negative char would index
    // outside kHex.
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string Url::Unescape(std::string_view text) { return Decode(text, false); }

std::string Url::EncodeForm(const WebForm& form) {
    std::string out;
    for (auto& [name, value] : form.Fields()) {
        if (!out.empty()) out.push_back('&');
        out += Escape(name);
        out.push_back('=');
        out += Escape(value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Url::DecodeForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t pos = 0;
    // After a trailing '&' pos equals the size, which gives one empty, skipped part; after the
    // last part it is size + 1 and the loop ends.
    while (pos <= body.size() && !body.empty()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        auto part = body.substr(pos, amp - pos);
        if (!part.empty()) {
            // Split before decoding, so an escaped '=' stays data; "a=b=c" gives "a" and "b=c".
            auto eq = part.find('=');
            if (eq == std::string_view::npos)
                fields.emplace_back(Decode(part, true), std::string());
            else
                fields.emplace_back(Decode(part.substr(0, eq), true), Decode(part.substr(eq + 1), true));
        }
        pos = amp + 1;
    }
    return fields;
}

}  // namespace Vesk::Framework::Utility
