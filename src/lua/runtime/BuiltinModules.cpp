#include "lua/runtime/BuiltinModules.h"

#include "lua/generated/EmbeddedLua.h"
#include "lua/pb/PbModule.h"
#include "lua/runtime/LuaEnv.h"

// From liblua5.4-socket (its header pulls in a file the package does not install).
extern "C" int luaopen_socket_core(lua_State* L);

namespace Vesk {
void RegisterBuiltinModules(LuaEnv& env) {
    env.AddBuiltinModule("socket.core", luaopen_socket_core);
    env.AddBuiltinModule("socket", EmbeddedLua::socket);
    env.AddBuiltinModule("pb", luaopen_pb);
    env.AddBuiltinModule("pb.io", luaopen_pb_io);
    env.AddBuiltinModule("pb.buffer", luaopen_pb_buffer);
    env.AddBuiltinModule("pb.slice", luaopen_pb_slice);
    env.AddBuiltinModule("pb.conv", luaopen_pb_conv);
}

}  // namespace Vesk
