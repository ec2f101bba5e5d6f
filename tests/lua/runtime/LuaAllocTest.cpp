#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lua/runtime/LuaAlloc.h"

namespace {

using Vesk::LuaDetail::LuaPool;

void* Alloc(LuaPool& pool, void* p, size_t o, size_t n) { return LuaPool::Alloc(&pool, p, o, n); }

void Fill(void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
}

bool Holds(const void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    return true;
}

// Resizes keep the bytes both sizes share, within a class, across classes and across the
// pool / malloc border, and every block stays 16-aligned for any userdata type.
TEST(LuaPoolTest, ResizesKeepContentAndAlignment) {
    struct Case {
        size_t from, to;
    } cases[] = {
        {1, 16},   {16, 17},  {24, 40},    {40, 24},    {100, 512}, {512, 513}, {513, 512},
        {600, 40}, {40, 600}, {600, 4000}, {4000, 600}, {1, 1},     {512, 1},   {300, 300},
    };
    LuaPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        void* p = Alloc(pool, nullptr, LUA_TTABLE, c.from);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        Fill(p, c.from, static_cast<uint8_t>(c.from));
        void* q = Alloc(pool, p, c.from, c.to);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
        EXPECT_TRUE(Holds(q, std::min(c.from, c.to), static_cast<uint8_t>(c.from)));
        Fill(q, c.to, 1);  // the whole new size is writable (ASan checks the malloc side)
        EXPECT_EQ(Alloc(pool, q, c.to, 0), nullptr);
    }
}

// Freed blocks are reused: churn through many live sets and the pool stays at its high-water
// mark instead of growing.
TEST(LuaPoolTest, FreedBlocksAreReused) {
    LuaPool pool;
    std::vector<std::pair<void*, size_t>> live;
    size_t afterFirst = 0;
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < 2000; ++i) {
            size_t n = 8 + (i * 37) % 500;
            void* p = Alloc(pool, nullptr, 0, n);
            ASSERT_NE(p, nullptr);
            Fill(p, n, static_cast<uint8_t>(i));
            live.emplace_back(p, n);
        }
        for (size_t i = 0; i < live.size(); ++i)
            ASSERT_TRUE(Holds(live[i].first, live[i].second, static_cast<uint8_t>(i))) << "block " << i;
        for (auto& [p, n] : live) Alloc(pool, p, n, 0);
        live.clear();
        if (round == 0) afterFirst = pool.ChunkBytes();
    }
    EXPECT_GT(afterFirst, 0u);
    EXPECT_EQ(pool.ChunkBytes(), afterFirst);
}

// A whole Lua state on the pool: a GC-heavy script runs, its garbage is collected and reused,
// and closing the state returns everything (the leak checker sees the chunks).
TEST(LuaPoolTest, RunsALuaStateAndReusesItsGarbage) {
    LuaPool pool;
    lua_State* L = lua_newstate(LuaPool::Alloc, &pool);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    const char* churn = R"(
        local keep = {}
        for i = 1, 20000 do
            local t = {id = i, name = 'n' .. i, list = {i, i + 1, i + 2}}
            if i % 100 == 0 then keep[#keep + 1] = t end
        end
        local s = {}
        for i = 1, 200 do s[i] = string.rep('x', i * 13) end
        local total = 0
        for _, t in ipairs(keep) do total = total + t.list[3] + #t.name end
        return total + #table.concat(s)
    )";
    ASSERT_EQ(luaL_dostring(L, churn), LUA_OK) << lua_tostring(L, -1);
    lua_Integer first = lua_tointeger(L, -1);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT);
    size_t settled = pool.ChunkBytes();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(luaL_dostring(L, churn), LUA_OK) << lua_tostring(L, -1);
        EXPECT_EQ(lua_tointeger(L, -1), first);
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT);
    }
    EXPECT_LE(pool.ChunkBytes(), settled + 2 * LuaPool::kChunk);
    lua_close(L);
}

TEST(LuaStateTest, NewStateBehavesAsAStandardState) {
    lua_State* L = Vesk::LuaDetail::NewState();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    testing::internal::CaptureStderr();
    ASSERT_EQ(luaL_dostring(L, "warn('hidden') warn('@on') warn('shown ', 'in parts') warn('@off') warn('hidden')"),
              LUA_OK)
        << lua_tostring(L, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lua warning: shown in parts\n");
    ASSERT_EQ(luaL_dostring(L, "return #table.concat({string.rep('a', 1000), 'b'})"), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 1001);
    Vesk::LuaDetail::CloseState(L);
}

}  // namespace
