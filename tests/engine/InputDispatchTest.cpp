// Pointer events through real dispatch: samples are injected, a frame of the player runs, and
// the handlers' calls are compared in order.
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

// Logs every pointer event it receives as "Name:event(id x,y)".
struct Recorder : Component,
                  IPointerEnterHandler,
                  IPointerExitHandler,
                  IPointerDownHandler,
                  IPointerUpHandler,
                  IPointerClickHandler,
                  IBeginDragHandler,
                  IDragHandler,
                  IEndDragHandler {
    // Not owned. It must be set before the first event arrives, because Note uses it without a
    // check.
    std::vector<std::string>* log = nullptr;
    // Optional extra action of a test, run after the event is logged, so an event whose hook
    // throws still shows in the log.
    std::function<void(const char* event, PointerEventData&)> hook;

    // Whole coordinates print without decimals, so a press at 70,100 on A with id -1 becomes
    // "A:down(-1 70,100)". The expected lists depend on this exact form.
    void Note(const char* event, PointerEventData& d) {
        log->push_back(
            fmt::format("{}:{}({} {},{})", gameObject()->name, event, d.pointerId, d.position.x, d.position.y));
        if (hook) hook(event, d);
    }
    void OnPointerEnter(PointerEventData& d) override { Note("enter", d); }
    void OnPointerExit(PointerEventData& d) override { Note("exit", d); }
    void OnPointerDown(PointerEventData& d) override { Note("down", d); }
    void OnPointerUp(PointerEventData& d) override { Note("up", d); }
    void OnPointerClick(PointerEventData& d) override { Note("click", d); }
    void OnBeginDrag(PointerEventData& d) override { Note("beginDrag", d); }
    void OnDrag(PointerEventData& d) override { Note("drag", d); }
    void OnEndDrag(PointerEventData& d) override { Note("endDrag", d); }
};

using Frame = std::vector<PointerSample>;
// These helpers use the dispatcher's ids: -1 is the primary mouse button and the hovering mouse,
// -2 the secondary button, and 0 upwards are fingers.
PointerSample Press(int id, float x, float y) { return {PointerPhase::Press, id, {x, y}}; }
PointerSample Move(int id, float x, float y) { return {PointerPhase::Move, id, {x, y}}; }
PointerSample Release(int id, float x, float y) { return {PointerPhase::Release, id, {x, y}}; }

// An overlay canvas: Panel (0..400 square) holds A (50..150, 50..150) and B (100..200 over
// 50..150), drawn after A so B is on top where they overlap; Far (550..650) stands alone.
class InputDispatchTest : public ::testing::Test {
protected:
    // Time and Input are static, so both are reset before the scene is built; otherwise queued
    // samples or elapsed time from an earlier test could change the clicks and hovers seen here.
    void SetUp() override {
        Time::Reset();
        Input::Reset();
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Canvas>();
        canvas->AddComponent<GraphicRaycaster>();
        panel = Target(*canvas, "Panel", {200, 200}, 400);
        a = Target(*panel, "A", {100, 100}, 100);
        b = Target(*panel, "B", {150, 100}, 100);
        far = Target(*canvas, "Far", {600, 600}, 100);
        es = scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
        // Exceptions thrown by handlers end up here instead of leaving Step, so a test can assert
        // which ones occurred.
        player.onError = [this](const std::exception& e) { errors.push_back(e.what()); };
    }
    void TearDown() override { Input::Reset(); }

