#pragma once

#include <cstddef>
#include <cstdint>
#include <lua.hpp>

namespace Vesk::LuaDetail {

// Small-block pool behind a Lua state. Game scripts allocate tables, strings and closures at a
// high rate, nearly all of them a few dozen bytes; size-class free lists serve those in a few
// instructions where malloc takes its general path. Lua passes every block's size back when it
// frees or resizes it, so blocks carry no header.
//
// Blocks up to kMaxSmall bytes come from 64 KiB chunks and return to their class's free list;
// larger ones go to malloc. Pooled memory is reused by the state and released when it closes.
// One pool serves one state and is not thread-safe, like the state itself.
class LuaPool {
public:
    static constexpr size_t kGrain = 16;  // every block is 16-aligned, as malloc's are
    static constexpr size_t kMaxSmall = 512;
    static constexpr size_t kChunk = 64 * 1024;

    LuaPool() = default;
    LuaPool(const LuaPool&) = delete;
    LuaPool& operator=(const LuaPool&) = delete;
    ~LuaPool();

    // lua_Alloc: ud is the pool.
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept;

    // Bytes held in chunks (used and free), for diagnostics and tests.
    size_t ChunkBytes() const { return m_Chunks * kChunk; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr size_t kClasses = kMaxSmall / kGrain;

    static size_t ClassOf(size_t n) { return (n + kGrain - 1) / kGrain - 1; }
    void* Take(size_t cls) noexcept;
    void Give(void* p, size_t cls) noexcept {
        auto* b = static_cast<FreeBlock*>(p);
        b->next = m_Free[cls];
        m_Free[cls] = b;
    }
    void* Resize(void* ptr, size_t osize, size_t nsize) noexcept;

    FreeBlock* m_Free[kClasses] = {};
    char* m_Bump = nullptr;  // the unused tail of the newest chunk
    size_t m_BumpLeft = 0;
    void* m_ChunkList = nullptr;  // chunks linked through their first word
    size_t m_Chunks = 0;
};

// A new Lua state with the host's allocator (the pool, or malloc in AddressSanitizer builds, so
// that use-after-free of Lua memory stays visible), the standard panic handler and warnings off
// until "@on", as luaL_newstate sets them up. Returns null when out of memory.
lua_State* NewState();
// Closes a state made by NewState and frees its pool.
void CloseState(lua_State* L);

}  // namespace Vesk::LuaDetail
