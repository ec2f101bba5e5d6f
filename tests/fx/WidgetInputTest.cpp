// The input widgets driven through the engine's input queue and event system: pointer samples
// injected as a script or a timeline would, delivered by the player's frames.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "fx/CommonButton.h"
#include "fx/DragEvent.h"
#include "fx/Joystick.h"
#include "fx/PointerEvent.h"
#include "fx/ScaleButton.h"

namespace Vesk::Test {
namespace {

using Engine::PointerPhase;
using Engine::Vector2;
using Engine::Vector3;

// One step of a script: a pointer sample (or none) followed by a number of frames.
struct Step {
    PointerPhase phase;
    int pointerId;
    Vector2 at;
    int frames = 1;
};

// Builds a small live scene, so an event takes its full path: a sample is queued, a frame's event
// system asks the raycaster what lies under it, and the widget's callback writes to calls. Time
// and input are global, hence the resets before each test.
class WidgetInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Time::Reset();
        Engine::Input::Reset();
        Engine::Screen::width = 800;
        Engine::Screen::height = 600;
        scene.CreateGameObject("EventSystem")->AddComponent<Engine::EventSystem>();
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Engine::RectTransform>();
        canvas->AddComponent<Engine::Canvas>();
        canvas->AddComponent<Engine::GraphicRaycaster>();
    }
    void TearDown() override { Engine::Input::Reset(); }
    // A rectangle of `size` whose lower-left corner is at `corner` on the screen (the hit test
    // places it by its transform).
    Engine::GameObject& Box(Engine::GameObject& parent, const char* name, Vector2 corner, Vector2 size) {
        auto go = parent.CreateChild(name);
        auto* rt = go->AddComponent<Engine::RectTransform>();
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->pivot = {0, 0};
        go->transform.localPosition = {corner.x, corner.y, 0};
        rt->sizeDelta = size;
        // The raycaster hits graphics, so a box without an image would receive no events.
        go->AddComponent<Engine::Image>();
        return *go;
    }
    // Injecting queues the sample; it takes effect in the frames that follow. Extra frames of 1/60
    // s let a held widget report again and fades run out.
    void Play(const std::vector<Step>& steps) {
        for (auto& s : steps) {
            Engine::Input::Inject({s.phase, s.pointerId, s.at});
            for (int i = 0; i < s.frames; ++i) player.Step(1.0f / 60.0f);
        }
    }
    // The calls with runs of the same entry folded into one.
    std::vector<std::string> Folded() const {
        std::vector<std::string> out;
        // Compares neighbours alone: a, a, b, a becomes a, b, a. A held stick reports in each
        // frame, and folding keeps the expected lists independent of the frame counts.
        for (auto& c : calls)
            if (out.empty() || out.back() != c) out.push_back(c);
        return out;
    }
    Engine::Scene scene;
    Engine::Player player{scene};
    std::shared_ptr<Engine::GameObject> canvas;
    std::vector<std::string> calls;
};

// The ring's centre is at screen (100, 100), which is also where the scripts press with the finger
// that drives the stick.
class JoystickInputTest : public WidgetInputTest {
protected:
    void SetUp() override {
        WidgetInputTest::SetUp();
        area = &Box(*canvas, "Stick", {0, 0}, {400, 400});
        ring = &Box(*area, "Ring", {0, 0}, {200, 200});
        ring->GetComponent<Engine::Image>()->raycastTarget = false;
        knob = &Box(*ring, "Knob", {0, 0}, {80, 80});
        stick = area->AddComponent<Joystick>();
        stick->SetBackGround(&ring->transform);
        stick->SetHandle(&knob->transform);
        stick->onPointerDown = [this](float a, float d) { calls.push_back(fmt::format("down {} {}", a, d)); };
        stick->onPointerUp = [this](float a, float d) { calls.push_back(fmt::format("up {} {}", a, d)); };
        // Rounded, so the last digits of angle and length cannot break the text comparison.
        stick->onValueChanged = [this](float a, float d) { calls.push_back(fmt::format("value {:.1f} {:.3f}", a, d)); };
    }
    Engine::GameObject *area = nullptr, *ring = nullptr, *knob = nullptr;
    Joystick* stick = nullptr;
};

