// Vesk.Tools: the Lua forms of the generic text and container members. Where the host picks the
// element type T by its signature, a script names it: "string" (the default), "integer" or
// "number".
#include <algorithm>

#include "util/bind/BindTools.h"
#include "util/bind/BindToolsStack.h"

namespace Vesk {
namespace {

// Binds the text and container helpers to the shared Lua table and converts between script values
// and typed C++ ones. When splitting, a kind name goes through KindOf to a Kind, and Convert turns
// each piece into a scalar of that kind; SplitToDict does this separately for keys and values,
// with Empty filling in for a missing value. DictToSplitStr goes the other way: ReadEntry turns
// keys and values into text, and a sort fixes their order before they are joined. The two array
// helpers work on Lua tables in place, with raw access over indices 1 to the raw length.
enum class Kind { String, Integer, Number };

Kind KindOf(const std::optional<std::string_view>& name) {
    // A missing name means text, so the kind can be left out of a call. The match is exact and
    // case-sensitive: "Integer" ends in the exception below.
    if (!name || *name == "string") return Kind::String;
    if (*name == "integer") return Kind::Integer;
    if (*name == "number") return Kind::Number;
    throw std::invalid_argument("unknown element kind '" + std::string(*name) +
                                "' (use \"string\", \"integer\" or \"number\")");
}

ToolsScalar Convert(std::u16string_view text, Kind kind) {
    switch (kind) {
        case Kind::Integer: return ToolsDetail::Convert<int64_t>(text);
        case Kind::Number: return ToolsDetail::Convert<double>(text);
        case Kind::String: break;
    }
    return std::u16string(text);
}

ToolsScalar Empty(Kind kind) {
    if (kind == Kind::Integer) return int64_t{0};
    if (kind == Kind::Number) return 0.0;
    return std::u16string();
}

std::vector<ToolsScalar> Split(const std::optional<std::u16string>& str,
                               const std::optional<std::u16string>& separators, std::optional<std::string_view> kind) {
    // The kind is resolved before the nil check, so a misspelt kind raises an error even when
    // there is no text to split.
    const Kind k = KindOf(kind);
    std::vector<ToolsScalar> out;
    if (!str) return out;
    ToolsDetail::ForEachPiece(*str, separators ? std::u16string_view(*separators) : std::u16string_view(),
                              [&](std::u16string_view piece) { out.push_back(Convert(piece, k)); });
    return out;
}

ToolsPairs SplitToDict(const std::optional<std::u16string>& str, std::optional<ToolsChar> d1,
                       std::optional<ToolsChar> d2, std::optional<std::string_view> keyKind,
                       std::optional<std::string_view> valueKind) {
    const Kind kk = KindOf(keyKind), vk = KindOf(valueKind);
    ToolsPairs out;
    if (!str) return out;
    ToolsDetail::ForEachEntry(*str, d1 ? d1->unit : u'|', d2 ? d2->unit : u':',
                              [&](std::u16string_view key, std::optional<std::u16string_view> value) {
                                  ToolsScalar k = Convert(key, kk);
                                  // Lua refuses NaN as a table index, so it is rejected here with
                                  // a clear message. Just the "number" kind can yield a double and
                                  // reach this test.
                                  if (auto* d = std::get_if<double>(&k); d && std::isnan(*d))
                                      throw std::invalid_argument("NaN cannot be a key");
                                  // An entry without a value still gets one of the requested kind:
                                  // 0, 0.0 or empty text. Repeated keys are not merged here; each
                                  // entry is appended in the order it is met.
                                  out.items.emplace_back(std::move(k), value ? Convert(*value, vk) : Empty(vk));
                              });
    return out;
}

// A key or value of a script's table as the text DictToSplitStr writes; numbers sort before
// text, text before booleans, so the order of a Lua table does not leak into the result.
struct Entry {
    int rank;
    double number;
    std::u16string text;
    bool operator<(const Entry& o) const {
        if (rank != o.rank) return rank < o.rank;
        // Numbers compare by value, not by their text, so 2 comes before 10 although "10" sorts
        // before "2" as text.
        return rank == 0 ? number < o.number : text < o.text;
    }
};
Entry ReadEntry(lua_State* L, int i) {
    switch (lua_type(L, i)) {
        case LUA_TNUMBER:
            // Integers are handled apart from floats so that their text is made from the exact
            // 64-bit value; the double serves the sort alone.
            if (lua_isinteger(L, i)) {
                const int64_t v = lua_tointeger(L, i);
                return {0, static_cast<double>(v), ToolsDetail::ToText(v)};
            }
            return {0, lua_tonumber(L, i), ToolsDetail::ToText(static_cast<double>(lua_tonumber(L, i)))};
        case LUA_TSTRING: return {1, 0, Stack<std::u16string>::Get(L, i)};
        case LUA_TBOOLEAN: return {2, 0, lua_toboolean(L, i) ? u"True" : u"False"};
        default: throw std::invalid_argument("a " + LuaDetail::TypeNameAt(L, i) + " cannot be written as text");
    }
}

std::u16string DictToSplitStr(LuaArg dict, std::optional<ToolsChar> d1, std::optional<ToolsChar> d2) {
    lua_State* L = dict.L;
    if (dict.type() != LUA_TTABLE) LuaDetail::ThrowExpected(L, dict.index, "table");
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    std::vector<std::pair<Entry, std::u16string>> pairs;
    lua_pushnil(L);
    while (lua_next(L, dict.index)) {
        Entry key = ReadEntry(L, -2);
        // Reading must not change the key at -2, because lua_next continues from it. ReadEntry
        // asks for a string just when the slot already holds one, so a numeric key is not
        // converted in place.
        pairs.emplace_back(std::move(key), ReadEntry(L, -1).text);
        // Drops the value and leaves the key on top, as the next lua_next call expects.
        lua_pop(L, 1);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::u16string, std::u16string>> ordered;
    ordered.reserve(pairs.size());
    for (auto& [k, v] : pairs) ordered.emplace_back(std::move(k.text), std::move(v));
    return Tools::DictToSplitStr(ordered, d1 ? d1->unit : u'|', d2 ? d2->unit : u':');
}

// Nil is the null array: two nils are the same array, one nil never equals a table.
bool ArraysEqual(LuaArg a, LuaArg b) {
    lua_State* L = a.L;
    const bool nilA = lua_isnoneornil(L, a.index), nilB = lua_isnoneornil(L, b.index);
    if (nilA || nilB) return nilA && nilB;
    if (a.type() != LUA_TTABLE) LuaDetail::ThrowExpected(L, a.index, "table");
    if (b.type() != LUA_TTABLE) LuaDetail::ThrowExpected(L, b.index, "table");
    // The same table is equal to itself without a look at its elements, even if it holds NaN,
    // which would fail the comparison below.
    if (lua_rawequal(L, a.index, b.index)) return true;
    const lua_Unsigned n = lua_rawlen(L, a.index);
    if (n != lua_rawlen(L, b.index)) return false;
    for (lua_Integer k = 1; k <= static_cast<lua_Integer>(n); ++k) {
        lua_rawgeti(L, a.index, k);
        lua_rawgeti(L, b.index, k);
        // Raw equality runs no __eq metamethod and compares nested tables by identity, so {{1}}
        // and another {{1}} differ, while 1 and 1.0 match.
        const bool same = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (!same) return false;
    }
    return true;
}

LuaRef GetRandomItemFromList(LuaArg list) {
    lua_State* L = list.L;
    if (list.type() != LUA_TTABLE) LuaDetail::ThrowExpected(L, list.index, "table");
    const auto n = static_cast<lua_Integer>(lua_rawlen(L, list.index));
    // Must come before the distribution, whose lower bound may not exceed its upper one; with n =
    // 0 the range would be 1 to 0.
    if (n == 0) return LuaRef();
    std::uniform_int_distribution<lua_Integer> pick(1, n);
    lua_rawgeti(L, list.index, pick(ToolsDetail::Random()));
    // The reference is taken while the item is still on the stack; the pop then restores the
    // height.
    LuaRef item = LuaRef::FromStack(L, -1);
    lua_pop(L, 1);
    return item;
}

}  // namespace

void BindToolsContainers(LuaEnv& env) {
    LuaStatics(env, kTools)
        .StaticFunction("Split", &Split)
        .StaticFunction("SplitToDict", &SplitToDict)
        .StaticFunction("DictToSplitStr", &DictToSplitStr)
        .StaticFunction("ArraysEqual", &ArraysEqual)
        .StaticFunction("GetRandomItemFromList", &GetRandomItemFromList);
}

}  // namespace Vesk
