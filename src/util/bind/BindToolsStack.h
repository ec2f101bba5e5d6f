#pragma once
// Lua conversions of the tools' faces. Text crosses here, once per argument and result: Lua's
// UTF-8 strings become the UTF-16 the members work on (ill-formed UTF-8 is a bad argument of the
// member), and UTF-16 results become UTF-8 again.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {

template <>
struct Stack<std::u16string> {
    static void Push(lua_State* L, const std::u16string& v) {
        thread_local std::string utf8;
        utf8.clear();
        Utf::AppendUtf8(v, utf8);
        lua_pushlstring(L, utf8.data(), utf8.size());
    }
    static std::u16string Get(lua_State* L, int i) {
        std::string_view s = Stack<std::string_view>::Get(L, i);
        try {
            return Utf::ToUtf16(s);
        } catch (const Utf::Utf8Error& e) {
            throw LuaTypeError(e.what());
        }
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

// A one-character string standing for a UTF-16 code unit (a separator, a delimiter).
struct ToolsChar {
    char16_t unit;
};
template <>
struct Stack<ToolsChar> {
    static ToolsChar Get(lua_State* L, int i) {
        std::u16string s = Stack<std::u16string>::Get(L, i);
        if (s.size() != 1) throw LuaTypeError("one character expected, got \"" + Utf::ToUtf8(s) + "\"");
        return {s[0]};
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

// Any Lua value, read in place by the binding (valid for the length of the call).
struct LuaArg {
    lua_State* L;
    int index;
    int type() const { return lua_type(L, index); }
};
template <>
struct Stack<LuaArg> {
    static LuaArg Get(lua_State* L, int i) { return {L, lua_absindex(L, i)}; }
    static bool Is(lua_State*, int) { return true; }
};

// A value of the kind a script asked a text to be converted to.
using ToolsScalar = std::variant<std::u16string, int64_t, double>;
template <>
struct Stack<ToolsScalar> {
    static void Push(lua_State* L, const ToolsScalar& v) {
        if (auto* s = std::get_if<std::u16string>(&v))
            Stack<std::u16string>::Push(L, *s);
        else if (auto* i = std::get_if<int64_t>(&v))
            lua_pushinteger(L, *i);
        else
            lua_pushnumber(L, std::get<double>(v));
    }
};

// Key-value pairs in the order they were read; a later key overwrites an earlier one.
struct ToolsPairs {
    std::vector<std::pair<ToolsScalar, ToolsScalar>> items;
};
template <>
struct Stack<ToolsPairs> {
    static void Push(lua_State* L, const ToolsPairs& v) {
        lua_createtable(L, 0, static_cast<int>(v.items.size()));
        for (const auto& [k, value] : v.items) {
            Stack<ToolsScalar>::Push(L, k);
            Stack<ToolsScalar>::Push(L, value);
            lua_rawset(L, -3);
        }
    }
};

}  // namespace Vesk
