#include "lua/UIItem.h"

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "framework/Log.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {

namespace {
// Depth of __index tables followed without a protected call; deeper chains take the slow path.
constexpr int kRawChainDepth = 8;

// The field names a show reads and writes, interned once per environment (a registry table by
// position), so showing an item hashes no strings.
enum Key { kThis = 1, kInit, kReset, kRefresh, kCo, kIndex, kNewIndex, kKeyCount = kNewIndex };
const char kKeysTag = 0;

// Pushes the key table.
void PushKeys(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kKeysTag) == LUA_TTABLE) return;
    lua_pop(L, 1);
    static constexpr const char* kNames[] = {"this", "OnInit", "OnReset", "OnRefresh", "OnCo", "__index", "__newindex"};
    lua_createtable(L, kKeyCount, 0);
    for (int i = 0; i < kKeyCount; ++i) {
        lua_pushstring(L, kNames[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kKeysTag);
}

// Pushes a key (`keys` is where PushKeys put the table).
void PushKey(lua_State* L, int keys, Key k) { lua_rawgeti(L, keys, k); }

// Pushes t[key] for the table at `table` when reading it runs no metamethod: the field itself,
// or a chain of plain tables as __index (the usual class tables). False, with nothing pushed,
// when an __index function (or a non-table) would have to run.
bool RawChainGet(lua_State* L, int table, int key, int keys) {
    lua_pushvalue(L, table);
    for (int depth = 0; depth < kRawChainDepth; ++depth) {
        lua_pushvalue(L, key);
        if (lua_rawget(L, -2) != LUA_TNIL) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, -1)) {  // no metatable: the field is nil
            lua_pop(L, 1);
            lua_pushnil(L);
            return true;
        }
        PushKey(L, keys, kIndex);
        const int index = lua_rawget(L, -2);
        lua_remove(L, -2);  // the metatable
        lua_remove(L, -2);  // the table just searched
        if (index == LUA_TNIL) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return true;
        }
        if (index != LUA_TTABLE) break;
    }
    lua_pop(L, 1);
    return false;
}

// t[key] as Lua reads it (metamethods included); pushes the value.
void GetItemField(lua_State* L, int table, int keys, Key k) {
    PushKey(L, keys, k);
    const int key = lua_gettop(L);
    if (RawChainGet(L, table, key, keys)) {
        lua_remove(L, key);
        return;
    }
    LuaDetail::GetField(L, table);
}

// t[key] = value (on top, popped) as Lua writes it: raw unless a __newindex would run.
void SetItemField(lua_State* L, int table, int keys, Key k) {
    PushKey(L, keys, k);
    bool raw = lua_rawget(L, table) != LUA_TNIL;
    lua_pop(L, 1);
    if (!raw) {
        raw = !lua_getmetatable(L, table);
        if (!raw) {
            PushKey(L, keys, kNewIndex);
            raw = lua_rawget(L, -2) == LUA_TNIL;
            lua_pop(L, 2);
        }
    }
    PushKey(L, keys, k);
    lua_insert(L, -2);
    if (raw)
        lua_rawset(L, table);
    else
        LuaDetail::SetField(L, table);
}

// Rebinds `slot` to t[name] (t at `table`) when that is a function, else clears it. The handle
// (a registry reference) is kept when it is already that function, so a recycled item shown
// again for the same class makes no new references. `id` is what the slot holds (null: none).
void BindFunction(lua_State* L, int table, int keys, Key name, LuaFunction& slot, const void*& id) {
    GetItemField(L, table, keys, name);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        if (id) slot = LuaFunction();
        id = nullptr;
    } else if (const void* p = lua_topointer(L, -1); p != id) {
        slot = LuaFunction::FromStack(L, -1);
        id = p;
    }
    lua_pop(L, 1);
}
}  // namespace

void UIItem::Init(LuaTable userdata) {
    Engine::GameObject* go = gameObject();
    go->SetActive(true);
    StopAllRoutines();
    m_Bound = false;
    mMeta = std::move(userdata);
    BindTable();
    m_Bound = true;
    RectFrame = go->GetComponent<Engine::RectTransform>();
    Parent = go->parent() ? go->parent()->GetComponent<Engine::RectTransform>() : nullptr;
    if (Has(kOnInit)) mLuaOnInit.Call(mMeta);
    Finished = false;
    Refresh();
    if (!Has(kOnCo)) return;
    // An error in "OnCo" ends the routine (and is logged) instead of reaching whoever stepped it.
    StartRoutine([this, co = mLuaOnCo, meta = mMeta]() {
        try {
            co.Call(meta);
        } catch (const std::exception& e) {
            Framework::Log::Error("UIItem OnCo failed: {0}", e.what());
            return Engine::RoutineStep::Done();
        }
        return Finished ? Engine::RoutineStep::Done() : Engine::RoutineStep::Continue();
    });
}

