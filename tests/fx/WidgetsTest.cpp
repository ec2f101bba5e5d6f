// The input widgets, driven by calling their handlers with filled-in pointer events, inside a
// player whose frames run their per-frame steps, routines and tweens.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/Tween.h"
#include "engine/UI.h"
#include "fx/CommonButton.h"
#include "fx/DragEvent.h"
#include "fx/Joystick.h"
#include "fx/PointerEvent.h"
#include "fx/ScaleButton.h"

namespace Vesk::Test {
namespace {

using Engine::PointerEventData;
using Engine::Vector2;
using Engine::Vector3;

constexpr float kFrame = 1.0f / 60.0f;

// Builds an event with just the id and position filled in. The tests use -1, -2 and -3 for the
// left, right and middle mouse buttons and ids from 0 up for fingers.
PointerEventData At(int pointerId, float x, float y) {
    PointerEventData e;
    e.pointerId = pointerId;
    e.position = {x, y};
    return e;
}

// Shared base of the widget tests: a canvas in a scene and a player to step it. No event system is
// added, so a test has to call each handler itself, in the order a real pointer would cause.
class WidgetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Time is static and outlives a test, and one test below writes timeScale, so each test
        // starts from a reset clock.
        Engine::Time::Reset();
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Engine::RectTransform>();
        canvas->AddComponent<Engine::Canvas>();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) player.Step(kFrame);
    }
    // Returns a reference after the local handle is gone, so it relies on the parent keeping the
    // child alive. The Image matters to the joystick, whose modes switch raycastTarget on the
    // stick's and the knob's images.
    Engine::GameObject& Node(Engine::GameObject& parent, const char* name) {
        auto go = parent.CreateChild(name);
        go->AddComponent<Engine::RectTransform>();
        go->AddComponent<Engine::Image>();
        return *go;
    }
    Engine::Scene scene;
    // Declared after the scene it refers to, so it is built later and destroyed earlier.
    Engine::Player player{scene};
    std::shared_ptr<Engine::GameObject> canvas;
    // Callbacks append here and tests compare the whole list, which checks order and the absence
    // of extra calls as well as the calls themselves.
    std::vector<std::string> calls;
};

// ---- joystick ---------------------------------------------------------------------------

class JoystickTest : public WidgetFixture {
protected:
    // Builds Stick > Ring > Knob, where the knob's local position is its offset from the ring's
    // centre. CopiesPointAtTheirOwnRingAndKnob finds the parts of a copy by these names.
    void SetUp() override {
        WidgetFixture::SetUp();
        stickObject = &Node(*canvas, "Stick");
        ring = &Node(*stickObject, "Ring");
        // A resting place other than zero, so that restoring the ring can be told apart from
        // merely zeroing it.
        ring->transform.localPosition = {50, 50, 0};
        knob = &Node(*ring, "Knob");
        stick = stickObject->AddComponent<Joystick>();
        stick->SetBackGround(&ring->transform);
        stick->SetHandle(&knob->transform);
        stick->onPointerDown = [this](float a, float d) { calls.push_back(fmt::format("down {} {}", a, d)); };
        stick->onPointerUp = [this](float a, float d) { calls.push_back(fmt::format("up {} {}", a, d)); };
        // Fixed decimals keep the strings stable: a distance of 0.70710 becomes "0.707".
        stick->onValueChanged = [this](float a, float d) { calls.push_back(fmt::format("value {:.1f} {:.3f}", a, d)); };
    }
    Engine::GameObject *stickObject = nullptr, *ring = nullptr, *knob = nullptr;
    Joystick* stick = nullptr;
};

// One press, its drags and the expected outcome. In axes, -1 lets the handle move both ways and 1
// keeps its horizontal part.
struct StickCase {
    const char* name;
    int axes;
    int pressId;
    std::vector<std::pair<int, Vector2>> drags;  // pointer, position
    Vector3 handle;
    std::vector<std::string> calls;  // after one frame
};

