/*
 * Keeps the links, activity state and lifetimes of the scene tree consistent while objects are
 * added, moved, copied and destroyed. A parent owns its children through shared pointers, while
 * the parent and scene links are plain back pointers, so relinking has to update both directions.
 * Copying runs in passes: build the whole tree, attach it, remap references, then wake the
 * components. Destruction marks and notifies the subtree first and unlinks it afterwards, so hooks
 * still see where the object stood.
 */
#include "engine/GameObject.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "engine/Clone.h"
#include "engine/Scene.h"

namespace Vesk::Engine {

GameObject::GameObject(std::string name_) : name(std::move(name_)) {}

GameObject::~GameObject() = default;

// Walks up to the top and stops at the first inactive object, so one inactive ancestor turns off
// the whole branch below it.
bool GameObject::activeInHierarchy() const {
    for (const GameObject* g = this; g; g = g->m_Parent)
        if (!g->m_Active) return false;
    return true;
}

void GameObject::SetActive(bool active) {
    if (m_Active == active) return;
    SceneVersion::Touch();
    // Read before the flag changes, to compare with the state after. Under an inactive parent both
    // readings are false, so only the flag changes and no hook runs; when they differ, the new
    // state is `!was`.
    const bool was = activeInHierarchy();
    m_Active = active;
    if (activeInHierarchy() != was && !m_Destroyed && HearsActivity()) NotifyActiveChanged(!was);
}

// Skips the same inactive and destroyed children as NotifyActiveChanged, since their effective
// activity does not change. It ignores `enabled`, so true means only that a walk is needed, not
// that a hook will run.
bool GameObject::HearsActivity() const {
    for (const auto& c : m_Components)
        if (c->m_ActivityHooks) return true;
    for (const auto& child : m_Children)
        if (child->m_Active && !child->m_Destroyed && child->HearsActivity()) return true;
    return false;
}

namespace {
// A copy of a vector of shared pointers (which also keeps them alive), on the stack when small:
// activity changes walk one per object, and a heap copy each time was most of their cost.
template <class T>
class Snapshot {
public:
    explicit Snapshot(const std::vector<std::shared_ptr<T>>& from) : m_Size(from.size()) {
        // Up to 8 pointers are copied into the array; a ninth sends all of them to the vector.
        // begin() repeats this size test, so both must use the same limit.
        if (m_Size <= kInline)
            std::copy(from.begin(), from.end(), m_Inline.begin());
        else
            m_Heap = from;
    }
    const std::shared_ptr<T>* begin() const { return m_Size <= kInline ? m_Inline.data() : m_Heap.data(); }
    const std::shared_ptr<T>* end() const { return begin() + m_Size; }

private:
    static constexpr size_t kInline = 8;
    size_t m_Size;
    std::array<std::shared_ptr<T>, kInline> m_Inline;
    std::vector<std::shared_ptr<T>> m_Heap;
};
}  // namespace

void GameObject::NotifyActiveChanged(bool nowActive) {
    // A hook may add or remove components or children; walk snapshots. Components whose type
    // keeps the empty base hooks need neither the call nor the snapshot.
    if (std::any_of(m_Components.begin(), m_Components.end(), [](auto& c) { return c->m_ActivityHooks; })) {
        const Snapshot<Component> components(m_Components);
        // The conditions are read again for each component because an earlier hook may have
        // disabled or destroyed a later one, which the snapshot still holds.
        for (const auto& c : components)
            if (c->m_ActivityHooks && c->enabled && !c->IsDestroyed()) nowActive ? c->OnEnable() : c->OnDisable();
    }
    if (m_Children.empty()) return;
    // Taken after this object's own hooks, so children they added are included. The parent test
    // below skips a child that a sibling's hook has moved elsewhere.
    const Snapshot<GameObject> children(m_Children);
    for (const auto& child : children)
        if (child->m_Active && !child->m_Destroyed && child->m_Parent == this) child->NotifyActiveChanged(nowActive);
}

// Each object stores its own scene pointer, so the whole subtree has to be rewritten whenever its
// top changes scene.
void GameObject::SetSceneRecursive(Scene* s) {
    m_Scene = s;
    for (auto& c : m_Children) c->SetSceneRecursive(s);
}

void GameObject::AddChild(const std::shared_ptr<GameObject>& child) {
    SceneVersion::Touch();
    if (!child) return;
    // The walk starts at this object, so it refuses the object itself as well as its ancestors. A
    // cycle would make the upward walks endless and let the shared pointers keep each other alive.
    for (const GameObject* g = this; g; g = g->m_Parent)
        if (g == child.get())
            throw std::invalid_argument("Cannot put '" + child->name + "' under itself or its own descendant '" + name +
                                        "'.");
    auto keep = child;
    // The parent is tested first because objects below a root carry a scene pointer too; only a
    // parentless object with a scene is treated as a root.
    if (child->m_Parent) {
        auto& sib = child->m_Parent->m_Children;
        sib.erase(std::remove(sib.begin(), sib.end(), child), sib.end());
    } else if (child->m_Scene) {
        child->m_Scene->RemoveRoot(child.get());
    }
    child->m_Parent = this;
    child->SetSceneRecursive(m_Scene);
    m_Children.push_back(child);
}

std::shared_ptr<GameObject> GameObject::CreateChild(std::string childName) {
    auto go = std::make_shared<GameObject>(std::move(childName));
    AddChild(go);
    return go;
}

// Takes one name per round: "A/B" looks up "A", then "B" below it. Empty parts are skipped, so
// "/A//B/" finds the same object and an empty path returns this one. The first live child with a
// matching name is taken, with no return to a later namesake if the rest of the path fails.
GameObject* GameObject::Find(std::string_view path) const {
    const GameObject* cur = this;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty()) continue;
        const GameObject* next = nullptr;
        for (auto& c : cur->m_Children)
            if (c->name == part && !c->m_Destroyed) {
                next = c.get();
                break;
            }
        if (!next) return nullptr;
        cur = next;
    }
    return const_cast<GameObject*>(cur);
}

