// The lua folder's forms, UI and sound helpers and load events as Lua sees them.
#include <memory>
#include <optional>
#include <string>

#include "engine/RectTransform.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "framework/ReferencePool.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "lua/LuaUIFormLogic.h"
#include "lua/SoundExtension.h"
#include "lua/SpriteAtlasLoader.h"
#include "lua/UIEvents.h"
#include "lua/UIExtension.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"
#include "lua/runtime/LuaObject.h"

namespace Vesk {

namespace {
using namespace Engine;

// Turns a found control into one value for Lua. The first member that is set wins, in the order
// game object, transform, component. A transform is wrapped in a TransformHandle, while the other
// two go in as they are. If none is set, the result is an empty std::any.
std::any ControlValue(const LuaUIFormLogic::Control& c) {
    if (c.gameObject) return c.gameObject;
    if (c.transform) return TransformHandle(c.transform);
    if (c.component) return c.component;
    return {};
}

// A sprite event without an atlas (a plain sprite load) has no atlas name: nil in Lua, kept as
// "" in the record.
using AtlasName = std::optional<std::string>;
// The general case passes an argument through unchanged, keeping it an lvalue or rvalue as it
// came, so that Create can move from it.
template <class V>
V&& FromLua(V&& v) {
    return std::forward<V>(v);
}
// For an rvalue AtlasName this overload and the template match equally well, and the non-template
// one is preferred. An lvalue would pick the template and stay an optional, which is why LoadEvent
// moves each argument.
inline std::string FromLua(AtlasName&& name) { return std::move(name).value_or(std::string()); }
template <class E>
AtlasName AtlasNameOf(E& e) {
    // The reverse of FromLua: a record created with a nil atlas name stores "" and reads back as
    // nil. A script that passes "" itself also gets nil back.
    if (e.AtlasName.empty()) return std::nullopt;
    return e.AtlasName;
}

// A pooled load event: its id, Create(A...) for Lua and Clear; the caller adds its members.
template <class T, class... A>
LuaClass<T> LoadEvent(LuaEnv& env, const char* path) {
    // A... lists the parameters of T::Create in the order in which Lua passes them. EventId is a
    // property here, so T::EventId() is called on each read rather than once at binding. Owned
    // ties the new record to Lua's reference and returns it to its pool when that is dropped.
    return LuaClass<T>(env, path)
        .template Base<Framework::GameEventArgs>()
        .StaticProperty("EventId", [] { return T::EventId(); })
        .StaticFunction("Create", [](A... a) { return Owned(T::Create(FromLua(std::move(a))...)); })
        .Method("Clear", &T::Clear);
}

// The component of `go` whose bound class is the class table `type` (or derives from it), or
// whose class name is `type` when it is a string.
Component* ComponentOfType(GameObject* go, const LuaRef& type) {
    // GetComponent passes the result of its object search straight in, so a control that was not
    // found arrives here as null and gives a null component.
    if (!go) return nullptr;
    if (type.Type() == LUA_TSTRING) {
        const std::string name = type.As<std::string>();
        std::string_view want = name;
        // Only the part after the last dot counts: "Vesk.Engine.Image" and "Image" both look for
        // Image. The comparison is exact, so a base class name does not find a derived component,
        // unlike the class table lookup below. The view points into name, which has to outlive it.
        if (auto p = want.find_last_of('.'); p != std::string_view::npos) want.remove_prefix(p + 1);
        for (auto& c : go->components())
            if (!c->IsDestroyed() && LuaUIFormLogic::ComponentTypeName(*c) == want) return c.get();
        return nullptr;
    }
    // An empty reference has no Lua state, so this is tested before anything is pushed on the
    // stack.
    lua_State* L = type.State();
    if (!L || type.Type() != LUA_TTABLE) return nullptr;
    const LuaDetail::ClassInfo* want = nullptr;
    // The class table stays on the stack through the whole loop. Each round pushes one statics
    // table above it, compares the two by identity without running any metamethod, and pops it
    // again.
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
    // The loop pops its own value before it breaks, so exactly one entry, the class table, is left
    // here whether or not a match was found.
    lua_pop(L, 1);
    // A table that belongs to no bound class is not an error: the result is null, as for a missing
    // component.
    if (!want) return nullptr;
    for (auto& c : go->components()) {
        if (c->IsDestroyed()) continue;
        const Component& comp = *c;
        // typeid on the reference gives the component's real class, not Component. The cast to
        // void* then yields the address of the whole object, which is what that class's entry
        // describes; the Component pointer could be offset from it under multiple inheritance.
        // CastTo serves only as a test here, and the first component that passes is returned.
        // Components whose class has no binding are skipped.
        auto* from = LuaDetail::FindClass(L, typeid(comp));
        if (from && LuaDetail::CastTo(from, dynamic_cast<void*>(c.get()), want)) return c.get();
    }
    return nullptr;
}

void BindLuaUIFormLogic(LuaEnv& env) {
    // Binds the form class that Lua screens work with. GetControl, GetComponent and Close list
    // each argument count as a separate lambda, because a member pointer carries no C++ default
    // arguments. The layers can be assigned from Lua and affect all forms, since they are static.
    // Most of the m_ members have a getter alone, so scripts can read them but not replace them.
    LuaClass<LuaUIFormLogic>(env, "Vesk.LuaUIFormLogic")
        .Base<Framework::UIFormLogic>()
        .StaticProperty(
            "HideLayer", [] { return LuaUIFormLogic::HideLayer; }, [](int32_t v) { LuaUIFormLogic::HideLayer = v; })
        .StaticProperty(
            "ShowLayer", [] { return LuaUIFormLogic::ShowLayer; }, [](int32_t v) { LuaUIFormLogic::ShowLayer = v; })
        .Constant("DepthFactor", LuaUIFormLogic::DepthFactor)
        .Constant("FadeTime", LuaUIFormLogic::FadeTime)
        .StaticFunction("SetMainFont", &LuaUIFormLogic::SetMainFont)
        .Method("FadeIn", &LuaUIFormLogic::FadeIn)
        .Method(
            "Close", [](LuaUIFormLogic& f) { f.Close(); },
            [](LuaUIFormLogic& f, bool ignoreFade) { f.Close(ignoreFade); })
        .Method("SetVisible", &LuaUIFormLogic::SetVisible)
        .Method("IsVisible", &LuaUIFormLogic::IsVisible)
        .Method("PlayUISound", &LuaUIFormLogic::PlayUISound)
        .Method(
            "GetControl",
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri) {
                return ControlValue(f.GetControl(t, uri));
            },
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri, Transform* find) {
                return ControlValue(f.GetControl(t, uri, find));
            },
            [](LuaUIFormLogic& f, const std::string& t, const std::string& uri, Transform* find, bool isLog) {
                return ControlValue(f.GetControl(t, uri, find, isLog));
            })
        .Method(
            "GetComponent",
            [](LuaUIFormLogic& f, LuaRef type, const std::string& url) -> Component* {
                // The object is looked up by its path first, with null as the search root, and
                // only then searched for the component. The three-argument form supplies its own
                // root.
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
        .Property(
            "mLuaTable", [](LuaUIFormLogic& f) { return f.mLuaTable; },
            [](LuaUIFormLogic& f, LuaTable t) {
                f.mLuaTable = std::move(t);
                // The entries in mLuaFuncs belong to the previous table. Without this line, the
                // form could go on using them after a script has assigned a new one.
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
}

void BindLuaGuiGroupHelper(LuaEnv& env) {
    // m_Depth has no setter, so a script changes the depth through SetDepth.
    LuaClass<LuaGuiGroupHelper>(env, "Vesk.LuaGuiGroupHelper")
        .Base<Component>()
        .Constant("DepthFactor", LuaGuiGroupHelper::DepthFactor)
        .Property("m_Depth", [](LuaGuiGroupHelper& h) { return h.m_Depth; })
        .Property("m_CachedCanvas", [](LuaGuiGroupHelper& h) { return h.m_CachedCanvas; })
        .Method("SetDepth", &LuaGuiGroupHelper::SetDepth);
}

void BindUIAnimEventCallLua(LuaEnv& env) {
    LuaClass<UIAnimEventCallLua>(env, "Vesk.UIAnimEventCallLua")
        .Base<Component>()
        .Property("mUILua", [](UIAnimEventCallLua& a) { return a.mUILua; })
        .Method("Call", &UIAnimEventCallLua::Call);
}

void BindUIExtension(LuaEnv& env) {
    // These are static functions with no object behind them, bound by bare pointer. That works
    // while each name has a single signature; a second overload would make the pointer ambiguous
    // and call for a lambda instead.
    LuaStatics(env, "Vesk.UIExtension")
        .StaticFunction("Open", &UIExtension::Open)
        .StaticFunction("CloseUIForm", &UIExtension::CloseUIForm)
        .StaticFunction("LoadAsset", &UIExtension::LoadAsset)
        .StaticFunction("LoadSprite", &UIExtension::LoadSprite)
        .StaticFunction("LoadSpriteFromAtlas", &UIExtension::LoadSpriteFromAtlas);
}

void BindSoundExtension(LuaEnv& env) {
    // The three play functions go through lambdas that fix their argument lists. PlaySfx takes
    // loop before volume and then the object to bind to, while PlayUISfx has neither loop nor
    // object, so its volume is the third argument.
    LuaStatics(env, "Vesk.SoundExtension")
        .Constant("FadeVolumeDuration", SoundExtension::FadeVolumeDuration)
        .StaticFunction("PlayMusic", [](const std::string& music,
                                        std::any userData) { return SoundExtension::PlayMusic(music, userData); })
        .StaticFunction("StopMusic", &SoundExtension::StopMusic)
        .StaticFunction("PlaySfx",
                        [](const std::string& sfx, int priority, bool loop, float volume,
                           Engine::GameObject* bindingEntity, std::any userData) {
                            return SoundExtension::PlaySfx(sfx, priority, loop, volume, bindingEntity, userData);
                        })
        .StaticFunction("PlayUISfx",
                        [](const std::string& sfx, int priority, float volume, std::any userData) {
                            return SoundExtension::PlayUISfx(sfx, priority, volume, userData);
                        })
        .StaticFunction("IsLoadingSound", &SoundExtension::IsLoadingSound)
        .StaticFunction("StopSfx", &SoundExtension::StopSfx)
        .StaticFunction("GetSoundGroup", &SoundExtension::GetSoundGroup)
        .StaticFunction("IsMuted", &SoundExtension::IsMuted)
        .StaticFunction("Mute", &SoundExtension::Mute)
        .StaticFunction("GetVolume", &SoundExtension::GetVolume)
        .StaticFunction("SetVolume", &SoundExtension::SetVolume);
}

void BindSpriteAtlasLoader(LuaEnv& env) {
    // Get and GetSpriteAtlasPath are called on the class, while Clear needs a loader, such as one
    // attached to an object.
    LuaClass<SpriteAtlasLoader>(env, "Vesk.SpriteAtlasLoader")
        .Base<Component>()
        .StaticFunction("Get", &SpriteAtlasLoader::Get)
        .StaticFunction("GetSpriteAtlasPath", &SpriteAtlasLoader::GetSpriteAtlasPath)
        .Method("Clear", &SpriteAtlasLoader::Clear);
}

void BindLoadAssetSuccessEventArgs(LuaEnv& env) {
    using E = LoadAssetSuccessEventArgs;
    // The template list has to follow the parameters of Create: name, asset, duration and user
    // data. Changing one without the other either fails to compile or shifts what Lua must pass.
    LoadEvent<E, const std::string&, std::shared_ptr<Object>, float, std::any>(env, "Vesk.LoadAssetSuccessEventArgs")
        .Property("AssetName", &E::AssetName)
        .Property("Asset", &E::Asset)
        .Property("Duration", &E::Duration)
        .Property("UserData", &E::UserData);
}

void BindLoadAssetFailureEventArgs(LuaEnv& env) {
    using E = LoadAssetFailureEventArgs;
    // The status is carried as a uint8_t, so Lua both passes and reads a number from 0 to 255.
    LoadEvent<E, const std::string&, uint8_t, const std::string&, std::any>(env, "Vesk.LoadAssetFailureEventArgs")
        .Property("AssetName", &E::AssetName)
        .Property("Status", &E::Status)
        .Property("Message", &E::Message)
        .Property("UserData", &E::UserData);
}

void BindLoadSpriteSuccessEventArgs(LuaEnv& env) {
    using E = LoadSpriteSuccessEventArgs;
    // AtlasName in the list lets Create accept nil for a sprite without an atlas. The property is
    // read through AtlasNameOf rather than the raw member, so the script sees nil again instead of
    // an empty string.
    LoadEvent<E, const std::string&, AtlasName, std::shared_ptr<Sprite>, std::shared_ptr<SpriteAtlas>, float, std::any>(
        env, "Vesk.LoadSpriteSuccessEventArgs")
        .Property("SpriteName", &E::SpriteName)
        .Property("AtlasName", &AtlasNameOf<E>)
        .Property("Sprite", &E::Sprite)
        .Property("SpriteAtlas", &E::SpriteAtlas)
        .Property("Duration", &E::Duration)
        .Property("UserData", &E::UserData);
}

void BindLoadSpriteFailureEventArgs(LuaEnv& env) {
    using E = LoadSpriteFailureEventArgs;
    // The atlas name is handled as in the success event, so one Lua handler can test it for nil in
    // both outcomes.
    LoadEvent<E, const std::string&, AtlasName, uint8_t, const std::string&, std::any>(
        env, "Vesk.LoadSpriteFailureEventArgs")
        .Property("SpriteName", &E::SpriteName)
        .Property("AtlasName", &AtlasNameOf<E>)
        .Property("Status", &E::Status)
        .Property("Message", &E::Message)
        .Property("UserData", &E::UserData);
}

}  // namespace

void BindUI(LuaEnv& env) {
    // This runs before any of the classes is registered, on each call of BindUI.
    InstallLuaUI();
    RegisterAll(env, {BindLuaUIFormLogic, BindLuaGuiGroupHelper, BindUIAnimEventCallLua, BindUIExtension,
                      BindSoundExtension, BindSpriteAtlasLoader, BindLoadAssetSuccessEventArgs,
                      BindLoadAssetFailureEventArgs, BindLoadSpriteSuccessEventArgs, BindLoadSpriteFailureEventArgs});
}

}  // namespace Vesk
