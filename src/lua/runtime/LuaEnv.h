#pragma once
// The Lua runtime environment: one lua_State with the standard libraries, the built-in modules
// in package.preload, the host's module loaders, the namespace tables (Vesk, Vesk.Framework,
// CS.Vesk) and the global IsNull. Main thread only (the thread that created it).
//
// require looks in package.preload first, then asks the host loaders in the order they were
// added; the file searchers of package.path and package.cpath are not used, so a host never
// loads scripts or native code from wherever the process happens to run.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lua/runtime/LuaClass.h"
#include "lua/runtime/LuaRef.h"
#include "lua/runtime/LuaStack.h"

namespace Vesk {

class LuaEnv {
public:
    // Given a module name exactly as required (no "." to "/" conversion), the chunk's bytes.
    using ModuleLoader = std::function<std::optional<std::vector<uint8_t>>(const std::string& name)>;

    LuaEnv();
    ~LuaEnv();
    LuaEnv(const LuaEnv&) = delete;
    LuaEnv& operator=(const LuaEnv&) = delete;

    // Closes the state (finalizers run; Lua-owned objects are released). Handles read as nil
    // afterwards. Called while Lua code runs, the close waits until the outermost call returns.
    void Dispose();
    bool IsDisposed() const;
    // The state; null after Dispose.
    lua_State* State() const;

    void AddLoader(ModuleLoader loader);
    // Registers a C module under package.preload[name] (replacing what was there).
    void AddBuiltinModule(const std::string& name, lua_CFunction open);
    // Registers a module written in Lua, compiled from `source` when first required.
    void AddBuiltinModule(const std::string& name, std::string_view source);

    // Compiles and runs `chunk` under `chunkName` (errors read "chunkName:line: ...") in the
    // global environment; returns what it returned. Throws LuaError with the traceback.
    LuaValues DoString(std::string_view chunk, const std::string& chunkName = "chunk");
    LuaValues DoBytes(std::span<const uint8_t> chunk, const std::string& chunkName);
    // Compiles without running; throws LuaError on a syntax error.
    LuaFunction Load(std::string_view chunk, const std::string& chunkName);

    LuaTable Globals() const;
    LuaRef Global(std::string_view name) const;
    template <class T>
    void SetGlobal(std::string_view name, const T& value) {
        Globals().Set(name, value);
    }
    // Calls the global function `name` (looked up now, no handle made) with `args`; returns
    // false without calling when the global is not a function. Errors throw LuaError.
    template <class... Args>
    bool CallGlobal(std::string_view name, const Args&... args) {
        lua_State* L = Live();
        LuaDetail::EnvEntry entry(m_Core.get());
        const int base = lua_gettop(L);
        LuaDetail::TopRestore restore{L, base};
        lua_pushcfunction(L, LuaDetail::MessageHandler);
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushlstring(L, name.data(), name.size());
        LuaDetail::GetField(L, -2);
        if (lua_type(L, -1) != LUA_TFUNCTION) return false;
        lua_remove(L, -2);
        (StackOf<Args>::Push(L, args), ...);
        if (lua_pcall(L, static_cast<int>(sizeof...(Args)), 0, base + 1) != LUA_OK) LuaDetail::ThrowCallError(L);
        return true;
    }
    // A dotted path of fields from the globals ("UIClass.Bag"); nil when a step is missing.
    LuaRef GetPath(std::string_view path) const;
    LuaTable NewTable();
    // A handle to a new Lua value made from `value`.
    template <class T>
    LuaRef MakeRef(const T& value) {
        lua_State* L = Live();
        StackOf<T>::Push(L, value);
        LuaRef r = LuaRef::FromStack(L, -1);
        lua_pop(L, 1);
        return r;
    }

    // Periodic maintenance: releases references that handles dropped off the main thread and
    // runs an incremental garbage-collection step.
    void Tick();
    void FullGc();
    size_t MemoryBytes() const;
    uint64_t TickCount() const;

private:
    lua_State* Live() const;
    std::shared_ptr<LuaDetail::EnvCore> m_Core;
};

}  // namespace Vesk
