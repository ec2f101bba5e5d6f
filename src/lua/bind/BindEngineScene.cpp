// The engine's cameras, physics, event system and shaders as Lua sees them.
#include "engine/Camera.h"
#include "engine/EventSystem.h"
#include "engine/Physics.h"
#include "engine/Shader.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using namespace Engine;

namespace {

// Follows the same pattern as Vector3: no arguments give a value-initialised vector, two give x
// and y.
void BindVector2(LuaEnv& env) {
    LuaClass<Vector2>(env, "Vesk.Engine.Vector2")
        .Factory([]() { return std::make_shared<Vector2>(); })
        .Factory([](float x, float y) {
            return std::make_shared<Vector2>(Vector2{x, y});
        })
        .Field("x", &Vector2::x)
        .Field("y", &Vector2::y);
}

// Rays: Vesk.Engine.Ray(origin, direction) with vectors, or the six components.
void BindRay(LuaEnv& env) {
    // Origin and direction have getters only and return copies, so a script that needs a different
    // ray builds a new one.
    LuaClass<Ray>(env, "Vesk.Engine.Ray")
        .Factory([](const Vector3& o, const Vector3& d) { return std::make_shared<Ray>(o, d); })
        .Factory([](float ox, float oy, float oz, float dx, float dy, float dz) {
            // The numbers are grouped in threes: Ray(0, 0, 0, 0, 0, 1) passes a zero origin and a
            // direction along z.
            return std::make_shared<Ray>(Vector3{ox, oy, oz}, Vector3{dx, dy, dz});
        })
        .Property("origin", [](Ray& r) { return r.origin; })
        .Property("direction", [](Ray& r) { return r.direction; })
        .Method("GetPoint", &Ray::GetPoint);
}

void BindRaycastHit(LuaEnv& env) {
    // The collider reference is unwrapped with get() at each read, so the script receives the
    // component and not the wrapper. The transform goes through TransformHandle, so a hit without
    // one yields an empty handle.
    LuaClass<RaycastHit>(env, "Vesk.Engine.RaycastHit")
        .Field("point", &RaycastHit::point)
        .Field("normal", &RaycastHit::normal)
        .Field("distance", &RaycastHit::distance)
        .Property("collider", [](RaycastHit& h) { return h.collider.get(); })
        .Property("transform", [](RaycastHit& h) { return TransformHandle(h.transform()); })
        .Property("rigidbody", [](RaycastHit& h) { return h.rigidbody(); });
    // The 2D hit adds fraction but binds neither transform nor rigidbody; scripts go through its
    // collider's gameObject instead.
    LuaClass<RaycastHit2D>(env, "Vesk.Engine.RaycastHit2D")
        .Field("point", &RaycastHit2D::point)
        .Field("normal", &RaycastHit2D::normal)
        .Field("distance", &RaycastHit2D::distance)
        .Field("fraction", &RaycastHit2D::fraction)
        .Property("collider", [](RaycastHit2D& h) { return h.collider.get(); });
}

void BindColliders(LuaEnv& env) {
    // Bound ahead of the shapes that name it as Base. A SphereCollider thus offers its own radius
    // together with center and isTrigger from here and enabled from Component.
    LuaClass<Collider>(env, "Vesk.Engine.Collider")
        .Base<Component>()
        .Field("center", &Collider::center)
        .Field("isTrigger", &Collider::isTrigger)
        .Property("attachedRigidbody", &Collider::attachedRigidbody);
    LuaClass<BoxCollider>(env, "Vesk.Engine.BoxCollider").Base<Collider>().Field("size", &BoxCollider::size);
    LuaClass<SphereCollider>(env, "Vesk.Engine.SphereCollider")
        .Base<Collider>()
        .Field("radius", &SphereCollider::radius);
    LuaClass<CapsuleCollider>(env, "Vesk.Engine.CapsuleCollider")
        .Base<Collider>()
        .Field("radius", &CapsuleCollider::radius)
        .Field("height", &CapsuleCollider::height)
        .Field("direction", &CapsuleCollider::direction);
    // The 2D colliders form a separate family under Component: they have offset where the 3D ones
    // have center, and no attachedRigidbody is bound.
    LuaClass<Collider2D>(env, "Vesk.Engine.Collider2D")
        .Base<Component>()
        .Field("offset", &Collider2D::offset)
        .Field("isTrigger", &Collider2D::isTrigger);
    LuaClass<BoxCollider2D>(env, "Vesk.Engine.BoxCollider2D").Base<Collider2D>().Field("size", &BoxCollider2D::size);
    LuaClass<CircleCollider2D>(env, "Vesk.Engine.CircleCollider2D")
        .Base<Collider2D>()
        .Field("radius", &CircleCollider2D::radius);
}

// Writing position runs SetPosition, whereas mass, velocity and the two flags are written straight
// to their members.
void BindRigidbody(LuaEnv& env) {
    LuaClass<Rigidbody>(env, "Vesk.Engine.Rigidbody")
        .Base<Component>()
        .Field("mass", &Rigidbody::mass)
        .Field("isKinematic", &Rigidbody::isKinematic)
        .Field("useGravity", &Rigidbody::useGravity)
        .Field("velocity", &Rigidbody::velocity)
        .Property("position", &Rigidbody::position, &Rigidbody::SetPosition);
}

// The aspect ratio has a getter only. The two point conversions take a Vector3 in both directions,
// while ScreenPointToRay takes two plain numbers.
void BindCamera(LuaEnv& env) {
    LuaClass<Camera>(env, "Vesk.Engine.Camera")
        .Base<Component>()
        .Field("orthographic", &Camera::orthographic)
        .Field("orthographicSize", &Camera::orthographicSize)
        .Field("fieldOfView", &Camera::fieldOfView)
        .Field("nearClipPlane", &Camera::nearClipPlane)
        .Field("farClipPlane", &Camera::farClipPlane)
        .Field("depth", &Camera::depth)
        .Property("aspect", &Camera::aspect)
        .Method("WorldToScreenPoint", [](Camera& c, const Vector3& p) { return c.WorldToScreenPoint(p); })
        .Method("ScreenToWorldPoint", [](Camera& c, const Vector3& p) { return c.ScreenToWorldPoint(p); })
        .Method("ScreenPointToRay", [](Camera& c, float x, float y) {
            // A ray needs only the screen position, so z is filled in with 0.
            return c.ScreenPointToRay({x, y, 0});
        });
}

// The getter asks for the current event system at each read, so a script should read it when
// needed and not store it across scene changes.
void BindEventSystem(LuaEnv& env) {
    LuaClass<EventSystem>(env, "Vesk.Engine.EventSystem")
        .Base<Component>()
        .StaticProperty("current", [] { return EventSystem::current(); })
        .Method("IsPointerOverGameObject", &EventSystem::IsPointerOverGameObject)
        .Field("pixelDragThreshold", &EventSystem::pixelDragThreshold);
}

// Find belongs to the class and takes just the name, so Lua calls it with a dot:
// Shader.Find(name). The pass count can be read but not assigned.
void BindShader(LuaEnv& env) {
    LuaClass<Shader>(env, "Vesk.Engine.Shader")
        .Base<Object>()
        .Field("renderQueue", &Shader::renderQueue)
        .Property("passCount", [](Shader& s) { return s.passCount; })
        .StaticFunction("Find", [](const std::string& name) { return Shader::Find(name); });
}

}  // namespace

void BindEngineScene(LuaEnv& env) {
    // Classes here build on Component, Object and Vector3, which BindEngine registers.
    RegisterAll(env, {BindVector2, BindRay, BindRaycastHit, BindColliders, BindRigidbody, BindCamera, BindEventSystem,
                      BindShader});
}

}  // namespace Vesk