    // Adds a square image centred on the given screen pixel, whatever its depth: A at 100,100 with
    // size 100 covers 50 to 150 although its parent Panel is centred on 200,200. With record set
    // to false the image can still be hit but has no handlers. The caller gets a plain pointer
    // that does not keep the object alive.
    GameObject* Target(GameObject& parent, const char* name, Vector2 at, float size, bool record = true) {
        auto go = parent.CreateChild(name);
        go->transform.SetPosition({at.x, at.y, 0});
        auto* rect = go->AddComponent<RectTransform>();
        rect->sizeDelta = {size, size};
        // Directly under the canvas, anchored to its lower-left corner: the pivot is drawn at
        // the local position in pixels, as the comment above places it.
        if (parent.GetComponent<Canvas>()) rect->anchorMin = rect->anchorMax = {0, 0};
        go->AddComponent<Image>();
        if (record) go->AddComponent<Recorder>()->log = &log;
        return go.get();
    }
    // Each inner list is one frame: its samples are all queued before the single step that
    // dispatches them. An empty list still runs a frame, which lets a test see what happens
    // without new input.
    void Run(const std::vector<Frame>& frames) {
        for (const Frame& frame : frames) {
            for (const PointerSample& s : frame) Input::Inject(s);
            player.Step(1.0f / 60.0f);
        }
    }
    // Returns the recorder that GetComponent finds, and needs one to exist: calling it for an
    // object made with record set to false would dereference null.
    static Recorder& Rec(GameObject* go) { return *go->GetComponent<Recorder>(); }

    // Declared before the player, which is constructed with a reference to it.
    Scene scene;
    Player player{scene};
    std::shared_ptr<GameObject> canvas;
    GameObject *panel = nullptr, *a = nullptr, *b = nullptr, *far = nullptr;
    EventSystem* es = nullptr;
    std::vector<std::string> log, errors;
};

// One scripted run. The expected list is the complete log, so an extra event fails the case just
// as a missing one does.
struct SequenceCase {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::string> expected;
};

