/*
 * Implements handles that keep Lua values alive from C++ through registry references, and the
 * protected calls and field access they rely on. A handle shares ownership of its environment's
 * EnvCore, not of the Lua state, so it may outlive the state and then reads as nil or throws.
 * Handles may be destroyed on another thread, in which case the reference is queued instead of
 * freed. Lua errors raised inside ProtectedCall come back as LuaError with a traceback.
 */
#include "lua/runtime/LuaRef.h"

#include <cstdio>

#include "lua/runtime/LuaAlloc.h"
#include "lua/runtime/LuaInvoke.h"
#include "lua/runtime/LuaObject.h"
#include "lua/runtime/LuaStack.h"

namespace Vesk {
namespace LuaDetail {

EnvCore::~EnvCore() = default;

void EnvCore::Release(int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return;
    // Null once the environment is closed; the registry went with the state, so there is nothing
    // left to free.
    lua_State* live = L.load(std::memory_order_acquire);
    if (!live) return;
    if (OnMainThread()) {
        StackGuard guard(live);
        luaL_unref(live, LUA_REGISTRYINDEX, ref);
        return;
    }
    // The Lua state may be touched only on the main thread, so other threads just record the
    // reference under the lock.
    std::lock_guard lock(releaseMutex);
    pendingRelease.push_back(ref);
}

void EnvCore::CloseNow() {
    lua_State* s = state;
    if (!s) return;
    // This may be the last owner of the object, so it is held in a local until the clearing below
    // is done.
    auto self = std::move(keepAlive);  // released when this function returns
    // Cleared before the close, so handles destroyed by finalizers find no state and skip
    // luaL_unref. Clearing state as well makes a nested CloseNow return at once.
    L.store(nullptr, std::memory_order_release);
    closePending = false;
    state = nullptr;
    {
        std::lock_guard lock(releaseMutex);
        pendingRelease.clear();
    }
    CloseState(s);
    members.clear();  // after the close: finalizers may still call bound members
    loaders.clear();
    classes.clear();
    staticClasses.clear();
    anyPushers.clear();
}

int MessageHandler(lua_State* L) {
    StackGuard guard(L, 1);
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        // The converted string is left on the stack, because msg points into it until the
        // traceback is built. If __tostring returns something other than a string, the value's
        // type is reported instead.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            msg = lua_tostring(L, -1);
        else
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Runs as the message handler, before the failed call's stack is unwound, so the traceback can
    // still show it. Level 1 skips the handler itself.
    luaL_traceback(L, L, msg, 1);
    return KeepResults(L, 1, 1);
}

void ThrowCallError(lua_State* L) {
    std::string msg = ToDisplayString(L, -1);
    lua_pop(L, 1);
    throw LuaError(msg);
}

int ProtectedCall(lua_State* L, int nargs, int nresults) {
    StackGuard guard(L, -(nargs + 1));  // the function and its arguments make way for the results
    // With 5 values on the stack and nargs 2, the function is at 3. The handler takes slot 3 and
    // pushes the function to 4; after a call with one result the handler is removed, the result
    // lands at 3, and the count is 3 - 3 + 1 = 1.
    const int func = lua_gettop(L) - nargs;
    lua_pushcfunction(L, MessageHandler);
    lua_insert(L, func);
    int status = lua_pcall(L, nargs, nresults, func);
    // Removed before the status test, so on failure only the error message remains where the
    // function was, and ThrowCallError pops it.
    lua_remove(L, func);
    if (status != LUA_OK) ThrowCallError(L);
    return guard.Results(lua_gettop(L) - func + 1);
}

std::string ToDisplayString(lua_State* L, int index) {
    // Reads the value without calling __tostring, so no script code runs and no script error can
    // arise from it. A float with a whole value prints without a fraction: 3.0 gives "3".
    StackGuard guard(L);
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            return {s, n};
        }
        case LUA_TNUMBER:
            if (lua_isinteger(L, index))
                return std::to_string(lua_tointeger(L, index));
            else {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.14g", lua_tonumber(L, index));
                return buf;
            }
        case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNIL:
        case LUA_TNONE: return "nil";
        default: {
            if (ObjectBox* box = ToBox(L, index)) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%p", box->Live());
                return box->cls->name + ": " + (box->Live() ? buf : "null");
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", lua_topointer(L, index));
            return std::string(luaL_typename(L, index)) + ": " + buf;
        }
    }
}

}  // namespace LuaDetail

using LuaDetail::StackGuard;

