#include "lua/UIItem.h"

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "framework/Log.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {

namespace {
// Rebinds `slot` to t[name] (t at `table`, read with metamethods) when that is a function, else
// clears it. The handle (a registry reference) is kept when it is already that function, so a
// recycled item shown again for the same class makes no new references.
void BindFunction(lua_State* L, int table, const char* name, LuaFunction& slot, const void*& id) {
    lua_pushstring(L, name);
    LuaDetail::GetField(L, table);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        slot = LuaFunction();
        id = nullptr;
    } else if (const void* p = lua_topointer(L, -1); p != id || slot.IsNil()) {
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
    mMeta = std::move(userdata);
    BindTable();
    RectFrame = go->GetComponent<Engine::RectTransform>();
    Parent = go->parent() ? go->parent()->GetComponent<Engine::RectTransform>() : nullptr;
    if (!mLuaOnInit.IsNil()) mLuaOnInit.Call(mMeta);
    Finished = false;
    Refresh();
    if (mLuaOnCo.IsNil()) return;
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
    lua_pushstring(L, "this");
    m_Self.Push(L);
    LuaDetail::SetField(L, t);
    BindFunction(L, t, "OnInit", mLuaOnInit, m_FunctionIds[0]);
    BindFunction(L, t, "OnReset", mLuaOnReset, m_FunctionIds[1]);
    BindFunction(L, t, "OnRefresh", mLuaOnRefresh, m_FunctionIds[2]);
    BindFunction(L, t, "OnCo", mLuaOnCo, m_FunctionIds[3]);
}

bool UIItem::Refresh() {
    if (mMeta.IsNil()) return true;
    if (!mLuaOnRefresh.IsNil()) mLuaOnRefresh.Call(mMeta);
    return Finished;
}

void UIItem::Reset() {
    std::exception_ptr error;
    // Only a bound item has a table to hand to "OnReset".
    if (!mLuaOnReset.IsNil() && !mMeta.IsNil()) {
        try {
            mLuaOnReset.Call(mMeta);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!mLuaOnCo.IsNil()) StopAllRoutines();
    if (auto* go = gameObject()) go->SetActive(false);
    // The function handles stay for the next Init to reuse; nothing calls them without a table.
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
