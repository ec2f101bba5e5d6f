// The "pb.io" and "pb.conv" modules: whole-file and stdio byte helpers, and the bit
// conversions between Lua values and wire integers.

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "lua/pb/PbInternal.h"
#include "lua/pb/PbModule.h"

namespace Vesk::Pb {

// Moves raw bytes between Lua strings and stdio files, and maps Lua numbers to and from the
// integers that protobuf puts on the wire. The read helper drains a FILE into one Lua string, or
// pushes nothing on a read error; the write side sends its byte arguments out in order. I/O
// failures come back to the script as nil plus a message. The conversions are plain functions that
// one template wraps for Lua, picking the argument check and the push from their C++ types.
bool PushFileBytes(lua_State* L, FILE* f) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) luaL_addlstring(&b, chunk, n);
    if (std::ferror(f)) {
        lua_pop(L, 1);  // the buffer's slot
        return false;
    }
    luaL_pushresult(&b);
    return true;
}

namespace {

// ---------------------------------------------------------------- pb.io

int Io_read(lua_State* L) {
    StackGuard guard(L);
    const char* path = luaL_optstring(L, 1, nullptr);
    FILE* f = path ? std::fopen(path, "rb") : stdin;
    if (!f) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.read: cannot open '%s': %s", path, std::strerror(errno));
        return guard.Results(2);
    }
    bool read = PushFileBytes(L, f);
    // Only a file opened here is closed; stdin stays open for later reads.
    if (path) std::fclose(f);
    if (!read) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.read: cannot read '%s'", path ? path : "stdin");
        return guard.Results(2);
    }
    return guard.Results(1);
}

bool WriteArgs(lua_State* L, FILE* f, int from) {
    int top = lua_gettop(L);
    for (int i = from; i <= top; ++i) {
        size_t n;
        const char* s = CheckBytes(L, i, &n);
        // A short write ends the loop, so earlier arguments may already be out. An empty argument
        // list counts as success.
        if (std::fwrite(s, 1, n, f) != n) return false;
    }
    return true;
}

int Io_write(lua_State* L) {
    StackGuard guard(L);
    // fwrite may only fill stdio's buffer, so a write error can first show at the flush.
    bool ok = WriteArgs(L, stdout, 1) && std::fflush(stdout) == 0;
    if (!ok) {
        lua_pushnil(L);
        lua_pushstring(L, "pb.io.write: cannot write to stdout");
        return guard.Results(2);
    }
    lua_pushboolean(L, 1);
    return guard.Results(1);
}

int Io_dump(lua_State* L) {
    StackGuard guard(L);
    const char* path = luaL_checkstring(L, 1);
    // Checking here also keeps WriteArgs from raising while the file is open, which would jump
    // past fclose. With a path alone, an empty file is written.
    for (int i = 2; i <= lua_gettop(L); ++i) {
        size_t n;
        CheckBytes(L, i, &n);  // argument errors before the file is touched
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.dump: cannot open '%s': %s", path, std::strerror(errno));
        return guard.Results(2);
    }
    bool ok = WriteArgs(L, f, 2);
    // fclose stands first in the condition so that it runs even after a failed write; it flushes
    // too, so its own failure counts.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        lua_pushnil(L);
        lua_pushfstring(L, "pb.io.dump: cannot write '%s'", path);
        return guard.Results(2);
    }
    lua_pushboolean(L, 1);
    return guard.Results(1);
}

// ---------------------------------------------------------------- pb.conv

lua_Integer EncodeInt32(lua_Integer v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Keeps the low 32 bits, zero-extended: -1 becomes 4294967295.
lua_Integer EncodeUint32(lua_Integer v) { return static_cast<uint32_t>(v); }
// Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negative values stay short on the wire.
lua_Integer EncodeSint32(lua_Integer v) { return ZigZag32(static_cast<int32_t>(static_cast<uint32_t>(v))); }
lua_Integer DecodeSint32(lua_Integer v) { return UnZigZag32(static_cast<uint32_t>(v)); }
lua_Integer EncodeSint64(lua_Integer v) { return static_cast<lua_Integer>(ZigZag64(v)); }
lua_Integer DecodeSint64(lua_Integer v) { return UnZigZag64(static_cast<uint64_t>(v)); }
// Rounds to float first, so 0.1 does not come back exactly; 1.0 gives 0x3F800000, which is
// 1065353216.
lua_Integer EncodeFloat(lua_Number v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }
// Only the low 32 bits count, so 3212836864 and -1082130432 both give -1.0.
lua_Number DecodeFloat(lua_Integer v) { return std::bit_cast<float>(static_cast<uint32_t>(v)); }
lua_Integer EncodeDouble(lua_Number v) { return std::bit_cast<lua_Integer>(v); }
lua_Number DecodeDouble(lua_Integer v) { return std::bit_cast<double>(v); }

// A pb.conv function: `convert` of argument 1, an integer or a number as its parameter says.
template <class R, class A>
int Convert(lua_State* L, R (*convert)(A)) {
    StackGuard guard(L, 1);
    A v;
    if constexpr (std::is_same_v<A, lua_Number>)
        v = luaL_checknumber(L, 1);
    else
        v = luaL_checkinteger(L, 1);
    if constexpr (std::is_same_v<R, lua_Number>)
        lua_pushnumber(L, convert(v));
    else
        lua_pushinteger(L, convert(v));
    return 1;
}

// F is a template argument, so each conversion becomes its own plain C function and needs no
// upvalue to find its target.
template <auto F>
int Conv(lua_State* L) {
    return Convert(L, F);
}

}  // namespace

}  // namespace Vesk::Pb

extern "C" int luaopen_pb_io(lua_State* L) {
    using namespace Vesk::Pb;
    StackGuard guard(L, 1);
    const luaL_Reg funcs[] = {{"read", Io_read}, {"write", Io_write}, {"dump", Io_dump}, {nullptr, nullptr}};
    luaL_newlib(L, funcs);
    return 1;
}

extern "C" int luaopen_pb_conv(lua_State* L) {
    using namespace Vesk::Pb;
    StackGuard guard(L, 1);
    // Cutting to 32 bits is the same work in both directions, so int32 and uint32 each use one
    // function for encode and decode.
    const luaL_Reg funcs[] = {{"encode_int32", Conv<EncodeInt32>},
                              {"decode_int32", Conv<EncodeInt32>},
                              {"encode_uint32", Conv<EncodeUint32>},
                              {"decode_uint32", Conv<EncodeUint32>},
                              {"encode_sint32", Conv<EncodeSint32>},
                              {"decode_sint32", Conv<DecodeSint32>},
                              {"encode_sint64", Conv<EncodeSint64>},
                              {"decode_sint64", Conv<DecodeSint64>},
                              {"encode_float", Conv<EncodeFloat>},
                              {"decode_float", Conv<DecodeFloat>},
                              {"encode_double", Conv<EncodeDouble>},
                              {"decode_double", Conv<DecodeDouble>},
                              {nullptr, nullptr}};
    luaL_newlib(L, funcs);
    return 1;
}
