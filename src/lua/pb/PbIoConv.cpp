// The "pb.io" and "pb.conv" modules: whole-file and stdio byte helpers, and the bit
// conversions between Lua values and wire integers.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lua/pb/PbInternal.h"
#include "lua/pb/PbModule.h"

namespace Vesk::Pb {

namespace {

// ---------------------------------------------------------------- pb.io

int Io_read(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    FILE* f = path ? std::fopen(path, "rb") : stdin;
    if (!f) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.read: cannot open '%s': %s", path, std::strerror(errno));
        return 2;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) luaL_addlstring(&b, chunk, n);
    bool failed = std::ferror(f);
    if (path) std::fclose(f);
    if (failed) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.read: cannot read '%s'", path ? path : "stdin");
        return 2;
    }
    luaL_pushresult(&b);
    return 1;
}

bool WriteArgs(lua_State* L, FILE* f, int from) {
    int top = lua_gettop(L);
    for (int i = from; i <= top; ++i) {
        size_t n;
        const char* s = CheckBytes(L, i, &n);
        if (std::fwrite(s, 1, n, f) != n) return false;
    }
    return true;
}

int Io_write(lua_State* L) {
    bool ok = WriteArgs(L, stdout, 1) && std::fflush(stdout) == 0;
    if (!ok) {
        lua_pushnil(L);
        lua_pushstring(L, "pb.io.write: cannot write to stdout");
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int Io_dump(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    for (int i = 2; i <= lua_gettop(L); ++i) {
        size_t n;
        CheckBytes(L, i, &n);  // argument errors before the file is touched
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.dump: cannot open '%s': %s", path, std::strerror(errno));
        return 2;
    }
    bool ok = WriteArgs(L, f, 2);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.dump: cannot write '%s'", path);
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// ---------------------------------------------------------------- pb.conv

int Conv_encode_int32(lua_State* L) {
    lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(luaL_checkinteger(L, 1))));
    return 1;
}
int Conv_encode_uint32(lua_State* L) {
    lua_pushinteger(L, static_cast<uint32_t>(luaL_checkinteger(L, 1)));
    return 1;
}
int Conv_encode_sint32(lua_State* L) {
    lua_pushinteger(L, ZigZag32(static_cast<int32_t>(static_cast<uint32_t>(luaL_checkinteger(L, 1)))));
    return 1;
}
int Conv_decode_sint32(lua_State* L) {
    lua_pushinteger(L, UnZigZag32(static_cast<uint32_t>(luaL_checkinteger(L, 1))));
    return 1;
}
int Conv_encode_sint64(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(ZigZag64(luaL_checkinteger(L, 1))));
    return 1;
}
int Conv_decode_sint64(lua_State* L) {
    lua_pushinteger(L, UnZigZag64(static_cast<uint64_t>(luaL_checkinteger(L, 1))));
    return 1;
}
int Conv_encode_float(lua_State* L) {
    auto f = static_cast<float>(luaL_checknumber(L, 1));
    uint32_t u;
    std::memcpy(&u, &f, 4);
    lua_pushinteger(L, u);
    return 1;
}
int Conv_decode_float(lua_State* L) {
    auto u = static_cast<uint32_t>(luaL_checkinteger(L, 1));
    float f;
    std::memcpy(&f, &u, 4);
    lua_pushnumber(L, f);
    return 1;
}
int Conv_encode_double(lua_State* L) {
    double d = luaL_checknumber(L, 1);
    lua_Integer i;
    std::memcpy(&i, &d, 8);
    lua_pushinteger(L, i);
    return 1;
}
int Conv_decode_double(lua_State* L) {
    lua_Integer i = luaL_checkinteger(L, 1);
    double d;
    std::memcpy(&d, &i, 8);
    lua_pushnumber(L, d);
    return 1;
}

}  // namespace

}  // namespace Vesk::Pb

extern "C" int luaopen_pb_io(lua_State* L) {
    using namespace Vesk::Pb;
    const luaL_Reg funcs[] = {{"read", Io_read}, {"write", Io_write}, {"dump", Io_dump}, {nullptr, nullptr}};
    luaL_newlib(L, funcs);
    return 1;
}

extern "C" int luaopen_pb_conv(lua_State* L) {
    using namespace Vesk::Pb;
    const luaL_Reg funcs[] = {{"encode_int32", Conv_encode_int32},
                              {"decode_int32", Conv_encode_int32},
                              {"encode_uint32", Conv_encode_uint32},
                              {"decode_uint32", Conv_encode_uint32},
                              {"encode_sint32", Conv_encode_sint32},
                              {"decode_sint32", Conv_decode_sint32},
                              {"encode_sint64", Conv_encode_sint64},
                              {"decode_sint64", Conv_decode_sint64},
                              {"encode_float", Conv_encode_float},
                              {"decode_float", Conv_decode_float},
                              {"encode_double", Conv_encode_double},
                              {"decode_double", Conv_decode_double},
                              {nullptr, nullptr}};
    luaL_newlib(L, funcs);
    return 1;
}
