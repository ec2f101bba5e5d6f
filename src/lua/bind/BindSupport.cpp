/*
 * Reports errors raised in Lua callbacks and checks tables of named options. Unknown keys are
 * rejected when the options object is built, so later reads only have to deal with missing values
 * and wrong types.
 */
#include "lua/bind/BindSupport.h"

#include <algorithm>

#include "engine/Player.h"
#include "framework/Log.h"

namespace Vesk {

void ReportCallbackError(const std::exception& e) {
    if (auto* player = Engine::Player::Current(); player && player->onError)
        player->onError(e);
    else
        Framework::Log::Error("{0}", e.what());
}

LuaOptions::LuaOptions(LuaTable table, std::initializer_list<const char*> known) : m_Table(std::move(table)) {
    if (m_Table.IsNil()) return;
    for (auto& [key, value] : m_Table.Pairs()) {
        if (key.Type() != LUA_TSTRING) throw LuaTypeError("options take names as keys, got a " + key.TypeName());
        const auto name = key.As<std::string>();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return name == k; })) {
            std::string list;
            for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            throw LuaTypeError("unknown option '" + name + "' (known: " + list + ")");
        }
    }
}

LuaFunction LuaOptions::Function(const char* key) const {
    LuaRef v = Raw(key);
    // The type is checked here so that the error can name the option. Nil passes and gives a nil
    // function, which the callback wrappers turn into an empty std::function.
    if (!v.IsNil() && v.Type() != LUA_TFUNCTION)
        throw LuaTypeError("option '" + std::string(key) + "': function expected, got " + v.TypeName());
    return LuaFunction(std::move(v));
}

}  // namespace Vesk
