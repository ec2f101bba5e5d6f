// The link-click component and the grey switch, from C++ and from scripts.
#include <cmath>
#include <limits>

#include "../lua/HostFixture.h"
#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/ParticleSystem.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Screen.h"
#include "engine/TextPro.h"
#include "engine/UI.h"
#include "fx/TextProLinkClick.h"
#include "fx/UIGraySwitch.h"

namespace Vesk::Test {
namespace {

using Engine::PointerEventData;
using Engine::Vector2;

// A label with two links on an overlay canvas of a 1280x720 screen.
class WidgetsTextTest : public HostFixture {
protected:
    // The screen size is static and decides where the overlay canvas draws, so it is set before
    // the canvas is made and put back in TearDown for later tests.
    void SetUp() override {
        HostFixture::SetUp();
        Engine::Screen::width = 1280;
        Engine::Screen::height = 720;
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Engine::Canvas>();
        canvas->AddComponent<Engine::GraphicRaycaster>();
    }
    void TearDown() override {
        Engine::Screen::width = 1920;
        Engine::Screen::height = 1080;
        HostFixture::TearDown();
    }
    // Builds the label and its click component, and sets the members the other helpers use, so it
    // has to run before ClickAt or ScreenOf. Without text the label stays null and LinkCentre
    // cannot be used. The scene keeps the returned object alive.
    Engine::GameObject* MakeLinks(bool withText = true) {
        auto go = scene.CreateGameObject("Links");
        go->transform.SetParent(&canvas->transform);
        go->transform.SetPosition({640, 360, 0});
        auto* rect = go->AddComponent<Engine::RectTransform>();
        rect->sizeDelta = {400, 120};
        // With both anchors at one point, sizeDelta is the real size: local x runs from -200 to
        // 200 and y from -60 to 60.
        rect->anchorMin = rect->anchorMax = {0, 0};  // drawn around (640, 360) in pixels
        if (withText) {
            label = go->AddComponent<Engine::TextPro>();
            label->text = R"(Visit <link="shop">the shop</link> or <link="map">the map</link>)";
            label->fontSize = 24;
        }
        click = go->AddComponent<TextProLinkClick>();
        // Called by hand, because tests that step no player would otherwise click a component that
        // has not started.
        click->Start();
        return go.get();
    }
    // The screen point where a point of the label's rectangle space is drawn (an overlay canvas).
    Vector2 ScreenOf(Vector2 local) {
        // Starts as NaN, so a failed conversion cannot pass for a real point on the screen.
        Vector2 screen{NAN, NAN};
        EXPECT_TRUE(Engine::UILayout::LocalToScreen(*click->gameObject(), local, nullptr, screen));
        return screen;
    }
    void ClickAt(Vector2 local) {
        PointerEventData e;
        e.position = ScreenOf(local);
        click->OnPointerClick(e);
    }
    // Centre of the first rectangle of link i, counted from 0 in text order: 0 is the shop and 1
    // is the map. Using at() makes a missing link or rectangle throw instead of reading past the
    // end.
    Vector2 LinkCentre(int i) {
        const auto& r = label->links().at(static_cast<size_t>(i)).rects.at(0);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    std::shared_ptr<Engine::GameObject> canvas;
    Engine::TextPro* label = nullptr;
    TextProLinkClick* click = nullptr;
};

// Clicks the links in reverse of text order, so the expected list shows that the point decides
// which link is hit. The two misses must add neither a call nor a second log entry for the shop.
TEST_F(WidgetsTextTest, AClickOnALinkCallsBackWithItsIdAndTextAndLogsIt) {
    MakeLinks();
    std::vector<std::pair<std::string, std::string>> calls;
    click->OnClickLink = [&](const std::string& id, const std::string& text) { calls.emplace_back(id, text); };
    ClickAt(LinkCentre(1));
    ClickAt(LinkCentre(0));
    ClickAt({LinkCentre(0).x, LinkCentre(0).y - 40});  // beside the links: nothing
    ClickAt({-199, LinkCentre(0).y});                  // on "Visit": nothing
    const std::vector<std::pair<std::string, std::string>> want = {{"map", "the map"}, {"shop", "the shop"}};
    EXPECT_EQ(calls, want);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Info, "the map"));
    EXPECT_EQ(log->Count("the shop"), 1u);
}

// A missing label is tolerated: the click lands in the middle of the rectangle, yet it just leaves
// an Info message and the callback is not called.
TEST_F(WidgetsTextTest, WithoutTheRichTextComponentAClickIsLoggedAndIgnored) {
    MakeLinks(false);
    bool called = false;
    click->OnClickLink = [&](const std::string&, const std::string&) { called = true; };
    ClickAt({0, 0});
    EXPECT_FALSE(called);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Info, "has no rich-text component"));
}

