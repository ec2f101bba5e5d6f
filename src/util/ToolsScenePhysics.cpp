// Vesk.Tools: the physics cast wrappers. Each casts once; on a hit the callback (when given)
// sees the hit record before the call returns.
#include "util/Tools.h"

namespace Vesk {

using namespace Engine;

namespace {

// The record has to stay a reference. Callers run the cast within the same argument list, and
// since C++ leaves the order of arguments open, a copy could be taken before the cast has filled
// it. It refers to a local of the caller, so a callback must copy what it wants to keep.
bool Report(bool hit, const RaycastHit& record, const Tools::HitCallback& callback) {
    if (hit && callback) callback(record);
    return hit;
}

// Height is the distance between the two points given to the cast, not counting the radius: y = 1
// and height = 2 put the second point at y = 3.
Vector3 CapsuleTop(float x, float y, float z, float height) { return {x, y + height, z}; }

}  // namespace

bool Tools::PhysicsRaycast(const Ray& ray, const HitCallback& callback) {
    RaycastHit hit;
    return Report(Physics::Raycast(ray, &hit), hit, callback);
}

// The values dx, dy and dz form the end point itself and are not added to the start.
bool Tools::PhysicsLinecast(float x, float y, float z, float dx, float dy, float dz, int32_t layerMask,
                            const HitCallback& callback) {
    RaycastHit hit;
    return Report(Physics::Linecast({x, y, z}, {dx, dy, dz}, &hit, layerMask), hit, callback);
}

bool Tools::PhysicsSphereCast(Vector3 origin, float radius, Vector3 direction, float maxDistance, int32_t layerMask,
                              const HitCallback& callback) {
    RaycastHit hit;
    return Report(Physics::SphereCast(origin, radius, direction, &hit, maxDistance, layerMask), hit, callback);
}

bool Tools::PhysicsCapsuleCast(float x, float y, float z, float height, float radius, float dirx, float diry,
                               float dirz, float maxDistance, int32_t layerMask, const HitCallback& callback) {
    RaycastHit hit;
    const bool found = Physics::CapsuleCast({x, y, z}, CapsuleTop(x, y, z, height), radius, {dirx, diry, dirz}, &hit,
                                            maxDistance, layerMask);
    return Report(found, hit, callback);
}

// The callback runs once per hit, in the order the cast returned them, and cannot stop the loop.
// The result is true even with no hits, so callers learn of hits through the callback alone.
bool Tools::PhysicsCapsuleCastAll(float x, float y, float z, float height, float radius, float dirx, float diry,
                                  float dirz, float maxDistance, int32_t layerMask, const HitCallback& callback) {
    auto hits = Physics::CapsuleCastAll({x, y, z}, CapsuleTop(x, y, z, height), radius, {dirx, diry, dirz}, maxDistance,
                                        layerMask);
    if (callback)
        for (const auto& h : hits) callback(h);
    return true;
}

bool Tools::Physics2DLinecast(float x, float y, float dx, float dy, int32_t layerMask, const Hit2DCallback& callback) {
    RaycastHit2D hit = Physics2D::Linecast({x, y}, {dx, dy}, layerMask);
    // Unlike the 3D wrappers, a hit without a callback also returns false.
    if (!hit || !callback) return false;
    callback(hit);
    return true;
}

bool Tools::PhysicsRaycastMask(const Ray& ray, int32_t layermask, const HitCallback& callback) {
    RaycastHit hit;
    // The distance is spelled out as infinite because the layer mask comes after it in the
    // parameter list.
    return Report(Physics::Raycast(ray, &hit, Physics::Infinity, layermask), hit, callback);
}

}  // namespace Vesk
