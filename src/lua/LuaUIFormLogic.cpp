/*
 * Connects the framework's UI forms to Lua. A life-cycle call enters one of the overrides, runs
 * the base class first and is then forwarded through CallLua, which binds the Lua table on demand
 * and finds functions through mLuaFuncs. OnOpen collects the canvas, canvas group, frame and
 * raycaster that fading, visibility and depth work on, and OnClose puts visibility and sorting
 * orders back for the next open. A form's order adds up a group part, a form part and its designed
 * order. InstallLuaUI hands these classes to the framework and the template registry.
 */
#include "lua/LuaUIFormLogic.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fmt/format.h>

#include "boot/Game.h"
#include "engine/Layers.h"
#include "engine/Template.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "lua/AssetUtility.h"
#include "lua/LuaComponent.h"
#include "lua/SoundExtension.h"
#include "lua/SpriteAtlasLoader.h"
#include "lua/UIExtension.h"
#include "lua/runtime/LuaEnv.h"

namespace Vesk {

namespace {
template <class T>
T* GetOrAdd(Engine::GameObject& go) {
    if (auto* c = go.GetComponent<T>()) return c;
    return go.AddComponent<T>();
}

void StretchOverParent(Engine::RectTransform* r) {
    if (!r) return;
    r->anchorMin = {0.0f, 0.0f};
    r->anchorMax = {1.0f, 1.0f};
    r->anchoredPosition = {0.0f, 0.0f};
    r->sizeDelta = {0.0f, 0.0f};
}

// The Lua component while it lives: unlike the entry component's registry, the framework's
// forgets a component when it is destroyed, and forms still close after the Lua object is gone
// when a scene is torn down without a quit.
LuaComponent* LiveLua() { return Framework::GameEntry::GetComponent<LuaComponent>(); }

// Returns a view into the caller's text, which must outlive it. "Vesk::Engine::Image" is cut after
// its last ':' to "Image"; a name without separators comes back whole.
std::string_view LastPart(std::string_view name) {
    if (auto p = name.find_last_of(".:"); p != std::string_view::npos) name.remove_prefix(p + 1);
    return name;
}
}  // namespace

// ---- binding the Lua class --------------------------------------------------------------------

bool LuaUIFormLogic::CheckInitScriptV2() {
    if (!mLuaTable.IsNil()) return true;
    const std::string name = Name();
    LuaComponent* lua = LiveLua();
    LuaEnv* env = lua ? lua->Env() : nullptr;
    LuaRef cls = env && !env->IsDisposed() ? env->GetPath("UIClass." + name) : LuaRef();
    if (cls.Type() != LUA_TTABLE) {
        Framework::Log::Warning("Import UI Lua Script failed: {0}", name);
        return false;
    }
    LuaTable classTable(cls);
    LuaRef make = classTable.Get<LuaRef>("New");
    LuaTable instance;
    // New receives this form as its one argument, not the class table. A class without New serves
    // as the instance itself, so forms with the same name then share one table, and its Controller
    // is the form bound last.
    if (make.Type() == LUA_TFUNCTION) {
        LuaRef made = LuaFunction(make).Call<LuaRef>(this);
        if (made.Type() != LUA_TTABLE) {
            Framework::Log::Warning("Import UI Lua Script failed: {0} (UIClass.{0}.New returned no table)", name);
            return false;
        }
        instance = LuaTable(made);
    } else {
        instance = classTable;
    }
    instance.Set("Controller", this);
    mLuaTable = std::move(instance);
    return true;
}

// Looks a name up in the table once: a function added or replaced there later goes unnoticed until
// mLuaFuncs is cleared. Inserting other names into the std::map leaves the returned reference
// valid; clearing the map ends it.
const LuaFunction& LuaUIFormLogic::Function(std::string_view name) {
    auto it = mLuaFuncs.find(name);
    if (it == mLuaFuncs.end()) {
        LuaRef f = mLuaTable.Get<LuaRef>(name);
        it = mLuaFuncs.emplace(std::string(name), f.Type() == LUA_TFUNCTION ? LuaFunction(f) : LuaFunction()).first;
    }
    return it->second;
}

// The old table has to go before CheckInitScriptV2, which returns at once while one is bound, and
// the reload has to come before it too, or the old class would be bound again. The cached
// functions belong to the old table and go with it.
void LuaUIFormLogic::ClearLuaTableCache() {
    mLuaTable = LuaTable();
    mLuaFuncs.clear();
    if (auto* lua = LiveLua()) lua->HotReLoad(UIPath());
    CheckInitScriptV2();
}

// ---- life cycle ---------------------------------------------------------------------------------

void LuaUIFormLogic::ResetAlpha() {
    if (m_CanvasGroup) m_CanvasGroup->alpha = 0.0f;
}

void LuaUIFormLogic::Stretch() { StretchOverParent(m_RectFrame); }

// Copied pointers would still refer to the original's components, and the copied table would have
// the original as its Controller, so they are dropped. OnOpen fetches the copy's own components.
void LuaUIFormLogic::OnAfterClone(const Engine::CloneContext& ctx) {
    UIFormLogic::OnAfterClone(ctx);
    m_CachedCanvas = nullptr;
    mGraphicPicker = nullptr;
    m_CanvasGroup = nullptr;
    m_RectFrame = nullptr;
    m_CachedCanvasContainer.clear();
    m_Initialize = false;
    LastOnOpenArgs.reset();
    mLuaTable = LuaTable();
    mLuaFuncs.clear();
}

// Lua hears nothing yet: CInit is sent from OnOpen, once the components exist.
void LuaUIFormLogic::OnInit(const std::any& userData) { UIFormLogic::OnInit(userData); }

void LuaUIFormLogic::OnOpen(const std::any& userData) {
    UIFormLogic::OnOpen(userData);
    auto& go = *gameObject();
    if (!m_Initialize) {
        if (HideLayer < 0) {
            HideLayer = Engine::Layers::NameToLayer("Hide");
            ShowLayer = Engine::Layers::NameToLayer("UI");
        }
        m_CachedCanvas = GetOrAdd<Engine::Canvas>(go);
        m_CachedCanvas->overrideSorting = true;
        // Has to be read before OnDepthChanged moves the canvas. OnClose restores this order, so a
        // later open reads the designed value again.
        OriginalDepth = m_CachedCanvas->sortingOrder;
        m_CanvasGroup = GetOrAdd<Engine::CanvasGroup>(go);
        m_RectFrame = GetOrAdd<Engine::RectTransform>(go);
        Stretch();
        mGraphicPicker = GetOrAdd<Engine::GraphicRaycaster>(go);
        // Comes after the component setup so that CInit can use the components. LastOnOpenArgs
        // still holds its previous value here and has the new one by CPreOpen.
        CallLua("CInit", userData);
    }
    LastOnOpenArgs = userData;
    ResetAlpha();
    Stretch();
    // A fade left over from before would keep writing alpha or, if started by Close, close the
    // freshly opened form.
    StopAllRoutines();
    CallLua("CPreOpen", userData);
}

void LuaUIFormLogic::OnClose(bool isShutdown, const std::any& userData) {
    UIFormLogic::OnClose(isShutdown, userData);
    CallLua("CClose", isShutdown, userData);
    // A form hidden while it was open must not come back hidden at its next open.
    SetVisible(true);
    // The root goes back to its designed order, and its child canvases with it: the next open
    // computes their orders from their distance to the root, which must be the designed one.
    if (m_CachedCanvas) {
        // Computed before the loop, which moves the root canvas as well. Designed order 5 and
        // current order 20105 give -20100, so a child at 20107 returns to 7.
        const int shift = OriginalDepth - m_CachedCanvas->sortingOrder;
        for (auto* c : gameObject()->GetComponentsInChildren<Engine::Canvas>(true)) c->sortingOrder += shift;
    }
    m_Initialize = false;
}

void LuaUIFormLogic::OnPause() {
    UIFormLogic::OnPause();
    CallLua("CPause");
}

// Sets alpha back to 0, so CResume has to lead to a FadeIn for the form to show again.
void LuaUIFormLogic::OnResume() {
    UIFormLogic::OnResume();
    ResetAlpha();
    StopAllRoutines();
    CallLua("CResume");
}

void LuaUIFormLogic::OnCover() {
    UIFormLogic::OnCover();
    CallLua("CCover");
}

void LuaUIFormLogic::OnReveal() {
    UIFormLogic::OnReveal();
    CallLua("CReveal");
}

void LuaUIFormLogic::OnRefocus(const std::any& userData) {
    UIFormLogic::OnRefocus(userData);
    LastOnOpenArgs = userData;
    ResetAlpha();
    StopAllRoutines();
    CallLua("CRefocus", userData);
}

void LuaUIFormLogic::OnUpdate(float elapseSeconds, float realElapseSeconds) {
    UIFormLogic::OnUpdate(elapseSeconds, realElapseSeconds);
    // SetVisible(false) disables the canvas, so a hidden form gets no CUpdate.
    if (m_CachedCanvas && m_CachedCanvas->enabled) CallLua("CUpdate");
}

void LuaUIFormLogic::OnDepthChanged(int uiGroupDepth, int depthInUIGroup) {
    const int old = m_CachedCanvas ? m_CachedCanvas->sortingOrder : OriginalDepth;
    UIFormLogic::OnDepthChanged(uiGroupDepth, depthInUIGroup);
    // Group depth 2, position 1 and designed order 5 give 2 * 10000 + 1 * 100 + 5 = 20105; a child
    // canvas at 7 with the root at 5 moves to 20107. Keeping the distance to the root's old order
    // lets this run repeatedly. A child whose designed order reaches 100 runs into the range of
    // the next position.
    const int base = uiGroupDepth * LuaGuiGroupHelper::DepthFactor + depthInUIGroup * DepthFactor + OriginalDepth;
    m_CachedCanvasContainer = gameObject()->GetComponentsInChildren<Engine::Canvas>(true);
    for (auto* c : m_CachedCanvasContainer) c->sortingOrder = base + (c->sortingOrder - old);
    CallLua("CDepthChanged");
}

// ---- operations for Lua ---------------------------------------------------------------------------

void LuaUIFormLogic::FadeIn(bool fade) {
    if (!m_CanvasGroup) m_CanvasGroup = GetOrAdd<Engine::CanvasGroup>(*gameObject());
    // The immediate path does not send OnOpenFadeDone.
    if (!fade) {
        m_CanvasGroup->alpha = 1.0f;
        return;
    }
    StartRoutine(UIExtension::FadeToAlpha(m_CanvasGroup, 1.0f, FadeTime, [this] { CallLua("OnOpenFadeDone"); }));
}

void LuaUIFormLogic::Close(bool ignoreFade) {
    StopAllRoutines();
    if (ignoreFade) {
        UIExtension::CloseUIForm(this);
        return;
    }
    // With a fade, an inactive form is not closed: the call returns here. The ignoreFade path
    // skips this test.
    if (!gameObject()->activeInHierarchy()) return;
    if (!m_CanvasGroup) m_CanvasGroup = GetOrAdd<Engine::CanvasGroup>(*gameObject());
    StartRoutine(UIExtension::FadeToAlpha(m_CanvasGroup, 0.0f, FadeTime, [this] { UIExtension::CloseUIForm(this); }));
}

void LuaUIFormLogic::SetVisible(bool visible) {
    if (m_CachedCanvas) m_CachedCanvas->enabled = visible;
    if (mGraphicPicker) mGraphicPicker->enabled = visible;
    if (HideLayer < 0) {
        HideLayer = Engine::Layers::NameToLayer("Hide");
        ShowLayer = Engine::Layers::NameToLayer("UI");
    }
    const int layer = visible ? ShowLayer : HideLayer;
    // If the name has no layer, the objects keep theirs. Otherwise the whole subtree gets one
    // layer, and layers set on single children are overwritten.
    if (layer >= 0) gameObject()->SetLayerRecursively(layer);
}

bool LuaUIFormLogic::IsVisible() const { return m_CachedCanvas && m_CachedCanvas->enabled; }

void LuaUIFormLogic::PlayUISound(const std::string& sfx, int priority) {
    SoundExtension::PlayUISfx(sfx, priority, 1.0f, {});
}

void LuaUIFormLogic::SetMainFont(std::shared_ptr<Engine::Font> font) {
    if (!font) {
        Framework::Log::Error("Main font is invalid.");
        return;
    }
    s_MainFont = std::move(font);
}

int LuaUIFormLogic::SerialId() const {
    auto* form = GetUIForm();
    return form ? form->SerialId() : 0;
}

std::string LuaUIFormLogic::UIPath() const { return fmt::format("game_lua/UI/{0}/{0}", Name()); }

std::string LuaUIFormLogic::ToString() const { return Name() + " (LuaUIFormLogic)"; }

// ---- control lookup ---------------------------------------------------------------------------------

std::string LuaUIFormLogic::ComponentTypeName(const Engine::Component& c) {
    const char* mangled = typeid(c).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string full = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // LastPart's view points into the local string, so it is copied before returning.
    return std::string(LastPart(full));
}

Engine::GameObject* LuaUIFormLogic::FindControlObject(const std::string& url, Engine::Transform* trans) const {
    Engine::GameObject* start = trans ? trans->gameObject() : gameObject();
    if (!start) return nullptr;
    if (url.empty()) return start;
    return start->Find(url);
}

LuaUIFormLogic::Control LuaUIFormLogic::GetControl(const std::string& typeName, const std::string& uri) {
    return GetControl(typeName, uri, nullptr, true);
}

LuaUIFormLogic::Control LuaUIFormLogic::GetControl(const std::string& typeName, const std::string& uri,
                                                   Engine::Transform* findTrans) {
    return GetControl(typeName, uri, findTrans, true);
}

LuaUIFormLogic::Control LuaUIFormLogic::GetControl(const std::string& typeName, const std::string& uri,
                                                   Engine::Transform* findTrans, bool isLog) {
    Engine::GameObject* start = findTrans ? findTrans->gameObject() : gameObject();
    // An empty uri counts as a miss here, whereas FindControlObject returns the start object for
    // it.
    Engine::GameObject* found = start && !uri.empty() ? start->Find(uri) : nullptr;
    if (!found) {
        if (isLog)
            Framework::Log::Write(Framework::LogLevel::Error,
                                  fmt::format("Get UI<{0}> Control Error: ", ToString()) + uri);
        return {};
    }
    Control c;
    const std::string_view want = LastPart(typeName);
    if (want == "GameObject") {
        c.gameObject = found;
    } else if (want == "Transform") {
        c.transform = &found->transform;
    } else {
        // Compares the exact class name, so asking for a base class finds no derived component.
        // The first match wins; without one the result is empty and nothing is logged.
        for (auto& comp : found->components())
            if (!comp->IsDestroyed() && ComponentTypeName(*comp) == want) {
                c.component = comp.get();
                break;
            }
    }
    return c;
}

// ---- group helper, animation events -------------------------------------------------------------

void LuaGuiGroupHelper::Awake() {
    auto& go = *gameObject();
    m_CachedCanvas = GetOrAdd<Engine::Canvas>(go);
    GetOrAdd<Engine::GraphicRaycaster>(go);
    auto p = go.transform.position();
    p.z = 0.0f;
    go.transform.SetPosition(p);
}

void LuaGuiGroupHelper::Start() {
    if (!m_CachedCanvas) return;
    m_CachedCanvas->overrideSorting = true;
    m_CachedCanvas->sortingOrder = DepthFactor * m_Depth;
    StretchOverParent(GetOrAdd<Engine::RectTransform>(*gameObject()));
}

void LuaGuiGroupHelper::SetDepth(int depth) {
    // Before Awake there is no canvas yet; the depth is kept in m_Depth and Start applies it.
    m_Depth = depth;
    if (!m_CachedCanvas) return;
    m_CachedCanvas->overrideSorting = true;
    m_CachedCanvas->sortingOrder = DepthFactor * depth;
}

void UIAnimEventCallLua::Start() {
    // Climbs from its own object towards the root and stops at the nearest form. Without one,
    // mUILua stays null and Call does nothing.
    for (auto* go = gameObject(); go && !mUILua; go = go->parent()) mUILua = go->GetComponent<LuaUIFormLogic>();
}

void UIAnimEventCallLua::Call(const std::string& funcName) {
    if (!mUILua || mUILua->IsDestroyed() || mUILua->mLuaTable.IsNil()) return;
    // Read from the table directly, not through mLuaFuncs, so a function replaced in Lua takes
    // effect at once.
    LuaRef f = mUILua->mLuaTable.Get<LuaRef>(funcName);
    if (f.Type() == LUA_TFUNCTION) LuaFunction(f).Call(mUILua->mLuaTable, mUILua);
}

// ---- installation -----------------------------------------------------------------------------------

void InstallLuaUI() {
    Framework::UIComponent::s_DefaultFormLogic = [] { return std::make_shared<LuaUIFormLogic>(); };
    Framework::UIComponent::s_GroupHelperFactory = [](Engine::GameObject& go) -> Framework::UIGroupHelperBase* {
        return go.AddComponent<LuaGuiGroupHelper>();
    };
    using Engine::ComponentRegistry;
    // Captured by value below, because the registered functions are called after this local is
    // gone. They ignore the field reader, so the components start with their default values.
    auto add = [](Engine::GameObject& go, std::shared_ptr<Engine::Component> c) {
        go.AddComponentInstance(std::move(c), false);
    };
    ComponentRegistry::Register("LuaUIFormLogic", [add](Engine::GameObject& go, Engine::FieldReader&) {
        add(go, std::make_shared<LuaUIFormLogic>());
    });
    ComponentRegistry::Register("UIAnimEventCallLua", [add](Engine::GameObject& go, Engine::FieldReader&) {
        add(go, std::make_shared<UIAnimEventCallLua>());
    });
    ComponentRegistry::Register("SpriteAtlasLoader", [add](Engine::GameObject& go, Engine::FieldReader&) {
        add(go, std::make_shared<SpriteAtlasLoader>());
    });
}

}  // namespace Vesk