void UIItem::BindTable() {
    lua_State* L = mMeta.State();
    if (!L) mMeta.Push(L);  // throws the reason
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    mMeta.Push(L);
    if (!lua_istable(L, -1)) throw LuaTypeError("UIItem needs a table, got " + mMeta.TypeName());
    const int t = lua_gettop(L);
    // The item's own box, made once: every show stores the same userdata in "this".
    if (m_Self.State() != L) {
        StackOf<UIItem*>::Push(L, this);
        m_Self = LuaRef::FromStack(L, -1);
        lua_pop(L, 1);
    }
    PushKeys(L);
    const int keys = lua_gettop(L);
    m_Self.Push(L);
    SetItemField(L, t, keys, kThis);
    BindFunction(L, t, keys, kInit, mLuaOnInit, m_FunctionIds[kOnInit]);
    BindFunction(L, t, keys, kReset, mLuaOnReset, m_FunctionIds[kOnReset]);
    BindFunction(L, t, keys, kRefresh, mLuaOnRefresh, m_FunctionIds[kOnRefresh]);
    BindFunction(L, t, keys, kCo, mLuaOnCo, m_FunctionIds[kOnCo]);
}

bool UIItem::Refresh() {
    if (!IsBound()) return true;
    if (Has(kOnRefresh)) mLuaOnRefresh.Call(mMeta);
    return Finished;
}

void UIItem::Reset() { Unbind(true); }

void UIItem::Unbind(bool callOnReset) {
    std::exception_ptr error;
    // Only a bound item has a table to hand to "OnReset".
    if (callOnReset && IsBound() && Has(kOnReset)) {
        try {
            mLuaOnReset.Call(mMeta);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (Has(kOnCo)) StopAllRoutines();
    if (auto* go = gameObject()) go->SetActive(false);
    // The function handles stay for the next Init to reuse; nothing calls them without a table.
    m_Bound = false;
    mMeta = LuaTable();
    Finished = false;
    if (error) std::rethrow_exception(error);
}

bool UIItem::SetScreenPointByWorld(float x, float y, float z, float& ox, float& oy) {
    ox = oy = 0.0f;
    const CameraPair cams = s_Cameras ? s_Cameras() : CameraPair{};
    Engine::RectTransform* parent = Parent.get();
    if (!cams.first || !parent) return false;
    if (!Tools::WorldToUILocalPoint(x, y, z, *cams.first, cams.second, *parent, ox, oy)) return false;
    sVec = {ox, oy, 0.0f};
    gameObject()->transform.localPosition = sVec;
    return true;
}

bool UIItem::ScreenScreenTowards(float speed, float x, float y, float z) {
    Engine::RectTransform* rect = RectFrame.get();
    return rect && Tools::ScreenScreenTowards(*rect, speed, x, y, z, 0.001f);
}

void UIItem::OnAfterClone(const Engine::CloneContext&) {
    Finished = false;
    RectFrame = nullptr;
    Parent = nullptr;
    mMeta = LuaTable();
    mLuaOnInit = mLuaOnReset = mLuaOnRefresh = mLuaOnCo = LuaFunction();
    m_FunctionIds = {};
    m_Bound = false;
    m_Self = LuaRef();
}

// ---- UIItemObject ------------------------------------------------------------------------------

std::unique_ptr<UIItemObject> UIItemObject::Create(UIItem* target) {
    // The object pool deletes the wrappers it releases, so they are not taken from the
    // reference pool (whose counts would then never come back down).
    auto obj = std::make_unique<UIItemObject>();
    obj->m_Item = target;
    obj->Target = target;
    return obj;
}

void UIItemObject::Release(bool /*isShutdown*/) {
    UIItem* item = m_Item.get();
    Engine::GameObject* go = item ? item->gameObject() : nullptr;
    if (!go || go->IsDestroyed()) return;
    if (Engine::Scene* scene = go->scene())
        scene->Destroy(go);
    else
        go->DestroyNow();
}

}  // namespace Vesk
