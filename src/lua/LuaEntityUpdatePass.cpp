#include "lua/LuaEntityUpdatePass.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "lua/LuaEntityLogic.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {

// The loop and the compaction of the slot arrays; a hole is false, so a slot keeps its place in
// the array part. `at` is the slot being updated, for the message handler (cursor reads it and
// sets it back after a nested pass). Loaded without debug information, so that the loop looks
// like the host to the functions it calls: error(msg, 2) in an OnUpdate adds no position, as
// when the host calls it directly.
constexpr char kPassCode[] = R"(
local F, T = ...
local at = 0
local function dispatch(i, n)
    local f, t = F, T
    at = i - 1
    for k = i, n do
        local fn = f[k]
        if fn then
            at = k
            fn(t[k])
        end
    end
end
local function compact(n)
    local f, t, j = F, T, 0
    for i = 1, n do
        local fn = f[i]
        if fn then
            j = j + 1
            if j ~= i then f[j] = fn; t[j] = t[i] end
        end
    end
    for i = j + 1, n do f[i] = nil; t[i] = nil end
end
local function cursor(v)
    local old = at
    if v then at = v end
    return old
end
return dispatch, compact, cursor
)";

int AppendChunk(lua_State*, const void* p, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
    return 0;
}

// Slot of the cursor (after setting it to `set`, when given).
lua_Integer CallCursor(lua_State* L, const LuaFunction& cursor, std::optional<lua_Integer> set = {}) {
    cursor.Push(L);
    if (set)
        lua_pushinteger(L, *set);
    else
        lua_pushnil(L);
    lua_call(L, 1, 1);
    const lua_Integer at = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return at;
}

// A field of package.loaded (or of one of its tables) holding the function on top of the
// stack, as "lib.name"; pushes the name and returns true when found.
bool FindField(lua_State* L, int objidx, int level) {
    if (level == 0 || !lua_istable(L, -1)) return false;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            if (lua_rawequal(L, objidx, -1)) {
                lua_pop(L, 1);
                return true;
            }
            if (FindField(L, objidx, level - 1)) {
                lua_pushliteral(L, ".");
                lua_replace(L, -3);
                lua_concat(L, 3);
                return true;
            }
        }
        lua_pop(L, 1);
    }
    return false;
}

std::optional<std::string> GlobalFunctionName(lua_State* L, lua_Debug& ar) {
    const int top = lua_gettop(L);
    lua_getinfo(L, "f", &ar);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    std::optional<std::string> name;
    if (lua_checkstack(L, 6) && FindField(L, top + 1, 2)) {
        name = lua_tostring(L, -1);
        if (name->compare(0, 3, "_G.") == 0) name->erase(0, 3);
    }
    lua_settop(L, top);
    return name;
}

// What the host's traceback says about one level: "src:line: in <function>".
void AppendLevel(lua_State* L, lua_Debug& ar, bool calledFromHost, std::string& out) {
    lua_getinfo(L, "Slnt", &ar);
    out += "\n\t";
    out += ar.short_src;
    if (ar.currentline > 0) out.append(":").append(std::to_string(ar.currentline));
    out += ": in ";
    const bool named = !calledFromHost && ar.namewhat && *ar.namewhat;
    if (auto global = GlobalFunctionName(L, ar)) {
        out.append("function '").append(*global).append("'");
    } else if (named) {
        out.append(ar.namewhat).append(" '").append(ar.name ? ar.name : "?").append("'");
    } else if (*ar.what == 'm') {
        out += "main chunk";
    } else if (*ar.what != 'C') {
        out.append("function <").append(ar.short_src).append(":").append(std::to_string(ar.linedefined)).append(">");
    } else {
        out += "?";
    }
    if (ar.istailcall) out += "\n\t(...tail calls...)";
}

// The deepest level of L's stack (0 when there is at most the running function); a binary
// search, as a stack can be very deep after a stack overflow.
int LastLevel(lua_State* L) {
    lua_Debug ar;
    int known = 1, beyond = 1;
    while (lua_getstack(L, beyond, &ar)) {
        known = beyond;
        beyond *= 2;
    }
    while (known < beyond) {
        const int mid = known + (beyond - known) / 2;
        if (lua_getstack(L, mid, &ar))
            known = mid + 1;
        else
            beyond = mid;
    }
    return beyond - 1;
}

// Levels on L's stack.
int StackDepth(lua_State* L) {
    lua_Debug ar;
    return lua_getstack(L, 0, &ar) ? LastLevel(L) + 1 : 0;
}

