#pragma once
// The stack discipline check of every raw C API user. It sits with pb, the lowest layer that
// speaks the C API, so the pb module and the runtime above it share one check.
//
// Checks run in debug builds and where VESK_LUA_STACK_CHECKS is defined (the sanitizer builds);
// elsewhere the guard is empty and costs nothing.
#include <exception>
#include <lua.hpp>

#if !defined(NDEBUG) || defined(VESK_LUA_STACK_CHECKS)
#define VESK_LUA_CHECK_STACK 1
#include <cstdio>
#include <cstdlib>
#else
#define VESK_LUA_CHECK_STACK 0
#endif

namespace Vesk::LuaDetail {

#if VESK_LUA_CHECK_STACK
// Reports a broken discipline and stops: the caller's Lua values are no longer where it thinks.
[[noreturn]] inline void StackMismatch(const char* what, int expected, int actual) {
    std::fprintf(stderr, "Lua stack discipline (%s): top %d, expected %d\n", what, actual, expected);
    std::abort();
}
#endif

// Checks that a scope leaves the Lua stack `delta` slots taller than it found it. A lua_CFunction
// states the count it returns, its results standing right above its arguments. A scope whose
// count depends on the path opens with what it always takes or leaves and returns through
// Results(n), n being what that path leaves besides. An exception or a Lua error (longjmp)
// leaving the scope skips the check.
class StackGuard {
public:
#if VESK_LUA_CHECK_STACK
    StackGuard(lua_State* L, int delta = 0)
        : m_L(L), m_Floor(lua_gettop(L) + delta), m_Top(m_Floor), m_Exceptions(std::uncaught_exceptions()) {}
    ~StackGuard() {
        if (std::uncaught_exceptions() != m_Exceptions) return;
        if (lua_gettop(m_L) != m_Top) StackMismatch("scope", m_Top, lua_gettop(m_L));
    }
    int Results(int n) {
        m_Top = m_Floor + n;
        return n;
    }
#else
    StackGuard(lua_State*, int = 0) {}
    int Results(int n) { return n; }
#endif
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
#if VESK_LUA_CHECK_STACK
    lua_State* m_L;
    int m_Floor;
    int m_Top;
    int m_Exceptions;
#endif
};

// Moves the top n values down to just above `base`, dropping the working slots between, so a
// function's results stand right above its arguments. Returns n.
inline int KeepResults(lua_State* L, int base, int n) {
    if (lua_gettop(L) > base + n) {
        if (n == 1)
            lua_replace(L, base + 1);  // cheaper than a rotation, on pb.encode's and pb.decode's path
        else
            lua_rotate(L, base + 1, n);
        lua_settop(L, base + n);
    }
    return n;
}

}  // namespace Vesk::LuaDetail