std::shared_ptr<GameObject> GameObject::RemoveChild(GameObject* child) {
    SceneVersion::Touch();
    auto it = std::find_if(m_Children.begin(), m_Children.end(), [child](auto& p) { return p.get() == child; });
    if (it == m_Children.end()) return nullptr;
    // Taken before the erase, which may drop the last other owner. No destroy hook runs, so the
    // returned object can be added elsewhere.
    auto keep = *it;
    m_Children.erase(it);
    keep->m_Parent = nullptr;
    keep->SetSceneRecursive(nullptr);
    return keep;
}

// Starts with the topmost object's own name, whereas Find is relative: for "Root/Child/This",
// calling Find on Root needs "Child/This".
std::string GameObject::GetPath() const {
    std::string path = name;
    for (const GameObject* g = m_Parent; g; g = g->m_Parent) path = g->name + "/" + path;
    return path;
}

void GameObject::SetLayerRecursively(int newLayer) {
    layer = newLayer;
    for (auto& c : m_Children) c->SetLayerRecursively(newLayer);
}

// With `awake` false the component is linked but not woken, which CopyTree relies on.
// `m_ActivityHooks` is not worked out here as in AddComponent; the component keeps the value it
// came with.
Component* GameObject::AddComponentInstance(std::shared_ptr<Component> component, bool awake) {
    SceneVersion::Touch();
    if (!component) return nullptr;
    Component* raw = component.get();
    if (awake) {
        Attach(std::move(component));
    } else {
        raw->m_GameObject = this;
        m_Components.push_back(std::move(component));
    }
    return raw;
}