TEST_F(InputDispatchTest, SequencesDeliverTheEventsInOrder) {
    // Positions are chosen around the edges of the targets. At x 120 both A and B are hit and B
    // wins, while at 170 only B remains, so no event is due. In the drag case the 5 pixel move
    // from 60 to 65 stays below the default threshold and the move to 75, 15 pixels from the
    // press, passes it; that one sample gives both beginDrag and drag.
    const SequenceCase cases[] = {
        {"hover crosses overlapping targets: exit then enter, the common parent stays",
         {{Move(-1, 70, 100)}, {Move(-1, 120, 100)}, {Move(-1, 170, 100)}, {Move(-1, 300, 300)}, {Move(-1, 700, 700)}},
         {"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:exit(-1 120,100)", "B:enter(-1 120,100)",
          "B:exit(-1 300,300)", "Panel:exit(-1 700,700)"}},
        {"click: press and release over the same object",
         {{Press(-1, 70, 100)}, {Release(-1, 72, 101)}},
         {"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:down(-1 70,100)", "A:up(-1 72,101)",
          "A:click(-1 72,101)"}},
        {"release elsewhere: up to the pressed object, no click, then the hover moves",
         {{Press(-1, 70, 100)}, {Release(-1, 600, 600)}},
         {"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:down(-1 70,100)", "A:up(-1 600,600)", "A:exit(-1 600,600)",
          "Panel:exit(-1 600,600)", "Far:enter(-1 600,600)"}},
        {"drag begins past the threshold; a drag is no click",
         {{Press(-1, 60, 60)}, {Move(-1, 65, 60)}, {Move(-1, 75, 60)}, {Move(-1, 80, 60)}, {Release(-1, 80, 60)}},
         {"A:enter(-1 60,60)", "Panel:enter(-1 60,60)", "A:down(-1 60,60)", "A:beginDrag(-1 75,60)", "A:drag(-1 75,60)",
          "A:drag(-1 80,60)", "A:up(-1 80,60)", "A:endDrag(-1 80,60)"}},
        {"dragging on to another object keeps the drag on the pressed one",
         {{Press(-1, 60, 60)}, {Move(-1, 170, 60)}, {Release(-1, 170, 60)}},
         {"A:enter(-1 60,60)", "Panel:enter(-1 60,60)", "A:down(-1 60,60)", "A:exit(-1 170,60)", "B:enter(-1 170,60)",
          "A:beginDrag(-1 170,60)", "A:drag(-1 170,60)", "A:up(-1 170,60)", "A:endDrag(-1 170,60)"}},
        {"touches: each finger its own hover, press and click; a lifted finger exits",
         {{Press(0, 70, 100)}, {Press(1, 170, 100)}, {Release(1, 170, 100)}, {Release(0, 70, 100)}},
         {"A:enter(0 70,100)", "Panel:enter(0 70,100)", "A:down(0 70,100)", "B:enter(1 170,100)",
          "Panel:enter(1 170,100)", "B:down(1 170,100)", "B:up(1 170,100)", "B:click(1 170,100)", "B:exit(1 170,100)",
          "Panel:exit(1 170,100)", "A:up(0 70,100)", "A:click(0 70,100)", "A:exit(0 70,100)", "Panel:exit(0 70,100)"}},
        {"the secondary button presses with its own id; hover stays the primary's",
         {{Press(-2, 70, 100)}, {Release(-2, 70, 100)}},
         {"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:down(-2 70,100)", "A:up(-2 70,100)",
          "A:click(-2 70,100)"}},
        {"two samples of one pointer in one frame are both delivered",
         {{Move(-1, 70, 100), Move(-1, 600, 600)}},
         {"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:exit(-1 600,600)", "Panel:exit(-1 600,600)",
          "Far:enter(-1 600,600)"}},
        {"a release without a press and a press over nothing deliver nothing",
         {{Release(3, 70, 100)}, {Press(-1, 900, 900)}, {Release(-1, 900, 900)}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the hover and press of the previous case. Without it a pointer still inside
        // Panel would not enter it again, and the enter events that start most lists would be
        // absent.
        es->ResetPointers();
        // Cleared after the reset and after the previous case's closing releases, so only this
        // case's own frames are compared.
        log.clear();
        Run(c.frames);
        EXPECT_EQ(log, c.expected);
        // Lifts the mouse buttons and the first finger over an empty spot, so nothing stays
        // pressed when the next case begins.
        Run({{Release(-1, 900, 900), Release(-2, 900, 900), Release(0, 900, 900)}});
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(InputDispatchTest, EventDataCarriesPressClickAndTargets) {
    PointerEventData seen;
    Rec(a).hook = [&](const char* event, PointerEventData& d) {
        // Copies the data during the call, since the checks below run after the frames are over.
        if (std::string(event) == "click") seen = d;
    };
    // The pointer drifts only 3 pixels across and 1 up from the press, too little for a drag, so
    // the release still counts as a click.
    Run({{Press(-1, 70, 100)}, {Move(-1, 72, 100)}, {Release(-1, 73, 101)}});
    EXPECT_EQ(seen.pointerPress, a);
    EXPECT_EQ(seen.pointerEnter, a);
    EXPECT_EQ(seen.pointerCurrentRaycast.gameObject, a);
    EXPECT_EQ(seen.pointerPressRaycast.gameObject, a);
    // Stays where the press began, although the release came at 73,101.
    EXPECT_EQ(seen.pressPosition, (Vector2{70, 100}));
    // Measured from the previous sample at 72,100 to the release at 73,101, not from the press,
    // which would give 3,1.
    EXPECT_EQ(seen.delta, (Vector2{1, 1}));
    EXPECT_EQ(seen.clickCount, 1);
    EXPECT_EQ(seen.button(), PointerButton::Left);
    EXPECT_EQ(seen.enterEventCamera, nullptr) << "an overlay canvas has no camera";
    // A second click soon after on the same object counts up.
    Run({{Press(-1, 73, 101)}, {Release(-1, 73, 101)}});
    // The second release comes two frames after the first, about 33 milliseconds of player time,
    // so it continues the same series of clicks.
    EXPECT_EQ(seen.clickCount, 2);
}

TEST_F(InputDispatchTest, DragThresholdIsTheEventSystems) {
    es->pixelDragThreshold = 30;
    // The pointer travels 20 pixels, which the default threshold would treat as a drag. With 30 it
    // remains a click, and x 80 is still inside A.
    Run({{Press(-1, 60, 60)}, {Move(-1, 80, 60)}, {Release(-1, 80, 60)}});
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter(-1 60,60)", "Panel:enter(-1 60,60)", "A:down(-1 60,60)",
                                             "A:up(-1 80,60)", "A:click(-1 80,60)"}));
}

TEST_F(InputDispatchTest, PressGoesToTheFirstHandlerUpTheParents) {
    // A label without handlers over A: the press is A's; a canvas group that lets rays through
    // hands B's area to what lies below.
    auto* label = Target(*a, "Label", {70, 100}, 20, false);
    // The second press at 170,100 lies within B but beyond A, which ends at 150. With B
    // transparent to rays, the press falls to Panel.
    b->AddComponent<CanvasGroup>()->blocksRaycasts = false;
    Run({{Press(-1, 70, 100)}, {Release(-1, 70, 100)}, {Press(-1, 170, 100)}, {Release(-1, 170, 100)}});
    // Panel is entered once only: moving from A to the bare part of Panel leaves A but never
    // leaves their common parent.
    EXPECT_EQ(log,
              (std::vector<std::string>{"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:down(-1 70,100)",
                                        "A:up(-1 70,100)", "A:click(-1 70,100)", "A:exit(-1 170,100)",
                                        "Panel:down(-1 170,100)", "Panel:up(-1 170,100)", "Panel:click(-1 170,100)"}));
    EXPECT_NE(label, nullptr);
}

TEST_F(InputDispatchTest, TheUiMovingUnderAStillPointerChangesTheHover) {
    Run({{Move(-1, 600, 600)}});
    // Far now covers 850 to 950 on both axes, so the resting pointer at 600,600 is over nothing.
    far->transform.SetPosition({900, 900, 0});
    // A frame without samples. The hover has to be worked out again from the last known position,
    // which the exit event then reports.
    Run({{}});
    EXPECT_EQ(log, (std::vector<std::string>{"Far:enter(-1 600,600)", "Far:exit(-1 600,600)"}));
}

TEST_F(InputDispatchTest, AHandlerThatThrowsDoesNotStopDispatch) {
    Rec(a).hook = [](const char* event, PointerEventData&) {
        // Thrown after the entry is logged, so the failing call itself still counts as heard.
        if (std::string(event) == "down") throw std::runtime_error("down failed");
    };
    // A second recorder on the same object shows that the throw skips neither the remaining
    // handlers of that event nor the later up and click. Every event on A is therefore logged
    // twice, those on Panel once.
    auto* second = a->AddComponent<Recorder>();
    second->log = &log;
    Run({{Press(-1, 70, 100)}, {Release(-1, 70, 100)}});
    // One entry only: the hook throws for the down event and is harmless for the others.
    EXPECT_EQ(errors, (std::vector<std::string>{"down failed"}));
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter(-1 70,100)", "A:enter(-1 70,100)", "Panel:enter(-1 70,100)",
                                             "A:down(-1 70,100)", "A:down(-1 70,100)", "A:up(-1 70,100)",
                                             "A:up(-1 70,100)", "A:click(-1 70,100)", "A:click(-1 70,100)"}));
}

