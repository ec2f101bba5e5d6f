#include "lua/BuiltinModules.h"

#include "lua/LuaEnv.h"
#include "lua/generated/EmbeddedLua.h"

// From liblua5.4-socket (its header pulls in a file the package does not install).
extern "C" int luaopen_socket_core(lua_State* L);

namespace Vesk {
namespace {

// Stands in for a module this build does not carry, so that require fails with a clear message
// instead of a list of places searched.
int Unavailable(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    return luaL_error(L, "module '%s' is not built into this host (the protocol-buffers library is not linked yet)",
                      name);
}

}  // namespace

void RegisterBuiltinModules(LuaEnv& env) {
    env.AddBuiltinModule("socket.core", luaopen_socket_core);
    env.AddBuiltinModule("socket", EmbeddedLua::socket);
    for (const char* name : {"pb", "pb.io", "pb.buffer", "pb.slice", "pb.conv"}) env.AddBuiltinModule(name, Unavailable);
}

}  // namespace Vesk
