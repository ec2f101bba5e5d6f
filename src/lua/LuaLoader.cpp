/*
 * Turns a relative script name into bytes and runs them in the Lua environment. CallScript asks
 * the component's cache first and falls back to LoadScript, which picks a location, records it in
 * s_Sources and decrypts what it read; DoString then caches and runs the result. Failures end up
 * in s_LastFailure, and Locate uses s_Sources to turn the chunk names in an error message back
 * into files.
 */
#include "lua/LuaLoader.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>

#include "boot/Game.h"
#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Console.h"
#include "framework/BaseComponent.h"
#include "framework/Log.h"
#include "lua/AndroidUtility.h"
#include "lua/LuaComponent.h"
#include "lua/ScriptCipher.h"
#include "lua/runtime/LuaErrorLog.h"

namespace Vesk {
namespace fs = std::filesystem;

namespace {

bool EditorResourceMode() {
    auto* base = Game::Base();
    return base && base->EditorResourceMode;
}

LuaComponent& Lua() {
    auto* lua = Game::Lua();
    if (!lua) throw std::runtime_error("LuaLoader: no LuaComponent is registered (Game.Lua)");
    return *lua;
}

// `path` under `root`; an absolute path stands for itself. Nothing without a root.
std::optional<fs::path> Under(const fs::path& root, const std::string& path) {
    // Under "/data", "Lua/a.dat" becomes "/data/Lua/a.dat", while "/x/a.dat" is returned unchanged
    // even when the root is empty.
    fs::path p(path);
    if (p.is_absolute()) return p;
    if (root.empty()) return std::nullopt;
    return root / p;
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing; a directory of that name is no file either.
bool IsFile(const std::optional<fs::path>& p) {
    std::error_code ec;
    return p && fs::is_regular_file(*p, ec);
}

}  // namespace

std::string LuaLoader::GetScriptPath(const std::string& relativePath) {
    std::string path = fmt::format("{0}/{1}", Game::LuaPath, relativePath);
    if (EditorResourceMode()) return fmt::format("{0}/{1}", Game::EditorProductPath(), path);
    return path;
}

std::optional<LuaLoader::Bytes> LuaLoader::LoadScript(const std::string& relativePath) {
    const std::string p = GetScriptPath(relativePath);
    const std::string f = p + Game::ABExt;
    std::optional<Bytes> bytes;
    std::string source;
#ifdef __ANDROID__
    const bool samePath = false;
#else
    // An absolute path (editor mode) names the same file for both directories: tested once.
    const bool samePath = fs::path(f).is_absolute();
#endif
    if (IsPersistentExist(f)) {
        bytes = LoadPersistent(f);
        // Dereferencing is valid because IsPersistentExist has just succeeded for the same path,
        // which needs a value from Under.
        source = Under(Engine::Application::persistentDataPath, f)->string();
    } else if (!samePath && IsStreamingExists(f)) {
        bytes = LoadStreamAsset(f);
        // On Android the existence test does not go through Under, so the root may be empty here
        // and the path itself is recorded.
        source = Under(Engine::Application::streamingAssetsPath, f).value_or(fs::path(f)).string();
    } else {
        if (EditorResourceMode()) {
            std::string lua = p + ".lua";
            bytes = ReadEditorFile(lua);
            source = lua;
        } else if (auto* component = Game::Lua()) {
            bytes = component->LoadLuaByte(p + ".lua");
            source = p + ".lua";
        }
        if (!bytes) {
            Framework::Log::Warning("File not exit:{0}", f);
            return std::nullopt;
        }
    }
    // The key is the relative name, which CallScript also passes on as the chunk name; Locate
    // depends on the two being equal. Loading the name again replaces the entry.
    s_Sources[relativePath] = source;
    return DecryptScriptBytes(std::move(*bytes));
}

LuaValues LuaLoader::CallScript(const std::string& relativePath) {
    // Cached bytes are run with bAdd false because they are already stored; only freshly loaded
    // ones are added.
    if (auto bytes = Lua().GetScripts(relativePath)) return DoString(*bytes, relativePath, false);
    if (auto bytes = LoadScript(relativePath)) return DoString(*bytes, relativePath, true);
    s_LastFailure = Failure{relativePath, ""};
    return {};
}

LuaValues LuaLoader::DoString(const Bytes& script, const std::string& file, bool bAdd) {
    LuaComponent& lua = Lua();
    if (bAdd) lua.AddScripts(file, script);
    try {
        LuaEnv* env = lua.Env();
        // Thrown inside the try, so a disposed environment is logged and recorded like a script
        // error. Exceptions other than LuaError pass through to the caller.
        if (!env) throw LuaError("the Lua environment is disposed");
        return env->DoBytes(script, file);
    } catch (const LuaError& e) {
        Framework::Log::Error("DoString failed.{0}- {1}", file, e.what());
        s_LastFailure = Failure{file, e.what()};
        LuaErrorLog::Report(e.what(), true);
        return {};
    }
}

std::string LuaLoader::Locate(std::string_view message) {
    // The traceback is cut off first, so that its own "file:line:" entries cannot be taken for the
    // error's location.
    std::string_view text = message.substr(0, message.find("\nstack traceback:"));
    // Candidates "name:digits:" where name runs back to a blank, a tab or a quote.
    for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Needs at least one digit and a closing colon. In "C:/x.lua:3: bad" the first colon is
        // followed by a slash and is passed over; the second one matches.
        if (end == colon + 1 || end >= text.size() || text[end] != ':') continue;
        // The walk back does not stop at a colon, so the name in that example is "C:/x.lua", drive
        // letter included. A name containing blanks is kept only from its last blank on.
        size_t begin = colon;
        while (begin > 0 && !std::isspace(static_cast<unsigned char>(text[begin - 1])) && text[begin - 1] != '\'' &&
               text[begin - 1] != '"')
            --begin;
        std::string name(text.substr(begin, colon - begin));
        if (name.empty()) continue;
        // A chunk name that was not loaded through LoadScript stays as it is in the message.
        if (auto it = s_Sources.find(name); it != s_Sources.end()) name = it->second;
        auto lineEnd = text.find('\n', end);
        return name +
               std::string(text.substr(colon, (lineEnd == std::string_view::npos ? text.size() : lineEnd) - colon));
    }
    return LuaErrorLog::FirstLine(message);
}

std::string LuaLoader::EditorFileFor(const std::string& relativePath) {
    // Builds the editor path whatever the current mode, unlike GetScriptPath, which adds the
    // product directory only in editor resource mode.
    return fmt::format("{0}/{1}/{2}.lua", Game::EditorProductPath(), Game::LuaPath, relativePath);
}

bool LuaLoader::IsPersistentExist(const std::string& path) {
    return IsFile(Under(Engine::Application::persistentDataPath, path));
}

LuaLoader::Bytes LuaLoader::LoadPersistent(const std::string& path) {
    auto full = Under(Engine::Application::persistentDataPath, path);
    // IsFile is false for an empty optional, so a missing root also ends in this exception and the
    // dereference below has a value.
    if (!IsFile(full)) throw std::runtime_error("Not exist PersistentData path: " + path);
    return ReadAllBytes(full->string());
}

bool LuaLoader::IsStreamingExists(const std::string& path) {
#ifdef __ANDROID__
    // The package is asked with the path as given; no root directory is put in front.
    return AndroidUtility::IsAssetExists(path);
#else
    return IsFile(Under(Engine::Application::streamingAssetsPath, path));
#endif
}

LuaLoader::Bytes LuaLoader::LoadStreamAsset(const std::string& path) {
#ifdef __ANDROID__
    return AndroidUtility::GetAssetBytes(path);
#else
    auto full = Under(Engine::Application::streamingAssetsPath, path);
    if (!IsFile(full)) throw std::runtime_error("Not exist Streaming Assets path:" + path);
    return ReadAllBytes(full->string());
#endif
}

namespace {
LuaLoader::Bytes WithoutBom(const std::string& text, const std::string& resPath) {
    LuaLoader::Bytes bytes(text.begin(), text.end());
    // The size test comes first, so files under three bytes are returned unchanged. EF BB BF 61
    // becomes 61.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        Engine::Console::Log(fmt::format("检查到lua文件编码格式含有Bom,移除Bom -> {0}", resPath));
        return LuaLoader::Bytes(bytes.begin() + 3, bytes.end());
    }
    return bytes;
}
}  // namespace

LuaLoader::Bytes LuaLoader::ReadAllBytes(const std::string& resPath) {
    // Cleared so that a failed read does not report a code left behind by an earlier call.
    errno = 0;
    auto text = Engine::AtomicFile::Read(resPath);
    if (!text) throw std::runtime_error("cannot read '" + resPath + "': " + std::strerror(errno));
    return WithoutBom(*text, resPath);
}

std::optional<LuaLoader::Bytes> LuaLoader::ReadEditorFile(const std::string& path) {
    std::error_code ec;
    auto text = Engine::AtomicFile::ReadRegular(path, ec);
    if (text) return WithoutBom(*text, path);
    // A regular file that cannot be read is an error; anything else is no script there.
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_supported && IsFile(fs::path(path)))
        throw std::runtime_error("cannot read '" + path + "': " + ec.message());
    // A missing path or a directory ends here, which lets LoadScript give its warning instead of
    // an exception.
    return std::nullopt;
}

}  // namespace Vesk
