/*
 * Builds one Lua state and ties it to a shared core that handles hold on to. The constructor
 * writes the core's address into the state's extra space, where CoreOf finds it from C functions
 * such as the module searcher, then sets up the searchers, namespace tables, std::any pushers and
 * built-in modules. Methods that work on the stack get the state from Live(), which throws once
 * the environment is disposed or when the thread is wrong. Dispose closes at once when no Lua code
 * runs; otherwise it only hides the state, and the outermost EnvEntry closes it.
 */
#include "lua/runtime/LuaEnv.h"

#include <atomic>

#include "lua/runtime/BuiltinModules.h"
#include "lua/runtime/LuaAlloc.h"

namespace Vesk {
namespace {

// Incremented before use, so the first environment gets 1 and 0 remains the value of a core not
// yet set up.
std::atomic<uint64_t> g_EnvSerial{0};

// True for nil, for a missing argument and for a boxed object that is no longer live. Other
// values, false and 0 included, give false.
int GlobalIsNull(lua_State* L) {
    LuaDetail::ObjectBox* box = LuaDetail::ToBox(L, 1);
    lua_pushboolean(L, lua_isnoneornil(L, 1) || (box && !box->Live()));
    return 1;
}

// Asks the host loaders; leaves the bytes (1), nothing (0) or an error message (-1) on the stack.
int FindModule(lua_State* L, const char* name) noexcept {
    // No exception may cross the Lua frames above, so a failure becomes a message and -1. The
    // caller raises it after the string and the copied loader list here are destroyed, since
    // lua_error may jump past destructors.
    try {
        auto* core = LuaDetail::CoreOf(L);
        if (core->closePending) return 0;  // disposed while running: the loaders' owner may be gone
        std::string n(name);
        auto loaders = core->loaders;  // a loader may add loaders
        // The first loader that returns a value wins. An empty byte vector counts as found and
        // yields an empty chunk; only an empty optional passes the name on.
        for (auto& loader : loaders) {
            if (auto bytes = loader(n)) {
                lua_pushlstring(L, reinterpret_cast<const char*>(bytes->data()), bytes->size());
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        lua_pushfstring(L, "error loading module '%s' from the host loader:\n\t%s", name, e.what());
    } catch (...) {
        lua_pushfstring(L, "error loading module '%s' from the host loader", name);
    }
    return -1;
}

// Lets a std::any that holds a T be pushed to Lua.
template <class T>
void AnyScalar(lua_State* L) {
    RegisterAnyType<T>(L);
}

// Follows the searcher protocol of require: a function plus an extra value means found, a string
// explains a miss and lets the search go on, and a raised error ends it.
int HostSearcher(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    int found = FindModule(L, name);
    if (found < 0) return lua_error(L);
    if (found == 0) {
        lua_pushfstring(L, "no host script '%s'", name);
        return 1;
    }
    // The explicit length keeps zero bytes, which a precompiled chunk may contain. The pointer
    // stays valid because the string remains on the stack while it is compiled.
    size_t len = 0;
    const char* bytes = lua_tolstring(L, -1, &len);
    const char* chunkName = lua_pushfstring(L, "@%s", name);
    if (luaL_loadbuffer(L, bytes, len, chunkName) != LUA_OK)
        return luaL_error(L, "error loading module '%s' from the host loader:\n\t%s", name, lua_tostring(L, -1));
    // require hands this value to the chunk as its second argument, after the module name.
    lua_pushstring(L, name);
    return 2;
}

}  // namespace

LuaEnv::LuaEnv() : m_Core(std::make_shared<LuaDetail::EnvCore>()) {
    lua_State* L = LuaDetail::NewState();
    if (!L) throw LuaError("cannot create a Lua state (out of memory)");
    *static_cast<LuaDetail::EnvCore**>(lua_getextraspace(L)) = m_Core.get();
    // Two pointers to one state: this one stays until the real close, while L is cleared as soon
    // as Dispose is called.
    m_Core->state = L;
    m_Core->serial = ++g_EnvSerial;
    m_Core->mainThread = std::this_thread::get_id();
    m_Core->L.store(L, std::memory_order_release);
    LuaDetail::StackGuard guard(L);

    luaL_openlibs(L);

    // package.searchers = { preload searcher, host loaders }
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "searchers");
    // Slot 1 of the standard list is the preload searcher. It alone moves into the new table; the
    // file searchers go away with the old one.
    lua_rawgeti(L, -1, 1);
    lua_createtable(L, 2, 0);
    lua_insert(L, -2);
    lua_rawseti(L, -2, 1);
    lua_pushcfunction(L, HostSearcher);
    lua_rawseti(L, -2, 2);
    // The stack holds package, the old list and the new list, so -3 is package. The new list is
    // popped here and the other two below.
    lua_setfield(L, -3, "searchers");
    lua_pop(L, 2);

    // Namespace tables; CS.Vesk is the same table as Vesk.
    LuaDetail::PushPath(L, "Vesk.Framework");
    lua_pop(L, 1);
    LuaDetail::PushPath(L, "CS");
    lua_getglobal(L, "Vesk");
    lua_setfield(L, -2, "Vesk");
    lua_pop(L, 1);
    lua_pushcfunction(L, GlobalIsNull);
    lua_setglobal(L, "IsNull");

    // Pushers are looked up by the exact type inside the std::any, without conversions, so long
    // and long long need separate entries even where they have the same size.
    AnyScalar<bool>(L);
    AnyScalar<int>(L);
    AnyScalar<unsigned>(L);
    AnyScalar<long>(L);
    AnyScalar<unsigned long>(L);
    AnyScalar<long long>(L);
    AnyScalar<unsigned long long>(L);
    AnyScalar<short>(L);
    AnyScalar<unsigned short>(L);
    AnyScalar<float>(L);
    AnyScalar<double>(L);
    AnyScalar<std::string>(L);
    AnyScalar<std::string_view>(L);
    AnyScalar<const char*>(L);
    AnyScalar<std::vector<uint8_t>>(L);
    AnyScalar<LuaRef>(L);
    AnyScalar<LuaTable>(L);
    AnyScalar<LuaFunction>(L);
    AnyScalar<LuaValues>(L);

    // Comes last because AddBuiltinModule goes through Live(), which needs the published state and
    // the recorded thread.
    RegisterBuiltinModules(*this);
}

LuaEnv::~LuaEnv() { Dispose(); }

void LuaEnv::Dispose() {
    // A second call does nothing, whether the state is already closed or its close is still
    // pending.
    if (!m_Core->state || m_Core->closePending) return;
    if (m_Core->depth > 0) {
        // Lua is running below us: new calls fail from now on, the close follows at depth 0.
        m_Core->closePending = true;
        // The core holds itself here, so destroying the LuaEnv during a call does not free the
        // core that the EnvEntry destructors still have to use.
        m_Core->keepAlive = m_Core;
        m_Core->L.store(nullptr, std::memory_order_release);
        return;
    }
    m_Core->CloseNow();
}

// Already true while a deferred close is pending, although the real state still exists.
bool LuaEnv::IsDisposed() const { return m_Core->L.load(std::memory_order_acquire) == nullptr; }

lua_State* LuaEnv::State() const { return m_Core->L.load(std::memory_order_acquire); }

// Throws rather than returning null, so callers use the result unchecked.
lua_State* LuaEnv::Live() const {
    lua_State* L = State();
    if (!L) throw LuaError("the Lua environment is disposed");
    if (!m_Core->OnMainThread()) throw LuaError("the Lua environment was used off the main thread");
    return L;
}

void LuaEnv::AddLoader(ModuleLoader loader) { m_Core->loaders.push_back(std::move(loader)); }

void LuaEnv::AddBuiltinModule(const std::string& name, lua_CFunction open) {
    lua_State* L = Live();
    // This registry table is package.preload itself. A module that was already required stays in
    // package.loaded, so replacing its entry does not change what later require calls return.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushcfunction(L, open);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

namespace {
// Upvalue 1 is the source and upvalue 2 the module name. The two arguments from require are passed
// on, so the chunk sees the same "..." as any other module, and errors propagate to the code that
// called require.
int SourceModule(lua_State* L) {
    size_t len = 0;
    const char* src = lua_tolstring(L, lua_upvalueindex(1), &len);
    const char* name = lua_tostring(L, lua_upvalueindex(2));
    if (luaL_loadbuffer(L, src, len, lua_pushfstring(L, "=[builtin %s]", name)) != LUA_OK) return lua_error(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
}
}  // namespace

void LuaEnv::AddBuiltinModule(const std::string& name, std::string_view source) {
    lua_State* L = Live();
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    // Lua copies the text, so the caller's view need not outlive this call.
    lua_pushlstring(L, source.data(), source.size());
    lua_pushstring(L, name.c_str());
    lua_pushcclosure(L, SourceModule, 2);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

LuaFunction LuaEnv::Load(std::string_view chunk, const std::string& chunkName) {
    lua_State* L = Live();
    std::string name = "@" + chunkName;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name.c_str()) != LUA_OK) {
        // The message is copied and popped before the throw, which leaves the stack as it was.
        std::string msg = LuaDetail::ToDisplayString(L, -1);
        lua_pop(L, 1);
        throw LuaError(msg);
    }
    LuaFunction f = LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
    return f;
}

LuaValues LuaEnv::DoString(std::string_view chunk, const std::string& chunkName) {
    return Load(chunk, chunkName).Call<LuaValues>();
}

LuaValues LuaEnv::DoBytes(std::span<const uint8_t> chunk, const std::string& chunkName) {
    return DoString(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), chunkName);
}

LuaTable LuaEnv::Globals() const {
    lua_State* L = Live();
    lua_pushglobaltable(L);
    LuaTable t = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    return t;
}

LuaRef LuaEnv::Global(std::string_view name) const {
    lua_State* L = Live();
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring(L, name.data(), name.size());
    LuaDetail::GetField(L, -2);
    // luaL_ref pops the value it stores, so it gets a copy; the two pops below then remove the
    // original and the globals table.
    lua_pushvalue(L, -1);
    LuaRef r(m_Core, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_pop(L, 2);
    return r;
}

LuaRef LuaEnv::GetPath(std::string_view path) const { return Globals().GetPath(path); }

LuaTable LuaEnv::NewTable() {
    lua_State* L = Live();
    lua_newtable(L);
    LuaTable t = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    return t;
}

void LuaEnv::Tick() {
    lua_State* L = Live();
    std::vector<int> pending;
    {
        std::lock_guard lock(m_Core->releaseMutex);
        // Swapping keeps the lock short: threads that drop handles do not wait for the Lua work
        // below. The references go before the collection step so that it can already find their
        // values unreachable.
        pending.swap(m_Core->pendingRelease);
    }
    for (int ref : pending) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua_gc(L, LUA_GCSTEP, 0);
    ++m_Core->ticks;
}

void LuaEnv::FullGc() { lua_gc(Live(), LUA_GCCOLLECT); }

size_t LuaEnv::MemoryBytes() const {
    lua_State* L = Live();
    // Lua reports whole kilobytes and the remaining bytes separately: 300 and 12 give 300 * 1024 +
    // 12 = 307212.
    return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB));
}

uint64_t LuaEnv::TickCount() const { return m_Core->ticks; }

}  // namespace Vesk
