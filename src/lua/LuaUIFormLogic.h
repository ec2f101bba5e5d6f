#pragma once
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/RectTransform.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "framework/UIComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

// The logic of every UI form: binds the form to the Lua class UIClass.<form name> and forwards
// the form's life cycle to the functions of its Lua table ("CInit", "CPreOpen", "CClose", …).
// A form stays invisible (alpha 0) after it opens until Lua calls FadeIn.
class LuaUIFormLogic : public Engine::Cloneable<LuaUIFormLogic, Framework::UIFormLogic> {
public:
    static inline int32_t HideLayer = -1;
    static inline int32_t ShowLayer = -1;
    static constexpr int DepthFactor = 100;
    static constexpr float FadeTime = 0.3f;
    static inline std::shared_ptr<Engine::Font> s_MainFont;

    Engine::Canvas* m_CachedCanvas = nullptr;
    Engine::GraphicRaycaster* mGraphicPicker = nullptr;
    Engine::CanvasGroup* m_CanvasGroup = nullptr;
    std::vector<Engine::Canvas*> m_CachedCanvasContainer;
    Engine::RectTransform* m_RectFrame = nullptr;
    bool m_Initialize = false;
    std::any LastOnOpenArgs;
    int32_t OriginalDepth = 0;
    LuaTable mLuaTable;
    // Looked-up functions by name; a miss is kept as an empty handle.
    std::map<std::string, LuaFunction, std::less<>> mLuaFuncs;

    // Binds the Lua class; false (with the warning "Import UI Lua Script failed: {0}") while
    // UIClass.<name> is missing or its "New" returns no table. Retried before every callback.
    bool CheckInitScriptV2();

    void FadeIn(bool fade);
    void Close() { Close(false); }
    void Close(bool ignoreFade);
    void SetVisible(bool visible);
    bool IsVisible() const;
    void PlayUISound(const std::string& sfx, int priority);
    static void SetMainFont(std::shared_ptr<Engine::Font> font);

    // What GetControl finds: an object, its transform or one of its components (by type name,
    // the last part of a dotted or "::" name: "Image", "Vesk.Engine.Image").
    struct Control {
        Engine::GameObject* gameObject = nullptr;
        Engine::Transform* transform = nullptr;
        Engine::Component* component = nullptr;
        explicit operator bool() const { return gameObject || transform || component; }
    };
    Control GetControl(const std::string& typeName, const std::string& uri);
    // Searches like the four-argument form, logging a miss.
    Control GetControl(const std::string& typeName, const std::string& uri, Engine::Transform* findTrans);
    Control GetControl(const std::string& typeName, const std::string& uri, Engine::Transform* findTrans, bool isLog);
    // The object at `url` below `trans` (the form's own object when null; `trans` itself when
    // `url` is empty); nullptr when there is none. Never logs.
    Engine::GameObject* FindControlObject(const std::string& url, Engine::Transform* trans) const;
    template <class T>
    T* GetComponent(const std::string& url, Engine::Transform* trans = nullptr) const {
        auto* go = FindControlObject(url, trans);
        return go ? go->GetComponent<T>() : nullptr;
    }
    // The class name of a component's dynamic type without namespaces ("Image").
    static std::string ComponentTypeName(const Engine::Component& c);

    void ClearLuaTableCache();

    int Depth() const { return m_CachedCanvas ? m_CachedCanvas->sortingOrder : 0; }
    std::string UIName() const { return Name(); }
    int SerialId() const;
    std::string UIPath() const;
    // "Bag (LuaUIFormLogic)".
    std::string ToString() const;

    // A copy of a live form starts unbound, with none of the original's components.
    void OnAfterClone(const Engine::CloneContext& ctx) override;

    void OnInit(const std::any& userData) override;
    void OnOpen(const std::any& userData) override;
    void OnClose(bool isShutdown, const std::any& userData) override;
    void OnPause() override;
    void OnResume() override;
    void OnCover() override;
    void OnReveal() override;
    void OnRefocus(const std::any& userData) override;
    void OnUpdate(float elapseSeconds, float realElapseSeconds) override;
    void OnDepthChanged(int uiGroupDepth, int depthInUIGroup) override;

    // Calls the Lua function `name` of the form's table with the table first; `args` that are
    // empty std::any values are left out. Skipped when the class is not bound or has no such
    // function; Lua errors propagate.
    template <class... A>
    void CallLua(std::string_view name, const A&... args);

private:
    const LuaFunction& Function(std::string_view name);
    void ResetAlpha();
    void Stretch();
};

// The helper of every UI group: gives the group its own canvas sorting at depth × 10000.
class LuaGuiGroupHelper : public Framework::UIGroupHelperBase {
public:
    static constexpr int DepthFactor = 10000;
    int m_Depth = 0;
    Engine::Canvas* m_CachedCanvas = nullptr;

    void Awake() override;
    void Start() override;
    void SetDepth(int depth) override;
};

// Lets animation events of a form's child objects call functions of the form's Lua table.
class UIAnimEventCallLua : public Engine::Cloneable<UIAnimEventCallLua> {
public:
    LuaUIFormLogic* mUILua = nullptr;
    void Start() override;
    // funcName(table, formLogic) when the form has a Lua table holding that function.
    void Call(const std::string& funcName);
};

// Makes the UI manager use LuaUIFormLogic for forms and LuaGuiGroupHelper for groups, and lets
// templates name LuaUIFormLogic, UIAnimEventCallLua and SpriteAtlasLoader. Idempotent.
void InstallLuaUI();

// ---- inline ------------------------------------------------------------------------------

template <class... A>
void LuaUIFormLogic::CallLua(std::string_view name, const A&... args) {
    if (!CheckInitScriptV2()) return;
    const LuaFunction& fn = Function(name);
    if (fn.IsNil()) return;
    if constexpr (sizeof...(A) == 0) {
        fn.Call(mLuaTable);
    } else {
        // Only a trailing user data argument can be none.
        const auto& last = std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
        using Last = std::remove_cvref_t<decltype(last)>;
        if constexpr (std::is_same_v<Last, std::any>) {
            if (!last.has_value()) {
                [&]<size_t... I>(std::index_sequence<I...>) {
                    [[maybe_unused]] auto all = std::forward_as_tuple(args...);
                    fn.Call(mLuaTable, std::get<I>(all)...);
                }
                (std::make_index_sequence<sizeof...(A) - 1>{});
                return;
            }
        }
        fn.Call(mLuaTable, args...);
    }
}

}  // namespace Vesk