// The press puts the ring's centre at (200, 100), so a drag counts as its offset from there, cut
// to a length of 100. Angles run clockwise from up: right is 90, down 180, left 270. A drag to
// (150, 100) is offset (-50, 0), giving 270 and 50 / 100 = 0.5. A centred handle reads as 180 with
// distance 0.
TEST_F(JoystickTest, PressDragAndOneFrameGiveTheHandleAndValue) {
    // The diagonal row fixes the order of two steps. Offset (300, 300) is first cut to length 100,
    // giving (70.71, 70.71), and then loses its vertical part, which leaves 0.707. Dropping the
    // vertical part first would give a full 100.
    const std::vector<StickCase> cases = {
        {"straight right at 3x the radius", -1, 0, {{0, {500, 100}}}, {100, 0, 0}, {"down 0 0", "value 90.0 1.000"}},
        {"horizontal only, diagonal", 1, -1, {{-1, {500, 400}}}, {70.7107f, 0, 0}, {"down 0 0", "value 90.0 0.707"}},
        {"held, not moved", -1, 0, {}, {0, 0, 0}, {"down 0 0", "value 180.0 0.000"}},
        {"straight down", -1, 0, {{0, {200, -300}}}, {0, -100, 0}, {"down 0 0", "value 180.0 1.000"}},
        {"left, half way", -1, 0, {{0, {150, 100}}}, {-50, 0, 0}, {"down 0 0", "value 270.0 0.500"}},
        {"up", -1, 0, {{0, {200, 180}}}, {0, 80, 0}, {"down 0 0", "value 0.0 0.800"}},
        {"a second finger's drag is ignored", -1, 0, {{1, {500, 100}}}, {0, 0, 0}, {"down 0 0", "value 180.0 0.000"}},
        {"the right button does not take it", -1, -2, {{-2, {500, 100}}}, {0, 0, 0}, {}},
        {"the middle button does not take it", -1, -3, {}, {0, 0, 0}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one stick. Clearing here also drops the "up" entry left by the release
        // that ends the previous case.
        calls.clear();
        stick->activatedAxis = c.axes;
        auto press = At(c.pressId, 200, 100);
        stick->OnPointerDown(press);
        for (auto& [id, pos] : c.drags) {
            auto e = At(id, pos.x, pos.y);
            stick->OnDrag(e);
        }
        // The value comes from the per-frame step, not from OnDrag, so without a frame the list
        // would end at "down 0 0".
        Frames(1);
        EXPECT_NEAR(knob->transform.localPosition.x, c.handle.x, 1e-3f);
        EXPECT_NEAR(knob->transform.localPosition.y, c.handle.y, 1e-3f);
        EXPECT_EQ(calls, c.calls);
        // Lets go with the same id, because another pointer's release would not end the hold and
        // the next case's press would then be ignored.
        auto release = At(c.pressId, 0, 0);
        stick->OnPointerUp(release);
        EXPECT_FALSE(stick->IsDraging());
    }
}

// Follows one hold from press to release with a second finger interfering. No frame runs while the
// stick is held, so the calls contain no value entry even though the knob was dragged.
TEST_F(JoystickTest, DynamicPressMovesTheRingAndReleaseRestoresIt) {
    auto press = At(0, 200, 100);
    stick->OnPointerDown(press);
    EXPECT_EQ(stick->fingerId, 0);
    EXPECT_TRUE(stick->IsDraging());
    // The press sets the ring's world position to the pointer, while the release is checked on the
    // local position, the space in which the resting place is kept.
    EXPECT_EQ(ring->transform.position(), (Vector3{200, 100, 0}));
    auto second = At(1, 10, 10);
    stick->OnPointerDown(second);
    EXPECT_EQ(stick->fingerId, 0) << "a second finger is ignored until the first lets go";
    auto drag = At(0, 260, 100);
    stick->OnDrag(drag);
    // Finger 1 does not own the stick, so its release must leave the hold of finger 0 alone.
    auto otherUp = At(1, 10, 10);
    stick->OnPointerUp(otherUp);
    EXPECT_TRUE(stick->IsDraging());
    auto up = At(0, 260, 100);
    stick->OnPointerUp(up);
    EXPECT_EQ(calls, (std::vector<std::string>{"down 0 0", "up 0 0"}));
    EXPECT_EQ(ring->transform.localPosition, (Vector3{50, 50, 0}));
    EXPECT_EQ(knob->transform.localPosition, (Vector3{}));
    EXPECT_EQ(stick->fingerId, Joystick::kNoFinger);
    Frames(1);
    EXPECT_EQ(calls.size(), 2u) << "no value once released";
}

// Both ways of switching the stick off must end the hold, centre the knob and put the ring back at
// once, with no frame in between. The up callback stays silent, so a listener cannot count on an
// "up" for each "down".
TEST_F(JoystickTest, DisablingWhileHeldResetsWithoutPointerUp) {
    for (bool byComponent : {true, false}) {
        SCOPED_TRACE(byComponent ? "component disabled" : "object deactivated");
        calls.clear();
        auto press = At(0, 200, 100);
        stick->OnPointerDown(press);
        // An offset of 200 is cut to 100, so the knob is off centre and the reset has something to
        // undo.
        auto drag = At(0, 400, 100);
        stick->OnDrag(drag);
        if (byComponent)
            stick->SetEnabled(false);
        else
            stickObject->SetActive(false);
        EXPECT_FALSE(stick->IsDraging());
        EXPECT_EQ(knob->transform.localPosition, (Vector3{}));
        EXPECT_EQ(ring->transform.localPosition, (Vector3{50, 50, 0}));
        EXPECT_EQ(calls, (std::vector<std::string>{"down 0 0"}));
        // Turns both switches back on whichever was used, so that the second pass starts with a
        // working stick.
        stick->SetEnabled(true);
        stickObject->SetActive(true);
    }
}

// In dynamic mode the stick's whole area takes the pointer; in fixed mode the knob's image does.
// Exactly one of the two has raycastTarget set after each switch checked here.
TEST_F(JoystickTest, FixedModeKeepsTheRingAndSwitchesTheTouchableImage) {
    auto* area = stickObject->GetComponent<Engine::Image>();
    auto* knobImage = knob->GetComponent<Engine::Image>();
    stick->SetDynamicJoystick(false);
    EXPECT_FALSE(area->raycastTarget);
    EXPECT_TRUE(knobImage->raycastTarget);
    ring->transform.localPosition = {70, 20, 0};
    // Going through dynamic mode and back makes the stick pick up where the ring now rests. The
    // test does not tell which of the two calls records it, just that (70, 20, 0) is known
    // afterwards.
    stick->SetDynamicJoystick(true);
    stick->SetDynamicJoystick(false);
    EXPECT_EQ(stick->backGroundOriginLocalPostion, (Vector3{70, 20, 0})) << "resting position recorded";
    auto press = At(0, 200, 100);
    stick->OnPointerDown(press);
    EXPECT_EQ(ring->transform.localPosition, (Vector3{70, 20, 0})) << "a fixed ring does not jump";
    stick->SetDynamicJoystick(true);
    EXPECT_TRUE(area->raycastTarget);
    EXPECT_FALSE(knobImage->raycastTarget);
}

// The callback empties the very slot it is being called from, so the stick must survive losing its
// function in the middle of the call. Afterwards neither the frame's value nor the release is
// heard.
TEST_F(JoystickTest, ClearDropsTheCallbacksAndACallbackMayClearThem) {
    stick->onPointerDown = [this](float, float) {
        calls.push_back("down");
        stick->Clear();
    };
    auto press = At(0, 200, 100);
    stick->OnPointerDown(press);
    Frames(1);
    auto up = At(0, 200, 100);
    stick->OnPointerUp(up);
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
}

// A copy's ring and knob references must lead to its own children. If they still led to the
// source, dragging the copy would move the original's knob.
TEST_F(JoystickTest, CopiesPointAtTheirOwnRingAndKnob) {
    auto copy = Engine::GameObject::Instantiate(*stickObject, canvas.get());
    auto* copied = copy->GetComponent<Joystick>();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->backGround(), &copy->Find("Ring")->transform);
    EXPECT_EQ(copied->handle(), &copy->Find("Ring/Knob")->transform);
    // With its knob destroyed the stick reads null for the handle, and a press and a frame must
    // still work.
    knob->DestroyNow();
    EXPECT_EQ(stick->handle(), nullptr);
    auto press = At(0, 200, 100);
    stick->OnPointerDown(press);
    Frames(1);
    EXPECT_EQ(calls.back(), "value 180.0 0.000") << "a missing knob reads as centred";
}

