// Template readers of the 3D colliders and the rigid body.
#include "engine/Physics.h"
#include "engine/Template.h"

namespace Vesk::Engine {

namespace {

// Attaches a new collider and reads the fields the three collider types share. The local pointer
// ends on return, so the reference relies on `go` owning the component.
template <class T>
T& AddCollider(GameObject& go, FieldReader& f) {
    auto c = std::make_shared<T>();
    go.AddComponentInstance(c, false);
    f.ReadVector3("center", c->center);
    f.ReadBool("isTrigger", c->isTrigger);
    return *c;
}

}  // namespace

// Fills the map by type name; a reader already stored under one of these names is replaced.
void RegisterPhysicsTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers) {
    readers["BoxCollider"] = [](GameObject& go, FieldReader& f) {
        // The argument is evaluated first, so the collider is attached and its shared fields are
        // read before "size".
        f.ReadVector3("size", AddCollider<BoxCollider>(go, f).size);
    };
    readers["SphereCollider"] = [](GameObject& go, FieldReader& f) {
        f.ReadFloat("radius", AddCollider<SphereCollider>(go, f).radius);
    };
    readers["CapsuleCollider"] = [](GameObject& go, FieldReader& f) {
        auto& c = AddCollider<CapsuleCollider>(go, f);
        f.ReadFloat("radius", c.radius);
        f.ReadFloat("height", c.height);
        f.ReadInt("direction", c.direction);
    };
    // Not built through AddCollider, as a rigid body reads neither a center nor a trigger flag.
    readers["Rigidbody"] = [](GameObject& go, FieldReader& f) {
        auto c = std::make_shared<Rigidbody>();
        go.AddComponentInstance(c, false);
        f.ReadFloat("mass", c->mass);
        f.ReadBool("isKinematic", c->isKinematic);
        f.ReadBool("useGravity", c->useGravity);
        f.ReadVector3("velocity", c->velocity);
    };
}

}  // namespace Vesk::Engine
