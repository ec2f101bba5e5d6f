#pragma once
// A short-lived UI element bound to a Lua table while it is shown (see UIItemPool).
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "engine/Camera.h"
#include "engine/ComponentRef.h"
#include "engine/RectTransform.h"
#include "framework/ObjectPoolComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

// The component on every instance of an item pool's template. Init binds it to a Lua table and
// calls the table's "OnInit", then "OnRefresh"; every Refresh (the pool's Update) calls
// "OnRefresh"; "OnCo" runs once per frame from Init until Finished; Reset calls "OnReset" and
// unbinds. Each function gets the table as its only argument; the table's field "this" is the
// item.
class UIItem : public Engine::Cloneable<UIItem> {
public:
    bool Finished = false;
    Engine::ComponentRef<Engine::RectTransform> RectFrame;
    Engine::ComponentRef<Engine::RectTransform> Parent;
    LuaTable mMeta;
    LuaFunction mLuaOnInit, mLuaOnReset, mLuaOnRefresh, mLuaOnCo;
    static inline Engine::Vector3 sVec{};

    // The game camera and the UI camera that SetScreenPointByWorld projects through (the game
    // data component's, once the host's bindings are registered).
    using CameraPair = std::pair<Engine::Camera*, Engine::Camera*>;
    static inline std::function<CameraPair()> s_Cameras;

    // Lua errors propagate; Init and Refresh leave the item bound, Reset unbinds it all the same.
    void Init(LuaTable userdata);
    bool Refresh();
    void Reset();
    // Reset, with "OnReset" called only when asked (a finaliser runs no Lua).
    void Unbind(bool callOnReset);
    // Places the item (local position (ox, oy, 0)) at the screen point of the world point, in
    // its Parent's space; false (ox = oy = 0, the item unmoved) when that cannot be done.
    bool SetScreenPointByWorld(float x, float y, float z, float& ox, float& oy);
    bool ScreenScreenTowards(float speed, float x, float y, float z);

    // The item's own Lua value once it has been shown (what "this" holds).
    const LuaRef& LuaSelf() const { return m_Self; }

    // A copy starts unbound.
    void OnAfterClone(const Engine::CloneContext& ctx) override;

private:
    enum Function { kOnInit, kOnReset, kOnRefresh, kOnCo };
    // Stores "this" in mMeta and looks up its item functions.
    void BindTable();
    // Bound to a table of a live environment (checked without touching the Lua stack).
    bool IsBound() const { return m_Bound && mMeta.State(); }
    bool Has(Function f) const { return m_FunctionIds[f] != nullptr; }
    bool m_Bound = false;
    LuaRef m_Self;                               // the item's Lua box
    LuaRef m_Binder;                             // the environment's binder, held per item
    std::array<const void*, 4> m_FunctionIds{};  // what the mLuaOn* handles hold (null: none)
};

// How the framework's object pool holds an instance: releasing the wrapper destroys the
// instance's scene object (if it still exists).
class UIItemObject : public Framework::ObjectBase {
public:
    static std::unique_ptr<UIItemObject> Create(UIItem* target);
    UIItem* Item() const { return m_Item.get(); }
    void Release(bool isShutdown) override;

private:
    Engine::ComponentRef<UIItem> m_Item;
};

}  // namespace Vesk
