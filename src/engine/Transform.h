#pragma once
#include <string_view>

#include "engine/Math.h"

namespace Vesk::Engine {

class GameObject;

// Position, rotation and scale of a scene object relative to its parent. Every GameObject has
// exactly one, as its member `transform`; the parent/child links are the object tree itself.
class Transform {
public:
    explicit Transform(GameObject* owner) : m_Owner(owner) {}
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    Vector3 localPosition{};
    Quaternion localRotation{};
    Vector3 localScale{1.0f, 1.0f, 1.0f};

    GameObject* gameObject() const { return m_Owner; }
    Transform* parent() const;
    // Moves the object under `parent` (nullptr: to the scene roots). With worldPositionStays the
    // world position, rotation and (approximately, for rotated parents) scale are kept.
    void SetParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const;
    Transform* GetChild(int index) const;
    Transform* Find(std::string_view path) const;

    void SetLocalEulerAngles(Vector3 degrees) { localRotation = Quaternion::Euler(degrees); }
    Vector3 position() const { return TransformPoint({}); }
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    Vector3 lossyScale() const;
    // Local point of this object to world space, and back.
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;

    // Copies the local values (not the owner).
    void CopyLocalFrom(const Transform& other) {
        localPosition = other.localPosition;
        localRotation = other.localRotation;
        localScale = other.localScale;
    }

private:
    GameObject* m_Owner;
};

}  // namespace Vesk::Engine
