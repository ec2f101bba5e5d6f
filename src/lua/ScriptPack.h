#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// A blob that cannot be written or read.
class ScriptPackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The packaged-scripts blob: entries back to back up to the end, no header and no count. Each
// entry is its name (byte length as an unsigned 7-bit-group varint, least significant group first,
// then the UTF-8 bytes), its data length (int32, little-endian) and its data.
//
// This is the writer used by `vesk pack` and a reader for tools and tests; the runtime reads blobs
// with LuaComponent::DecodeLuaBytes.
class ScriptPack {
public:
    using Bytes = std::vector<uint8_t>;
    struct Entry {
        std::string name;
        Bytes data;
        bool operator==(const Entry&) const = default;
    };

    // Names must be valid UTF-8 and data at most INT32_MAX bytes; otherwise ScriptPackError.
    static Bytes Encode(std::span<const Entry> entries);
    static void Append(Bytes& blob, std::string_view name, std::span<const uint8_t> data);

    struct DecodeOptions {
        // Also reject what the runtime tolerates: a data field cut short by the end of the blob, a
        // negative length and a name that is not UTF-8.
        bool strict = true;
    };
    // The entries in blob order. A duplicate name, or a blob that ends inside a name or a length
    // field, is an error; without `strict`, short data yields the bytes present and a length <= 0
    // an empty entry, as the runtime reads them.
    static std::vector<Entry> Decode(std::span<const uint8_t> blob, DecodeOptions options);
    static std::vector<Entry> Decode(std::span<const uint8_t> blob) { return Decode(blob, DecodeOptions{}); }

    // "Lua/<name>.lua" for a script at `relative` (e.g. "game_lua/vesk_lua/main.lua") below the source
    // directory: its path without extension, '/'-separated.
    static std::string EntryName(const std::filesystem::path& relative);
    // The script name without the "Lua/" prefix and the extension: "game_lua/vesk_lua/main".
    static std::string ScriptName(const std::filesystem::path& relative);

    static bool IsValidUtf8(std::string_view text);
};

}  // namespace Vesk
