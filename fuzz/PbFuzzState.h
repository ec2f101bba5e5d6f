#pragma once
// The Lua state the pb fuzzers share: the pb modules, the test schemas (taken from the generated
// code's descriptors) and a script defining the fuzzer's global `check`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <lua.hpp>
#include <string>

#include "ext2.pb.h"
#include "ext_more.pb.h"
#include "game.pb.h"
#include "legacy2.pb.h"
#include "lua/pb/PbModule.h"
#include "scalars3.pb.h"

namespace Vesk::Pb::Fuzz {

inline std::string DescriptorSet() {
    google::protobuf::FileDescriptorSet set;
    for (const auto* d : {vt::AllTypes::descriptor(), vt2::Legacy::descriptor(), game::PlayerState::descriptor(),
                          vx::Base::descriptor(), vy::Holder::descriptor()})
        d->file()->CopyTo(set.add_file());
    return set.SerializeAsString();
}

// A new state with the schemas loaded and `script` run; aborts on any failure.
inline lua_State* NewState(const char* script) {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    RegisterBuiltins(s);
    lua_getglobal(s, "require");
    lua_pushliteral(s, "pb");
    lua_call(s, 1, 1);
    lua_getfield(s, -1, "load");
    std::string fds = DescriptorSet();
    lua_pushlstring(s, fds.data(), fds.size());
    lua_call(s, 1, 1);
    if (!lua_toboolean(s, -1)) std::abort();
    if (luaL_dostring(s, script) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(s, -1));
        std::abort();
    }
    lua_settop(s, 0);
    return s;
}

// Calls the global `check` with the arguments pushed by `push` (returns their count); a Lua
// error there is a finding.
template <class Push>
void Check(lua_State* L, Push push) {
    lua_getglobal(L, "check");
    int n = push(L);
    if (lua_pcall(L, n, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_gc(L, LUA_GCSTEP, 0);
}

}  // namespace Vesk::Pb::Fuzz