LuaRef::LuaRef(const LuaRef& other) : m_Core(other.m_Core) {
    // A nil or unset reference has no registry slot to duplicate. Otherwise the copy takes a slot
    // of its own for the same value, so each handle can release its reference independently.
    if (other.m_Ref == LUA_NOREF || other.m_Ref == LUA_REFNIL || !other.IsAlive()) {
        m_Ref = other.IsAlive() ? other.m_Ref : LUA_NOREF;
        return;
    }
    lua_State* L = other.CheckedState();
    StackGuard guard(L);
    other.PushSelf();
    m_Ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(LuaRef&& other) noexcept : m_Core(std::move(other.m_Core)), m_Ref(other.m_Ref) {
    other.m_Ref = LUA_NOREF;
}

LuaRef& LuaRef::operator=(const LuaRef& other) {
    if (this != &other) {
        // The copy is made first: if it throws, this handle still holds its old value.
        LuaRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
    if (this != &other) {
        Reset();
        m_Core = std::move(other.m_Core);
        m_Ref = other.m_Ref;
        other.m_Ref = LUA_NOREF;
    }
    return *this;
}

LuaRef::~LuaRef() { Reset(); }

void LuaRef::Reset() {
    if (m_Core) m_Core->Release(m_Ref);
    m_Core.reset();
    m_Ref = LUA_NOREF;
}

LuaRef LuaRef::FromStack(lua_State* L, int index) {
    StackGuard guard(L);
    auto* core = LuaDetail::CoreOf(L);
    lua_pushvalue(L, index);
    // luaL_ref returns LUA_REFNIL for nil without using a slot, which is why the methods here test
    // for that value as well as LUA_NOREF.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return LuaRef(core->shared_from_this(), ref);
}

bool LuaRef::IsAlive() const { return m_Core && m_Core->L.load(std::memory_order_acquire); }

lua_State* LuaRef::State() const { return m_Core ? m_Core->L.load(std::memory_order_acquire) : nullptr; }

int LuaRef::Type() const {
    lua_State* L = State();
    // Reports nil for an empty handle or a closed environment, where CheckedState would throw.
    if (!L || m_Ref == LUA_NOREF || m_Ref == LUA_REFNIL) return LUA_TNIL;
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Ref);
    int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

std::string LuaRef::TypeName() const {
    lua_State* L = State();
    return L ? lua_typename(L, Type()) : "nil";
}

lua_State* LuaRef::CheckedState() const {
    lua_State* L = State();
    if (!m_Core) throw LuaError("empty Lua handle");
    if (!L) throw LuaError("the Lua environment of this handle is disposed");
    if (!m_Core->OnMainThread()) throw LuaError("a Lua handle was used off the main thread");
    return L;
}

lua_State* LuaRef::PushSelf() const {
    lua_State* L = CheckedState();
    StackGuard guard(L, 1);
    if (m_Ref == LUA_NOREF || m_Ref == LUA_REFNIL)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_Ref);
    return L;
}

void LuaRef::Push(lua_State* L) const {
    StackGuard guard(L, 1);
    if (!m_Core || m_Ref == LUA_NOREF || m_Ref == LUA_REFNIL) {
        lua_pushnil(L);
        return;
    }
    // A reference is an index into one environment's registry; in another it would name an
    // unrelated value.
    if (LuaDetail::CoreOf(L) != m_Core.get()) throw LuaError("a Lua handle was pushed into another environment");
    if (!IsAlive()) throw LuaError("the Lua environment of this handle is disposed");
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Ref);
}

bool LuaRef::operator==(const LuaRef& other) const {
    bool aNil = IsNil(), bNil = other.IsNil();
    if (aNil || bNil) return aNil && bNil;
    if (m_Core != other.m_Core) return false;
    lua_State* L = CheckedState();
    StackGuard guard(L);
    PushSelf();
    other.Push(L);
    // Raw comparison, so __eq is not called and two different boxes of one object are unequal
    // here.
    bool eq = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return eq;
}

const void* LuaRef::Identity() const {
    lua_State* L = State();
    if (!L || m_Ref == LUA_NOREF || m_Ref == LUA_REFNIL) return nullptr;
    StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Ref);
    // Null for values without an address, such as numbers and booleans. The address cannot be
    // reused while this handle keeps its value referenced.
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    return p;
}

std::string LuaRef::ToString() const {
    lua_State* L = State();
    if (!L) return "nil";
    CheckedState();
    StackGuard guard(L);
    PushSelf();
    std::string s = LuaDetail::ToDisplayString(L, -1);
    lua_pop(L, 1);
    return s;
}

// ---- LuaTable ------------------------------------------------------------------------------

namespace {

// A handle to the value at `index`, which must be of `type` or nil.
LuaRef FromStackOf(lua_State* L, int index, int type, const char* name) {
    int t = lua_type(L, index);
    if (t != type && t != LUA_TNIL && t != LUA_TNONE) LuaDetail::ThrowExpected(L, index, name);
    return LuaRef::FromStack(L, index);
}

// Throws unless the handle holds a value of `type` or nil.
void ExpectType(const LuaRef& ref, int type, const char* name) {
    int t = ref.Type();
    if (t != type && t != LUA_TNIL) throw LuaTypeError(std::string(name) + " expected, got " + ref.TypeName());
}

}  // namespace