TEST_F(InputDispatchTest, ObjectsDestroyedByAHandlerAreLeftAlone) {
    // A's down destroys A's parent at once: nothing more reaches A or Panel, nothing crashes.
    Rec(a).hook = [&](const char* event, PointerEventData&) {
        // Takes A away along with its parent while A's own press is still being dispatched.
        if (std::string(event) == "down") panel->DestroyNow();
    };
    // The move and release at 90,100 now fall on empty canvas and must not reach the remembered
    // press target. The last move shows that the same pointer goes on working for objects that
    // survived.
    Run({{Press(-1, 70, 100)}, {Move(-1, 90, 100)}, {Release(-1, 90, 100)}, {Move(-1, 600, 600)}});
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter(-1 70,100)", "Panel:enter(-1 70,100)", "A:down(-1 70,100)",
                                             "Far:enter(-1 600,600)"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(InputDispatchTest, ADisabledHandlerOrInactiveObjectHearsNothing) {
    // Only the recorder is disabled. A's image still catches the ray, and the search for a handler
    // then climbs to Panel, which gets the whole click.
    Rec(a).SetEnabled(false);
    // An inactive object is no target at all, so the move to 600,600 yields Panel's exit and no
    // enter for Far.
    far->SetActive(false);
    Run({{Press(-1, 70, 100)}, {Release(-1, 70, 100)}, {Move(-1, 600, 600)}});
    EXPECT_EQ(log, (std::vector<std::string>{"Panel:enter(-1 70,100)", "Panel:down(-1 70,100)", "Panel:up(-1 70,100)",
                                             "Panel:click(-1 70,100)", "Panel:exit(-1 600,600)"}));
}

TEST_F(InputDispatchTest, ButtonsClickThroughDispatch) {
    int clicks = 0;
    // Sits on B beside its recorder, and both receive the same pointer events.
    auto* button = b->AddComponent<Button>();
    button->onClick.push_back([&] { ++clicks; });
    // Stops between press and release, because the pressed state can be observed only while the
    // button is held.
    Run({{Press(-1, 170, 100)}});
    EXPECT_TRUE(button->isPointerDown());
    EXPECT_TRUE(button->isPointerInside());
    // The secondary button also produces a click event, as the sequence table shows, so the Button
    // has to tell the two apart before it runs onClick.
    Run({{Release(-1, 170, 100)}, {Press(-2, 170, 100)}, {Release(-2, 170, 100)}});
    EXPECT_EQ(clicks, 1) << "only the primary button clicks";
}

TEST_F(InputDispatchTest, ACameraCanvasGivesItsCameraToTheEvents) {
    // An orthographic camera 1080 units high over a 1920x1080 screen: one unit per pixel, its
    // centre at the screen's.
    auto camGo = scene.CreateGameObject("UICamera");
    // Placed at half the screen size, so world x and y equal screen pixels.
    camGo->transform.SetPosition({960, 540, -100});
    auto* camera = camGo->AddComponent<Camera>();
    camera->orthographic = true;
    // Half the visible height: 540 above and 540 below the centre make 1080 units.
    camera->orthographicSize = 540;
    auto uiGo = scene.CreateGameObject("CameraCanvas");
    auto* canvas3d = uiGo->AddComponent<Canvas>();
    canvas3d->renderMode = RenderMode::ScreenSpaceCamera;
    canvas3d->worldCamera = camera;
    uiGo->AddComponent<GraphicRaycaster>();
    // Covers 1450 to 1550 by 750 to 850, so the press at 1510,790 is inside but off the centre.
    auto* knob = Target(*uiGo, "Knob", {1500, 800}, 100);
    PointerEventData down;
    Rec(knob).hook = [&](const char* event, PointerEventData& d) {
        // A copy made inside the down handler. It keeps the state of that moment, while the event
        // system's own record moves on.
        if (std::string(event) == "down") down = d;
    };
    Run({{Press(0, 1510, 790)}});
    EXPECT_EQ(down.pointerPress, nullptr) << "set once the down handlers ran";
    EXPECT_EQ(down.pressEventCamera, camera);
    EXPECT_EQ(down.enterEventCamera, camera);
    EXPECT_EQ(down.pointerCurrentRaycast.gameObject, knob);
    // The live record of finger 0 names the pressed object once the frame is over, unlike the copy
    // taken during the event.
    EXPECT_EQ(es->PointerData(0)->pointerPress, knob);
}

// The pointer meets a rectangle where the renderer draws it: anchors, pivot and anchored
// position count, and a camera canvas is drawn flat in pixels. Screen 1920x1080.
TEST(InputLayoutTest, APressHitsTheRectangleWhereItIsDrawn) {
    // The inside point has to hit the 80 pixel square and the outside point has to miss it.
    struct Case {
        const char* name;
        Vector2 anchor, pivot, anchoredPosition;
        Vector3 localPosition;
        bool cameraCanvas;
        Vector2 inside, outside;
    };
    // The anchor is a fraction of the screen and the offsets are added in pixels. For the second
    // row, 960+300 and 540-200 put the centre at 1260,340. In the top-right row the pivot sits at
    // 1920,1080 and the square reaches back to 1840,1000, so 1900,1060 hits and 1800,960 does not.
    const Case cases[] = {
        {"default anchors: the screen's centre", {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {}, false, {960, 540}, {40, 40}},
        {"anchored position moves it", {0.5f, 0.5f}, {0.5f, 0.5f}, {300, -200}, {}, false, {1260, 340}, {960, 540}},
        {"local position adds to it", {0.5f, 0.5f}, {0.5f, 0.5f}, {}, {-400, 0, 0}, false, {560, 540}, {960, 540}},
        {"top-right corner, pivot there", {1, 1}, {1, 1}, {}, {}, false, {1900, 1060}, {1800, 960}},
        {"lower-left corner", {0, 0}, {0, 0}, {10, 10}, {}, false, {20, 20}, {5, 5}},
        {"camera canvas, flat in pixels", {0.5f, 0.5f}, {0.5f, 0.5f}, {100, 0}, {}, true, {1060, 540}, {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input::Reset();
        // Scene and player are built anew for each row, so no layout or hover carries over; only
        // the static Input needs resetting by hand.
        Scene scene;
        Player player(scene);
        auto camGo = scene.CreateGameObject("UICamera");
        camGo->transform.SetPosition({0, 0, -10});
        auto* camera = camGo->AddComponent<Camera>();  // perspective: hitting by projection would miss
        auto canvasGo = scene.CreateGameObject("Canvas");
        auto* canvas = canvasGo->AddComponent<Canvas>();
        // The comma keeps both assignments under the condition, so the other rows stay in the
        // canvas's default mode.
        if (c.cameraCanvas) canvas->renderMode = RenderMode::ScreenSpaceCamera, canvas->worldCamera = camera;
        canvasGo->AddComponent<GraphicRaycaster>();
        auto go = canvasGo->CreateChild("Button");
        go->transform.localPosition = c.localPosition;
        auto* rect = go->AddComponent<RectTransform>();
        rect->anchorMin = rect->anchorMax = c.anchor;
        rect->pivot = c.pivot;
        rect->anchoredPosition = c.anchoredPosition;
        rect->sizeDelta = {80, 80};
        go->AddComponent<Image>();
        std::vector<std::string> log;
        go->AddComponent<Recorder>()->log = &log;
        auto* es = scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
        std::vector<RaycastResult> hits;
        // Asks the raycaster directly, without an injected sample, so the miss leaves no trace in
        // the log or in the pointer state.
        es->RaycastAll({c.outside, -1}, hits);
        EXPECT_TRUE(hits.empty());
        Input::Inject({PointerPhase::Press, 0, c.inside});
        player.Step(1.0f / 60.0f);
        // Must stop the test here, since back() on an empty list is undefined.
        ASSERT_FALSE(log.empty());
        // The first touch logs an enter before the down, so only the last entry is compared.
        EXPECT_EQ(log.back(), fmt::format("Button:down(0 {},{})", c.inside.x, c.inside.y));
        Vector2 drawn;
        ASSERT_TRUE(UILayout::LocalToScreen(*go, {0, 0}, camera, drawn));
        // Adds the horizontal and vertical distance from the pivot. It is 0 where the pivot itself
        // is pressed, 20 for the lower-left row and 40 for the top-right one, so the limit leaves
        // room while still catching a rectangle drawn elsewhere.
        EXPECT_LT(std::abs(drawn.x - c.inside.x) + std::abs(drawn.y - c.inside.y), 81.0f)
            << "the pivot is drawn nearby";
        // The finger is never released, so the static input state is cleared before the next row
        // or test.
        Input::Reset();
    }
}

TEST(InputHeadlessTest, NoInputDeliversNothingAndBreaksNothing) {
    Input::Reset();
    Scene scene;
    Player player(scene);
    std::vector<std::string> log;
    auto* es = scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<Canvas>();
    canvas->AddComponent<GraphicRaycaster>();
    auto go = canvas->CreateChild("Image");
    go->AddComponent<RectTransform>();
    go->AddComponent<Image>();
    go->AddComponent<Recorder>()->log = &log;
    for (int i = 0; i < 3; ++i) player.Step(1.0f / 60.0f);
    EXPECT_TRUE(log.empty());
    // Frames without samples must not create a record for any pointer, not even for the mouse.
    EXPECT_EQ(es->trackedPointerCount(), 0u);
    // Input queued while no event system listens is dropped, not delivered later.
    es->SetEnabled(false);
    Input::Inject(Press(-1, 0, 0));
    // This frame runs with the event system disabled and has to use up the queued press, so that
    // the frame after re-enabling finds nothing left.
    player.Step(1.0f / 60.0f);
    es->SetEnabled(true);
    player.Step(1.0f / 60.0f);
    EXPECT_TRUE(log.empty());
    Input::Reset();
}

}  // namespace
