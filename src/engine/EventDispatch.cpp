// The event system's pointer dispatch: per pointer, enter/exit as the object under it changes,
// down/up/click for presses, begin-drag/drag/end-drag once a press moved past the threshold.
#include <algorithm>

#include "engine/Console.h"
#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/PointerState.h"
#include "engine/RaycastIndex.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/UI.h"

namespace Vesk::Engine {

namespace {

using GoPtr = std::shared_ptr<GameObject>;

// Double presses within this many seconds of unscaled time count up clickCount.
constexpr float kMultiClickSeconds = 0.3f;

GoPtr Live(const std::weak_ptr<GameObject>& w) {
    auto p = w.lock();
    return p && !p->IsDestroyed() ? p : nullptr;
}

GoPtr Strong(GameObject* go) { return go && !go->IsDestroyed() ? go->weak_from_this().lock() : nullptr; }

template <class T = Component>
T* LiveComponent(const std::weak_ptr<Component>& w) {
    auto p = w.lock();
    return p && !p->IsDestroyed() ? static_cast<T*>(p.get()) : nullptr;
}

WeakRaycast MakeWeak(const RaycastResult& r) {
    WeakRaycast w;
    w.result = r;
    if (r.gameObject) w.gameObject = r.gameObject->weak_from_this();
    if (r.graphic) w.graphic = r.graphic->weak_from_this();
    if (r.canvas) {
        w.canvas = static_cast<Component*>(r.canvas)->weak_from_this();
        if (Camera* cam = r.overlay ? nullptr : r.canvas->worldCamera.get()) w.camera = cam->weak_from_this();
    }
    return w;
}

RaycastResult Resolve(const WeakRaycast& w) {
    GoPtr go = Live(w.gameObject);
    if (!go) return {};
    RaycastResult r = w.result;
    r.gameObject = go.get();
    r.graphic = LiveComponent(w.graphic);
    r.canvas = LiveComponent<Canvas>(w.canvas);
    return r;
}

// The event record as the next handler sees it: only objects that still exist.
void Sync(PointerState& s) {
    auto& d = s.data;
    d.pointerEnter = Live(s.enter).get();
    d.pointerPress = Live(s.press).get();
    d.pointerDrag = Live(s.drag).get();
    d.pointerCurrentRaycast = Resolve(s.current);
    d.pointerPressRaycast = Resolve(s.pressed);
    d.enterEventCamera = Live(s.current.gameObject) ? LiveComponent<Camera>(s.current.camera) : nullptr;
    d.pressEventCamera = Live(s.pressed.gameObject) ? LiveComponent<Camera>(s.pressed.camera) : nullptr;
}

template <class I>
bool IsHandler(const std::shared_ptr<Component>& c) {
    return c->enabled && !c->IsDestroyed() && dynamic_cast<I*>(c.get()) != nullptr;
}

template <class I>
bool HasHandler(const GameObject& go) {
    if (go.IsDestroyed() || !go.activeInHierarchy()) return false;
    return std::any_of(go.components().begin(), go.components().end(), IsHandler<I>);
}

// The first object from `go` up its parents with an enabled handler of kind I.
template <class I>
GoPtr HandlerOf(GameObject* go) {
    for (; go && !go->IsDestroyed(); go = go->parent())
        if (HasHandler<I>(*go)) return Strong(go);
    return nullptr;
}

// `go` and its parents, held for the duration of a dispatch that may destroy some of them.
std::vector<GoPtr> Chain(GameObject* go) {
    std::vector<GoPtr> out;
    for (; go && !go->IsDestroyed(); go = go->parent()) out.push_back(Strong(go));
    return out;
}

// Sends one kind of event to every enabled handler on one object. An exception from a handler
// goes to the error sink and the next handler still runs; a handler that destroys objects is
// fine, as every later step re-reads what is still alive.
struct Sender {
    PointerState& state;
    const EventSystem::ErrorSink* sink;

