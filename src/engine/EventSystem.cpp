#include "engine/EventSystem.h"

#include <algorithm>

#include "engine/CameraMath.h"
#include "engine/GameObject.h"
#include "engine/PhysicsMath.h"
#include "engine/Scene.h"
#include "engine/UI.h"

namespace Vesk::Engine {

std::vector<EventSystem*>& EventSystem::All() {
    static std::vector<EventSystem*> s_All;
    return s_All;
}

EventSystem::EventSystem() { All().push_back(this); }
EventSystem::EventSystem(const EventSystem& other) : Cloneable<EventSystem>(other) { All().push_back(this); }
EventSystem::~EventSystem() { std::erase(All(), this); }

EventSystem* EventSystem::Current(const Scene* scene) {
    if (!scene) return nullptr;
    auto& all = All();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        EventSystem* es = *it;
        GameObject* go = es->gameObject();
        if (go && es->enabled && !es->IsDestroyed() && go->scene() == scene && go->activeInHierarchy()) return es;
    }
    return nullptr;
}

EventSystem* EventSystem::current() { return Current(Scene::Active()); }

namespace {

// What the walk down the tree knows about the graphics below an object.
struct Context {
    Canvas* canvas = nullptr;
    const Camera* camera = nullptr;
    bool overlay = true;
    int sortingOrder = 0;
    bool receiving = false;  // the nearest raycaster takes pointer input
    bool blocked = false;    // a canvas group blocks raycasts
};

template <class G>
bool IsTarget(const G* g) {
    return g && g->enabled && g->raycastTarget;
}

struct Walker {
    Vector2 point;
    std::vector<RaycastResult>& out;
    int depth = 0;

    void Visit(GameObject& go, Context ctx) {
        if (go.IsDestroyed() || !go.activeSelf()) return;
        if (auto* canvas = go.GetComponent<Canvas>(); canvas && canvas->enabled) {
            const bool root = ctx.canvas == nullptr;
            if (root) {
                ctx.overlay = canvas->renderMode == RenderMode::ScreenSpaceOverlay || !canvas->worldCamera;
                ctx.camera = ctx.overlay ? nullptr : canvas->worldCamera.get();
            }
            if (root || canvas->overrideSorting) ctx.sortingOrder = canvas->sortingOrder;
            ctx.canvas = canvas;
            if (auto* gr = go.GetComponent<GraphicRaycaster>()) ctx.receiving = gr->enabled;
        }
        if (auto* group = go.GetComponent<CanvasGroup>(); group && group->enabled)
            ctx.blocked = group->ignoreParentGroups ? !group->blocksRaycasts : ctx.blocked || !group->blocksRaycasts;
        Component* graphic = nullptr;
        if (auto* image = go.GetComponent<Image>(); IsTarget(image))
            graphic = image;
        else if (auto* text = go.GetComponent<Text>(); IsTarget(text))
            graphic = text;
        if (graphic) {
            ++depth;
            auto* rect = go.GetComponent<RectTransform>();
            if (ctx.canvas && ctx.receiving && !ctx.blocked && rect &&
                RectTransformUtility::RectangleContainsScreenPoint(*rect, point, ctx.camera)) {
                RaycastResult r;
                r.gameObject = &go;
                r.graphic = graphic;
                r.canvas = ctx.canvas;
                r.sortingOrder = ctx.sortingOrder;
                r.depth = depth;
                r.overlay = ctx.overlay;
                if (ctx.camera && ctx.camera->gameObject())
                    r.distance =
                        VectorMath::Distance(ctx.camera->gameObject()->transform.position(), go.transform.position());
                out.push_back(r);
            }
        }
        for (auto& child : go.children()) Visit(*child, ctx);
    }
};

}  // namespace

void EventSystem::RaycastAll(const PointerEventData& eventData, std::vector<RaycastResult>& results) const {
    results.clear();
    const Scene* scene = gameObject() ? gameObject()->scene() : nullptr;
    if (!scene) return;
    Walker walker{eventData.position, results};
    for (auto& root : scene->roots()) walker.Visit(*root, {});
    std::stable_sort(results.begin(), results.end(), [](const RaycastResult& a, const RaycastResult& b) {
        if (a.overlay != b.overlay) return a.overlay;
        if (a.sortingOrder != b.sortingOrder) return a.sortingOrder > b.sortingOrder;
        return a.depth > b.depth;
    });
}

bool EventSystem::IsPointerOverGameObject() const {
    std::vector<RaycastResult> results;
    RaycastAll({Input::PointerPosition(), -1}, results);
    return !results.empty();
}

}  // namespace Vesk::Engine
