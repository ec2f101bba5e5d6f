#include <memory>

#include "engine/RectTransform.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "framework/ReferencePool.h"
#include "framework/UIComponent.h"
#include "lua/runtime/Lua.h"
#include "lua/runtime/LuaObject.h"
#include "lua/LuaUIFormLogic.h"
#include "lua/SpriteAtlasLoader.h"
#include "lua/UIEvents.h"
#include "lua/UIExtension.h"
#include "lua/bind/HostBindings.h"

namespace Vesk {

namespace {
using namespace Engine;

// A transform as a weak handle watched through its object (transforms are members of objects).
std::weak_ptr<Transform> TransformHandle(Transform* t) {
    if (!t || !t->gameObject()) return {};
    auto owner = t->gameObject()->weak_from_this().lock();
    if (!owner) return {};
    return std::shared_ptr<Transform>(owner, t);
}

std::any ControlValue(const LuaUIFormLogic::Control& c) {
    if (c.gameObject) return c.gameObject;
    if (c.transform) return TransformHandle(c.transform);
    if (c.component) return c.component;
    return {};
}

// Lua owns a record it creates; it goes back to the pool when Lua lets it go.
template <class T>
std::shared_ptr<T> Owned(Framework::PoolRef<T> r) {
    return std::shared_ptr<T>(r.release(), [](T* p) { Framework::ReferencePool::Release(p); });
}

// The component of `go` whose bound class is the class table `type` (or derives from it), or
// whose class name is `type` when it is a string.
Component* ComponentOfType(GameObject* go, const LuaRef& type) {
    if (!go) return nullptr;
    if (type.Type() == LUA_TSTRING) {
        const std::string name = type.As<std::string>();
        std::string_view want = name;
        if (auto p = want.find_last_of('.'); p != std::string_view::npos) want.remove_prefix(p + 1);
        for (auto& c : go->components())
            if (!c->IsDestroyed() && LuaUIFormLogic::ComponentTypeName(*c) == want) return c.get();
        return nullptr;
    }
    lua_State* L = type.State();
    if (!L || type.Type() != LUA_TTABLE) return nullptr;
    const LuaDetail::ClassInfo* want = nullptr;
    type.Push(L);
    for (auto& [ti, info] : LuaDetail::CoreOf(L)->classes) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, info->statics);
        bool same = lua_rawequal(L, -1, -2);
        lua_pop(L, 1);
        if (same) {
            want = info.get();
            break;
        }
    }
    lua_pop(L, 1);
    if (!want) return nullptr;
    for (auto& c : go->components()) {
        if (c->IsDestroyed()) continue;
        const Component& comp = *c;
        auto* from = LuaDetail::FindClass(L, typeid(comp));
        if (from && LuaDetail::CastTo(from, dynamic_cast<void*>(c.get()), want)) return c.get();
    }
    return nullptr;
}
}  // namespace