LuaTable LuaTable::FromStack(lua_State* L, int index) {
    // FromStackOf checked the type already: skip the constructor's second look.
    LuaTable t;
    static_cast<LuaRef&>(t) = FromStackOf(L, index, LUA_TTABLE, "table");
    return t;
}

LuaTable::LuaTable(LuaRef ref) : LuaRef(std::move(ref)) { ExpectType(*this, LUA_TTABLE, "table"); }

LuaRef LuaTable::GetPath(std::string_view path) const {
    LuaRef cur = *this;
    size_t start = 0;
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A step through anything but a table ends with an empty handle rather than an error. For
        // "a.b" the first round reads "a" and sets start to 2, and the second finds no dot, reads
        // "b" and stops.
        if (cur.Type() != LUA_TTABLE) return LuaRef();
        cur = LuaTable(cur).Get<LuaRef>(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return cur;
}

int64_t LuaTable::Length() const {
    lua_State* L = CheckedState();
    StackGuard guard(L);
    PushSelf();
    // The raw length ignores __len, and a nil handle counts as empty.
    int64_t n = lua_istable(L, -1) ? static_cast<int64_t>(lua_rawlen(L, -1)) : 0;
    lua_pop(L, 1);
    return n;
}

std::vector<std::pair<LuaRef, LuaRef>> LuaTable::Pairs() const {
    lua_State* L = CheckedState();
    StackGuard guard(L);
    PushSelf();
    std::vector<std::pair<LuaRef, LuaRef>> out;
    // Declared after the guard, so it is destroyed first and the stack is back to its entry height
    // when the guard ends, also on the early return or an exception.
    LuaDetail::TopRestore restore{L, lua_gettop(L) - 1};
    if (!lua_istable(L, -1)) return out;
    int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t)) {
        // The key is referenced as it is, not converted to a string, since changing it in place
        // would confuse the next lua_next.
        out.emplace_back(LuaRef::FromStack(L, -2), LuaRef::FromStack(L, -1));
        lua_pop(L, 1);
    }
    return out;
}

// ---- LuaFunction ---------------------------------------------------------------------------

LuaFunction LuaFunction::FromStack(lua_State* L, int index) {
    LuaFunction f;
    static_cast<LuaRef&>(f) = FromStackOf(L, index, LUA_TFUNCTION, "function");
    return f;
}

LuaFunction::LuaFunction(LuaRef ref) : LuaRef(std::move(ref)) { ExpectType(*this, LUA_TFUNCTION, "function"); }

}  // namespace Vesk

namespace Vesk::LuaDetail {
namespace {
// Called with (table, key) and (table, key, value).
int GetTrampoline(lua_State* L) {
    StackGuard guard(L, 1);
    lua_pushvalue(L, 2);
    lua_gettable(L, 1);
    return 1;
}
int SetTrampoline(lua_State* L) {
    StackGuard guard(L);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, 1);
    return 0;
}

// A table without a metatable is read and written raw; anything else goes through a protected
// call of a trampoline, so metamethods run and their errors become LuaError.
bool IsRawTable(lua_State* L, int t) {
    // A value that is not a table gives false here too, so indexing it fails inside the protected
    // call.
    if (!lua_getmetatable(L, t)) return lua_istable(L, t);
    lua_pop(L, 1);
    return false;
}

// Calls the trampoline on the table at absolute index t and the `operands` values on top.
void CallTrampoline(lua_State* L, int t, lua_CFunction trampoline, int operands, int nresults) {
    lua_pushcfunction(L, trampoline);
    lua_pushvalue(L, t);
    // Moves the two new values below the operands: key, value, trampoline, table becomes
    // trampoline, table, key, value. The table was pushed after the trampoline, so t must not be
    // relative to the top.
    lua_rotate(L, -(operands + 2), 2);
    ProtectedCall(L, operands + 1, nresults);
}

}  // namespace

void GetField(lua_State* L, int t) {
    StackGuard guard(L);  // the key becomes the value
    // Made absolute because the values pushed for the trampoline would shift a relative index.
    t = lua_absindex(L, t);
    if (IsRawTable(L, t))
        lua_rawget(L, t);
    else
        CallTrampoline(L, t, GetTrampoline, 1, 1);
}

void SetField(lua_State* L, int t) {
    StackGuard guard(L, -2);  // takes the key and the value
    t = lua_absindex(L, t);
    if (IsRawTable(L, t))
        lua_rawset(L, t);
    else
        CallTrampoline(L, t, SetTrampoline, 2, 0);
}

}  // namespace Vesk::LuaDetail
