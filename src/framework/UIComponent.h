#pragma once
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Sprite.h"
#include "framework/FrameworkComponent.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

class UIComponent;
class UIGroup;
class UIForm;

// What a UI group needs from its scene object: a base draw order for the group.
class IUIGroupHelper {
public:
    virtual ~IUIGroupHelper() = default;
    virtual void SetDepth(int depth) = 0;
};

// Base of group helpers: a component on the group's scene object.
class UIGroupHelperBase : public Engine::Component, public IUIGroupHelper {};

// The helper used when nobody installs another one: it only remembers the depth.
class DefaultUIGroupHelper : public UIGroupHelperBase {
public:
    int m_Depth = 0;
    void SetDepth(int depth) override { m_Depth = depth; }
};

// The logic of a form, on the form's root object. The UI manager calls the hooks; derived
// logic calls the base first. The base tracks availability and visibility: a visibility
// change (SetFormVisible) activates or deactivates the form's object through InternalSetVisible.
class UIFormLogic : public Engine::Component {
public:
    UIFormLogic() = default;
    UIForm* GetUIForm() const;
    // The form's name: its object's name (the form asset's file name without extension).
    std::string Name() const;
    bool Available() const { return m_Available; }
    bool Visible() const { return m_Available && m_Visible; }
    // Ignored (with a warning) while the form is not open.
    void SetFormVisible(bool visible);

    virtual void OnInit(const std::any& /*userData*/) {}
    virtual void OnOpen(const std::any& userData);
    virtual void OnClose(bool isShutdown, const std::any& userData);
    virtual void OnPause() {}
    virtual void OnResume() {}
    virtual void OnCover() {}
    virtual void OnReveal() {}
    virtual void OnRefocus(const std::any& /*userData*/) {}
    virtual void OnUpdate(float /*elapseSeconds*/, float /*realElapseSeconds*/) {}
    virtual void OnDepthChanged(int /*uiGroupDepth*/, int /*depthInUIGroup*/) {}

protected:
    // A copy (a clone of the form's object) is a closed form.
    UIFormLogic(const UIFormLogic& other) : Engine::Component(other) {}
    virtual void InternalSetVisible(bool visible);

private:
    bool m_Available = false;
    bool m_Visible = false;
};

// The framework's record of one form instance, on its root object beside the logic.
class UIForm : public Engine::Component {
public:
    int SerialId() const { return m_SerialId; }
    const std::string& UIFormAssetName() const { return m_AssetName; }
    UIGroup* GetUIGroup() const { return m_Group; }
    int DepthInUIGroup() const { return m_DepthInUIGroup; }
    bool PauseCoveredUIForm() const { return m_PauseCoveredUIForm; }
    // Null when there is none, or game code destroyed it.
    UIFormLogic* Logic() const { return m_Logic && !m_Logic->IsDestroyed() ? m_Logic : nullptr; }

private:
    friend class UIComponent;
    friend class UIGroup;
    int m_SerialId = 0;
    std::string m_AssetName;
    UIGroup* m_Group = nullptr;
    int m_DepthInUIGroup = 0;
    bool m_PauseCoveredUIForm = false;
    UIFormLogic* m_Logic = nullptr;
    // Keeps the logic's memory while m_Logic points at it: game code may destroy the component,
    // which then only reads as destroyed here.
    std::shared_ptr<UIFormLogic> m_LogicRef;
    // Kept here rather than in the group's list so per-frame checks need no search.
    UIGroup* m_OpenIn = nullptr;  // the group while the form is open in it
    bool m_Paused = false;
    bool m_Covered = true;
};

// A stack of open forms with one depth; the form opened (or refocused) last is on top.
// Refresh applies the covering rules top down: the top form is revealed; a form below another
// is covered; a form below one opened with "pause covered form", or in a paused group, is
// paused (and resumed once that is no longer so). Depths in the group run from the number of
// forms (top) down to 1 (bottom).
class UIGroup {
public:
    const std::string& Name() const { return m_Name; }
    int Depth() const { return m_Depth; }
    void SetDepth(int depth);
    bool Pause() const { return m_Pause; }
    void SetPause(bool pause);
    IUIGroupHelper* Helper() const { return m_Helper; }
    Engine::GameObject* GroupObject() const { return m_Object.get(); }
    int UIFormCount() const { return static_cast<int>(m_Forms.size()); }
    UIForm* CurrentUIForm() const { return m_Forms.empty() ? nullptr : m_Forms.front().form; }
    bool HasUIForm(int serialId) const { return GetUIForm(serialId) != nullptr; }
    UIForm* GetUIForm(int serialId) const;
    bool Contains(const UIForm* form) const { return form && Holds(form); }
    // Top first.
    std::vector<UIForm*> GetAllUIForms() const;
    bool IsPaused(const UIForm* form) const;
    void Refresh();

private:
    friend class UIComponent;
    struct Info {
        std::shared_ptr<Engine::GameObject> object;
        UIForm* form;
    };
    const Info* Find(const UIForm* form) const;
    bool Holds(const UIForm* form) const { return form->m_OpenIn == this; }
    void Add(std::shared_ptr<Engine::GameObject> object, UIForm* form);
    void Remove(UIForm* form);
    void Refocus(UIForm* form);
    void Update(float elapse, float realElapse);

