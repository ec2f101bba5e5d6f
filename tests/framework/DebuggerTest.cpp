/*
 * Drives the debugger component frame by frame and checks what its window draws and when that
 * window is told of a change. A Player steps the scene, the debugger updates and draws the
 * selected window, and Imgui keeps a record of the frame that the tests read back. Presses and
 * scrolls are queued before a step and take effect in it, so a check has to follow the Step that
 * consumes them. Imgui and Time keep static state, which is why it is reset before use.
 */
#include <gtest/gtest.h>

#include "engine/Imgui.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/DebuggerComponent.h"

using namespace Vesk;
using namespace Vesk::Framework;
using Engine::Imgui;

namespace {

// Draws like a small settings window and records its life cycle.
class SampleWindow : public IDebuggerWindow {
public:
    std::vector<std::string> calls;
    Engine::Vector2 scroll{};
    std::string chosen;
    void Initialize(const std::vector<std::any>& args) override {
        calls.push_back("Initialize:" + std::to_string(args.size()));
    }
    void Shutdown() override { calls.push_back("Shutdown"); }
    void OnEnter() override { calls.push_back("OnEnter"); }
    void OnLeave() override { calls.push_back("OnLeave"); }
    void OnUpdate(float, float) override { ++updates; }
    void OnDraw() override {
        scroll = Imgui::BeginScrollView(scroll);
        Imgui::Label("<b>Pick</b>");
        Imgui::BeginArea("box");
        Imgui::BeginHorizontal();
        for (const char* l : {"One", "Two", "Three"})
            if (Imgui::Button(l, 30)) chosen = l;
        Imgui::EndHorizontal();
        Imgui::EndArea();
        Imgui::EndScrollView();
    }
    int updates = 0;
};

struct DebuggerFixture : ::testing::Test {
    void SetUp() override {
        Engine::Time::Reset();
        Imgui::Reset();
    }
    // Must stay the first member: the player and the debugger below are both built from it.
    Engine::Scene scene;
    Engine::Player player{scene};
    DebuggerComponent* debugger = scene.CreateGameObject("Game")->AddComponent<DebuggerComponent>();
};

TEST_F(DebuggerFixture, DrawsSelectedWindowAndTakesInjectedPresses) {
    auto w = std::make_shared<SampleWindow>();
    // The two std::any values are counted by Initialize and logged as "Initialize:2". A path
    // already taken and an empty path are refused, and the lookup still gives the first window.
    ASSERT_TRUE(debugger->RegisterDebuggerWindow("Other/Sample", w, {std::any(1), std::any(2)}));
    EXPECT_FALSE(debugger->RegisterDebuggerWindow("Other/Sample", std::make_shared<SampleWindow>()));
    EXPECT_FALSE(debugger->RegisterDebuggerWindow("", std::make_shared<SampleWindow>()));
    EXPECT_EQ(debugger->GetDebuggerWindow("Other/Sample"), w.get());

    player.Step(0.1f);
    EXPECT_TRUE(Imgui::LastFrame().empty()) << "nothing is drawn while the debugger is hidden";
    debugger->ActiveWindow = true;
    player.Step(0.1f);
    EXPECT_EQ(w->updates, 1);
    // Buttons are listed in draw order: the debugger's own entry for the window path, then the
    // three of the window.
    EXPECT_EQ(Imgui::LastFrameButtons(), (std::vector<std::string>{"Other/Sample", "One", "Two", "Three"}));
    EXPECT_EQ(Imgui::LastFrameLabels(), std::vector<std::string>{"<b>Pick</b>"});
    EXPECT_TRUE(Imgui::LastFrameBalanced());
    auto& frame = Imgui::LastFrame();
    auto two = std::find_if(frame.begin(), frame.end(), [](auto& x) { return x.text == "Two"; });
    ASSERT_NE(two, frame.end());
    EXPECT_EQ(two->height, 30);
    EXPECT_EQ(two->depth, 3) << "inside the scroll view, the box area and the row";

    struct Case {
        const char* press;
        const char* chosen;
    } cases[] = {{"Two", "Two"}, {"Three", "Three"}, {"Nope", "Three"}};
    // The cases share one window, so their order counts: "Nope" matches no button, leaves the
    // "Three" of the case before and adds one to the dropped count.
    for (auto& c : cases) {
        size_t dropped = Imgui::DroppedPresses();
        Imgui::Press(c.press);
        player.Step(0.1f);
        EXPECT_EQ(w->chosen, c.chosen) << c.press;
        if (std::string(c.press) == "Nope") {
            EXPECT_EQ(Imgui::DroppedPresses(), dropped + 1);
        }
    }
    player.Step(0.1f);
    EXPECT_EQ(w->chosen, "Three") << "a press counts once";

    Imgui::Scroll({0, 40});
    player.Step(0.1f);
    EXPECT_EQ(w->scroll, (Engine::Vector2{0, 40}));

    // Several frames have been drawn, yet OnEnter is logged once: it marks a change of selection,
    // not a frame.
    EXPECT_EQ(w->calls, (std::vector<std::string>{"Initialize:2", "OnEnter"}));
    auto other = std::make_shared<SampleWindow>();
    debugger->RegisterDebuggerWindow("Profiler", other);
    Imgui::Press("Profiler");
    player.Step(0.1f);
    EXPECT_EQ(debugger->SelectedWindowPath(), "Profiler");
    EXPECT_EQ(w->calls.back(), "OnLeave");
    EXPECT_EQ(other->calls.back(), "OnEnter");
    // Removing the selected window makes it leave before it shuts down.
    EXPECT_TRUE(debugger->UnregisterDebuggerWindow("Profiler"));
    EXPECT_EQ(other->calls, (std::vector<std::string>{"Initialize:0", "OnEnter", "OnLeave", "Shutdown"}));
    // The test's own shared_ptr keeps w alive past the scene, so its log can still be read.
    scene.Clear();
    EXPECT_EQ(w->calls.back(), "Shutdown");
}

// Covers both kinds of imbalance: a group opened but not closed, then a group closed without
// having been opened.
TEST(Imgui, UnbalancedFrameIsReported) {
    Imgui::Reset();
    Imgui::BeginFrame();
    Imgui::BeginHorizontal();
    Imgui::EndFrame();
    EXPECT_FALSE(Imgui::LastFrameBalanced());
    Imgui::BeginFrame();
    Imgui::EndArea();
    Imgui::EndFrame();
    EXPECT_FALSE(Imgui::LastFrameBalanced());
    EXPECT_FALSE(Imgui::Button("outside a frame"));
}

}  // namespace