void BindUI(LuaEnv& env) {
    InstallLuaUI();

    // ---- engine ----
    LuaClass<Transform>(env, "Vesk.Engine.Transform")
        .Property("gameObject", &Transform::gameObject)
        .Property("childCount", &Transform::childCount)
        .Property("parent", [](Transform& t) { return TransformHandle(t.parent()); })
        .Method("GetChild", [](Transform& t, int i) { return TransformHandle(t.GetChild(i)); })
        .Method("Find", [](Transform& t, const std::string& path) { return TransformHandle(t.Find(path)); });
    LuaClass<GameObject>(env, "Vesk.Engine.GameObject")
        .Property("transform", [](GameObject& go) { return TransformHandle(&go.transform); })
        .Method("SetLayerRecursively", &GameObject::SetLayerRecursively);
    LuaClass<Canvas>(env, "Vesk.Engine.Canvas")
        .Base<Component>()
        .Field("sortingOrder", &Canvas::sortingOrder)
        .Field("overrideSorting", &Canvas::overrideSorting)
        .Field("sortingLayerName", &Canvas::sortingLayerName);
    LuaClass<CanvasGroup>(env, "Vesk.Engine.CanvasGroup")
        .Base<Component>()
        .Field("alpha", &CanvasGroup::alpha)
        .Field("interactable", &CanvasGroup::interactable)
        .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts)
        .Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
    LuaClass<GraphicRaycaster>(env, "Vesk.Engine.GraphicRaycaster")
        .Base<Component>()
        .Field("ignoreReversedGraphics", &GraphicRaycaster::ignoreReversedGraphics);
    LuaClass<RectTransform>(env, "Vesk.Engine.RectTransform").Base<Component>();
    LuaClass<Image>(env, "Vesk.Engine.Image")
        .Base<Component>()
        .Field("sprite", &Image::sprite)
        .Field("raycastTarget", &Image::raycastTarget)
        .Field("fillAmount", &Image::fillAmount);
    LuaClass<Text>(env, "Vesk.Engine.Text").Base<Component>().Field("text", &Text::text).Field("fontSize", &Text::fontSize);
    LuaClass<Slider>(env, "Vesk.Engine.Slider")
        .Base<Component>()
        .Property("value", &Slider::value, &Slider::SetValue)
        .Field("minValue", &Slider::minValue)
        .Field("maxValue", &Slider::maxValue);
    LuaClass<Object>(env, "Vesk.Engine.Object").Field("name", &Object::name).Property("TypeName", [](Object& o) {
        return std::string(o.TypeName());
    });
    LuaClass<Texture2D>(env, "Vesk.Engine.Texture2D")
        .Base<Object>()
        .Field("width", &Texture2D::width)
        .Field("height", &Texture2D::height);
    LuaClass<Sprite>(env, "Vesk.Engine.Sprite")
        .Base<Object>()
        .Field("texture", &Sprite::texture)
        .Property("rectX", [](Sprite& s) { return s.rect.x; })
        .Property("rectY", [](Sprite& s) { return s.rect.y; })
        .Property("rectWidth", [](Sprite& s) { return s.rect.width; })
        .Property("rectHeight", [](Sprite& s) { return s.rect.height; })
        .Property("pivotX", [](Sprite& s) { return s.pivot.x; })
        .Property("pivotY", [](Sprite& s) { return s.pivot.y; });
    LuaClass<SpriteAtlas>(env, "Vesk.Engine.SpriteAtlas")
        .Base<Object>()
        .Field("tag", &SpriteAtlas::tag)
        .Property("spriteCount", &SpriteAtlas::spriteCount)
        .Method("GetSprite", [](SpriteAtlas& a, const std::string& n) { return a.GetSprite(n); });
    LuaClass<Font>(env, "Vesk.Engine.Font").Base<Object>().Constructor<std::string>();

    // ---- framework ----
    using namespace Framework;
    LuaClass<UIFormLogic>(env, "Vesk.Framework.UIFormLogic")
        .Base<Component>()
        .Property("Name", &UIFormLogic::Name)
        .Property("Available", &UIFormLogic::Available)
        .Property("Visible", &UIFormLogic::Visible, &UIFormLogic::SetFormVisible)
        .Property("UIForm", &UIFormLogic::GetUIForm);
    LuaClass<UIForm>(env, "Vesk.Framework.UIForm")
        .Base<Component>()
        .Property("SerialId", &UIForm::SerialId)
        .Property("UIFormAssetName", &UIForm::UIFormAssetName)
        .Property("DepthInUIGroup", &UIForm::DepthInUIGroup)
        .Property("PauseCoveredUIForm", &UIForm::PauseCoveredUIForm)
        .Property("Logic", &UIForm::Logic)
        .Property("UIGroupName", [](UIForm& f) { return f.GetUIGroup() ? f.GetUIGroup()->Name() : std::string(); });
    LuaClass<UIComponent>(env, "Vesk.Framework.UIComponent")
        .Method("AddUIGroup", [](UIComponent& ui, const std::string& name, std::optional<int> depth) {
            return ui.AddUIGroup(name, depth.value_or(0));
        })
        .Method("HasUIGroup", &UIComponent::HasUIGroup)
        .Method("GetUIGroupDepth", [](UIComponent& ui, const std::string& name) -> std::optional<int> {
            if (auto* g = ui.GetUIGroup(name)) return g->Depth();
            return std::nullopt;
        })
        .Method("SetUIGroupDepth", [](UIComponent& ui, const std::string& name, int depth) {
            if (auto* g = ui.GetUIGroup(name)) g->SetDepth(depth);
        })
        .Method("SetUIGroupPause", [](UIComponent& ui, const std::string& name, bool pause) {
            if (auto* g = ui.GetUIGroup(name)) g->SetPause(pause);
        })
        .Method("GetUIGroupFormCount", [](UIComponent& ui, const std::string& name) {
            auto* g = ui.GetUIGroup(name);
            return g ? g->UIFormCount() : 0;
        })
        .Method("OpenUIForm",
                [](UIComponent& ui, const std::string& asset, const std::string& group, std::optional<int> priority,
                   std::optional<bool> pause, std::any userData) {
                    return ui.OpenUIForm(asset, group, priority.value_or(0), pause.value_or(false), userData);
                })
        .Method("CloseUIForm", [](UIComponent& ui, int serialId, std::any userData) { ui.CloseUIForm(serialId, userData); })
        .Method("RefocusUIForm", [](UIComponent& ui, int serialId, std::any userData) {
            ui.RefocusUIForm(ui.GetUIForm(serialId), userData);
        })
        .Method("IsLoadingUIForm", &UIComponent::IsLoadingUIForm)
        .Method("HasUIForm", [](UIComponent& ui, int id) { return ui.HasUIForm(id); },
                [](UIComponent& ui, const std::string& asset) { return ui.HasUIForm(asset); })
        .Method("GetUIForm", [](UIComponent& ui, int id) { return ui.GetUIForm(id); },
                [](UIComponent& ui, const std::string& asset) { return ui.GetUIForm(asset); })
        .Method("CloseAllLoadedUIForms", [](UIComponent& ui) { ui.CloseAllLoadedUIForms(); });

    // ---- host: forms ----
    using Ctl = LuaUIFormLogic::Control;
    LuaClass<LuaUIFormLogic>(env, "Vesk.LuaUIFormLogic")
        .Base<UIFormLogic>()
        .StaticProperty("HideLayer", [] { return LuaUIFormLogic::HideLayer; },
                        [](int32_t v) { LuaUIFormLogic::HideLayer = v; })
        .StaticProperty("ShowLayer", [] { return LuaUIFormLogic::ShowLayer; },
                        [](int32_t v) { LuaUIFormLogic::ShowLayer = v; })
        .Constant("DepthFactor", LuaUIFormLogic::DepthFactor)
        .Constant("FadeTime", LuaUIFormLogic::FadeTime)
        .StaticFunction("SetMainFont", &LuaUIFormLogic::SetMainFont)
        .Method("FadeIn", &LuaUIFormLogic::FadeIn)
        .Method("Close", [](LuaUIFormLogic& f) { f.Close(); }, [](LuaUIFormLogic& f, bool ignoreFade) { f.Close(ignoreFade); })
        .Method("SetVisible", &LuaUIFormLogic::SetVisible)
        .Method("IsVisible", &LuaUIFormLogic::IsVisible)
        .Method("PlayUISound", &LuaUIFormLogic::PlayUISound)
        .Method(
            "GetControl",
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri) { return ControlValue(f.GetControl(t, uri)); },
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri, Transform* find) {
                return ControlValue(f.GetControl(t, uri, find));
            },
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri, Transform* find, bool isLog) {
                return ControlValue(f.GetControl(t, uri, find, isLog));
            })
        .Method(
            "GetComponent",
            [](LuaUIFormLogic& f, LuaRef type, const std::string& url) -> Component* {
                return ComponentOfType(f.FindControlObject(url, nullptr), type);
            },
            [](LuaUIFormLogic& f, LuaRef type, const std::string& url, Transform* trans) -> Component* {
                return ComponentOfType(f.FindControlObject(url, trans), type);
            })
        .Method("ClearLuaTableCache", &LuaUIFormLogic::ClearLuaTableCache)
        .Method("CheckInitScriptV2", &LuaUIFormLogic::CheckInitScriptV2)
        .Field("LastOnOpenArgs", &LuaUIFormLogic::LastOnOpenArgs)
        .Field("OriginalDepth", &LuaUIFormLogic::OriginalDepth)
        .Property("Depth", &LuaUIFormLogic::Depth)
        .Property("mLuaTable", [](LuaUIFormLogic& f) { return f.mLuaTable; },
                  [](LuaUIFormLogic& f, LuaTable t) {
                      f.mLuaTable = std::move(t);
                      f.mLuaFuncs.clear();
                  })
        .Property("UIName", &LuaUIFormLogic::UIName)
        .Property("SerialId", &LuaUIFormLogic::SerialId)
        .Property("UIPath", &LuaUIFormLogic::UIPath)
        .Property("m_Initialize", [](LuaUIFormLogic& f) { return f.m_Initialize; })
        .Property("m_CachedCanvas", [](LuaUIFormLogic& f) { return f.m_CachedCanvas; })
        .Property("m_CanvasGroup", [](LuaUIFormLogic& f) { return f.m_CanvasGroup; })
        .Property("mGraphicPicker", [](LuaUIFormLogic& f) { return f.mGraphicPicker; })
        .Property("m_RectFrame", [](LuaUIFormLogic& f) { return f.m_RectFrame; })
        .Method("ToString", &LuaUIFormLogic::ToString);
    (void)sizeof(Ctl);
    LuaClass<LuaGuiGroupHelper>(env, "Vesk.LuaGuiGroupHelper")
        .Base<Component>()
        .Constant("DepthFactor", LuaGuiGroupHelper::DepthFactor)
        .Property("m_Depth", [](LuaGuiGroupHelper& h) { return h.m_Depth; })
        .Property("m_CachedCanvas", [](LuaGuiGroupHelper& h) { return h.m_CachedCanvas; })
        .Method("SetDepth", &LuaGuiGroupHelper::SetDepth);
    LuaClass<UIAnimEventCallLua>(env, "Vesk.UIAnimEventCallLua")
        .Base<Component>()
        .Property("mUILua", [](UIAnimEventCallLua& a) { return a.mUILua; })
        .Method("Call", &UIAnimEventCallLua::Call);

    // ---- host: resource helpers ----
    LuaStatics(env, "Vesk.UIExtension")
        .StaticFunction("Open", &UIExtension::Open)
        .StaticFunction("CloseUIForm", &UIExtension::CloseUIForm)
        .StaticFunction("LoadAsset", &UIExtension::LoadAsset)
        .StaticFunction("LoadSprite", &UIExtension::LoadSprite)
        .StaticFunction("LoadSpriteFromAtlas", &UIExtension::LoadSpriteFromAtlas);
    LuaClass<SpriteAtlasLoader>(env, "Vesk.SpriteAtlasLoader")
        .Base<Component>()
        .StaticFunction("Get", &SpriteAtlasLoader::Get)
        .StaticFunction("GetSpriteAtlasPath", &SpriteAtlasLoader::GetSpriteAtlasPath)
        .Method("Clear", &SpriteAtlasLoader::Clear);

    LuaClass<LoadAssetSuccessEventArgs>(env, "Vesk.LoadAssetSuccessEventArgs")
        .Base<GameEventArgs>()
        .Property("AssetName", &LoadAssetSuccessEventArgs::AssetName)
        .Property("Asset", &LoadAssetSuccessEventArgs::Asset)
        .Property("Duration", &LoadAssetSuccessEventArgs::Duration)
        .Property("UserData", &LoadAssetSuccessEventArgs::UserData)
        .StaticProperty("EventId", [] { return LoadAssetSuccessEventArgs::EventId; })
        .StaticFunction("Create",
                        [](const std::string& n, std::shared_ptr<Object> a, float d, std::any u) {
                            return Owned(LoadAssetSuccessEventArgs::Create(n, std::move(a), d, std::move(u)));
                        })
        .Method("Clear", &LoadAssetSuccessEventArgs::Clear);
    LuaClass<LoadAssetFailureEventArgs>(env, "Vesk.LoadAssetFailureEventArgs")
        .Base<GameEventArgs>()
        .Property("AssetName", &LoadAssetFailureEventArgs::AssetName)
        .Property("Status", &LoadAssetFailureEventArgs::Status)
        .Property("Message", &LoadAssetFailureEventArgs::Message)
        .Property("UserData", &LoadAssetFailureEventArgs::UserData)
        .StaticProperty("EventId", [] { return LoadAssetFailureEventArgs::EventId; })
        .StaticFunction("Create",
                        [](const std::string& n, uint8_t s, const std::string& m, std::any u) {
                            return Owned(LoadAssetFailureEventArgs::Create(n, s, m, std::move(u)));
                        })
        .Method("Clear", &LoadAssetFailureEventArgs::Clear);
    LuaClass<LoadSpriteSuccessEventArgs>(env, "Vesk.LoadSpriteSuccessEventArgs")
        .Base<GameEventArgs>()
        .Property("SpriteName", &LoadSpriteSuccessEventArgs::SpriteName)
        .Property("AtlasName", &LoadSpriteSuccessEventArgs::AtlasName)
        .Property("Sprite", &LoadSpriteSuccessEventArgs::Sprite)
        .Property("SpriteAtlas", &LoadSpriteSuccessEventArgs::SpriteAtlas)
        .Property("Duration", &LoadSpriteSuccessEventArgs::Duration)
        .Property("UserData", &LoadSpriteSuccessEventArgs::UserData)
        .StaticProperty("EventId", [] { return LoadSpriteSuccessEventArgs::EventId; })
        .StaticFunction("Create",
                        [](const std::string& n, const std::string& a, std::shared_ptr<Sprite> s,
                           std::shared_ptr<SpriteAtlas> at, float d, std::any u) {
                            return Owned(LoadSpriteSuccessEventArgs::Create(n, a, std::move(s), std::move(at), d, std::move(u)));
                        })
        .Method("Clear", &LoadSpriteSuccessEventArgs::Clear);
    LuaClass<LoadSpriteFailureEventArgs>(env, "Vesk.LoadSpriteFailureEventArgs")
        .Base<GameEventArgs>()
        .Property("SpriteName", &LoadSpriteFailureEventArgs::SpriteName)
        .Property("AtlasName", &LoadSpriteFailureEventArgs::AtlasName)
        .Property("Status", &LoadSpriteFailureEventArgs::Status)
        .Property("Message", &LoadSpriteFailureEventArgs::Message)
        .Property("UserData", &LoadSpriteFailureEventArgs::UserData)
        .StaticProperty("EventId", [] { return LoadSpriteFailureEventArgs::EventId; })
        .StaticFunction("Create",
                        [](const std::string& n, const std::string& a, uint8_t s, const std::string& m, std::any u) {
                            return Owned(LoadSpriteFailureEventArgs::Create(n, a, s, m, std::move(u)));
                        })
        .Method("Clear", &LoadSpriteFailureEventArgs::Clear);
}

}  // namespace Vesk