struct InputCase {
    const char* name;
    int axes;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

// The callbacks get angle and strength: right is 90 degrees, and without a pull they are 180 and
// 0. The radius is 100, so a pull of 300 to the right is cut to strength 1. In the diagonal case
// the pull is cut to length 1 before the vertical part is dropped, which leaves 0.707; the other
// way round it would be 1.
TEST_F(JoystickInputTest, ScriptedPointersDriveTheStick) {
    const auto P = PointerPhase::Press;
    const auto M = PointerPhase::Move;
    const auto R = PointerPhase::Release;
    const std::vector<InputCase> cases = {
        {"straight right at 3x the radius",
         -1,
         {{P, 0, {100, 100}, 2}, {M, 0, {200, 100}}, {M, 0, {400, 100}, 2}, {R, 0, {400, 100}, 2}},
         {"down 0 0", "value 180.0 0.000", "value 90.0 1.000", "up 0 0"}},
        {"horizontal only, diagonal",
         1,
         {{P, -1, {100, 100}, 2}, {M, -1, {200, 200}}, {M, -1, {400, 400}, 2}, {R, -1, {400, 400}, 2}},
         {"down 0 0", "value 180.0 0.000", "value 90.0 0.707", "up 0 0"}},
        {"held, not moved",
         -1,
         {{P, 0, {100, 100}, 3}, {R, 0, {100, 100}, 2}},
         {"down 0 0", "value 180.0 0.000", "up 0 0"}},
        {"a second finger is ignored",
         -1,
         {{P, 0, {100, 100}, 2},
          {P, 1, {300, 300}, 2},
          {M, 1, {300, 380}},
          {M, 1, {300, 390}, 2},
          {R, 1, {300, 390}, 2},
          {R, 0, {100, 100}, 2}},
         {"down 0 0", "value 180.0 0.000", "up 0 0"}},
        {"the right button is ignored",
         -1,
         {{P, -2, {100, 100}, 2}, {M, -2, {300, 100}}, {M, -2, {350, 100}, 2}, {R, -2, {350, 100}, 2}},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        stick->activatedAxis = c.axes;
        Play(c.steps);
        EXPECT_EQ(Folded(), c.calls);
        // One stick serves all cases, so each must end with it released. Otherwise the next press
        // could be taken for a second finger.
        EXPECT_FALSE(stick->IsDraging());
    }
}

// Disabling ends the hold quietly: the knob goes home, and neither a zero value nor an up is
// reported, even when the release arrives later.
TEST_F(JoystickInputTest, DisablingWhileHeldResetsWithoutPointerUp) {
    // 50 units of the 100-unit radius give 0.5, then 100 units give 1.
    Play({{PointerPhase::Press, 0, {100, 100}, 2},
          {PointerPhase::Move, 0, {150, 100}},
          {PointerPhase::Move, 0, {200, 100}, 2}});
    EXPECT_TRUE(stick->IsDraging());
    area->SetActive(false);
    EXPECT_FALSE(stick->IsDraging());
    EXPECT_EQ(knob->transform.localPosition, (Vector3{}));
    Play({{PointerPhase::Release, 0, {200, 100}, 2}});
    area->SetActive(true);
    EXPECT_EQ(Folded(),
              (std::vector<std::string>{"down 0 0", "value 180.0 0.000", "value 90.0 0.500", "value 90.0 1.000"}));
}

// First a tap on a ScaleButton, then hover, press, drag and leave on a CommonButton whose object
// also carries both listeners, and last a secondary press on that same object.
TEST_F(WidgetInputTest, ButtonsAndListenersHearTheirEventsInOrder) {
    auto& ok = Box(*canvas, "Ok", {500, 100}, {100, 60});
    auto* scale = ok.AddComponent<ScaleButton>();
    scale->onClick.push_back([this] { calls.push_back("scale click"); });
    auto& shop = Box(*canvas, "Shop", {500, 300}, {100, 60});
    auto* common = shop.AddComponent<CommonButton>();
    common->mOnHover.AddListener([this] { calls.push_back("hover"); });
    common->mOnClick.AddListener([this] { calls.push_back("common click"); });
    auto* pointer = shop.AddComponent<PointerEvent>();
    auto* drag = shop.AddComponent<DragEvent>();
    // Makes one recorder per event name. The name is kept as a bare pointer, which suits the
    // string literals passed here.
    auto record = [this](const char* what) {
        return [this, what](Engine::PointerEventData& e, Engine::GameObject* go) {
            calls.push_back(fmt::format("{} {} {} {},{}", what, go->name, e.pointerId, e.position.x, e.position.y));
        };
    };
    pointer->PointEnterDelegate = record("enter");
    pointer->PointerExitDelegate = record("exit");
    pointer->PointDownDelegate = record("down");
    pointer->PointUpDelegate = record("up");
    drag->OnDragBeginDelegate = record("begin");
    drag->OnDragDelegate = record("drag");
    drag->OnDragEndDelegate = record("end");
    const auto P = PointerPhase::Press;
    const auto M = PointerPhase::Move;
    const auto R = PointerPhase::Release;

    Play({{P, 0, {550, 130}, 3}});
    EXPECT_LT(ok.transform.localScale.x, 1.0f) << "pressed: shrinking";
    // Ten frames are about 0.17 s, longer than the default revert time of 0.1 s.
    Play({{R, 0, {550, 130}, 10}});
    EXPECT_FLOAT_EQ(ok.transform.localScale.x, 1.0f);
    EXPECT_EQ(Folded(), (std::vector<std::string>{"scale click"}));

    calls.clear();
    // Twenty frames, about 0.33 s, let the 0.3 s fade to the hover alpha finish.
    Play({{M, -1, {550, 330}, 20}});
    EXPECT_FLOAT_EQ(shop.GetComponent<Engine::CanvasGroup>()->alpha, 0.7f);
    Play({{P, -1, {550, 330}}});
    // One frame after the press, so this alpha is set at once rather than faded to.
    EXPECT_FLOAT_EQ(shop.GetComponent<Engine::CanvasGroup>()->alpha, 0.6f);
    // The first move after the press yields a begin and a drag, the second a drag alone. The
    // release is still on the button; the last move leaves it and gives the fade its 20 frames.
    Play({{M, -1, {560, 330}}, {M, -1, {580, 335}}, {R, -1, {580, 335}}, {M, -1, {700, 500}, 20}});
    EXPECT_FLOAT_EQ(shop.GetComponent<Engine::CanvasGroup>()->alpha, 1.0f);
    // Compared unfolded: each event is heard once, however many frames run. CommonButton was added
    // before PointerEvent, so its hover and click come ahead of enter and down. The click belongs
    // to the press, and up comes before end.
    EXPECT_EQ(calls, (std::vector<std::string>{"hover", "enter Shop -1 550,330", "common click", "down Shop -1 550,330",
                                               "begin Shop -1 560,330", "drag Shop -1 560,330", "drag Shop -1 580,335",
                                               "up Shop -1 580,335", "end Shop -1 580,335", "exit Shop -1 700,500"}));

    // The mouse hovers with its primary pointer; a secondary press on the button changes nothing.
    Play({{M, -1, {550, 330}, 20}});
    // Drops the hover and enter entries that the move has just recorded.
    calls.clear();
    Play({{P, -2, {550, 330}, 2}, {R, -2, {550, 330}, 2}});
    EXPECT_FLOAT_EQ(shop.GetComponent<Engine::CanvasGroup>()->alpha, 0.7f) << "the secondary button changes nothing";
    // PointerEvent passes on the secondary press and release, while CommonButton does not turn
    // them into a click.
    EXPECT_EQ(calls, (std::vector<std::string>{"down Shop -2 550,330", "up Shop -2 550,330"}));
}

}  // namespace
}  // namespace Vesk::Test