// ---- tween and scale button ---------------------------------------------------------------

TEST(EaseTest, OutQuadStartsFastAndEndsAtOne) {
    struct Row {
        float t, value;
    };
    // OutQuad is 1 - (1 - t)^2, so 0.25 gives 1 - 0.5625 = 0.4375. Times outside 0 to 1 are held
    // at the ends: -1 gives 0 and 2 gives 1.
    for (Row r : {Row{-1, 0}, Row{0, 0}, Row{0.25f, 0.4375f}, Row{0.5f, 0.75f}, Row{1, 1}, Row{2, 1}})
        EXPECT_FLOAT_EQ(Engine::EaseValue(Engine::Ease::OutQuad, r.t), r.value) << r.t;
    EXPECT_FLOAT_EQ(Engine::EaseValue(Engine::Ease::Linear, 0.25f), 0.25f);
}

class ScaleButtonTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        go = &Node(*canvas, "Button");
        button = go->AddComponent<ScaleButton>();
        button->onClick.push_back([this] { calls.push_back("click"); });
    }
    float Scale() const { return go->transform.localScale.x; }
    Engine::GameObject* go = nullptr;
    ScaleButton* button = nullptr;
};

// The button shrinks to 0.94 in 0.1 s. After 3 frames t is 0.5, eased to 0.75, so the scale is 1 -
// 0.06 * 0.75 = 0.955. Seven frames in all pass the 6 it needs.
TEST_F(ScaleButtonTest, PressShrinksOverFramesWithOutQuadAndReleaseGrowsBack) {
    auto press = At(-1, 10, 10);
    button->OnPointerDown(press);
    EXPECT_TRUE(button->isPointerDown()) << "the button's own handling runs first";
    EXPECT_FLOAT_EQ(Scale(), 1.0f) << "a tween moves over frames";
    Frames(3);  // 0.05 s of 0.1 s: half the time, three quarters of the way
    EXPECT_NEAR(Scale(), 1.0f - 0.06f * 0.75f, 1e-4f);
    Frames(4);
    EXPECT_FLOAT_EQ(Scale(), 0.94f);
    // A finished tween must be removed, not kept at its end value.
    EXPECT_FALSE(Engine::Tween::IsTweening(go->transform, Engine::TweenProperty::LocalScale));
    auto up = At(-1, 10, 10);
    button->OnPointerUp(up);
    EXPECT_FALSE(button->isPointerDown());
    Frames(7);
    EXPECT_FLOAT_EQ(Scale(), 1.0f);
    // The click is a separate handler: the press and release above added nothing to the calls.
    button->OnPointerClick(up);
    EXPECT_EQ(calls, (std::vector<std::string>{"click"}));
}

