// The UI item pool as Lua sees it.
#include "boot/GameDataComponent.h"
#include "framework/GameEntry.h"
#include "lua/UIItemPool.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {

// Hand-written stand-ins for the hottest bound members (a pool's ShowItem, an item's Finished
// setter), taken on their usual call: self a live box of exactly the class, arguments of the
// right types. Any other call goes to the bound function itself (upvalue 1), so its checks and
// messages stay the same; upvalue 2 is the metatable of the class's boxes.

// The object of argument 1 when it is a live box of the class, else null.
void* LiveSelf(lua_State* L) {
    // A table given the class's metatable by a script is no box.
    if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return nullptr;
    const bool same = lua_rawequal(L, -1, lua_upvalueindex(2));
    lua_pop(L, 1);
    return same ? static_cast<LuaDetail::ObjectBox*>(lua_touserdata(L, 1))->Live() : nullptr;
}

int CallBound(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Pushes the error of a stand-in's C++ call as its bound function would report it.
void PushStandInError(lua_State* L, std::exception_ptr error) {
    lua_getupvalue(L, lua_upvalueindex(1), 1);
    const auto* fn = static_cast<const LuaDetail::BoundFunction*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    LuaDetail::PushCallError(L, *fn, std::move(error));
}

// Pushes the shown item's value, or the error (false). No C++ object outlives it.
bool ShowItemOn(lua_State* L, UIItemPool& pool) noexcept {
    try {
        pool.ShowItem(LuaTable::FromStack(L, 2))->LuaSelf().Push(L);
        return true;
    } catch (...) {
        PushStandInError(L, std::current_exception());
        return false;
    }
}

int ShowItemStandIn(lua_State* L) {
    void* self = lua_gettop(L) == 2 && lua_istable(L, 2) ? LiveSelf(L) : nullptr;
    if (!self) return CallBound(L);
    return ShowItemOn(L, *static_cast<UIItemPool*>(self)) ? 1 : lua_error(L);
}

int SetFinishedStandIn(lua_State* L) {
    void* self = lua_gettop(L) == 2 && lua_type(L, 2) == LUA_TBOOLEAN ? LiveSelf(L) : nullptr;
    if (!self) return CallBound(L);
    static_cast<UIItem*>(self)->Finished = lua_toboolean(L, 2);
    return 0;
}

// Replaces member `name` of a class's member table (methods or setters) with `standIn`.
void StandIn(lua_State* L, const LuaDetail::ClassInfo& cls, int members, const char* name, lua_CFunction standIn) {
    LuaDetail::StackGuard guard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, members);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls.metatable);
    lua_pushcclosure(L, standIn, 2);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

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
        .Method("ShowItem",
                [](UIItemPool& p, LuaTable t) -> const LuaRef& { return p.ShowItem(std::move(t))->LuaSelf(); })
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
    lua_State* L = LuaDetail::StateOf(env);
    const LuaDetail::ClassInfo* item = LuaDetail::InfoOf<UIItem>(L);
    const LuaDetail::ClassInfo* pool = LuaDetail::InfoOf<UIItemPool>(L);
    StandIn(L, *item, item->setters, "Finished", SetFinishedStandIn);
    StandIn(L, *pool, pool->methods, "ShowItem", ShowItemStandIn);
}

}  // namespace Vesk
