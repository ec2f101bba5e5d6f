/*
 * Carries calls from Lua into bound C++ functions and turns C++ exceptions into Lua errors.
 * Trampoline takes the BoundFunction from its closure, Invoke picks an overload, and a failure
 * becomes a message that is raised only after the C++ frames have unwound. Free-standing functions
 * are owned by Lua userdata, members by the environment's core. The Stack specializations at the
 * end convert LuaValues and std::any.
 */
#include "lua/runtime/LuaInvoke.h"

namespace Vesk::LuaDetail {
namespace {

// Only the address matters: it is the registry key of the metatable shared by function userdata.
const char kFunctionMeta = 0;

std::string DescribeArgs(lua_State* L, int from) {
    std::string s;
    for (int i = from; i <= lua_gettop(L); ++i) {
        if (!s.empty()) s += ", ";
        s += TypeNameAt(L, i);
    }
    return s;
}

// Runs the call; on a C++ exception leaves the Lua error message on the stack and returns
// false. Every C++ object of the call is destroyed before the caller raises the Lua error.
bool Guarded(lua_State* L, BoundFunction& fn, int& results) noexcept {
    try {
        results = fn.Invoke(L);
        return true;
    } catch (...) {
        PushCallError(L, fn, std::current_exception());
    }
    return false;
}

// lua_touserdata accepts full and light userdata alike, so this one function serves both kinds of
// closure made below.
int Trampoline(lua_State* L) {
    auto* fn = static_cast<BoundFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    int results = 0;
    if (Guarded(L, *fn, results)) return results;
    return lua_error(L);
}

// Runs the destructor only; the memory belongs to Lua, which frees it.
int FunctionGc(lua_State* L) {
    static_cast<BoundFunction*>(lua_touserdata(L, 1))->~BoundFunction();
    return 0;
}

}  // namespace

void PushCallError(lua_State* L, const BoundFunction& fn, std::exception_ptr error) noexcept {
    try {
        // The handlers run from the most derived type to the base; a LuaError handler placed first
        // would also catch argument and type errors.
        std::rethrow_exception(error);
    } catch (const LuaArgError& e) {
        // The index is a stack slot, and self fills slot 1 of a method: slot 3 is reported as
        // argument #2, and slot 1 becomes 0, a bad self. Plain functions keep the slot number.
        int arg = e.index - (fn.method ? 1 : 0);
        luaL_where(L, 1);
        if (arg == 0)
            lua_pushfstring(L, "bad self to '%s' (%s)", fn.name.c_str(), e.what());
        else
            lua_pushfstring(L, "bad argument #%d to '%s' (%s)", arg, fn.name.c_str(), e.what());
        lua_concat(L, 2);
    } catch (const LuaTypeError& e) {
        luaL_where(L, 1);
        lua_pushfstring(L, "%s: %s", fn.name.c_str(), e.what());
        lua_concat(L, 2);
    } catch (const LuaError& e) {
        // A plain LuaError already carries its position (a Lua error from a nested call, or a destroyed object).
        std::string_view what = e.what();
        // Only the destroyed-object message gets a position added here. The others get an empty
        // string, so the concat below has two operands either way.
        if (what.rfind("attempt to use a destroyed ", 0) == 0)
            luaL_where(L, 1);
        else
            lua_pushliteral(L, "");
        lua_pushlstring(L, what.data(), what.size());
        lua_concat(L, 2);
    } catch (const std::exception& e) {
        luaL_where(L, 1);
        lua_pushfstring(L, "%s: %s", fn.name.c_str(), e.what());
        lua_concat(L, 2);
    } catch (...) {
        luaL_where(L, 1);
        lua_pushfstring(L, "%s: unknown C++ exception", fn.name.c_str());
        lua_concat(L, 2);
    }
}

namespace {
// A binding leaves exactly its results above the arguments (checked where StackGuard checks).
int CheckedCall(lua_State* L, const BoundFunction::Overload& o) {
#if VESK_LUA_CHECK_STACK
    // With two arguments and one result the top must go from 2 to 3.
    const int top = lua_gettop(L);
    const int results = o.call(L);
    if (lua_gettop(L) != top + results) StackMismatch("binding", top + results, lua_gettop(L));
    return results;
#else
    return o.call(L);
#endif
}
}  // namespace

// A lone overload is called without matching, so a wrong argument is left to the call itself.
// Otherwise an exact count is tried first, self included: obj:del(5) counts 2. The earliest
// registered match wins in each pass, and more arguments than any overload takes end in the error
// below.
int BoundFunction::Invoke(lua_State* L) {
    if (overloads.size() == 1) return CheckedCall(L, overloads.front());
    const int n = lua_gettop(L);
    for (auto& o : overloads)
        if (o.nargs == n && o.matches(L, 1)) return CheckedCall(L, o);
    // Trailing optional arguments may be left out.
    for (auto& o : overloads)
        if (o.nargs > n && o.matches(L, 1)) return CheckedCall(L, o);
    if (overloads.empty()) throw LuaError(name + " has no implementation");
    throw LuaError("no overload of '" + name + "' takes (" + DescribeArgs(L, method ? 2 : 1) + ")");
}

BoundFunction* PushBoundFunction(lua_State* L, std::string name, bool method) {
    // The object is built inside Lua's memory. The closure holds the userdata as its upvalue, so
    // the returned pointer is valid only as long as the closure is reachable.
    void* mem = lua_newuserdatauv(L, sizeof(BoundFunction), 0);
    auto* fn = new (mem) BoundFunction();
    fn->name = std::move(name);
    fn->method = method;
    // Created on first use in a state and then shared. rawsetp pops its value, so a copy is stored
    // and the original remains for lua_setmetatable.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kFunctionMeta) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, FunctionGc);
        lua_setfield(L, -2, "__gc");
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kFunctionMeta);
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, Trampoline, 1);
    return fn;
}