// The script's error must end up in the log and not escape from OnPointerClick, or the second
// click would not be reached. The map is clicked first, so the shop's entry shows that the
// callback still works after raising.
TEST_F(WidgetsTextTest, ScriptsSetTheCallbackAndAnErrorInItIsReportedWithItsLine) {
    auto* go = MakeLinks();
    env().SetGlobal("links", go);
    Run(R"(
        clicked = {}
        local c = Vesk.TextProLinkClick.Get(links)
        c.OnClickLink = function(id, text)
            clicked[#clicked + 1] = id .. "=" .. text
            if id == "map" then error("no map today") end
        end
        ids = {}
        for i, l in ipairs(c.text.links) do ids[i] = l.id .. ":" .. l.firstCharacter .. ":" .. l.characterCount end
    )");
    // Positions count the visible characters from 0, without the tags. In "Visit the shop or the
    // map" the first link starts at 6 and has 8 characters, the second starts at 18 and has 7.
    EXPECT_EQ(Eval<std::string>("return table.concat(ids, ' ')"), "shop:6:8 map:18:7");
    ClickAt(LinkCentre(1));
    ClickAt(LinkCentre(0));
    EXPECT_EQ(Eval<std::string>("return table.concat(clicked, ' ')"), "map=the map shop=the shop");
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "test:6:")) << "the error names the script's line";
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "no map today"));
}

// The returned index counts from 0 as in C++, not from 1 as Lua tables do, and -1 means no link.
// The point may be a Vector3 or a Vector2, and nil is passed for the camera because the canvas is
// an overlay. The label covers x 440 to 840, so (1, 1) is far outside it.
TEST_F(WidgetsTextTest, ScriptsFindTheLinkUnderAPoint) {
    auto* go = MakeLinks();
    env().SetGlobal("links", go);
    const Vector2 p = ScreenOf(LinkCentre(1));
    env().SetGlobal("x", p.x);
    env().SetGlobal("y", p.y);
    EXPECT_EQ(
        Eval<int>("return Vesk.Engine.TextPro.Get(links):FindIntersectingLink(Vesk.Engine.Vector3(x, y, 0), nil)"), 1);
    EXPECT_EQ(Eval<int>("return Vesk.Engine.TextPro.Get(links):FindIntersectingLink(Vesk.Engine.Vector2(1, 1), nil)"),
              -1);
}

// Real dispatch: a script queues the pointer, frames of the player deliver the clicks.
TEST_F(WidgetsTextTest, ScriptedClicksReachTheCallbackInOrderAndAnErrorDoesNotStopThem) {
    // Pointer state is static, so it is cleared before the test and again at its end to keep
    // queued presses away from other tests.
    Engine::Input::Reset();
    scene.CreateGameObject("EventSystem")->AddComponent<Engine::EventSystem>();
    Engine::Player player{scene};
    std::vector<std::string> errors;
    // With a player running, the script's error arrives here, and the test expects exactly one for
    // the three clicks.
    player.onError = [&](const std::exception& e) { errors.emplace_back(e.what()); };
    auto* go = MakeLinks();
    env().SetGlobal("links", go);
    Run(R"(
        clicked = {}
        Vesk.TextProLinkClick.Get(links).OnClickLink = function(id, text)
            clicked[#clicked + 1] = id .. "=" .. text
            if id == "map" then error("no map today") end
        end
    )");
    // The third point lies just inside the lower left corner of the label, so it hits the object
    // but no link.
    const Vector2 map = ScreenOf(LinkCentre(1)), shop = ScreenOf(LinkCentre(0)), beside = ScreenOf({-199, -50});
    for (Vector2 at : {map, beside, shop}) {
        env().SetGlobal("x", at.x);
        env().SetGlobal("y", at.y);
        // Press and release are queued in separate frames, so each click takes two steps and the
        // press is handled before its release arrives.
        Run("Vesk.Input.Press(-1, x, y)");
        player.Step(1.0f / 60.0f);
        Run("Vesk.Input.Release(-1, x, y)");
        player.Step(1.0f / 60.0f);
    }
    EXPECT_EQ(Eval<std::string>("return table.concat(clicked, ' ')"), "map=the map shop=the shop");
    ASSERT_EQ(errors.size(), 1u);
    // The failing line is 5 here, again counting the empty first line of the raw string.
    EXPECT_NE(errors[0].find("test:5:"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("no map today"), std::string::npos) << errors[0];
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Info, "the shop"));
    Engine::Input::Reset();
}

