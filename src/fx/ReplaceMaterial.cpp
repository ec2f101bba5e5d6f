/*
 * Builds name lookups for transforms, animators and materials out of lists. Awake resolves the
 * queued paths, appends the results to the lists and calls BuildDictionaries, which refills the
 * maps. OnAfterClone redirects the list entries alone, so the maps follow at the next
 * BuildDictionaries.
 */
#include "fx/ReplaceMaterial.h"

#include "engine/Animator.h"
#include "engine/Clone.h"
#include "engine/GameObject.h"

namespace Vesk {

std::weak_ptr<Engine::Transform> ReplaceMaterial::TransformRef(Engine::Transform* t) {
    if (!t || !t->gameObject()) return {};
    auto owner = t->gameObject()->weak_from_this().lock();
    // The aliasing constructor shares the object's ownership while pointing at its transform, so
    // the handle expires with the object.
    return owner ? std::shared_ptr<Engine::Transform>(owner, t) : nullptr;
}

void ReplaceMaterial::Awake() {
    for (auto& p : m_Paths) {
        Engine::GameObject* target =
            gameObject() ? (p.path.empty() ? gameObject() : gameObject()->Find(p.path)) : nullptr;
        // A path that finds nothing still adds an entry with an empty reference, and that entry
        // hides later ones of the same name.
        if (p.list == 0)
            DummyList.push_back({static_cast<DummyName>(p.dummy),
                                 target ? TransformRef(&target->transform) : std::weak_ptr<Engine::Transform>()});
        else if (auto* a = target ? target->GetComponent<Engine::Animator>() : nullptr)
            AnimatorList.push_back({p.animator, std::static_pointer_cast<Engine::Animator>(a->shared_from_this())});
        else
            AnimatorList.push_back({p.animator, {}});
    }
    // Without this a second Awake would append the same entries again.
    m_Paths.clear();
    BuildDictionaries();
}

void ReplaceMaterial::BuildDictionaries() {
    _BindTransform.clear();
    _AnimatorList.clear();
    _MaterialList.clear();
    // try_emplace keeps the first entry of a name.
    for (auto& d : DummyList) _BindTransform.try_emplace(d.name, d.transform);
    for (auto& a : AnimatorList) _AnimatorList.try_emplace(a.name, a.animator);
    for (auto& m : MaterialList) _MaterialList.try_emplace(m.name, m.material);
}

void ReplaceMaterial::OnAfterClone(const Engine::CloneContext& ctx) {
    for (auto& d : DummyList)
        if (auto t = d.transform.lock()) d.transform = TransformRef(&ctx.Map(t->gameObject())->transform);
    for (auto& a : AnimatorList)
        if (auto an = a.animator.lock()) {
            // The cast back from Component gives null for anything but an Animator, which empties
            // the reference.
            auto* copy = dynamic_cast<Engine::Animator*>(ctx.Map(static_cast<Engine::Component*>(an.get())));
            a.animator = copy ? std::static_pointer_cast<Engine::Animator>(copy->shared_from_this()) : nullptr;
        }
}

}  // namespace Vesk
