/*
 * Opens, stacks and closes UI forms. An open either takes a closed instance from m_Pool or waits
 * in m_Loading until a load callback claims its entry; both ways meet in OpenInstance, which wires
 * the form to its logic, adds it to a group and runs the opening hooks. The group's Refresh then
 * hands out depths and the cover and pause states, and Close takes the form out again and pools
 * the instance. Hooks can re-enter this code, so forms are walked as snapshots, the cover and
 * pause flags change before the hook that reports them, and membership is checked again
 * afterwards.
 */
#include "framework/UIComponent.h"

#include <algorithm>

#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/AssetLoader.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"

namespace Vesk::Framework {

namespace {
// Cuts the folders first, so a dot in a folder name is not taken for the extension:
// "UI/v1.2/Main.menu.prefab" becomes "Main.menu.prefab", then "Main.menu". A leading dot does not
// count as an extension, so ".hidden" stays whole.
std::string FormName(std::string_view asset) {
    if (auto slash = asset.find_last_of('/'); slash != std::string_view::npos) asset.remove_prefix(slash + 1);
    if (auto dot = asset.find_last_of('.'); dot != std::string_view::npos && dot > 0) asset = asset.substr(0, dot);
    return std::string(asset);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

UIForm* UIFormLogic::GetUIForm() const { return gameObject() ? gameObject()->GetComponent<UIForm>() : nullptr; }

std::string UIFormLogic::Name() const { return gameObject() ? gameObject()->name : std::string(); }

void UIFormLogic::SetFormVisible(bool visible) {
    if (!m_Available) {
        Log::Warning("UI form '{0}' is not available.", Name());
        return;
    }
    if (m_Visible == visible) return;
    m_Visible = visible;
    InternalSetVisible(visible);
}

void UIFormLogic::OnOpen(const std::any&) {
    m_Available = true;
    // Re-applied even when the flag already says so: a closed instance is inactive.
    m_Visible = true;
    InternalSetVisible(true);
}

// Hides before clearing the flag: once m_Available is false, SetFormVisible only warns, and the
// object would stay active.
void UIFormLogic::OnClose(bool, const std::any&) {
    SetFormVisible(false);
    m_Available = false;
}

void UIFormLogic::InternalSetVisible(bool visible) {
    if (gameObject()) gameObject()->SetActive(visible);
}

// ---------------------------------------------------------------------------------------------

void UIGroup::SetDepth(int depth) {
    if (m_Depth == depth) return;
    m_Depth = depth;
    if (m_Helper) m_Helper->SetDepth(depth);
    Refresh();
}

void UIGroup::SetPause(bool pause) {
    if (m_Pause == pause) return;
    m_Pause = pause;
    Refresh();
}

UIForm* UIGroup::GetUIForm(int serialId) const {
    for (auto& i : m_Forms)
        if (i.form->SerialId() == serialId) return i.form;
    return nullptr;
}

std::vector<UIForm*> UIGroup::GetAllUIForms() const {
    std::vector<UIForm*> out;
    for (auto& i : m_Forms) out.push_back(i.form);
    return out;
}

const UIGroup::Info* UIGroup::Find(const UIForm* form) const {
    for (auto& i : m_Forms)
        if (i.form == form) return &i;
    return nullptr;
}

// Remove leaves m_Paused set, so the Holds test keeps a closed form from reading as paused.
bool UIGroup::IsPaused(const UIForm* form) const { return form && Holds(form) && form->m_Paused; }

void UIGroup::Add(std::shared_ptr<Engine::GameObject> object, UIForm* form) {
    // A new form enters running and covered: the refresh after its open reveals it but does not
    // resume it, so a fade it starts while opening survives.
    form->m_OpenIn = this;
    form->m_Paused = false;
    form->m_Covered = true;
    m_Forms.insert(m_Forms.begin(), Info{std::move(object), form});
}

// Runs the leaving hooks, cover before pause, while the form still counts as open, then takes it
// off the list. A form that was already covered or paused does not get that hook again.
void UIGroup::Remove(UIForm* form) {
    if (!Holds(form)) return;
    auto* logic = form->Logic();
    if (!form->m_Covered) {
        form->m_Covered = true;
        if (logic) logic->OnCover();
    }
    // The hooks may have changed the list.
    if (!Holds(form)) return;
    if (!form->m_Paused) {
        form->m_Paused = true;
        if (logic) logic->OnPause();
    }
    if (!Holds(form)) return;
    // Holds reads m_OpenIn, so the form counts as closed from here on. Its position is searched
    // only now because the hooks may have shifted the list.
    form->m_OpenIn = nullptr;
    auto it = std::find_if(m_Forms.begin(), m_Forms.end(), [form](const Info& i) { return i.form == form; });
    if (it != m_Forms.end()) m_Forms.erase(it);
}

// Moves the entry to the front and keeps the order of the rest: [A, B, C] with C refocused gives
// [C, A, B]. It changes no flag and calls no hook, so the caller has to run Refresh.
void UIGroup::Refocus(UIForm* form) {
    auto it = std::find_if(m_Forms.begin(), m_Forms.end(), [form](const Info& i) { return i.form == form; });
    if (it == m_Forms.end() || it == m_Forms.begin()) return;
    Info info = std::move(*it);
    m_Forms.erase(it);
    m_Forms.insert(m_Forms.begin(), std::move(info));
}

void UIGroup::Refresh() {
    // Lua hooks may open or close forms while this runs: walk a snapshot and check each form is
    // still open here before touching it.
    std::vector<std::pair<UIForm*, std::weak_ptr<Engine::GameObject>>> order;
    order.reserve(m_Forms.size());
    for (auto& i : m_Forms) order.emplace_back(i.form, i.object);
    // These two carry what the forms above impose on those below. With A on top, B opened with
    // "pause covered form" and C at the bottom, A gets depth 3 and is revealed, B gets 2 and is
    // covered, C gets 1 and is covered and paused. In a paused group pause starts out true, so the
    // top form is covered and paused as well.
    bool pause = m_Pause;
    bool cover = false;
    int depth = static_cast<int>(order.size());
    for (auto& [form, weak] : order) {
        // The weak pointer is tested first because Holds reads the form, which may be gone with
        // its object.
        if (weak.expired() || !Holds(form)) continue;
        auto* logic = form->Logic();
        form->m_DepthInUIGroup = depth;
        if (logic) logic->OnDepthChanged(m_Depth, depth);
        --depth;
        if (!Holds(form)) continue;
        if (pause) {
            if (!form->m_Covered) {
                form->m_Covered = true;
                if (logic) logic->OnCover();
                if (!Holds(form)) continue;
            }
            if (!form->m_Paused) {
                form->m_Paused = true;
                if (logic) logic->OnPause();
            }
            continue;
        }
        // Resume comes before reveal, the reverse of cover and then pause above. A form that is no
        // longer under a pausing one resumes here even if it stays covered.
        if (form->m_Paused) {
            form->m_Paused = false;
            if (logic) logic->OnResume();
            if (!Holds(form)) continue;
        }
        if (form->PauseCoveredUIForm()) pause = true;
        if (cover) {
            if (!form->m_Covered) {
                form->m_Covered = true;
                if (logic) logic->OnCover();
            }
        } else {
            if (form->m_Covered) {
                form->m_Covered = false;
                if (logic) logic->OnReveal();
            }
            cover = true;
        }
    }
}

void UIGroup::Update(float elapse, float realElapse) {
    m_UpdateScratch.clear();
    for (auto& i : m_Forms)
        if (!i.form->m_Paused) m_UpdateScratch.emplace_back(i.form, i.object);
    for (auto& [form, weak] : m_UpdateScratch) {
        // Checked again just before the call, since an earlier form's OnUpdate may have closed,
        // destroyed or paused this one.
        if (weak.expired() || !Holds(form) || form->m_Paused) continue;
        if (auto* logic = form->Logic()) logic->OnUpdate(elapse, realElapse);
    }
    m_UpdateScratch.clear();
}

// ---------------------------------------------------------------------------------------------

void UIComponent::Awake() {
    FrameworkComponent::Awake();
    if (gameObject() && !m_InstanceRoot) m_InstanceRoot = gameObject()->CreateChild("UI Form Instances");
}

void UIComponent::Start() {
    for (auto& g : m_UIGroups)
        if (!AddUIGroup(g.name, g.depth)) Log::Warning("Add UI group '{0}' failure.", g.name);
}

UIGroup* UIComponent::GetUIGroup(const std::string& name) const {
    for (auto& g : m_Groups)
        if (g->Name() == name) return g.get();
    return nullptr;
}

bool UIComponent::AddUIGroup(const std::string& name, int depth) {
    if (name.empty() || HasUIGroup(name)) {
        Log::Warning("UI group '{0}' already exists or has no name.", name);
        return false;
    }
    if (!m_InstanceRoot)
        m_InstanceRoot = gameObject() ? gameObject()->CreateChild("UI Form Instances")
                                      : std::make_shared<Engine::GameObject>("UI Form Instances");
    auto group = std::make_unique<UIGroup>();
    group->m_Name = name;
    group->m_Depth = depth;
    group->m_Object = m_InstanceRoot->CreateChild("UI Group - " + name);
    // The group's object has to exist by now, since the factory attaches its helper to it. A
    // missing factory or a null result falls back to the default helper.
    UIGroupHelperBase* helper = s_GroupHelperFactory ? s_GroupHelperFactory(*group->m_Object) : nullptr;
    if (!helper) helper = group->m_Object->AddComponent<DefaultUIGroupHelper>();
    group->m_Helper = helper;
    // Told directly, because m_Depth already holds this value and the group's SetDepth would
    // return early.
    helper->SetDepth(depth);
    // Forms keep raw UIGroup pointers; owning the groups through unique_ptr keeps those addresses
    // valid when the vector grows.
    m_Groups.push_back(std::move(group));
    return true;
}

int UIComponent::OpenUIForm(const std::string& assetName, const std::string& groupName, int priority,
                            bool pauseCoveredUIForm, const std::any& userData) {
    UIGroup* group = GetUIGroup(groupName);
    if (!group) {
        Log::Error("UI group '{0}' is not exist.", groupName);
        return -1;
    }
    const int serialId = ++m_Serial;
    if (auto it = m_Pool.find(assetName); it != m_Pool.end()) {
        // Taken out of the pool before any hook runs, so a hook that opens the same asset cannot
        // get this instance too. On this path onOpenSuccess runs before the caller has received
        // the id.
        auto instance = std::move(it->second);
        m_Pool.erase(it);
        OpenInstance(serialId, assetName, *group, pauseCoveredUIForm, std::move(instance), false, 0.0f, userData);
        return serialId;
    }
    auto* resources = GameEntry::GetComponent<ResourceComponent>();
    // Entered before the load starts, so a callback finds it however soon it comes.
    m_Loading[serialId] = Loading{assetName, groupName, pauseCoveredUIForm, userData, false};
    if (!resources) {
        // Reported in the next frame, like any other failed load.
        auto* self = this;
        StartRoutine([self, serialId, frame = Engine::Time::frameCount]() {
            if (Engine::Time::frameCount == frame) return Engine::RoutineStep::Continue();
            self->OnLoadFailed(serialId, LoadResourceStatus::NotReady, "There is no resource manager.");
            return Engine::RoutineStep::Done();
        });
        return serialId;
    }
    LoadObjectCallbacks cbs;
    // The callbacks may outlive the component, so they use it only after the weak pointer shows
    // that it still exists.
    std::weak_ptr<Engine::Component> weak = weak_from_this();
    cbs.success = [weak, this, serialId](const std::string&, const std::shared_ptr<Engine::Object>& asset,
                                         float duration, const std::any&) {
        if (!weak.expired()) OnLoaded(serialId, asset, duration);
    };
    cbs.failure = [weak, this, serialId](const std::string&, LoadResourceStatus status, const std::string& message,
                                         const std::any&) {
        if (!weak.expired()) OnLoadFailed(serialId, status, message);
    };
    AssetLoader::Load(*resources, assetName, AssetType::Template, std::move(cbs), {}, priority);
    return serialId;
}

// Claims the entry before going on, so the id no longer counts as loading when hooks run. A
// missing entry was dropped by Shutdown and a closed one was cancelled while loading; both end
// here without a hook or callback.
void UIComponent::OnLoaded(int serialId, const std::shared_ptr<Engine::Object>& asset, float duration) {
    auto it = m_Loading.find(serialId);
    if (it == m_Loading.end()) return;
    Loading l = std::move(it->second);
    m_Loading.erase(it);
    if (l.closed) return;
    auto* tmpl = dynamic_cast<TemplateObject*>(asset.get());
    UIGroup* group = GetUIGroup(l.group);
    if (!tmpl || !tmpl->value || !group) {
        std::string msg = !group ? "UI group '" + l.group + "' is not exist." : "The asset is not a template.";
        Log::Error("Open UI form failure, asset name '{0}', error message '{1}'.", l.asset, msg);
        if (onOpenFailure) onOpenFailure(serialId, l.asset, l.group, msg, l.userData);
        return;
    }
    auto instance = tmpl->value->Instantiate(group->GroupObject());
    instance->name = FormName(l.asset);
    OpenInstance(serialId, l.asset, *group, l.pauseCovered, std::move(instance), true, duration, l.userData);
}

void UIComponent::OnLoadFailed(int serialId, LoadResourceStatus status, const std::string& message) {
    auto it = m_Loading.find(serialId);
    if (it == m_Loading.end()) return;
    Loading l = std::move(it->second);
    m_Loading.erase(it);
    if (l.closed) return;
    Log::Error("Open UI form failure, asset name '{0}', status '{1}', error message '{2}'.", l.asset, ToString(status),
               message);
    if (onOpenFailure) onOpenFailure(serialId, l.asset, l.group, message, l.userData);
}

// Shared by fresh and pooled instances. A pooled one already carries its UIForm and logic, so
// these are reused and OnInit is skipped, while OnOpen runs at each opening.
void UIComponent::OpenInstance(int serialId, const std::string& asset, UIGroup& group, bool pauseCovered,
                               std::shared_ptr<Engine::GameObject> instance, bool isNew, float duration,
                               const std::any& userData) {
    if (instance->parent() != group.GroupObject()) group.GroupObject()->AddChild(instance);
    auto* form = instance->GetComponent<UIForm>();
    if (!form) form = instance->AddComponent<UIForm>();
    auto* logic = instance->GetComponent<UIFormLogic>();
    if (!logic) {
        auto made = s_DefaultFormLogic ? s_DefaultFormLogic() : std::make_shared<UIFormLogic>();
        logic = static_cast<UIFormLogic*>(instance->AddComponentInstance(made));
    }
    form->m_SerialId = serialId;
    form->m_AssetName = asset;
    form->m_Group = &group;
    form->m_PauseCoveredUIForm = pauseCovered;
    form->m_Logic = logic;
    form->m_LogicRef = std::static_pointer_cast<UIFormLogic>(logic->shared_from_this());
    if (isNew) logic->OnInit(userData);
    // OnInit ran outside the group; from here the form counts as open, so OnOpen may already close
    // it.
    group.Add(instance, form);
    logic->OnOpen(userData);
    // Asked by id, not by pointer: if OnOpen closed the form and opened the same asset again, this
    // instance may be back from the pool under a new id, and the older open must not report
    // success for it.
    if (group.HasUIForm(serialId)) group.Refresh();
    if (onOpenSuccess && group.HasUIForm(serialId)) onOpenSuccess(form, duration, userData);
}

UIForm* UIComponent::GetUIForm(int serialId) const {
    for (auto& g : m_Groups)
        if (auto* f = g->GetUIForm(serialId)) return f;
    return nullptr;
}

UIForm* UIComponent::GetUIForm(const std::string& assetName) const {
    UIForm* best = nullptr;
    // Ids only grow, so the lowest one belongs to the earliest OpenUIForm call, whichever load
    // ended first.
    for (auto& g : m_Groups)
        for (auto* f : g->GetAllUIForms())
            if (f->UIFormAssetName() == assetName && (!best || f->SerialId() < best->SerialId())) best = f;
    return best;
}

std::vector<UIForm*> UIComponent::GetAllLoadedUIForms() const {
    std::vector<UIForm*> out;
    for (auto& g : m_Groups)
        for (auto* f : g->GetAllUIForms()) out.push_back(f);
    return out;
}

void UIComponent::CloseUIForm(int serialId, const std::any& userData) {
    if (auto it = m_Loading.find(serialId); it != m_Loading.end()) {
        // The load itself runs on. The entry stays so that its callback can see the flag, and
        // IsLoadingUIForm remains true until then; neither userData nor onOpenFailure is used for
        // a form dropped this way.
        it->second.closed = true;
        return;
    }
    auto* form = GetUIForm(serialId);
    if (!form) {
        Log::Warning("Can not find UI form '{0}'.", serialId);
        return;
    }
    Close(form, false, userData);
}

void UIComponent::CloseUIForm(UIForm* form, const std::any& userData) {
    // Closing leaves the form's group pointer set, so that pointer alone does not prove the form
    // is open; the search by id does.
    if (!form || !form->GetUIGroup() || !form->GetUIGroup()->HasUIForm(form->SerialId())) {
        Log::Warning("Can not close a UI form that is not open.");
        return;
    }
    Close(form, false, userData);
}

void UIComponent::Close(UIForm* form, bool isShutdown, const std::any& userData) {
    UIGroup* group = form->GetUIGroup();
    // Keeps the object alive through the hooks, since Remove drops the group's own reference.
    std::shared_ptr<Engine::GameObject> keep;
    if (auto* info = group->Find(form)) keep = info->object;
    if (!keep || !group->Contains(form)) return;
    group->Remove(form);
    if (auto* logic = form->Logic()) logic->OnClose(isShutdown, userData);
    if (!isShutdown) group->Refresh();
    if (m_ShuttingDown || keep->IsDestroyed()) return;
    // Pooled only after the hooks above, so none of them can be handed this instance while it
    // closes. With a capacity of 16, a seventeenth closed instance of one asset is destroyed
    // instead.
    if (static_cast<int>(m_Pool.count(form->UIFormAssetName())) < InstanceCapacity) {
        m_Pool.emplace(form->UIFormAssetName(), std::move(keep));
    } else if (auto* scene = keep->scene()) {
        scene->Destroy(keep.get());
    } else {
        keep->DestroyNow();
    }
}

void UIComponent::CloseAllLoadedUIForms(const std::any& userData) {
    // Cancels the loads pending now; one that a closing hook starts during the loop below is not
    // flagged.
    for (auto& l : m_Loading) l.second.closed = true;
    for (auto* f : GetAllLoadedUIForms())
        if (f->GetUIGroup()->HasUIForm(f->SerialId())) Close(f, false, userData);
}

void UIComponent::RefocusUIForm(UIForm* form, const std::any& userData) {
    if (!form || !form->GetUIGroup() || !form->GetUIGroup()->HasUIForm(form->SerialId())) {
        Log::Warning("Can not refocus a UI form that is not open.");
        return;
    }
    UIGroup* group = form->GetUIGroup();
    // Moved first, so OnRefocus already finds the form on top; depth, cover and pause changes
    // follow from Refresh.
    group->Refocus(form);
    if (auto* logic = form->Logic()) logic->OnRefocus(userData);
    group->Refresh();
}

void UIComponent::Update() {
    for (auto& g : m_Groups) g->Update(Engine::Time::deltaTime, Engine::Time::unscaledDeltaTime);
}

void UIComponent::OnDestroy() {
    Shutdown();
    FrameworkComponent::OnDestroy();
}

// Reached from both OnApplicationQuit and OnDestroy, so the flag lets only the first call do the
// work. It is set before the closing starts, which makes Close drop instances instead of pooling
// them.
void UIComponent::Shutdown() {
    if (m_ShuttingDown) return;
    m_ShuttingDown = true;
    // A load callback that arrives later finds no entry and returns.
    m_Loading.clear();
    for (auto* f : GetAllLoadedUIForms()) {
        if (!f->GetUIGroup()->HasUIForm(f->SerialId())) continue;
        // A standard exception from one form's hooks is logged here, so the remaining forms still
        // get their OnClose.
        try {
            Close(f, true, {});
        } catch (const std::exception& e) {
            Log::Error("Close UI form '{0}' on shutdown failed: {1}", f->UIFormAssetName(), e.what());
        }
    }
    m_Pool.clear();
    m_Groups.clear();
}

}  // namespace Vesk::Framework
