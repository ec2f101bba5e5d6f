#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "lua/runtime/LuaEnv.h"

namespace Vesk {

// A subscriber of LuaComponent's own event pool. Two handlers are equal when they share a
// key: a handler made from a Lua function is keyed by that function; one made without a key
// is equal only to its copies.
class ScriptEventHandler {
public:
    using Fn = std::function<void(const std::any& userData)>;
    ScriptEventHandler() = default;
    explicit ScriptEventHandler(Fn fn, const void* key = nullptr);
    void operator()(const std::any& userData) const {
        if (m_Fn) m_Fn(userData);
    }
    bool operator==(const ScriptEventHandler& other) const { return m_Key == other.m_Key; }
    explicit operator bool() const { return static_cast<bool>(m_Fn); }

private:
    Fn m_Fn;
    const void* m_Key = nullptr;
};

// Owns the game's single Lua environment, the script cache and the packaged-scripts table;
// runs the main script, forwards the application notifications to Lua and ticks the
// environment's maintenance on real time.
class LuaComponent : public Framework::FrameworkComponent {
public:
    using Bytes = std::vector<uint8_t>;

    static inline const std::string MainScript = "game_lua/vesk_lua/main";

    float m_LastOperationElapse = 0.0f;
    // Seconds of real time between maintenance steps; negative stops them, 0 runs one a frame.
    float m_UnloadUnusedAssetsInterval = 60.0f;
    std::shared_ptr<LuaEnv> m_Lua;
    std::map<std::string, Bytes> m_Scripts;
    std::map<int32_t, std::vector<ScriptEventHandler>> eventPool;
    std::map<std::string, Bytes> LuaBytesTable;
    Bytes LuaBytes;

    // The environment; null before Awake and after destruction.
    LuaEnv* Env() const { return m_Lua.get(); }

    // Runs the main script, then the Lua global "ClientInit" when it is a function.
    void Initialize();

    // Why the game could not start: its main script is missing or failed, "ClientInit" raised,
    // or the scripts could not be loaded at all. The command that runs the game stops on it.
    struct StartFailure {
        std::string message;       // what happened, with the file and line when there is one
        std::string hint;          // what to do about it
        bool scriptError = false;  // a Lua error (else the product lacks something)
    };
    // Kept only before the game has started: the first failure is the one to fix. It goes to
    // s_OnStartFailure at once (the command running the game stops there).
    void ReportStartFailure(StartFailure failure);
    static inline std::function<void(const StartFailure&)> s_OnStartFailure;
    // The packages or their scripts asset could not be loaded, so the boot stops before Lua.
    static void ReportScriptsUnavailable(const std::string& what);
    const std::optional<StartFailure>& GetStartFailure() const { return m_StartFailure; }
    bool IsStarted() const { return m_Started; }
    // The module loader of the environment.
    std::optional<Bytes> Loader(const std::string& fn);
    // Cached bytes, or a load (stored in the cache); logs "not find " + fn when no location has it.
    std::optional<Bytes> GetScripts(const std::string& fn);
    void AddScripts(const std::string& AssetName, Bytes bytes);
    void removeScripts(const std::string& path);
    LuaValues CallScript(const std::string& fileName);
    std::optional<Bytes> LoadScript(const std::string& fileName);
    std::optional<Bytes> LoadLuaByte(const std::string& name) const;
    // Replaces the packaged-scripts table with the blob's entries. A duplicate name or a blob
    // that ends inside a name or a length throws LuaBytesError; earlier entries stay.
    void DecodeLuaBytes(Bytes bytes);
    // Forgets the cached script and calls the Lua global "luahotload" with its name.
    void HotReLoad(const std::string& releativePath);
    // Runs text as a chunk; returns its results, or the error text as the one result.
    LuaValues DoString(const std::string& stringCode, const std::string& file);

    void Subscribe(int EventID, const ScriptEventHandler& handler);
    void UnSubscribe(int EventID, const ScriptEventHandler& handler);
    // Calls the handlers subscribed to EventId, in order, with UserData.
    void Fire(int EventId, const std::any& UserData);

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;

private:
    void DecodeLuaBlob(Bytes bytes);
    std::optional<StartFailure> m_StartFailure;
    bool m_Started = false;
    // Calls the global `name` if it is a function; errors propagate.
    template <class... A>
    void CallGlobal(const char* name, const A&... args) {
        if (!m_Lua || m_Lua->IsDisposed()) return;
        m_Lua->CallGlobal(name, args...);
    }
};

// A malformed packaged-scripts blob.
class LuaBytesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Vesk