    std::string m_Name;
    int m_Depth = 0;
    bool m_Pause = false;
    IUIGroupHelper* m_Helper = nullptr;
    std::shared_ptr<Engine::GameObject> m_Object;
    std::vector<Info> m_Forms;  // top first
    std::vector<std::pair<UIForm*, std::weak_ptr<Engine::GameObject>>> m_UpdateScratch;
};

// The UI manager: groups of forms; forms are scene-object templates loaded through the resource
// manager and opened in a later frame. Closed instances are kept (inactive) and reused by the
// next open of the same asset, which then completes at once.
class UIComponent : public FrameworkComponent {
public:
    // Makes the logic of a form whose template carries none (the host installs its own).
    static inline std::function<std::shared_ptr<UIFormLogic>()> s_DefaultFormLogic;
    // Adds the helper component of a new group's object (default: DefaultUIGroupHelper).
    static inline std::function<UIGroupHelperBase*(Engine::GameObject& groupObject)> s_GroupHelperFactory;

    struct GroupConfig {
        std::string name;
        int depth = 0;
    };
    // Groups created when the component starts.
    std::vector<GroupConfig> m_UIGroups;
    // Closed instances kept per form asset.
    int InstanceCapacity = 16;

    // Called after a form opened: (form, seconds the load took, user data).
    std::function<void(UIForm*, float, const std::any&)> onOpenSuccess;
    // Called when a form could not be opened: (serial id, asset name, group name, message, user data).
    std::function<void(int, const std::string&, const std::string&, const std::string&, const std::any&)> onOpenFailure;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;
    // Closes every form with isShutdown = true before the scene (and Lua) goes away.
    void OnApplicationQuit() override { Shutdown(); }
    void Shutdown();

    bool HasUIGroup(const std::string& name) const { return GetUIGroup(name) != nullptr; }
    UIGroup* GetUIGroup(const std::string& name) const;
    // False (with a warning) when a group of that name exists.
    bool AddUIGroup(const std::string& name, int depth = 0);

    // Opens the form asset into the group; returns the form's serial id (ids start at 1), or -1
    // with an error logged when the group does not exist.
    int OpenUIForm(const std::string& assetName, const std::string& groupName, int priority = 0,
                   bool pauseCoveredUIForm = false, const std::any& userData = {});
    bool IsLoadingUIForm(int serialId) const { return m_Loading.contains(serialId); }
    bool HasUIForm(int serialId) const { return GetUIForm(serialId) != nullptr; }
    bool HasUIForm(const std::string& assetName) const { return GetUIForm(assetName) != nullptr; }
    UIForm* GetUIForm(int serialId) const;
    // The open form of that asset that was opened first; nullptr when none.
    UIForm* GetUIForm(const std::string& assetName) const;
    std::vector<UIForm*> GetAllLoadedUIForms() const;
    // Closes an open form (a form still loading is dropped when its load ends). Unknown ids warn.
    void CloseUIForm(int serialId, const std::any& userData = {});
    void CloseUIForm(UIForm* form, const std::any& userData = {});
    void CloseAllLoadedUIForms(const std::any& userData = {});
    // Brings an open form to the top of its group again.
    void RefocusUIForm(UIForm* form, const std::any& userData = {});

private:
    struct Loading {
        std::string asset, group;
        bool pauseCovered = false;
        std::any userData;
        bool closed = false;
    };
    void OpenInstance(int serialId, const std::string& asset, UIGroup& group, bool pauseCovered,
                      std::shared_ptr<Engine::GameObject> instance, bool isNew, float duration,
                      const std::any& userData);
    void OnLoaded(int serialId, const std::shared_ptr<Engine::Object>& asset, float duration);
    void OnLoadFailed(int serialId, LoadResourceStatus status, const std::string& message);
    void Close(UIForm* form, bool isShutdown, const std::any& userData);

    std::shared_ptr<Engine::GameObject> m_InstanceRoot;
    std::vector<std::unique_ptr<UIGroup>> m_Groups;
    std::map<int, Loading> m_Loading;
    std::multimap<std::string, std::shared_ptr<Engine::GameObject>> m_Pool;
    int m_Serial = 0;
    bool m_ShuttingDown = false;
};

}  // namespace Vesk::Framework
