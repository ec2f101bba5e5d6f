// The UI item pool as Lua sees it.
#include "boot/GameDataComponent.h"
#include "framework/GameEntry.h"
#include "lua/UIItemPool.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {

void BindUIItemClass(LuaEnv& env) {
    using Engine::RectTransform;
    LuaClass<UIItem>(env, "Vesk.UIItem")
        .Base<Engine::Component>()
        .Field("Finished", &UIItem::Finished)
        .Property(
            "RectFrame", [](UIItem& i) { return i.RectFrame.get(); },
            [](UIItem& i, RectTransform* r) { i.RectFrame = r; })
        .Property("Parent", [](UIItem& i) { return i.Parent.get(); })
        .Property("mMeta", [](UIItem& i) { return i.mMeta; })
        .Method("Init", [](UIItem& i, const LuaTable& t) { i.Init(t); })
        .Method("Refresh", &UIItem::Refresh)
        .Method("Reset", &UIItem::Reset)
        .Method("SetScreenPointByWorld",
                [](UIItem& i, float x, float y, float z) {
                    float ox = 0, oy = 0;
                    const bool ok = i.SetScreenPointByWorld(x, y, z, ox, oy);
                    return std::tuple{ok, ox, oy};
                })
        .Method("ScreenScreenTowards", &UIItem::ScreenScreenTowards);
}

void BindUIItemPool(LuaEnv& env) {
    using Engine::GameObject;
    LuaClass<UIItemPool>(env, "Vesk.UIItemPool")
        .Factory([](const std::string& name, GameObject* tmpl, int32_t capacity) {
            return std::make_shared<UIItemPool>(name, tmpl, capacity);
        })
        .Property(
            "mTemplate", [](UIItemPool& p) { return p.mTemplate; },
            [](UIItemPool& p, GameObject* go) {
                p.mTemplate = go ? go->weak_from_this() : std::weak_ptr<GameObject>();
            })
        .Field("mPoolCapacity", &UIItemPool::mPoolCapacity)
        .Property(
            "Parent",
            [](UIItemPool& p) { return TransformHandle(p.Parent.expired() ? nullptr : &p.Parent.lock()->transform); },
            [](UIItemPool& p, Engine::Transform* t) {
                p.Parent = t ? t->gameObject()->weak_from_this() : std::weak_ptr<GameObject>();
            })
        // The item's value is the box its table holds as "this": no new box lookup per show.
        .Method("ShowItem", [](UIItemPool& p, LuaTable t) { return p.ShowItem(std::move(t))->LuaSelf(); })
        .Method("HideItem", &UIItemPool::HideItem)
        .Method("HideAllItem", &UIItemPool::HideAllItem)
        .Method("Update", &UIItemPool::Update)
        .Method("GetActiveItemCount", &UIItemPool::GetActiveItemCount)
        .Method("Destroy", &UIItemPool::Destroy);
}

}  // namespace

void BindUIItem(LuaEnv& env) {
    // Items project through the game data component's cameras.
    UIItem::s_Cameras = [] {
        auto* data = Framework::GameEntry::GetComponent<GameDataComponent>();
        return data ? UIItem::CameraPair{data->Camera(), data->UICamera.get()} : UIItem::CameraPair{};
    };
    RegisterAll(env, {BindUIItemClass, BindUIItemPool});
}

}  // namespace Vesk
