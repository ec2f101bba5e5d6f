#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    // An editor-mode script: nothing when no regular file is there, else as ReadAllBytes.
    static std::optional<Bytes> ReadEditorFile(const std::string& path);
    static bool IsDebugExist(const std::string&) { return false; }
    static std::optional<Bytes> LoadDebug(const std::string&) { return std::nullopt; }

    // What went wrong in the last CallScript or DoString that failed, for the host to report
    // with the file a developer has to open.
    struct Failure {
        std::string script;   // the relative name
        std::string message;  // the Lua error, or empty when no location holds the script
    };
    static inline std::optional<Failure> s_LastFailure;
    // Where each script that was loaded came from (a file path, or the packaged-scripts entry).
    static inline std::map<std::string, std::string> s_Sources;
    // The first "chunk:line: text" of an error message, innermost first (a module's syntax error
    // rather than the require that loaded it), with the chunk name of a loaded script replaced
    // by its file: "/game/Product/Lua/game_lua/vesk_lua/main.lua:3: unexpected symbol".
    // The message's first line when it names no location.
    static std::string Locate(std::string_view message);
    // The file a developer creates to provide the script `relativePath` in editor resource mode.
    static std::string EditorFileFor(const std::string& relativePath);
};

}  // namespace Vesk