// Two tweens on one scale would fight. The exit comes at about 0.955, half way through the shrink,
// and from then on the scale may only rise.
TEST_F(ScaleButtonTest, ANewTweenReplacesTheRunningOneAndNotInteractableStaysPut) {
    auto press = At(-1, 10, 10);
    button->OnPointerDown(press);
    Frames(3);
    auto exit = At(-1, 10, 10);
    button->OnPointerExit(exit);  // grows back from where it got to
    const float from = Scale();
    Frames(1);
    EXPECT_GT(Scale(), from) << "only the revert runs";
    Frames(7);
    EXPECT_FLOAT_EQ(Scale(), 1.0f);
    // Once the scale is back, no routine may be left running on the button.
    EXPECT_EQ(button->RoutineCount(), 0u);

    // A button that is not interactable ignores the press for scaling, so seven frames change
    // nothing.
    button->interactable = false;
    button->OnPointerDown(press);
    Frames(7);
    EXPECT_FLOAT_EQ(Scale(), 1.0f);
}

// Tweens run on scaled time, so ten frames at timeScale 0 leave the scale at 1 while the tween
// stays alive.
TEST_F(ScaleButtonTest, TimeScaleZeroHoldsTheTweenAndAZeroDurationIsAtOnce) {
    Engine::Time::timeScale = 0.0f;
    auto press = At(-1, 10, 10);
    button->OnPointerDown(press);
    Frames(10);
    EXPECT_FLOAT_EQ(Scale(), 1.0f);
    // The first Kill returns true because the held tween still exists; the second returns false
    // because there is nothing left to stop.
    EXPECT_TRUE(Engine::Tween::Kill(go->transform, Engine::TweenProperty::LocalScale));
    EXPECT_FALSE(Engine::Tween::Kill(go->transform, Engine::TweenProperty::LocalScale));
    Engine::Time::timeScale = 1.0f;
    // With no duration the end value is written inside the press itself, so no frame is needed
    // before the check.
    button->ScaleSmallTime = 0.0f;
    button->OnPointerDown(press);
    EXPECT_FLOAT_EQ(Scale(), 0.94f);
}

// ---- common button ----------------------------------------------------------------------

class CommonButtonTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        go = &Node(*canvas, "Common");
        button = go->AddComponent<CommonButton>();
        button->mOnHover.AddListener([this] { calls.push_back("hover"); });
        button->mOnClick.AddListener([this] { calls.push_back("click"); });
    }
    // Reads the group without a null check, relying on the button having added one to the object.
    float Alpha() const { return go->GetComponent<Engine::CanvasGroup>()->alpha; }
    Engine::GameObject* go = nullptr;
    CommonButton* button = nullptr;
};

// The button takes a CanvasGroup that is already there and adds one otherwise. A second group on
// the same object would leave two alphas, hence the count.
TEST_F(CommonButtonTest, AddsItsCanvasGroupOrUsesTheOneThere) {
    EXPECT_EQ(button->mCanvasGroup.get(), go->GetComponent<Engine::CanvasGroup>());
    auto& other = Node(*canvas, "Other");
    auto* group = other.AddComponent<Engine::CanvasGroup>();
    auto* second = other.AddComponent<CommonButton>();
    EXPECT_EQ(second->mCanvasGroup.get(), group);
    EXPECT_EQ(other.GetComponents<Engine::CanvasGroup>().size(), 1u);
}

