/*
 * Keeps a list of root objects that owns the scene's tree, searches and walks that tree, and tears
 * it down. Destroy only queues weak references, and the queued objects go when FlushDestroyed
 * runs, while Clear destroys the roots at once. Adding or removing roots and clearing touch
 * SceneVersion, so a cached component list can tell that it is stale.
 */
#include "engine/Scene.h"

#include <algorithm>

#include "engine/Physics.h"

namespace Vesk::Engine {

Scene::~Scene() {
    // Runs while the members still exist and, for the active scene, while Active() still returns
    // it.
    Clear();
    if (s_Active == this) s_Active = nullptr;
}

PhysicsWorld& Scene::physicsWorld() {
    if (!m_Physics) m_Physics.reset(new PhysicsWorld(*this));
    return *m_Physics;
}

void Scene::PhysicsDeleter::operator()(PhysicsWorld* world) const { delete world; }

std::shared_ptr<GameObject> Scene::CreateGameObject(std::string name) {
    auto go = std::make_shared<GameObject>(std::move(name));
    AddRoot(go);
    return go;
}

void Scene::AddRoot(const std::shared_ptr<GameObject>& go) {
    SceneVersion::Touch();
    if (go->m_Parent) {
        auto& sib = go->m_Parent->m_Children;
        // An object is either a root or a child, so it leaves its old parent before it joins the
        // roots.
        sib.erase(std::remove(sib.begin(), sib.end(), go), sib.end());
        go->m_Parent = nullptr;
    }
    go->SetSceneRecursive(this);
    if (std::find(m_Roots.begin(), m_Roots.end(), go) == m_Roots.end()) m_Roots.push_back(go);
}

void Scene::RemoveRoot(GameObject* go) {
    SceneVersion::Touch();
    m_Roots.erase(std::remove_if(m_Roots.begin(), m_Roots.end(), [go](auto& p) { return p.get() == go; }),
                  m_Roots.end());
}

// "/A/B" looks for "B" below a root "A"; when that fails, the next root named "A" is tried.
GameObject* Scene::Find(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto slash = path.find('/');
    auto first = path.substr(0, slash);
    for (auto& r : m_Roots) {
        if (r->name != first || r->IsDestroyed()) continue;
        if (slash == std::string_view::npos) return r.get();
        if (auto* g = r->Find(path.substr(slash + 1))) return g;
    }
    return nullptr;
}

void Scene::ForEachObject(const std::function<void(GameObject&)>& fn) const {
    std::function<void(GameObject&)> walk = [&](GameObject& g) {
        fn(g);
        auto kids = g.children();  // copy: fn may reshape the tree
        for (auto& c : kids) walk(*c);
    };
    auto roots = m_Roots;
    for (auto& r : roots) walk(*r);
}

void Scene::CollectComponents(std::vector<std::shared_ptr<Component>>& out, bool activeOnly) const {
    std::function<void(const GameObject&)> walk = [&](const GameObject& g) {
        // Testing activeSelf is enough, since an inactive object ends the walk for its whole
        // subtree.
        if (g.IsDestroyed() || (activeOnly && !g.activeSelf())) return;
        for (auto& c : g.components())
            if (!c->IsDestroyed()) out.push_back(c);
        for (auto& child : g.children()) walk(*child);
    };
    for (auto& r : m_Roots) walk(*r);
}

void Scene::Destroy(GameObject* go) {
    if (go && !go->IsDestroyed()) m_PendingObjects.push_back(go->weak_from_this());
}

void Scene::Destroy(Component* component) {
    if (component && !component->IsDestroyed()) m_PendingComponents.push_back(component->weak_from_this());
}

void Scene::FlushDestroyed() {
    while (!m_PendingObjects.empty() || !m_PendingComponents.empty()) {
        // Each queue is moved out before it is worked through, so whatever is queued meanwhile
        // lands in the emptied one and gets another pass.
        auto comps = std::move(m_PendingComponents);
        m_PendingComponents.clear();
        for (auto& w : comps)
            if (auto c = w.lock(); c && c->gameObject()) c->gameObject()->DestroyComponentNow(c.get());
        auto objs = std::move(m_PendingObjects);
        m_PendingObjects.clear();
        for (auto& w : objs)
            if (auto g = w.lock()) g->DestroyNow();
    }
}

void Scene::Clear() {
    SceneVersion::Touch();
    while (!m_Roots.empty()) {
        auto last = m_Roots.back();
        last->DestroyNow();
        // DestroyNow may already have taken the root off the list, so it is popped only if still
        // last.
        if (!m_Roots.empty() && m_Roots.back() == last) m_Roots.pop_back();
    }
    m_PendingObjects.clear();
    m_PendingComponents.clear();
}

}  // namespace Vesk::Engine