// The host's traceback of the levels from `level` up, leaving out level `skip` (the pass's
// loop) and naming the level it called as a function called by the host: the text a direct
// host call of that function gives, long stacks shortened the same way.
void PushTraceback(lua_State* L, const std::string& msg, int level, int skip) {
    const int last = LastLevel(L);
    const bool skipping = skip >= level && skip <= last;
    const int count = last - level + 1 - (skipping ? 1 : 0);
    constexpr int kFirst = 10, kLast = 11;
    std::string out = msg;
    out += "\nstack traceback:";
    lua_Debug ar;
    for (int i = 0; i < count; ++i) {
        if (count > kFirst + kLast + 1 && i == kFirst) {
            const int n = count - kFirst - kLast - 1;
            out.append("\n\t...\t(skipping ").append(std::to_string(n)).append(" levels)");
            i += n;
            continue;
        }
        int real = level + i;
        if (skipping && real >= skip) ++real;
        if (!lua_getstack(L, real, &ar)) break;
        AppendLevel(L, ar, skipping && real == skip - 1, out);
    }
    lua_pushlstring(L, out.data(), out.size());
}

}  // namespace

LuaEntityUpdatePass& LuaEntityUpdatePass::Of(Framework::EntityComponent& manager, const LuaRef& anyHandle) {
    lua_State* L = anyHandle.State();
    if (!L) throw LuaError("the Lua environment of this handle is disposed");
    const std::string key = "lua:" + std::to_string(LuaDetail::CoreOf(L)->serial);
    if (auto* pass = manager.GetUpdatePass(key)) return static_cast<LuaEntityUpdatePass&>(*pass);
    return static_cast<LuaEntityUpdatePass&>(manager.AddUpdatePass(key, std::make_unique<LuaEntityUpdatePass>(L)));
}

LuaEntityUpdatePass::LuaEntityUpdatePass(lua_State* L) {
    LuaDetail::StackGuard guard(L);
    lua_newtable(L);
    m_Functions = LuaTable::FromStack(L, -1);
    lua_newtable(L);
    m_Tables = LuaTable::FromStack(L, -1);
    constexpr const char* kName = "=entity update pass";
    if (luaL_loadbuffer(L, kPassCode, sizeof kPassCode - 1, kName) != LUA_OK) LuaDetail::ThrowCallError(L);
    std::string stripped;
    lua_dump(L, AppendChunk, &stripped, 1);
    // Where `at` is among the loop's upvalues (the stripped copy has no names, the same layout).
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    LuaDetail::ProtectedCall(L, 2, 3);  // dispatch, compact, cursor
    lua_pop(L, 2);
    for (int i = 1; const char* name = lua_getupvalue(L, -1, i); ++i) {
        lua_pop(L, 1);
        if (std::string_view(name) == "at") m_AtUpvalue = i;
    }
    lua_pop(L, 1);
    if (m_AtUpvalue == 0) throw LuaError("entity update pass: no cursor");
    if (luaL_loadbufferx(L, stripped.data(), stripped.size(), kName, "b") != LUA_OK) LuaDetail::ThrowCallError(L);
    lua_rotate(L, -3, 1);  // chunk, functions, tables
    LuaDetail::ProtectedCall(L, 2, 3);
    m_Dispatch = LuaFunction::FromStack(L, -3);
    m_Compact = LuaFunction::FromStack(L, -2);
    m_Cursor = LuaFunction::FromStack(L, -1);
    lua_pop(L, 3);
    lua_pushlightuserdata(L, this);
    m_Dispatch.Push(L);
    lua_pushcclosure(L, &LuaEntityUpdatePass::OnError, 2);
    m_Handler = LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
}

LuaEntityUpdatePass::~LuaEntityUpdatePass() {
    for (LuaEntityLogic* logic : m_Slots)
        if (logic) {
            logic->m_Pass = nullptr;
            logic->m_Slot = 0;
        }
}

void LuaEntityUpdatePass::Join(LuaEntityLogic& logic, const LuaTable& table, const LuaFunction& fn) {
    if (logic.m_Pass) logic.m_Pass->Leave(logic);
    lua_State* L = m_Tables.State();
    if (!L) return;
    LuaDetail::StackGuard guard(L);
    const auto slot = static_cast<lua_Integer>(m_Slots.size() + 1);
    m_Functions.Push(L);
    fn.Push(L);
    lua_rawseti(L, -2, slot);
    m_Tables.Push(L);
    table.Push(L);
    lua_rawseti(L, -2, slot);
    lua_pop(L, 2);
    m_Slots.push_back(&logic);
    logic.m_Pass = this;
    logic.m_Slot = m_Slots.size();
}