// Two images share one material; the switch greys one of them.
class GraySwitchTest : public HostFixture {
protected:
    // Made anew for each test, so a property written in one cannot show up in another.
    std::shared_ptr<Engine::Material> shared = std::make_shared<Engine::Material>();
    Engine::Image* Image(const char* name, std::shared_ptr<Engine::Material> material) {
        auto go = scene.CreateGameObject(name);
        auto* image = go->AddComponent<Engine::Image>();
        image->material = std::move(material);
        return image;
    }
};

// Start must give the image its own copy of the material. Writing to the shared one would grey the
// other image too.
TEST_F(GraySwitchTest, TheCopyIsPrivateAndTheValueClamped) {
    shared->name = "UIGray";
    shared->SetFloat("_GrayEnable", 0.0f);
    Engine::Image* other = Image("Other", shared);
    Engine::Image* image = Image("Icon", shared);
    auto* sw = image->gameObject()->AddComponent<UIGraySwitch>();
    sw->Start();
    ASSERT_TRUE(sw->mMaterial);
    EXPECT_NE(sw->mMaterial, shared);
    EXPECT_EQ(image->material, sw->mMaterial);
    EXPECT_EQ(other->material, shared);
    // NaN needs its own row because a clamp made of plain comparisons lets it through; it has to
    // come out as 0. The 0.5 after it shows that the switch still takes normal values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, float>> cases = {{0.25f, 0.25f}, {1.0f, 1.0f}, {2.5f, 1.0f},
                                                        {-3.0f, 0.0f},  {nan, 0.0f},  {0.5f, 0.5f}};
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        sw->SetGray(in);
        EXPECT_FLOAT_EQ(sw->mMaterial->GetFloat("_GrayEnable"), out);
        EXPECT_FLOAT_EQ(shared->GetFloat("_GrayEnable"), 0.0f) << "the shared material is untouched";
    }
    EXPECT_TRUE(log->Messages(Framework::LogLevel::Warning).empty());
}

// The switch settles on its material once. One given after Start is not picked up, and two calls
// to SetGray add no further error to the single one logged.
TEST_F(GraySwitchTest, WithoutAMaterialTheErrorIsLoggedOnceAndTheSwitchIsInert) {
    Engine::Image* image = Image("Bare", nullptr);
    auto* sw = image->gameObject()->AddComponent<UIGraySwitch>();
    sw->Start();
    sw->SetGray(1.0f);
    image->material = shared;  // too late: the switch stays inert
    sw->SetGray(1.0f);
    EXPECT_EQ(log->Count("灰显ui控件中控制材质为空"), 1u);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "灰显ui控件中控制材质为空"));
    EXPECT_FALSE(sw->mMaterial);
    // The late material must not have been written to, not even with a property of value 0.
    EXPECT_FALSE(shared->HasProperty("_GrayEnable"));
}

// Start is not called here, so the private copy must exist by the time SetGray returns. The script
// renames the property before that call, 3 is clamped to 1, and the new property appears on the
// copy but not on the shared material.
TEST_F(GraySwitchTest, ScriptsGreyAnImageByItsOwnProperty) {
    Engine::Image* image = Image("Icon", shared);
    auto* sw = image->gameObject()->AddComponent<UIGraySwitch>();
    env().SetGlobal("icon", image->gameObject());
    Run(R"(
        local s = Vesk.UIGraySwitch.Get(icon)
        s.mGray = "_Gray"
        s:SetGray(3)
        value = s.mMaterial:GetFloat("_Gray")
    )");
    EXPECT_FLOAT_EQ(Eval<float>("return value"), 1.0f);
    EXPECT_FLOAT_EQ(sw->mMaterial->GetFloat("_Gray"), 1.0f);
    EXPECT_FALSE(shared->HasProperty("_Gray"));
}

}  // namespace
}  // namespace Vesk::Test
