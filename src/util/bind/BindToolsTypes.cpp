// Vesk.Tools: types, raw records and the Lua forms of the generic container members. A type is
// the Lua table of a bound class, static class or enumeration (or a table a loaded module
// offers), named by its dotted path ("Vesk.QualityLevelType"; "CS." in front is accepted).
#include <algorithm>

#include "engine/Math.h"
#include "util/bind/BindTools.h"
#include "util/bind/BindToolsStack.h"

namespace Vesk {
namespace {

// Pushes the table at the dotted `path` below the table at `t` through raw reads, or nothing
// (returning false) when a step is not a table.
bool PushRawPath(lua_State* L, int t, std::string_view path) {
    lua_pushvalue(L, t);
    for (size_t start = 0; start <= path.size();) {
        size_t dot = std::min(path.find('.', start), path.size());
        lua_pushlstring(L, path.data() + start, dot - start);
        if (lua_rawget(L, -2) != LUA_TTABLE) {
            lua_pop(L, 2);
            return false;
        }
        lua_remove(L, -2);
        start = dot + 1;
    }
    return true;
}

LuaRef FindType(lua_State* L, std::string_view name) {
    if (name.starts_with("CS.")) name.remove_prefix(3);
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    LuaDetail::EnvCore* core = LuaDetail::CoreOf(L);
    const LuaDetail::ClassInfo* info = nullptr;
    if (auto it = core->staticClasses.find(std::string(name)); it != core->staticClasses.end()) info = it->second.get();
    for (auto it = core->classes.begin(); !info && it != core->classes.end(); ++it)
        if (it->second->name == name) info = it->second.get();
    if (info && info->statics != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, info->statics);
        return LuaRef::FromStack(L, -1);
    }
    // Then the loaded modules, the longest module name first: "a.b.C" is C of module "a.b".
    lua_pushliteral(L, LUA_LOADED_TABLE);
    if (lua_rawget(L, LUA_REGISTRYINDEX) != LUA_TTABLE) return LuaRef();
    const int loaded = lua_gettop(L);
    for (size_t cut = name.size(); cut != std::string_view::npos && cut > 0; cut = name.rfind('.', cut - 1)) {
        lua_pushlstring(L, name.data(), cut);
        if (lua_rawget(L, loaded) == LUA_TTABLE &&
            (cut == name.size() || PushRawPath(L, lua_gettop(L), name.substr(cut + 1))))
            return LuaRef::FromStack(L, -1);
        lua_settop(L, loaded);
    }
    return LuaRef();
}

// The type at `arg` (a type table, or its name) pushed on the stack; throws for anything else.
std::string PushType(LuaArg arg) {
    lua_State* L = arg.L;
    if (arg.type() == LUA_TTABLE) {
        lua_pushvalue(L, arg.index);
        for (const auto& [path, info] : LuaDetail::CoreOf(L)->staticClasses) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, info->statics);
            const bool same = lua_rawequal(L, -1, -2);
            lua_pop(L, 1);
            if (same) return path;
        }
        return "the given type";
    }
    if (arg.type() != LUA_TSTRING) LuaDetail::ThrowExpected(L, arg.index, "type table or type name");
    std::string name = lua_tostring(L, arg.index);
    LuaRef type = FindType(L, name);
    if (type.Type() != LUA_TTABLE) throw std::invalid_argument("no type is named '" + name + "'");
    type.Push(L);
    return name;
}

// An enumeration's table holds its values as integers and nothing else.
bool IsEnumTable(lua_State* L, int t) {
    bool any = false;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        const bool integer = lua_isinteger(L, -1);
        lua_pop(L, 1);
        if (!integer) {
            lua_pop(L, 1);
            return false;
        }
        any = true;
    }
    return any;
}

int64_t ToEnum(LuaArg type, std::string_view e) {
    lua_State* L = type.L;
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    const std::string name = PushType(type);
    const int t = lua_gettop(L);
    lua_pushlstring(L, e.data(), e.size());
    if (lua_rawget(L, t) == LUA_TNUMBER && lua_isinteger(L, -1)) return lua_tointeger(L, -1);
    if (auto n = ToolsDetail::ParseInt64(Utf::ToUtf16(Utf::IsValidUtf8(e) ? e : std::string_view()))) {
        lua_pushnil(L);
        while (lua_next(L, t)) {
            if (lua_isinteger(L, -1) && lua_tointeger(L, -1) == *n) return *n;
            lua_pop(L, 1);
        }
    }
    throw std::invalid_argument("'" + std::string(e) + "' is not a value of " + name);
}