    template <class I>
    void operator()(const GoPtr& go, void (I::*fn)(PointerEventData&)) const {
        if (!go || !HasHandler<I>(*go)) return;
        std::vector<std::shared_ptr<Component>> handlers;
        for (auto& c : go->components())
            if (IsHandler<I>(c)) handlers.push_back(c);
        for (auto& c : handlers) {
            if (!IsHandler<I>(c) || go->IsDestroyed() || !go->activeInHierarchy()) continue;
            Sync(state);
            try {
                (dynamic_cast<I*>(c.get())->*fn)(state.data);
            } catch (const std::exception& e) {
                if (sink && *sink)
                    (*sink)(e);
                else
                    Console::LogError(std::string("Pointer event handler failed: ") + e.what());
            }
        }
    }
};

}  // namespace

EventSystem::~EventSystem() { std::erase(All(), this); }

PointerState& EventSystem::StateOf(int pointerId) {
    auto& slot = m_Pointers[pointerId];
    if (!slot) {
        slot = std::make_unique<PointerState>();
        slot->data.pointerId = pointerId;
    }
    return *slot;
}

size_t EventSystem::trackedPointerCount() const { return m_Pointers.size(); }

const PointerEventData* EventSystem::PointerData(int pointerId) const {
    auto it = m_Pointers.find(pointerId);
    if (it == m_Pointers.end()) return nullptr;
    Sync(*it->second);
    return &it->second->data;
}

void EventSystem::ResetPointers() { m_Pointers.clear(); }

void EventSystem::Raycast(PointerState& state) {
    m_Results.clear();
    const Scene* scene = !IsDestroyed() && gameObject() ? gameObject()->scene() : nullptr;
    if (scene) {
        if (!m_Index) m_Index = std::make_unique<RaycastIndex>();
        // The UI's values are compared once per frame; a change of the scene's shape (a handler
        // destroyed something) is seen at once.
        m_Index->Refresh(*scene, m_IndexFrame != Time::frameCount);
        m_IndexFrame = Time::frameCount;
        m_Index->Raycast(state.data.position, m_Results);
        SortRaycastResults(m_Results);
    }
    state.current = m_Results.empty() ? WeakRaycast{} : MakeWeak(m_Results.front());
}

void EventSystem::Process(const std::vector<PointerSample>& samples, const ErrorSink& onError) {
    struct Scope {
        const ErrorSink*& slot;
        ~Scope() { slot = nullptr; }
    } scope{m_OnError};
    m_OnError = &onError;
    for (auto& [id, state] : m_Pointers) state->sampled = false;
    for (const auto& sample : samples) {
        if (IsDestroyed()) return;
        ProcessSample(sample);
    }
    // Pointers that stayed put: the UI may have moved under them.
    std::vector<int> still;
    for (auto& [id, state] : m_Pointers)
        if (!state->sampled && (id == kMouseLeftPointer || (id >= 0 && state->held))) still.push_back(id);
    for (int id : still) {
        if (IsDestroyed()) return;
        PointerState& state = StateOf(id);
        state.data.delta = {};
        Raycast(state);
        if (id == kMouseLeftPointer)
            for (int other : {kMouseRightPointer, kMouseMiddlePointer}) StateOf(other).current = state.current;
        UpdateHover(state, Live(state.current.gameObject).get());
    }
}

void EventSystem::ProcessSample(const PointerSample& sample) {
    const int id = sample.pointerId;
    if (id < 0) {
        if (id < kMouseMiddlePointer) return;
        // The three buttons are one mouse: one position, one hover (the primary button's).
        PointerState* buttons[] = {&StateOf(kMouseLeftPointer), &StateOf(kMouseRightPointer),
                                   &StateOf(kMouseMiddlePointer)};
        for (PointerState* b : buttons) {
            b->data.delta = sample.position - b->data.position;
            b->data.position = sample.position;
            b->sampled = true;
        }
        Raycast(*buttons[0]);
        buttons[1]->current = buttons[2]->current = buttons[0]->current;
        PointerState& state = StateOf(id);
        // The hover follows the mouse before a press and after a release.
        const bool press = sample.phase == PointerPhase::Press && !state.held;
        if (sample.phase == PointerPhase::Release && state.held) ProcessRelease(state, false);
        if (IsDestroyed()) return;
        UpdateHover(*buttons[0], Live(buttons[0]->current.gameObject).get());
        if (press && !IsDestroyed()) ProcessPress(state);
        if (IsDestroyed()) return;
        for (PointerState* b : buttons)
            if (b->held) ProcessDrag(*b);
        return;
    }
    auto it = m_Pointers.find(id);
    const bool known = it != m_Pointers.end() && it->second->held;
    if (sample.phase == PointerPhase::Release && !known) return;
    PointerState& state = StateOf(id);
    state.data.delta = known ? sample.position - state.data.position : Vector2{};
    state.data.position = sample.position;
    state.sampled = true;
    Raycast(state);
    if (!known) {
        // A finger first seen moving has touched down, as the input's touch list says.
        ProcessPress(state);
        return;
    }
    if (sample.phase == PointerPhase::Release) {
        ProcessRelease(state, true);
        m_Pointers.erase(id);
        return;
    }
    UpdateHover(state, Live(state.current.gameObject).get());
    ProcessDrag(state);
}

void EventSystem::ProcessPress(PointerState& state) {
    const Sender send{state, m_OnError};
    auto& d = state.data;
    d.eligibleForClick = true;
    d.delta = {};
    d.dragging = false;
    d.pressPosition = d.position;
    state.pressed = state.current;
    state.press.reset();
    GoPtr current = Live(state.current.gameObject);
    if (d.pointerId >= 0) UpdateHover(state, current.get());
    GoPtr pressed = HandlerOf<IPointerDownHandler>(current.get());
    if (pressed)
        send(pressed, &IPointerDownHandler::OnPointerDown);
    else
        pressed = HandlerOf<IPointerClickHandler>(current.get());
    const auto now = static_cast<float>(Time::unscaledTime);
    if (pressed && pressed == Live(state.lastPress) && now - d.clickTime < kMultiClickSeconds)
        ++d.clickCount;
    else
        d.clickCount = 1;
    d.clickTime = now;
    state.press = pressed;
    state.lastPress = pressed;
    state.rawPress = current;
    state.drag = HandlerOf<IDragHandler>(current.get());
    state.held = true;
}

void EventSystem::ProcessRelease(PointerState& state, bool touch) {
    const Sender send{state, m_OnError};
    send(Live(state.press), &IPointerUpHandler::OnPointerUp);
    // A click needs the release over the pressed object (or a child of it) and no drag.
    GoPtr clickHandler = HandlerOf<IPointerClickHandler>(Live(state.current.gameObject).get());
    GoPtr press = Live(state.press);
    if (press && press == clickHandler && state.data.eligibleForClick)
        send(press, &IPointerClickHandler::OnPointerClick);
    state.data.eligibleForClick = false;
    state.press.reset();
    state.rawPress.reset();
    GoPtr drag = Live(state.drag);
    if (drag && state.data.dragging) send(drag, &IEndDragHandler::OnEndDrag);
    state.data.dragging = false;
    state.drag.reset();
    state.held = false;
    // A lifted finger is over nothing.
    if (touch) UpdateHover(state, nullptr);
}

void EventSystem::ProcessDrag(PointerState& state) {
    const Sender send{state, m_OnError};
    auto& d = state.data;
    if (!Live(state.drag) || (d.delta.x == 0.0f && d.delta.y == 0.0f)) return;
    if (!d.dragging) {
        const Vector2 moved = d.position - d.pressPosition;
        if (moved.x * moved.x + moved.y * moved.y < pixelDragThreshold * pixelDragThreshold) return;
        send(Live(state.drag), &IBeginDragHandler::OnBeginDrag);
        d.dragging = true;
        d.eligibleForClick = false;
    }
    // Dragging something else than what took the press releases the press.
    GoPtr press = Live(state.press);
    if (press && press != Live(state.drag)) {
        send(press, &IPointerUpHandler::OnPointerUp);
        state.press.reset();
        state.rawPress.reset();
    }
    send(Live(state.drag), &IDragHandler::OnDrag);
}

void EventSystem::UpdateHover(PointerState& state, GameObject* newTarget) {
    const Sender send{state, m_OnError};
    GoPtr target = Strong(newTarget);
    GoPtr old = Live(state.enter);
    if (!target || !old) {
        auto hovered = std::move(state.hovered);
        state.hovered.clear();
        for (auto& w : hovered) send(Live(w), &IPointerExitHandler::OnPointerExit);
        if (!target) {
            state.enter.reset();
            return;
        }
        old = nullptr;
    }
    if (old == target) return;
    // Exit from the old target up to the common ancestor, enter from the new one up to it.
    const std::vector<GoPtr> oldChain = Chain(old.get()), newChain = Chain(target.get());
    GoPtr common;
    for (auto& g : oldChain)
        if (std::find(newChain.begin(), newChain.end(), g) != newChain.end()) {
            common = g;
            break;
        }
    for (auto& g : oldChain) {
        if (g == common) break;
        send(g, &IPointerExitHandler::OnPointerExit);
        std::erase_if(state.hovered, [&](const std::weak_ptr<GameObject>& w) { return w.lock() == g; });
    }
    state.enter = target;
    for (auto& g : newChain) {
        if (g == common) break;
        send(g, &IPointerEnterHandler::OnPointerEnter);
        state.hovered.push_back(g);
    }
}

}  // namespace Vesk::Engine
