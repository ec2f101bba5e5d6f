#include "lua/UIItem.h"

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "framework/Log.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {

namespace {
LuaFunction FunctionOf(const LuaTable& t, const char* name) {
    LuaRef f = t.Get<LuaRef>(name);
    return f.Type() == LUA_TFUNCTION ? LuaFunction(f) : LuaFunction();
}
}  // namespace

void UIItem::Init(LuaTable userdata) {
    Engine::GameObject* go = gameObject();
    go->SetActive(true);
    StopAllRoutines();
    mMeta = std::move(userdata);
    mMeta.Set("this", this);
    mLuaOnInit = FunctionOf(mMeta, "OnInit");
    mLuaOnReset = FunctionOf(mMeta, "OnReset");
    mLuaOnRefresh = FunctionOf(mMeta, "OnRefresh");
    mLuaOnCo = FunctionOf(mMeta, "OnCo");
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
    mMeta = LuaTable();
    Finished = false;
    mLuaOnInit = LuaFunction();
    mLuaOnRefresh = LuaFunction();
    mLuaOnCo = LuaFunction();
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