namespace {
std::shared_ptr<GameObject> CopyTree(const GameObject& src, CloneContext& ctx,
                                     std::unordered_map<const GameObject*, GameObject*>& objects,
                                     std::unordered_map<const Component*, Component*>& comps,
                                     std::vector<std::pair<Component*, Component*>>& order) {
    auto dst = std::make_shared<GameObject>(src.name);
    dst->layer = src.layer;
    dst->isStatic = src.isStatic;
    // Set while the copy has no components or children, so no activity hook can run.
    dst->SetActive(src.activeSelf());
    dst->transform.CopyLocalFrom(src.transform);
    objects[&src] = dst.get();
    for (auto& c : src.components()) {
        if (c->IsDestroyed()) continue;
        auto copy = c->Clone();
        if (!copy) continue;
        // Records the pointer before `copy` is moved away. `order` lists an object's components
        // before those of its children, and Instantiate follows that sequence.
        comps[c.get()] = copy.get();
        order.emplace_back(c.get(), copy.get());
        dst->AddComponentInstance(std::move(copy), false);
    }
    for (auto& child : src.children())
        if (!child->IsDestroyed()) dst->AddChild(CopyTree(*child, ctx, objects, comps, order));
    return dst;
}
}  // namespace

std::shared_ptr<GameObject> GameObject::Instantiate(const GameObject& original, GameObject* parent, Scene* scene) {
    CloneContext ctx;
    std::vector<std::pair<Component*, Component*>> order;
    // The copy is finished before it is linked, so `parent` may be the original itself or lie
    // inside it without the walk meeting the new objects.
    auto root = CopyTree(original, ctx, ctx.m_Objects, ctx.m_Components, order);
    if (parent)
        parent->AddChild(root);
    else if (scene)
        scene->AddRoot(root);
    // Two separate loops, so that no Awake runs while another copy still awaits its remapping. The
    // tree is already attached, so both steps see the final parent.
    for (auto& [from, to] : order) to->OnAfterClone(ctx);
    for (auto& [from, to] : order)
        if (!to->IsDestroyed()) to->Awake();
    return root;
}

// Links and stores the component before Awake, which can therefore reach its object and siblings.
// The by-value pointer keeps it alive until Awake returns.
void GameObject::Attach(std::shared_ptr<Component> c) {
    SceneVersion::Touch();
    c->m_GameObject = this;
    m_Components.push_back(c);
    c->Awake();
}

void GameObject::NotifyDestroy() {
    if (m_Destroyed) return;
    // Set before any hook, so a nested destroy call on this object returns at once. Children are
    // notified before this object's components, and each component's own flag limits it to one
    // OnDestroy.
    m_Destroyed = true;
    for (auto& child : m_Children) child->NotifyDestroy();
    for (auto& c : m_Components) {
        if (c->m_Destroyed) continue;
        c->m_Destroyed = true;
        c->StopAllRoutines();  // drop what their captures hold
        c->OnDestroy();
    }
}

void GameObject::DestroyNow() {
    SceneVersion::Touch();
    // Holds the object while its owner's list lets go of it. Locking the weak pointer gives null
    // for an object no shared pointer owns, where shared_from_this would throw.
    auto keep = weak_from_this().lock();
    NotifyDestroy();
    if (m_Parent) {
        auto& sib = m_Parent->m_Children;
        sib.erase(std::remove_if(sib.begin(), sib.end(), [this](auto& p) { return p.get() == this; }), sib.end());
        m_Parent = nullptr;
    } else if (m_Scene) {
        m_Scene->RemoveRoot(this);
    }
}

void GameObject::DestroyComponentNow(Component* component) {
    SceneVersion::Touch();
    auto it = std::find_if(m_Components.begin(), m_Components.end(), [&](auto& p) { return p.get() == component; });
    if (it == m_Components.end()) return;
    // Keeps the component alive through OnDestroy. It has already left the list by then, so
    // GetComponent no longer finds it, unlike in NotifyDestroy, where components stay listed.
    auto keep = *it;
    m_Components.erase(it);
    if (!keep->m_Destroyed) {
        keep->m_Destroyed = true;
        keep->StopAllRoutines();
        keep->OnDestroy();
    }
}

}  // namespace Vesk::Engine
