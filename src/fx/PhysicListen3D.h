#pragma once
#include <functional>
#include <memory>

#include "engine/Physics.h"
#include "engine/PhysicsContacts.h"

namespace Vesk {

// Hands the contact reports of its object's colliders (and of the rigid body's, see
// Engine::ICollisionHandler) to callbacks that scripts set; a callback that is not set is
// skipped. A copy made by Instantiate keeps mRigidBody, not the callbacks.
class PhysicListen3D : public Engine::Cloneable<PhysicListen3D>, public Engine::ICollisionHandler {
public:
    PhysicListen3D() = default;
    PhysicListen3D(const PhysicListen3D& other);

    // Scripts keep the body they care about here; the component itself does not use it.
    Engine::ComponentRef<Engine::Rigidbody> mRigidBody;
    std::function<void(const Engine::Collision&)> CB_OnContactEnter;
    std::function<void(const Engine::Collision&)> CB_OnContactExit;
    std::function<void(Engine::Collider*)> CB_OnOverlapEnter;
    std::function<void(Engine::Collider*)> CB_OnOverlapExit;

    void ClearCallback();

    void OnCollisionEnter(const Engine::Collision& collision) override;
    void OnCollisionExit(const Engine::Collision& collision) override;
    void OnTriggerEnter(Engine::Collider* other) override;
    void OnTriggerExit(Engine::Collider* other) override;
    void OnAfterClone(const Engine::CloneContext& context) override;
};

}  // namespace Vesk
