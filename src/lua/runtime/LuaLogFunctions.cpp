/*
 * Gives Lua scripts their output functions: a global print, and a Vesk.Log table with one function
 * per level. Each call joins its arguments into one string and hands it to the framework log.
 * Installation does nothing when the environment has no state, and leaves out the Log table when
 * there is no global Vesk table.
 */
#include "lua/runtime/LuaLogFunctions.h"

#include <string>

#include "framework/Log.h"
#include "lua/runtime/LuaEnv.h"

namespace Vesk {
namespace {
using Framework::Log;
using Framework::LogLevel;

// The arguments as print joins them: tostring() of each, separated by tabs. Built in a Lua
// buffer, since a __tostring that raises unwinds with longjmp past any C++ object here.
std::string JoinArguments(lua_State* L) {
    // Read before the buffer starts, because luaL_Buffer may keep values of its own on the stack
    // above the arguments.
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    std::string line(s, len);
    lua_pop(L, 1);
    return line;
}

int Print(lua_State* L) {
    std::string line = JoinArguments(L);
    Log::Print(line);
    return 0;
}

template <LogLevel level>
int Write(lua_State* L) {
    // Tested before joining, so a disabled level formats nothing and runs no __tostring.
    if (!Log::Enabled(level)) return 0;
    std::string line = JoinArguments(L);
    Log::Write(level, line);
    return 0;
}

}  // namespace

void InstallLogFunctions(LuaEnv& env) {
    lua_State* L = env.State();
    if (!L) return;
    LuaDetail::StackGuard guard(L, 0);
    lua_pushcfunction(L, Print);
    lua_setglobal(L, "print");
    lua_getglobal(L, "Vesk");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    static const luaL_Reg kFunctions[] = {{"Debug", Write<LogLevel::Debug>},
                                          {"Info", Write<LogLevel::Info>},
                                          {"Warning", Write<LogLevel::Warning>},
                                          {"Error", Write<LogLevel::Error>},
                                          {nullptr, nullptr}};
    luaL_newlib(L, kFunctions);
    lua_setfield(L, -2, "Log");
    lua_pop(L, 1);
}

}  // namespace Vesk
