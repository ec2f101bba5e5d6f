/*
 * Works out an object's place in the scene by walking up the object tree on each call; no world
 * value is cached, so a write to a local field shows at once. A point is scaled, rotated and then
 * moved at each level, and the inverse undoes these steps from the root downwards. The world
 * setters convert into the space of the current parent and store only local fields.
 */
#include "engine/Transform.h"

#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace Vesk::Engine {

Transform* Transform::parent() const {
    auto* p = m_Owner->parent();
    return p ? &p->transform : nullptr;
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
    // Read before the move: afterwards the same getters would go through the new parent.
    Vector3 worldPos = position();
    Quaternion worldRot = rotation();
    Vector3 worldScale = lossyScale();
    auto self = m_Owner->SharedFromThis();
    if (newParent)
        newParent->gameObject()->AddChild(self);
    else if (auto* s = m_Owner->scene())
        s->AddRoot(self);
    else if (auto* p = m_Owner->parent())
        p->RemoveChild(m_Owner);
    if (!worldPositionStays) return;
    SetPosition(worldPos);
    SetRotation(worldRot);
    // A world scale of 6 under a parent scale of 2 becomes a local 3. An axis where the parent's
    // scale is 0 gets 0 instead of a division by zero.
    Vector3 ps = newParent ? newParent->lossyScale() : Vector3{1, 1, 1};
    localScale = {ps.x != 0 ? worldScale.x / ps.x : 0, ps.y != 0 ? worldScale.y / ps.y : 0,
                  ps.z != 0 ? worldScale.z / ps.z : 0};
}

int Transform::childCount() const { return static_cast<int>(m_Owner->children().size()); }

Transform* Transform::GetChild(int index) const {
    auto& kids = m_Owner->children();
    if (index < 0 || static_cast<size_t>(index) >= kids.size()) return nullptr;
    return &kids[static_cast<size_t>(index)]->transform;
}

Transform* Transform::Find(std::string_view path) const {
    auto* g = m_Owner->Find(path);
    return g ? &g->transform : nullptr;
}

Quaternion Transform::rotation() const {
    Quaternion q = localRotation;
    // Ancestors multiply on the left, so the object's own rotation is applied first.
    for (auto* p = parent(); p; p = p->parent()) q = p->localRotation * q;
    return q;
}

void Transform::SetRotation(Quaternion world) {
    auto* p = parent();
    localRotation = p ? p->rotation().Inverse() * world : world;
}

Vector3 Transform::lossyScale() const {
    Vector3 s = localScale;
    for (auto* p = parent(); p; p = p->parent()) s = Vector3::Scale(s, p->localScale);
    return s;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 v = localPosition + localRotation * Vector3::Scale(local, localScale);
    auto* p = parent();
    return p ? p->TransformPoint(v) : v;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    auto* p = parent();
    Vector3 inParent = p ? p->InverseTransformPoint(world) : world;
    // Reverse order of TransformPoint: with position 10, scale 2 and no rotation, a parent-space x
    // of 14 gives 2. A flattened axis (scale 0) has no inverse and yields 0.
    Vector3 v = localRotation.Inverse() * (inParent - localPosition);
    return {localScale.x != 0 ? v.x / localScale.x : 0, localScale.y != 0 ? v.y / localScale.y : 0,
            localScale.z != 0 ? v.z / localScale.z : 0};
}

void Transform::SetPosition(Vector3 world) {
    auto* p = parent();
    localPosition = p ? p->InverseTransformPoint(world) : world;
}

}  // namespace Vesk::Engine
