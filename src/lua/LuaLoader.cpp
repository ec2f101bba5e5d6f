#include "lua/LuaLoader.h"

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
    fs::path p(path);
    if (p.is_absolute()) return p;
    if (root.empty()) return std::nullopt;
    return root / p;
}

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
    if (IsPersistentExist(f)) {
        bytes = LoadPersistent(f);
    } else if (IsStreamingExists(f)) {
        bytes = LoadStreamAsset(f);
    } else {
        if (EditorResourceMode()) {
            std::string lua = p + ".lua";
            if (IsFile(fs::path(lua))) bytes = ReadAllBytes(lua);
        } else if (auto* component = Game::Lua()) {
            bytes = component->LoadLuaByte(p + ".lua");
        }
        if (!bytes) {
            Framework::Log::Warning("File not exit:{0}", f);
            return std::nullopt;
        }
    }
    return DecryptScriptBytes(std::move(*bytes));
}

LuaValues LuaLoader::CallScript(const std::string& relativePath) {
    if (auto bytes = Lua().GetScripts(relativePath)) return DoString(*bytes, relativePath, false);
    if (auto bytes = LoadScript(relativePath)) return DoString(*bytes, relativePath, true);
    return {};
}

LuaValues LuaLoader::DoString(const Bytes& script, const std::string& file, bool bAdd) {
    LuaComponent& lua = Lua();
    if (bAdd) lua.AddScripts(file, script);
    try {
        LuaEnv* env = lua.Env();
        if (!env) throw LuaError("the Lua environment is disposed");
        return env->DoBytes(script, file);
    } catch (const LuaError& e) {
        Framework::Log::Error("DoString failed.{0}- {1}", file, e.what());
        return {};
    }
}

bool LuaLoader::IsPersistentExist(const std::string& path) {
    return IsFile(Under(Engine::Application::persistentDataPath, path));
}

LuaLoader::Bytes LuaLoader::LoadPersistent(const std::string& path) {
    auto full = Under(Engine::Application::persistentDataPath, path);
    if (!IsFile(full)) throw std::runtime_error("Not exist PersistentData path: " + path);
    return ReadAllBytes(full->string());
}

bool LuaLoader::IsStreamingExists(const std::string& path) {
#ifdef __ANDROID__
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

LuaLoader::Bytes LuaLoader::ReadAllBytes(const std::string& resPath) {
    errno = 0;
    auto text = Engine::AtomicFile::Read(resPath);
    if (!text) throw std::runtime_error("cannot read '" + resPath + "': " + std::strerror(errno));
    Bytes bytes(text->begin(), text->end());
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        Engine::Console::Log(fmt::format("检查到lua文件编码格式含有Bom,移除Bom -> {0}", resPath));
        return Bytes(bytes.begin() + 3, bytes.end());
    }
    return bytes;
}

}  // namespace Vesk
