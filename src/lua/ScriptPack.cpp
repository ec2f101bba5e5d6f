/*
 * Writes scripts into one blob and reads them back. Encode passes its entries to Append, which
 * checks an entry before adding its name length, name, data length and data. Decode walks the blob
 * with a single position that stays within it: before a read, the size needed is compared with the
 * bytes left. ScriptName and EntryName derive entry names from file paths.
 */
#include "lua/ScriptPack.h"

#include <cstring>
#include <limits>
#include <set>

namespace Vesk {
namespace {

// A name length never needs more than five groups (it is at most INT32_MAX).
constexpr int kMaxVarintBytes = 5;

}  // namespace

bool ScriptPack::IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        // C0 and C1 could only start overlong forms, so they are rejected along with stray
        // continuation bytes 80 to BF.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // The last continuation byte sits at i + need, which must be inside the text: a text of
        // just E2 82 gives 0 + 2 >= 2 and is rejected.
        if (i + need >= text.size()) return false;
        for (size_t k = 1; k <= need; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) return false;
        }
        i += need + 1;
    }
    return true;
}

void ScriptPack::Append(Bytes& blob, std::string_view name, std::span<const uint8_t> data) {
    // The checks come before the first write, so a rejected entry leaves the blob unchanged.
    // Duplicate names are not caught here, but Decode refuses them.
    if (!IsValidUtf8(name)) throw ScriptPackError("Script name is not valid UTF-8.");
    constexpr auto kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (name.size() > kMax) throw ScriptPackError("Script name is too long.");
    if (data.size() > kMax)
        throw ScriptPackError("Script '" + std::string(name) + "' is larger than 2 GiB and cannot be packed.");
    // Low seven bits first, with the top bit set while more follow: 300 becomes AC 02. An empty
    // name still writes one zero byte.
    for (size_t n = name.size();;) {
        uint8_t group = n & 0x7F;
        n >>= 7;
        blob.push_back(n != 0 ? static_cast<uint8_t>(group | 0x80) : group);
        if (n == 0) break;
    }
    blob.insert(blob.end(), name.begin(), name.end());
    auto length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(length >> (8 * i)));
    blob.insert(blob.end(), data.begin(), data.end());
}

ScriptPack::Bytes ScriptPack::Encode(std::span<const Entry> entries) {
    size_t total = 0;
    for (const auto& e : entries) total += kMaxVarintBytes + e.name.size() + 4 + e.data.size();
    Bytes blob;
    blob.reserve(total);
    for (const auto& e : entries) Append(blob, e.name, e.data);
    return blob;
}

std::vector<ScriptPack::Entry> ScriptPack::Decode(std::span<const uint8_t> blob, DecodeOptions options) {
    std::vector<Entry> entries;
    std::set<std::string, std::less<>> seen;
    size_t pos = 0;
    // Throws on every call, so the code after a check can rely on the tested condition.
    auto fail = [&](const std::string& what) -> void {
        throw ScriptPackError("Script blob: " + what + " at byte " + std::to_string(pos) + " (entry " +
                              std::to_string(entries.size() + 1) + ").");
    };
    while (pos < blob.size()) {
        const size_t start = pos;
        uint64_t nameLength = 0;
        for (int shift = 0;; shift += 7) {
            if (pos >= blob.size()) fail("blob ends inside a name length");
            if (shift / 7 >= kMaxVarintBytes) fail("name length has more than 5 bytes");
            uint8_t b = blob[pos++];
            nameLength |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        // Five groups carry up to 35 bits, so the range still needs a check.
        if (nameLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) fail("name length out of range");
        if (nameLength > blob.size() - pos) fail("blob ends inside a name");
        std::string name(reinterpret_cast<const char*>(blob.data() + pos), static_cast<size_t>(nameLength));
        pos += static_cast<size_t>(nameLength);
        if (options.strict && !IsValidUtf8(name)) fail("name is not valid UTF-8");
        if (blob.size() - pos < 4) fail("blob ends inside the length of '" + name + "'");
        uint32_t raw = 0;
        for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(blob[pos + static_cast<size_t>(i)]) << (8 * i);
        pos += 4;
        int32_t length;
        std::memcpy(&length, &raw, sizeof length);
        if (length < 0 && options.strict) fail("negative length of '" + name + "'");
        size_t want = length > 0 ? static_cast<size_t>(length) : 0;
        if (want > blob.size() - pos && options.strict) fail("data of '" + name + "' cut short");
        // Without strict, a length of 10 with 4 bytes left takes those 4 and ends the loop.
        size_t take = std::min(want, blob.size() - pos);
        if (!seen.insert(name).second) {
            // Makes the message point at the start of the repeated entry instead of its data.
            pos = start;
            fail("duplicate name '" + name + "'");
        }
        entries.push_back(Entry{std::move(name), Bytes(blob.begin() + static_cast<std::ptrdiff_t>(pos),
                                                       blob.begin() + static_cast<std::ptrdiff_t>(pos + take))});
        pos += take;
    }
    return entries;
}

std::string ScriptPack::ScriptName(const std::filesystem::path& relative) {
    auto p = relative;
    // Drops the last extension alone: "a/b.c.lua" becomes "a/b.c".
    p.replace_extension();
    return p.generic_string();
}

std::string ScriptPack::EntryName(const std::filesystem::path& relative) {
    // Files that differ only in their extension get the same entry name, which Decode would reject
    // as a duplicate.
    return "Lua/" + ScriptName(relative) + ".lua";
}

}  // namespace Vesk