void LuaEntityUpdatePass::Leave(LuaEntityLogic& logic) {
    const size_t slot = logic.m_Slot;
    logic.m_Pass = nullptr;
    logic.m_Slot = 0;
    if (slot == 0 || slot > m_Slots.size() || m_Slots[slot - 1] != &logic) return;
    m_Slots[slot - 1] = nullptr;
    ++m_Holes;
    lua_State* L = m_Tables.State();
    if (!L) return;
    LuaDetail::StackGuard guard(L);
    m_Functions.Push(L);
    m_Tables.Push(L);
    // Drops the table at once, so a hidden entity's table is not kept alive by the pass.
    lua_pushboolean(L, 0);
    lua_rawseti(L, -2, static_cast<lua_Integer>(slot));
    lua_pushboolean(L, 0);
    lua_rawseti(L, -3, static_cast<lua_Integer>(slot));
    // Outside a pass, holes at the end go at once.
    while (!m_Running && !m_Slots.empty() && !m_Slots.back()) {
        const auto last = static_cast<lua_Integer>(m_Slots.size());
        lua_pushnil(L);
        lua_rawseti(L, -2, last);
        lua_pushnil(L);
        lua_rawseti(L, -3, last);
        m_Slots.pop_back();
        --m_Holes;
    }
    lua_pop(L, 2);
}

void LuaEntityUpdatePass::Compact(lua_State* L) {
    LuaDetail::StackGuard guard(L);
    m_Compact.Push(L);
    lua_pushinteger(L, static_cast<lua_Integer>(m_Slots.size()));
    LuaDetail::ProtectedCall(L, 1, 0);
    size_t j = 0;
    for (LuaEntityLogic* logic : m_Slots) {
        if (!logic) continue;
        m_Slots[j++] = logic;
        logic->m_Slot = j;
    }
    m_Slots.resize(j);
    m_Holes = 0;
}

int LuaEntityUpdatePass::OnError(lua_State* L) {
    auto* self = static_cast<LuaEntityUpdatePass*>(lua_touserdata(L, lua_upvalueindex(1)));
    // The message as the host's traceback handler makes it.
    const char* text = lua_tostring(L, 1);
    if (!text) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            text = lua_tostring(L, -1);
        else
            text = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    const std::string msg = text;
    // The frame of the loop is left out of the traceback: the one this pass's protected call
    // started, right above the levels that were there before it.
    lua_Debug ar;
    int loop = LastLevel(L) - self->m_EntryDepth;
    if (loop > 0 && lua_getstack(L, loop, &ar)) {
        lua_getinfo(L, "f", &ar);
        if (!lua_rawequal(L, -1, lua_upvalueindex(2))) loop = 0;
        lua_pop(L, 1);
    } else {
        loop = 0;
    }
    // Read without calling Lua: the handler may run at the limit of the C stack.
    lua_getupvalue(L, lua_upvalueindex(2), self->m_AtUpvalue);
    self->m_FailedAt = static_cast<size_t>(std::max<lua_Integer>(0, lua_tointeger(L, -1)));
    lua_pop(L, 1);
    PushTraceback(L, msg, 1, loop);
    return 1;
}

void LuaEntityUpdatePass::Run(float, float) {
    if (m_Slots.empty()) return;
    lua_State* L = m_Dispatch.State();
    if (!L) throw LuaError("the Lua environment of this handle is disposed");
    if (!m_Dispatch.OnMainThread()) throw LuaError("a Lua handle was used off the main thread");
    if (!m_Running && m_Holes > 0 && m_Holes * 4 >= m_Slots.size()) Compact(L);
    if (Count() == 0) return;
    LuaDetail::EnvEntry entry(LuaDetail::CoreOf(L));
    LuaDetail::StackGuard guard(L);
    ++m_Running;
    struct Done {
        int& running;
        ~Done() { --running; }
    } done{m_Running};
    // A pass inside a member's OnUpdate gives the outer one its cursor and depth back.
    std::optional<lua_Integer> outer;
    if (m_Running > 1) outer = CallCursor(L, m_Cursor);
    const int outerDepth = m_EntryDepth;
    m_EntryDepth = StackDepth(L);
    // Members that join during the pass start next frame.
    const size_t n = m_Slots.size();
    std::optional<std::string> firstError;
    for (size_t from = 1; from <= n;) {
        const int base = lua_gettop(L);
        m_Handler.Push(L);
        m_Dispatch.Push(L);
        lua_pushinteger(L, static_cast<lua_Integer>(from));
        lua_pushinteger(L, static_cast<lua_Integer>(n));
        m_FailedAt = 0;
        const int status = lua_pcall(L, 2, 0, base + 1);
        if (status == LUA_OK) {
            lua_settop(L, base);
            break;
        }
        if (!firstError) firstError = LuaDetail::ToDisplayString(L, -1);
        lua_settop(L, base);
        // Not raised by a member's OnUpdate (out of memory): nothing to go on from.
        if (m_FailedAt < from || m_FailedAt > n) break;
        from = m_FailedAt + 1;
    }
    if (outer) CallCursor(L, m_Cursor, *outer);
    m_EntryDepth = outerDepth;
    if (firstError) throw LuaError(*firstError);
}

}  // namespace Vesk
