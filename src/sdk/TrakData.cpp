/*
 * Turns one launch record into a single line of JSON. ToJson appends the texts first and the three
 * numbers last, passing each present text through Quote. Quote walks the text with NextCodePoint,
 * which steps past at least one byte per call so that the loop ends, and writes the result as pure
 * ASCII.
 */
#include "sdk/TrakData.h"

#include <cstdint>
#include <cstdio>

namespace Vesk {
namespace {

// unit must fit 16 bits: the six characters and the terminating zero then fit buf.
void AppendEscape(std::string& out, uint32_t unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD for a malformed one.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    // Bytes 0xF5 and above land in the two-byte case here, so the next line has to turn them away
    // separately.
    int extra = (b >= 0xF0 && b <= 0xF4) ? 3 : (b >= 0xE0) ? 2 : (b >= 0xC2 && b < 0xE0) ? 1 : -1;
    if (extra < 0 || b > 0xF4) return 0xFFFD;
    // Keeps the lead byte's payload bits: 0xC3 0xA9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is decoded afresh by the next call.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past Unicode's end and lone surrogates.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

std::string TrakData::Quote(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = NextCodePoint(s, i);
        if (cp == '"')
            out += "\\\"";
        else if (cp == '\\')
            out += "\\\\";
        else if (cp >= 0x20 && cp < 0x7F)
            out += static_cast<char>(cp);
        else if (cp < 0x10000)
            AppendEscape(out, cp);
        else {
            cp -= 0x10000;
            AppendEscape(out, 0xD800 + (cp >> 10));
            AppendEscape(out, 0xDC00 + (cp & 0x3FF));
        }
    }
    return out + "\"";
}

std::string TrakData::ToJson() const {
    std::string out = "{";
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        out += '"';
        out += key;
        out += "\":";
        out += v ? Quote(*v) : std::string("null");
        out += ',';
    };
    auto number = [&](const char* key, int v, bool last) {
        out += '"';
        out += key;
        out += "\":";
        out += std::to_string(v);
        if (!last) out += ',';
    };
    text("country_code", country_code);
    text("channel", channel);
    text("put_on_mark", put_on_mark);
    text("operation_system", operation_system);
    text("device_model", device_model);
    text("device_id", device_id);
    text("client_version", client_version);
    text("sdk_uid", sdk_uid);
    text("now_date", now_date);
    text("now_time", now_time);
    number("step", step, false);
    number("app_first_start", app_first_start, false);
    number("resource_update_state", resource_update_state, true);
    return out + "}";
}

}  // namespace Vesk
