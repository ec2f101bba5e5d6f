// pb.decode of arbitrary bytes against a rich schema (every field kind, maps, oneofs, groups,
// recursion), under varying options. A successful decode must encode again, and that encoding must
// be a fixed point of decode+encode.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <string>

#include "game.pb.h"
#include "legacy2.pb.h"
#include "lua/pb/PbModule.h"
#include "scalars3.pb.h"

namespace {

// The descriptor set comes from the descriptors compiled into the generated code.
std::string DescriptorSet() {
    google::protobuf::FileDescriptorSet set;
    for (const auto* d :
         {vt::AllTypes::descriptor(), vt2::Legacy::descriptor(), game::PlayerState::descriptor()})
        d->file()->CopyTo(set.add_file());
    return set.SerializeAsString();
}

const char* kScript = R"(
    local pb = require 'pb'
    local types = {'vt.AllTypes', 'vt2.Legacy', 'game.PlayerState', 'vt.Recursive', 'vt.Inner'}
    local int64 = {'int64_as_number', 'int64_as_string', 'int64_as_hexstring', 'int64_as_number'}
    local defaults = {'auto_default_values', 'use_default_values', 'no_default_values', 'auto_default_values'}
    pb.hook('vt.Inner', function(t) t.hooked = nil; return t end)
    function check(mode, data)
        local ty = types[mode % #types + 1]
        pb.option(int64[(mode >> 3) % 4 + 1], defaults[(mode >> 5) % 4 + 1],
                  mode & 0x80 ~= 0 and 'enum_as_value' or 'enum_as_name',
                  mode & 0x100 ~= 0 and 'enable_hooks' or 'disable_hooks',
                  mode & 0x200 ~= 0 and 'decode_default_array' or 'no_decode_default_array')
        local ok, t = pcall(pb.decode, ty, data)
        if not ok then
            assert(type(t) == 'string' and t:find('pb.decode'), t)
            return
        end
        local once = pb.encode(ty, t)
        local twice = pb.encode(ty, pb.decode(ty, once))
        assert(once == twice, 'encoding is not stable')
    end
)";

lua_State* State() {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        Vesk::Pb::RegisterBuiltins(s);
        lua_getglobal(s, "require");
        lua_pushliteral(s, "pb");
        lua_call(s, 1, 1);
        lua_getfield(s, -1, "load");
        std::string fds = DescriptorSet();
        lua_pushlstring(s, fds.data(), fds.size());
        lua_call(s, 1, 1);
        if (!lua_toboolean(s, -1)) std::abort();
        if (luaL_dostring(s, kScript) != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(s, -1));
            std::abort();
        }
        lua_settop(s, 0);
        return s;
    }();
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lua_State* L = State();
    lua_getglobal(L, "check");
    lua_pushinteger(L, data[0] | data[1] << 8);
    lua_pushlstring(L, reinterpret_cast<const char*>(data + 2), size - 2);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
