// Vesk.Tools: particle renderers, colliders, and the UI under the pointer.
#include "engine/CameraMath.h"
#include "engine/EventSystem.h"
#include "engine/ParticleSystem.h"
#include "util/Tools.h"

namespace Vesk {

using namespace Engine;

void Tools::ScaleParticleSystem(GameObject& gameObj, float scale) {
    auto systems = gameObj.GetComponentsInChildren<ParticleSystem>(true);
    if (systems.empty()) {
        // Without particle systems the scale is replaced, not multiplied: two calls with 2 leave
        // the root at 2, while a particle system starting at 1 ends up at 4.
        gameObj.transform.localScale = {scale, scale, scale};
        return;
    }
    for (auto* ps : systems) {
        Transform& t = ps->gameObject()->transform;
        t.localScale = t.localScale * scale;
    }
}

void Tools::SetParticleSystemRenderQueue(Transform& parent, int32_t renderQueue) {
    auto apply = [renderQueue](const GameObject& go) {
        if (auto* r = go.GetComponent<ParticleSystemRenderer>(); r && r->sharedMaterial)
            r->sharedMaterial->renderQueue = renderQueue;
    };
    for (int i = 0; i < parent.childCount(); ++i) {
        Transform* child = parent.GetChild(i);
        if (child->childCount() > 0) SetParticleSystemRenderQueue(*child, renderQueue);
        apply(*child->gameObject());
    }
    apply(*parent.gameObject());
}

bool Tools::SetParticleSystemRenderSortOrder(Transform& parent, int32_t sortOrder) {
    bool any = false;
    auto apply = [&](const GameObject& go) {
        if (auto* r = go.GetComponent<ParticleSystemRenderer>()) {
            r->sortingOrder = sortOrder;
            any = true;
        }
    };
    for (int i = 0; i < parent.childCount(); ++i) {
        Transform* child = parent.GetChild(i);
        // The |= always makes the recursive call; a short-circuiting || would skip the remaining
        // subtrees once one renderer had been found.
        if (child->childCount() > 0) any |= SetParticleSystemRenderSortOrder(*child, sortOrder);
        apply(*child->gameObject());
    }
    apply(*parent.gameObject());
    return any;
}

void Tools::AdjustCollidersCenterZ(GameObject& gameObj, float z) {
    for (auto* c : gameObj.GetComponentsInChildren<Collider>(false)) {
        // Other shapes keep their centre unchanged.
        if (c->shape() != Collider::Shape::Box && c->shape() != Collider::Shape::Sphere) continue;
        c->center.z = z - c->center.z - c->gameObject()->transform.position().z;
    }
}

bool Tools::IsPointerOverUIObject() {
    EventSystem* es = EventSystem::current();
    // With no current event system there is nothing to ask, and the pointer counts as not over the
    // UI.
    if (!es) return false;
    std::vector<RaycastResult> results;
    es->RaycastAll({Input::PointerPosition(), -1}, results);
    return !results.empty();
}

// Goes from world to screen with one camera, then from screen to the parent's local space with the
// other. On failure both outputs are zero, which is also a valid local point, so the return value
// must be checked.
bool Tools::WorldToUILocalPoint(float x, float y, float z, const Camera& worldcamera, const Camera* uicamera,
                                const RectTransform& parent, float& ox, float& oy) {
    const Vector3 screen = worldcamera.WorldToScreenPoint({x, y, z});
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(parent, {screen.x, screen.y}, uicamera, local)) {
        ox = oy = 0.0f;
        return false;
    }
    ox = local.x;
    oy = local.y;
    return true;
}

}  // namespace Vesk