// Hovering fades from 1 to 0.7 over 0.3 s at an even pace: 9 frames are half the time and give
// 0.85, where an OutQuad curve would already be at 0.775. Press and release jump without a frame,
// to 0.6 and back to the hover's 0.7 rather than to 1.
TEST_F(CommonButtonTest, HoverFadesOverFramesPressIsAtOnceAndClicksOnPress) {
    auto e = At(-1, 5, 5);
    button->OnPointerEnter(e);
    EXPECT_EQ(calls, (std::vector<std::string>{"hover"}));
    Frames(9);  // half of 0.3 s
    EXPECT_NEAR(Alpha(), 0.85f, 1e-3f);
    Frames(10);
    EXPECT_FLOAT_EQ(Alpha(), 0.7f);
    button->OnPointerDown(e);
    EXPECT_FLOAT_EQ(Alpha(), 0.6f);
    EXPECT_EQ(calls, (std::vector<std::string>{"hover", "click"}));
    button->OnPointerUp(e);
    EXPECT_FLOAT_EQ(Alpha(), 0.7f);
    button->OnPointerExit(e);
    Frames(20);
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
}

// The press must stop the fade that the enter began. Twenty frames outlast its 0.3 s, so a
// surviving fade would have pulled the alpha to 0.7.
TEST_F(CommonButtonTest, PressDuringTheHoverFadeIsNotUndoneByIt) {
    auto touch = At(0, 5, 5);  // a touch enters and presses in the same frame
    button->OnPointerEnter(touch);
    button->OnPointerDown(touch);
    Frames(20);
    EXPECT_FLOAT_EQ(Alpha(), 0.6f);
}

TEST_F(CommonButtonTest, SecondaryButtonChangesNothingAndDisableRestoresAlpha) {
    // No frame follows the exit, so a fade started by mistake would still show in the alpha
    // checked below.
    for (int id : {-2, -3}) {
        auto e = At(id, 5, 5);
        button->OnPointerEnter(e);
        button->OnPointerDown(e);
        Frames(2);
        button->OnPointerUp(e);
        button->OnPointerExit(e);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
    auto e = At(-1, 5, 5);
    button->OnPointerDown(e);
    // Pressing had set 0.6, and disabling must bring back 1 at once.
    button->SetEnabled(false);
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
}

// ---- pointer and drag events --------------------------------------------------------------

TEST_F(WidgetFixture, PointerAndDragEventsPassTheEventAndTheObjectAndDropCallbacksOnDestroy) {
    auto& go = Node(*canvas, "Target");
    auto* pointer = go.AddComponent<PointerEvent>();
    auto* drag = go.AddComponent<DragEvent>();
    // Makes a delegate that logs its own label. The inner lambda copies the label pointer, which
    // stays valid because it points at a string literal.
    auto record = [this](const char* what) {
        return [this, what](PointerEventData& e, Engine::GameObject* obj) {
            calls.push_back(fmt::format("{} {} {} {}", what, e.pointerId, e.position.x, obj ? obj->name : "-"));
        };
    };
    pointer->PointEnterDelegate = record("enter");
    pointer->PointDownDelegate = record("down");
    pointer->PointUpDelegate = record("up");
    drag->OnDragBeginDelegate = record("begin");
    drag->OnDragDelegate = record("drag");
    drag->OnDragEndDelegate = record("end");
    auto e = At(3, 12, 0);
    pointer->OnPointerEnter(e);
    pointer->OnPointerDown(e);
    drag->OnBeginDrag(e);
    drag->OnDrag(e);
    drag->OnEndDrag(e);
    pointer->OnPointerUp(e);
    pointer->OnPointerExit(e);  // not set: skipped
    EXPECT_EQ(calls, (std::vector<std::string>{"enter 3 12 Target", "down 3 12 Target", "begin 3 12 Target",
                                               "drag 3 12 Target", "end 3 12 Target", "up 3 12 Target"}));
    // Holds the components past their destruction, so that the fields read below still exist.
    auto keepPointer = pointer->shared_from_this();
    auto keepDrag = drag->shared_from_this();
    go.DestroyComponentNow(pointer);
    go.DestroyComponentNow(drag);
    // Destroying a component must empty its delegates even while someone still holds it, which
    // releases whatever they captured.
    EXPECT_FALSE(pointer->PointDownDelegate);
    EXPECT_FALSE(drag->OnDragDelegate);
}

}  // namespace
}  // namespace Vesk::Test
