/*
 * Passes four contact events on to std::function members and carries one component reference
 * through copying and cloning.
 */
#include "fx/PhysicListen3D.h"

#include "engine/Clone.h"

namespace Vesk {

// The CB_ members are left out here, so a copy starts with them empty; a new member is lost on
// copying unless it is listed too.
PhysicListen3D::PhysicListen3D(const PhysicListen3D& other)
    : Engine::Cloneable<PhysicListen3D>(other), Engine::ICollisionHandler(other), mRigidBody(other.mRigidBody) {}

void PhysicListen3D::ClearCallback() {
    CB_OnContactEnter = nullptr;
    CB_OnContactExit = nullptr;
    CB_OnOverlapEnter = nullptr;
    CB_OnOverlapExit = nullptr;
}

// Each callback is copied before the call: it may clear or replace itself.
void PhysicListen3D::OnCollisionEnter(const Engine::Collision& collision) {
    if (auto cb = CB_OnContactEnter) cb(collision);
}

void PhysicListen3D::OnCollisionExit(const Engine::Collision& collision) {
    if (auto cb = CB_OnContactExit) cb(collision);
}

void PhysicListen3D::OnTriggerEnter(Engine::Collider* other) {
    if (auto cb = CB_OnOverlapEnter) cb(other);
}

void PhysicListen3D::OnTriggerExit(Engine::Collider* other) {
    if (auto cb = CB_OnOverlapExit) cb(other);
}

// Remap gets the reference that the copy constructor took unchanged from the source.
void PhysicListen3D::OnAfterClone(const Engine::CloneContext& context) { context.Remap(mRigidBody); }

}  // namespace Vesk
