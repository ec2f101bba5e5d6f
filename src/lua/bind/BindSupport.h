#pragma once
// Pieces several bindings share: Lua-owned pooled records, options tables, the calling
// script's call stack and the Lua callbacks that components call.
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "framework/FrameworkComponent.h"
#include "framework/ReferencePool.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

// Lua owns a record it creates; it goes back to its pool when Lua lets it go.
template <class T>
std::shared_ptr<T> Owned(Framework::PoolRef<T> r) {
    return std::shared_ptr<T>(r.release(), [](T* p) { Framework::ReferencePool::Release(p); });
}

// A framework component class under Vesk.Framework.
template <class T>
LuaClass<T> FrameworkClass(LuaEnv& env, const char* name) {
    return LuaClass<T>(env, std::string("Vesk.Framework.") + name).template Base<Framework::FrameworkComponent>();
}

// An error raised by a Lua callback that a component called: handed to the running player's
// error handler (which logs it with the Lua file, line and traceback), else logged. The
// component never sees it, so one broken callback cannot stop its other work.
void ReportCallbackError(const std::exception& e);

// A Lua function as a component's callback of one record: the record is lent for the call only
// (it goes back to its pool afterwards) and an error is reported, not thrown. Empty for nil.
template <class E>
std::function<void(const E&)> RecordCallback(LuaFunction fn) {
    if (fn.IsNil()) return {};
    return [fn = std::move(fn)](const E& e) {
        auto token = std::make_shared<char>(0);
        try {
            fn.Call(LuaScoped<E>{const_cast<E*>(&e), token});
        } catch (const std::exception& ex) {
            ReportCallbackError(ex);
        }
    };
}

// A Lua function as a component's callback of plain values; an error is reported, not thrown.
template <class... A>
std::function<void(const A&...)> ReportingCallback(LuaFunction fn) {
    if (fn.IsNil()) return {};
    return [fn = std::move(fn)](const A&... a) {
        try {
            fn.Call(a...);
        } catch (const std::exception& ex) {
            ReportCallbackError(ex);
        }
    };
}

// The Lua call stack of a bound call, as a parameter that takes no Lua argument: the traceback
// from the Lua code that made the call.
struct LuaCallStack {
    std::string text;
};
template <>
struct Stack<LuaCallStack> {
    static LuaCallStack Get(lua_State* L, int) {
        luaL_traceback(L, L, nullptr, 1);
        LuaCallStack stack{lua_tostring(L, -1)};
        lua_pop(L, 1);
        return stack;
    }
    static bool Is(lua_State*, int) { return true; }
};

// A Lua table of named options ({ body = "...", onSuccess = f }). A key that is not one of
// `known` is an error, so a misspelt option does not pass silently; a value of the wrong type
// is an error naming the option. nil is a table without options.
class LuaOptions {
public:
    LuaOptions(LuaTable table, std::initializer_list<const char*> known);

    bool Has(const char* key) const { return !Raw(key).IsNil(); }
    template <class T>
    std::optional<T> Get(const char* key) const {
        if (m_Table.IsNil()) return std::nullopt;
        try {
            return m_Table.Get<std::optional<T>>(key);
        } catch (const LuaTypeError& e) {
            throw LuaTypeError("option '" + std::string(key) + "': " + e.what());
        }
    }
    template <class T>
    T Get(const char* key, T fallback) const {
        return Get<T>(key).value_or(std::move(fallback));
    }
    LuaRef Raw(const char* key) const { return m_Table.IsNil() ? LuaRef() : m_Table.Get<LuaRef>(key); }
    LuaFunction Function(const char* key) const;

private:
    LuaTable m_Table;
};

}  // namespace Vesk
