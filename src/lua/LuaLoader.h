#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lua/runtime/LuaRef.h"

namespace Vesk {

// Finds, reads, decrypts and runs the game's scripts. A relative name R ("game_lua/vesk_lua/main",
// used verbatim: "." is not a separator) is searched as
//   1. Lua/R.dat under the persistent-data directory,
//   2. Lua/R.dat under the shipped-data directory (the application package on Android),
//   3. the packaged-scripts table entry Lua/R.lua of Game.Lua.
// In editor resource mode the path is EditorProductPath/Lua/R: steps 1 and 2 test that absolute
// path + ".dat" and step 3 reads the file + ".lua" from disk. The first location that has the
// file wins. Main thread only.
class LuaLoader {
public:
    using Bytes = std::vector<uint8_t>;

    static std::string GetScriptPath(const std::string& relativePath);
    // The plain script bytes, or nothing (warning "File not exit:" + the .dat path).
    static std::optional<Bytes> LoadScript(const std::string& relativePath);
    // Loads through Game.Lua's cache and runs the script; returns its results.
    static LuaValues CallScript(const std::string& relativePath);
    // Runs the bytes as chunk `file` (cached first with bAdd); a failure is logged as
    // "DoString failed.{0}- {1}" and gives nothing.
    static LuaValues DoString(const Bytes& script, const std::string& file, bool bAdd);
    static bool IsPersistentExist(const std::string& path);
    // Throws "Not exist PersistentData path: " + path when missing.
    static Bytes LoadPersistent(const std::string& path);
    static bool IsStreamingExists(const std::string& path);
    // Throws "Not exist Streaming Assets path:" + path when missing.
    static Bytes LoadStreamAsset(const std::string& path);
    // The whole file without a leading UTF-8 byte-order mark (noted on the engine console).
    static Bytes ReadAllBytes(const std::string& resPath);
    static bool IsDebugExist(const std::string&) { return false; }
    static std::optional<Bytes> LoadDebug(const std::string&) { return std::nullopt; }
};

}  // namespace Vesk
