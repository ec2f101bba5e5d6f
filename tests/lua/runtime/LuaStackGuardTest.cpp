/*
 * Checks the bookkeeping of values on a Lua stack: KeepResults has to slide a call's last results
 * down to a base index, and StackGuard has to accept or reject the count a scope leaves behind.
 * Each case gets its own Lua state, so exact stack tops can be compared. The abort test runs just
 * where the stack checks are compiled in.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/pb/LuaStackGuard.h"

namespace {

using Vesk::LuaDetail::KeepResults;
using Vesk::LuaDetail::StackGuard;

// Declare it before any guard on it: locals die in reverse order, so the guard still finds an open
// state.
struct State {
    lua_State* L = luaL_newstate();
    ~State() { lua_close(L); }
};

// Pushes 1..n and keeps the last `results` of them right above `base`.
TEST(StackGuardTest, KeepResultsMovesTheResultsDownToTheBase) {
    struct Case {
        int base, pushed, results;
    };
    // Case{1, 4, 2} turns -1, 1, 2, 3, 4 into -1, 3, 4: the top is 3 and index 2 holds 4 - 2 + 1 =
    // 3.
    for (const Case& c : {Case{0, 3, 1}, Case{1, 4, 2}, Case{2, 2, 0}, Case{1, 2, 2}, Case{0, 0, 0}}) {
        State s;
        for (int i = 1; i <= c.base; ++i) lua_pushinteger(s.L, -i);
        for (int i = 1; i <= c.pushed; ++i) lua_pushinteger(s.L, i);
        EXPECT_EQ(KeepResults(s.L, c.base, c.results), c.results);
        ASSERT_EQ(lua_gettop(s.L), c.base + c.results) << c.base << " " << c.pushed << " " << c.results;
        for (int i = 1; i <= c.results; ++i) EXPECT_EQ(lua_tointeger(s.L, c.base + i), c.pushed - c.results + i);
        for (int i = 1; i <= c.base; ++i) EXPECT_EQ(lua_tointeger(s.L, i), -i);
    }
}

TEST(StackGuardTest, AcceptsTheCountAScopeStates) {
    State s;
    {
        StackGuard guard(s.L, 1);
        lua_pushnil(s.L);
    }
    {
        // The count is relative to the top at construction; this pop removes the nil the scope
        // above left, so the stack is empty again.
        StackGuard guard(s.L, -1);
        lua_pop(s.L, 1);
    }
    // Here the count is stated at the return, and Results hands it back as the return value.
    auto twoResults = [&] {
        StackGuard guard(s.L);
        lua_pushnil(s.L);
        lua_pushnil(s.L);
        return guard.Results(2);
    };
    EXPECT_EQ(twoResults(), 2);
    EXPECT_EQ(lua_gettop(s.L), 2);
}

// The sanitizer builds define VESK_LUA_STACK_CHECKS, so CI runs the checks despite NDEBUG.
TEST(StackGuardTest, AbortsWhenAScopeLeavesAnotherCount) {
    if (!VESK_LUA_CHECK_STACK) GTEST_SKIP() << "stack checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The state is created inside the statement, so it lives in the death test's child process.
    EXPECT_DEATH(
        {
            State s;
            StackGuard guard(s.L, 1);
            lua_pushnil(s.L);
            lua_pushnil(s.L);
        },
        "Lua stack discipline \\(scope\\): top 2, expected 1");
}

}  // namespace
