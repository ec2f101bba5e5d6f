#include "lua/UIItem.h"

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "framework/Log.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {

namespace {
// The item functions a show looks up, in the order the binder returns them.
constexpr const char* kFunctionNames[] = {"OnInit", "OnReset", "OnRefresh", "OnCo"};
const char kBinderTag = 0;

// (t, item): t.this = item, then returns t.OnInit, t.OnReset, t.OnRefresh and t.OnCo, all as Lua
// reads and writes fields (metamethods included). It runs under one protected call, so a
// raising __index or __newindex reaches the caller as a Lua error; the keys are its upvalues,
// so a show hashes no strings.
int BindFields(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 2);
    lua_settable(L, 1);
    for (int i = 0; i < 4; ++i) {
        lua_pushvalue(L, lua_upvalueindex(i + 2));
        lua_gettable(L, 1);
    }
    return 4;
}

// Pushes the environment's binder (made once, kept in the registry).
void PushBinder(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kBinderTag) == LUA_TFUNCTION) return;
    lua_pop(L, 1);
    lua_pushliteral(L, "this");
    for (const char* name : kFunctionNames) lua_pushstring(L, name);
    lua_pushcclosure(L, BindFields, 5);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kBinderTag);
}

// Rebinds `slot` to the value at `index` when that is a function, else clears it. The handle
// (a registry reference) is kept when it is already that function, so a recycled item shown
// again for the same class makes no new references. `id` is what the slot holds (null: none).
void BindFunction(lua_State* L, int index, LuaFunction& slot, const void*& id) {
    if (lua_type(L, index) != LUA_TFUNCTION) {
        if (id) slot = LuaFunction();
        id = nullptr;
    } else if (const void* p = lua_topointer(L, index); p != id) {
        slot = LuaFunction::FromStack(L, index);
        id = p;
    }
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
    // The rectangles change only with the hierarchy: looked up again when one was destroyed
    // or the item is under another parent than last time.
    if (Engine::RectTransform* rect = RectFrame.get(); !rect || rect->gameObject() != go)
        RectFrame = go->GetComponent<Engine::RectTransform>();
    Engine::GameObject* parent = go->parent();
    if (Engine::RectTransform* rect = Parent.get(); !rect || rect->gameObject() != parent)
        Parent = parent ? parent->GetComponent<Engine::RectTransform>() : nullptr;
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
    // The entry outlives the restore: a dispose meanwhile closes the state only after it.
    LuaDetail::EnvEntry entry(LuaDetail::CoreOf(L));
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    lua_pushcfunction(L, LuaDetail::MessageHandler);
    const int handler = lua_gettop(L);
    if (m_Binder.State() != L) {
        PushBinder(L);
        m_Binder = LuaRef::FromStack(L, -1);
    } else {
        m_Binder.Push(L);
    }
    mMeta.Push(L);
    if (!lua_istable(L, -1)) throw LuaTypeError("UIItem needs a table, got " + mMeta.TypeName());
    // The item's own box, made once: every show stores the same userdata in "this".
    if (m_Self.State() != L) {
        StackOf<UIItem*>::Push(L, this);
        m_Self = LuaRef::FromStack(L, -1);
    } else {
        m_Self.Push(L);
    }
    if (lua_pcall(L, 2, 4, handler) != LUA_OK) LuaDetail::ThrowCallError(L);
    BindFunction(L, handler + 1, mLuaOnInit, m_FunctionIds[kOnInit]);
    BindFunction(L, handler + 2, mLuaOnReset, m_FunctionIds[kOnReset]);
    BindFunction(L, handler + 3, mLuaOnRefresh, m_FunctionIds[kOnRefresh]);
    BindFunction(L, handler + 4, mLuaOnCo, m_FunctionIds[kOnCo]);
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
    m_Binder = LuaRef();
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
