#pragma once
// The protocol-buffers module for Lua: "pb", "pb.io", "pb.buffer", "pb.slice", "pb.conv".
// Descriptors come from serialized FileDescriptorSets; the wire work is done here on a compact
// per-type schema, never through libprotobuf reflection.

struct lua_State;

extern "C" {
int luaopen_pb(lua_State* L);
int luaopen_pb_io(lua_State* L);
int luaopen_pb_buffer(lua_State* L);
int luaopen_pb_slice(lua_State* L);
int luaopen_pb_conv(lua_State* L);
}

namespace Vesk::Pb {

// Puts the five modules into package.preload so scripts can `require` them.
void RegisterBuiltins(lua_State* L);

}  // namespace Vesk::Pb