// A table of `count` default values of the type: 0 for an enumeration, nil otherwise; its
// field n is the count.
LuaTable CreateArrayInstance(LuaArg type, int32_t count) {
    constexpr int32_t kMaxCount = 1 << 24;
    if (count < 0 || count > kMaxCount) throw std::out_of_range("itemCount must be 0 … " + std::to_string(kMaxCount));
    lua_State* L = type.L;
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    PushType(type);
    const bool enumeration = IsEnumTable(L, lua_gettop(L));
    lua_createtable(L, enumeration ? count : 0, 1);
    for (int32_t k = 1; enumeration && k <= count; ++k) {
        lua_pushinteger(L, 0);
        lua_rawseti(L, -2, k);
    }
    lua_pushinteger(L, count);
    lua_setfield(L, -2, "n");
    return LuaTable::FromStack(L, -1);
}

template <class T>
std::optional<std::vector<uint8_t>> RecordBytes(lua_State* L, int i) {
    if (!LuaDetail::IsObject<T>(L, i)) return std::nullopt;
    return Tools::StructToBytes(Stack<T>::Get(L, i));
}

// Numbers are 8-byte integers or doubles, booleans one byte, the engine's vectors, quaternions
// and colours their float fields.
std::vector<uint8_t> StructToBytes(LuaArg v) {
    lua_State* L = v.L;
    switch (v.type()) {
        case LUA_TNUMBER:
            if (lua_isinteger(L, v.index)) return Tools::StructToBytes(static_cast<int64_t>(lua_tointeger(L, v.index)));
            return Tools::StructToBytes(static_cast<double>(lua_tonumber(L, v.index)));
        case LUA_TBOOLEAN: return {static_cast<uint8_t>(lua_toboolean(L, v.index) ? 1 : 0)};
        default: break;
    }
    for (auto bytes : {RecordBytes<Engine::Vector2>(L, v.index), RecordBytes<Engine::Vector3>(L, v.index),
                       RecordBytes<Engine::Quaternion>(L, v.index), RecordBytes<Engine::Color>(L, v.index)})
        if (bytes) return *bytes;
    throw std::invalid_argument("a " + LuaDetail::TypeNameAt(L, v.index) + " has no native layout");
}

template <class T>
std::vector<std::optional<int64_t>> Widen(const std::vector<T>& v) {
    return {v.begin(), v.end()};
}

std::vector<std::optional<int64_t>> StrBytesToArray(const std::u16string& str, int32_t arraySize,
                                                    std::string_view type) {
    if (type == "uint8" || type == "byte") return Widen(Tools::StrBytesToArray<uint8_t>(str, arraySize));
    if (type == "int16") return Widen(Tools::StrBytesToArray<int16_t>(str, arraySize));
    if (type == "uint16") return Widen(Tools::StrBytesToArray<uint16_t>(str, arraySize));
    if (type == "int32") return Widen(Tools::StrBytesToArray<int32_t>(str, arraySize));
    if (type == "uint32") return Widen(Tools::StrBytesToArray<uint32_t>(str, arraySize));
    if (type == "int64") return Widen(Tools::StrBytesToArray<int64_t>(str, arraySize));
    // 64-bit unsigned elements read as the bits of Lua's signed integers.
    if (type == "uint64") return Widen(Tools::StrBytesToArray<uint64_t>(str, arraySize));
    if (arraySize < 0) throw std::invalid_argument("negative array size");
    for (int32_t i = 0; i < arraySize; ++i) ToolsDetail::LogUnsupportedArrayType(type);
    return std::vector<std::optional<int64_t>>(static_cast<size_t>(arraySize));
}

}  // namespace

void BindToolsTypes(LuaEnv& env) {
    LuaStatics(env, kTools)
        .StaticFunction("FindType",
                        [](LuaArg name) { return FindType(name.L, Stack<std::string_view>::Get(name.L, name.index)); })
        .StaticFunction("CreateArrayInstance", &CreateArrayInstance)
        .StaticFunction("ToEnum", &ToEnum)
        .StaticFunction("StructToBytes", &StructToBytes)
        .StaticFunction("StrBytesToArray", &StrBytesToArray);
}

}  // namespace Vesk
