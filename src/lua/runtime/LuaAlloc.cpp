#include "lua/runtime/LuaAlloc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_ASAN 1
#endif

namespace Vesk::LuaDetail {

LuaPool::~LuaPool() {
    while (m_ChunkList) {
        void* next = *static_cast<void**>(m_ChunkList);
        std::free(m_ChunkList);
        m_ChunkList = next;
    }
}

void* LuaPool::Take(size_t cls) noexcept {
    if (FreeBlock* b = m_Free[cls]) {
        m_Free[cls] = b->next;
        return b;
    }
    const size_t size = (cls + 1) * kGrain;
    if (m_BumpLeft < size) {
        // The old chunk's tail goes to the free lists rather than to waste.
        while (m_BumpLeft >= kGrain) {
            size_t tail = std::min(m_BumpLeft, kMaxSmall);
            Give(m_Bump, ClassOf(tail));
            m_Bump += tail;
            m_BumpLeft -= tail;
        }
        auto* chunk = static_cast<char*>(std::malloc(kChunk));
        if (!chunk) return nullptr;
        *reinterpret_cast<void**>(chunk) = m_ChunkList;  // the first grain links the chunks
        m_ChunkList = chunk;
        ++m_Chunks;
        m_Bump = chunk + kGrain;
        m_BumpLeft = kChunk - kGrain;
    }
    void* p = m_Bump;
    m_Bump += size;
    m_BumpLeft -= size;
    return p;
}

// A block changes size (both sizes non-zero, ptr non-null).
void* LuaPool::Resize(void* ptr, size_t osize, size_t nsize) noexcept {
    const bool oldSmall = osize <= kMaxSmall, newSmall = nsize <= kMaxSmall;
    if (!oldSmall && !newSmall) return std::realloc(ptr, nsize);
    if (oldSmall && newSmall && ClassOf(osize) == ClassOf(nsize)) return ptr;
    void* p = newSmall ? Take(ClassOf(nsize)) : std::malloc(nsize);
    if (!p) {
        // Lua counts on shrinking never failing. The old block is at least nsize bytes; when it
        // is later freed as an nsize block it joins a smaller class, which is safe.
        return nsize < osize ? ptr : nullptr;
    }
    std::memcpy(p, ptr, osize < nsize ? osize : nsize);
    if (oldSmall)
        Give(ptr, ClassOf(osize));
    else
        std::free(ptr);
    return p;
}

void* LuaPool::Alloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept {
    auto* pool = static_cast<LuaPool*>(ud);
    if (!ptr) {  // osize is then a type tag, not a size
        if (nsize == 0) return nullptr;
        return nsize <= kMaxSmall ? pool->Take(ClassOf(nsize)) : std::malloc(nsize);
    }
    if (nsize == 0) {
        if (osize <= kMaxSmall)
            pool->Give(ptr, ClassOf(osize));
        else
            std::free(ptr);
        return nullptr;
    }
    return pool->Resize(ptr, osize, nsize);
}

namespace {

#ifdef VESK_ASAN
void* PlainAlloc(void*, void* ptr, size_t, size_t nsize) noexcept {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}
#endif

int Panic(lua_State* L) {
    const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg);
    std::fflush(stderr);
    return 0;  // Lua aborts
}

// Warnings behave as in the standalone interpreter: off until "@on", one line per message
// (which may come in parts), to stderr.
void WarnOff(void* ud, const char* msg, int tocont);
void WarnOn(void* ud, const char* msg, int tocont);

bool WarnControl(lua_State* L, const char* msg, int tocont) {
    if (tocont || msg[0] != '@') return false;
    if (std::strcmp(msg + 1, "off") == 0)
        lua_setwarnf(L, WarnOff, L);
    else if (std::strcmp(msg + 1, "on") == 0)
        lua_setwarnf(L, WarnOn, L);
    return true;
}

void WarnOff(void* ud, const char* msg, int tocont) { WarnControl(static_cast<lua_State*>(ud), msg, tocont); }

void WarnPart(void* ud, const char* msg, int tocont) {
    auto* L = static_cast<lua_State*>(ud);
    std::fputs(msg, stderr);
    if (tocont) {
        lua_setwarnf(L, WarnPart, L);
    } else {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        lua_setwarnf(L, WarnOn, L);
    }
}

void WarnOn(void* ud, const char* msg, int tocont) {
    if (WarnControl(static_cast<lua_State*>(ud), msg, tocont)) return;
    std::fputs("Lua warning: ", stderr);
    WarnPart(ud, msg, tocont);
}

}  // namespace

lua_State* NewState() {
#ifdef VESK_ASAN
    lua_State* L = lua_newstate(PlainAlloc, nullptr);
#else
    auto* pool = new (std::nothrow) LuaPool();
    if (!pool) return nullptr;
    lua_State* L = lua_newstate(LuaPool::Alloc, pool);
    if (!L) delete pool;
#endif
    if (!L) return nullptr;
    lua_atpanic(L, Panic);
    lua_setwarnf(L, WarnOff, L);
    return L;
}

void CloseState(lua_State* L) {
    void* ud = nullptr;
    lua_Alloc f = lua_getallocf(L, &ud);
    lua_close(L);
    if (f == LuaPool::Alloc) delete static_cast<LuaPool*>(ud);
}

}  // namespace Vesk::LuaDetail