BoundFunction* PushMemberFunction(lua_State* L, std::string name, bool method) {
    auto& members = CoreOf(L)->members;
    // Each object has its own allocation, so the raw pointer given to Lua survives growth of the
    // vector.
    BoundFunction* fn = members.emplace_back(std::make_unique<BoundFunction>()).get();
    fn->name = std::move(name);
    fn->method = method;
    lua_pushlightuserdata(L, fn);
    lua_pushcclosure(L, Trampoline, 1);
    return fn;
}

}  // namespace Vesk::LuaDetail

namespace Vesk {

// Always fills one slot: no values give nil, one gives itself, and three give a table with keys 1
// to 3.
void Stack<LuaValues>::Push(lua_State* L, const LuaValues& v) {
    if (v.empty()) {
        lua_pushnil(L);
    } else if (v.size() == 1) {
        v[0].Push(L);
    } else {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].Push(L);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
    }
}

void Stack<std::any>::Push(lua_State* L, const std::any& v) {
    if (!v.has_value()) {
        lua_pushnil(L);
        return;
    }
    auto& pushers = LuaDetail::CoreOf(L)->anyPushers;
    auto it = pushers.find(v.type());
    // A type without a registered pusher becomes nil rather than an error.
    if (it == pushers.end())
        lua_pushnil(L);
    else
        it->second(L, v);
}

std::any Stack<std::any>::Get(lua_State* L, int i) {
    switch (lua_type(L, i)) {
        case LUA_TNIL:
        case LUA_TNONE: return {};
        case LUA_TBOOLEAN: return static_cast<bool>(lua_toboolean(L, i));
        case LUA_TNUMBER:
            // Keeps Lua's number subtype: 3 arrives as int64_t and 3.0 as double.
            if (lua_isinteger(L, i)) return static_cast<int64_t>(lua_tointeger(L, i));
            return static_cast<double>(lua_tonumber(L, i));
        case LUA_TSTRING: return Stack<std::string>::Get(L, i);
        // Tables, functions, userdata and coroutines have no plain C++ value here and travel as a
        // handle.
        default: return LuaRef::FromStack(L, i);
    }
}

}  // namespace Vesk
