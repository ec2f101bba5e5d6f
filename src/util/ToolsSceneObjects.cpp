// Vesk.Tools: engine objects and the scene hierarchy.
#include <deque>

#include "engine/Scene.h"
#include "framework/Log.h"
#include "util/Tools.h"

namespace Vesk {

using namespace Engine;

// ---- EngineObject --------------------------------------------------------------------------------

Tools::EngineObject::EngineObject(GameObject* go) {
    // A null pointer leaves a handle that is not alive, and it compares equal to any other dead
    // handle.
    if (!go) return;
    // The handle observes without owning. The raw identity next to it serves for comparison and is
    // never dereferenced here.
    m_GameObject = go->weak_from_this();
    m_Identity = go;
}

Tools::EngineObject::EngineObject(Component* component) {
    if (!component) return;
    m_Component = component->weak_from_this();
    m_Identity = component;
}

Tools::EngineObject::EngineObject(std::shared_ptr<Object> asset) : m_Asset(asset), m_Identity(asset.get()) {}

Tools::EngineObject Tools::EngineObject::Destroyed() {
    EngineObject e;
    e.m_Identity = &e;  // never alive: every weak reference is empty
    return e;
}

// An object marked destroyed reads as null even while something still holds its memory. The lock
// ends on return, so the raw pointer is good just as long as another owner keeps the object.
GameObject* Tools::EngineObject::gameObject() const {
    auto go = m_GameObject.lock();
    return go && !go->IsDestroyed() ? go.get() : nullptr;
}

Component* Tools::EngineObject::component() const {
    auto c = m_Component.lock();
    return c && !c->IsDestroyed() ? c.get() : nullptr;
}

std::shared_ptr<Object> Tools::EngineObject::asset() const { return m_Asset.lock(); }

bool Tools::EngineObject::IsAlive() const { return gameObject() || component() || asset(); }

// Two dead handles are equal whatever they once referred to, and a dead one never equals a live
// one. Equality can therefore change when an object dies, which makes these handles unfit as
// lasting keys.
bool operator==(const Tools::EngineObject& a, const Tools::EngineObject& b) {
    const bool liveA = a.IsAlive(), liveB = b.IsAlive();
    if (!liveA || !liveB) return liveA == liveB;
    return a.m_Identity == b.m_Identity;
}

bool Tools::IsNull(const EngineObject& obj) { return obj == _null; }

// ---- shaders and layers ------------------------------------------------------------------------

std::shared_ptr<Shader> Tools::FindShader(std::string_view shaderName) {
    if (auto it = CacheShaders.find(shaderName); it != CacheShaders.end()) return it->second;
    auto shader = Shader::Find(shaderName);
    // A miss is cached as well: the error is logged once, and later calls return null without
    // searching as long as the entry stays.
    CacheShaders.emplace(std::string(shaderName), shader);
    if (!shader) Framework::Log::Error("缺少Shader：{0}  ， 检查Graphics Settings的预置shader", shaderName);
    return shader;
}

void Tools::SetLayer(GameObject& go, int32_t layer) { go.SetLayerRecursively(layer); }

// ---- finding -----------------------------------------------------------------------------------

GameObject* Tools::FindChild(Transform& findTrans, std::string_view uri, bool isLog) {
    Transform* t = findTrans.Find(uri);
    if (!t) {
        if (isLog) Framework::Log::Error("Get Child Error: {0}", uri);
        return nullptr;
    }
    return t->gameObject();
}

// Depth first, with each child tested before its own subtree and that subtree before the next
// sibling, so the first match in that order wins among duplicates. The parent itself is not
// tested, and a destroyed child hides everything below it.
GameObject* Tools::DFSFindObject(const Transform& parent, std::string_view name) {
    for (auto& child : parent.gameObject()->children()) {
        if (child->IsDestroyed()) continue;
        if (child->name == name) return child.get();
        if (auto* found = DFSFindObject(child->transform, name)) return found;
    }
    return nullptr;
}

GameObject* Tools::GetSceneNode(std::string_view name, const Transform& findTrans, bool isLog) {
    GameObject* found = DFSFindObject(findTrans, name);
    // The search itself is silent, so a miss deep in the recursion is not reported; just the final
    // outcome is.
    if (!found && isLog) Framework::Log::Error("Find GemeObject Error: {0}", name);
    return found;
}

GameObject* Tools::GetSceneNode(std::string_view name, const GameObject& go, bool isLog) {
    return GetSceneNode(name, go.transform, isLog);
}

void Tools::DestroySceneNodeChildren(GameObject& go) {
    while (!go.children().empty()) {
        auto child = go.children().front();
        if (Scene* scene = go.scene())
            scene->Destroy(child.get());
        else
            child->DestroyNow();  // a tree outside any scene: nothing runs its end of frame
        // The loop ends when the child list is empty, and this detaching is what empties it when
        // the scene leaves the destruction for the end of the frame. Without it the same front
        // child would come up again.
        child->transform.SetParent(nullptr);
    }
}

void Tools::SetActive(GameObject& go, bool value, std::optional<std::string_view> child) {
    SetActive(go.transform, value, child);
}

void Tools::SetActive(Transform& trans, bool value, std::optional<std::string_view> child) {
    // No child path means the transform itself. A path that finds nothing is ignored without a log
    // entry.
    Transform* target = child ? trans.Find(*child) : &trans;
    if (target) target->gameObject()->SetActive(value);
}

void Tools::SetActiveByTransform(Transform& obj, bool value) { obj.gameObject()->SetActive(value); }

std::string Tools::GetRootPathName(const Transform& transform) {
    std::string path;
    // Names are added from the node upwards, so c below b below a gives "/c/b/a".
    for (const GameObject* g = transform.gameObject(); g; g = g->parent()) path += "/" + g->name;
    return path;
}

void Tools::SetStaticRecursively(GameObject& obj) {
    // The object itself is included. Using a queue instead of recursion means a deep hierarchy
    // does not use up the call stack.
    std::deque<GameObject*> queue{&obj};
    while (!queue.empty()) {
        GameObject* g = queue.front();
        queue.pop_front();
        g->isStatic = true;
        for (auto& child : g->children()) queue.push_back(child.get());
    }
}

}  // namespace Vesk
