// The renderer attached to the frame loop: screenshots, frame captures, rich text parsing.
#include <gtest/gtest.h>

#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/RenderSession.h"
#include "engine/RenderText.h"
#include "engine/UI.h"
#include "support/Support.h"

using namespace Vesk::Engine;

namespace {

// Asks for captures from its Update, as a game script would.
class Capturer : public Component {
public:
    // A request waits here until the next Update: an empty path or a null texture means nothing is
    // asked for.
    std::filesystem::path file;
    std::shared_ptr<RenderTexture> texture;
    // One entry per finished capture, in the order the callbacks run.
    std::vector<bool> outcomes;
    void Update() override {
        if (!file.empty()) {
            EXPECT_TRUE(FrameCapture::ToFile(file, [this](bool ok) { outcomes.push_back(ok); }));
        }
        if (texture) {
            EXPECT_TRUE(FrameCapture::ToTexture(texture, [this](bool ok) { outcomes.push_back(ok); }));
        }
        // Both requests are cleared once made, so a later Step doesn't ask for the same capture
        // again and add extra outcomes.
        file.clear();
        texture.reset();
    }
};

class RenderSessionTest : public ::testing::Test {
protected:
    // The frame is 40x30 and the 20x20 box sits in its middle, covering about x 10..29 and y
    // 5..24. That is why the tests probe pixel (20, 15) for full red.
    RenderSessionTest() {
        auto canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<RectTransform>();
        canvas->AddComponent<Canvas>();
        auto box = canvas->CreateChild("Box");
        box->AddComponent<RectTransform>()->sizeDelta = {20, 20};
        box->AddComponent<Image>()->color = {1, 0, 0, 1};
        capturer = scene.CreateGameObject("Capturer")->AddComponent<Capturer>();
    }
    // The size is forced here whatever the caller set. A failed start is only a non-fatal failure
    // and returns null, so each test must assert the session before using it.
    std::unique_ptr<RenderSession> Start(RenderSettings s) {
        s.device.width = 40;
        s.device.height = 30;
        std::string error;
        auto session = RenderSession::Start(player, s, &error);
        EXPECT_TRUE(session) << error;
        return session;
    }
    Vesk::Test::TempDir dir;
    Scene scene;
    // Built from the scene, so it has to be declared after it.
    Player player{scene};
    // A plain pointer to a component held by the scene; don't use it once the scene has been
    // emptied.
    Capturer* capturer = nullptr;
};

TEST_F(RenderSessionTest, WritesTheSeriesAndTheLastFrame) {
    RenderSettings s;
    s.screenshot = dir / "last.png";
    s.screenshotDir = dir / "series";
    // Five steps with an interval of 2 give files for frames 2 and 4; 5 is not a multiple, so it
    // gets none.
    s.screenshotEvery = 2;
    auto session = Start(s);
    ASSERT_TRUE(session);
    for (int i = 0; i < 5; ++i) player.Step(0.01f);
    player.Quit();  // the scene is gone; the last frame drawn is still what gets written
    std::string error;
    ASSERT_TRUE(session->Finish(&error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir / "series/frame_000002.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "series/frame_000004.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "series/frame_000005.png"));
    auto last = ImageData::Load(dir / "last.png");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width, 40);
    EXPECT_EQ(last->At(20, 15)[0], 255);  // the red box in the middle
}

TEST_F(RenderSessionTest, NoFrameDrawnIsAnErrorNotAnEmptyScreenshot) {
    RenderSettings s;
    s.screenshot = dir / "never.png";
    auto session = Start(s);
    ASSERT_TRUE(session);
    std::string error;
    // No Step ran between Start and Finish, so there is no frame to save: Finish reports failure
    // and creates no file.
    EXPECT_FALSE(session->Finish(&error));
    EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));
    // LastFrame still returns an image with a size here, so its being non-empty doesn't tell
    // whether a frame was drawn.
    EXPECT_FALSE(session->LastFrame().empty());
}

TEST_F(RenderSessionTest, CapturesTheCompletedFrameIntoAFileAndARenderTexture) {
    auto session = Start({});
    ASSERT_TRUE(session);
    // Deliberately not the frame's size, so the width check below shows that the capture resized
    // it.
    auto rt = std::make_shared<RenderTexture>(8, 8);
    capturer->file = dir / "capture.png";
    capturer->texture = rt;
    // One Update makes both requests, and both callbacks have run by the time Step returns.
    player.Step(0.01f);
    EXPECT_EQ(capturer->outcomes, (std::vector<bool>{true, true}));
    auto img = ImageData::Load(dir / "capture.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->At(20, 15)[0], 255);
    ASSERT_TRUE(rt->pixels);
    EXPECT_EQ(rt->width, 40);  // a capture takes the frame's size
    EXPECT_EQ(session->renderer().ReadPixels(rt).At(20, 15)[0], 255);
    // The request itself is still accepted, as Update expects; the failed write shows up only as
    // false in the callback.
    capturer->file = dir.Write("plain-file", "x") / "capture.png";  // a file is no directory
    player.Step(0.01f);
    EXPECT_EQ(capturer->outcomes.back(), false);
}

TEST(FrameCaptureTest, RefusedWhenNothingRenders) {
    // No session is alive in this test, so the request is turned down at once through the return
    // value.
    EXPECT_FALSE(FrameCapture::ToFile("x.png"));
    EXPECT_FALSE(FrameCapture::ToTexture(std::make_shared<RenderTexture>(4, 4)));
}

TEST(RenderDeviceTest, RefusesAbsurdSizes) {
    // The first pair is spelled out so the list's element type can be deduced. The cases are a
    // zero, a negative and an oversized side.
    for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {20000, 10}}) {
        RenderDeviceOptions o;
        o.width = w;
        o.height = h;
        std::string error;
        EXPECT_FALSE(RenderDevice::Create(o, &error)) << w << "x" << h;
        EXPECT_FALSE(error.empty());
    }
}

TEST(RichTextTest, TagsSetTheStyleAndUnknownTagsStayText) {
    const Color base{1, 1, 1, 1};
    struct Case {
        const char* text;
        bool rich;
        std::vector<std::string> runs;
    };
    // Text that isn't a valid tag stays in the run around it: with the bad colour, the closing tag
    // has nothing to close either, so the whole string comes back as one run.
    const Case cases[] = {
        {"plain", true, {"plain"}},
        {"a<b>b</b>c", true, {"a", "b", "c"}},
        {"<color=#ff0000>red</color>!", true, {"red", "!"}},
        {"<size=30>big</size>", true, {"big"}},
        {"<u>x</u>", true, {"<u>x</u>"}},  // unknown tags are text
        {"<color=#zz0000>x</color>", true, {"<color=#zz0000>x</color>"}},
        {"a<b>b", false, {"a<b>b"}},  // rich text off
        {"1 < 2 > 0", true, {"1 < 2 > 0"}},
        {"</b>x", true, {"</b>x"}},  // a closing tag with nothing open
    };
    for (const Case& c : cases) {
        auto runs = ParseRichText(c.text, base, 14, c.rich);
        std::vector<std::string> texts;
        for (auto& r : runs) texts.push_back(r.text);
        EXPECT_EQ(texts, c.runs) << c.text;
    }
    // Adjacent tags yield no empty runs, so there are just two. The last colour byte, 0x80, is
    // alpha: 128 / 255. The second run is back to non-bold because the tag was closed.
    auto runs = ParseRichText("<b><color=#00ff0080>g</color></b><size=30>s</size>", base, 14, true);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].bold);
    EXPECT_NEAR(runs[0].color.g, 1.0f, 1e-6);
    EXPECT_NEAR(runs[0].color.a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(runs[1].size, 30);
    EXPECT_FALSE(runs[1].bold);
}

TEST(ParticleEmissionTest, ContinuousEmissionIsBoundedAndDeterministic) {
    Scene scene;
    auto* ps = scene.CreateGameObject("P")->AddComponent<ParticleSystem>();
    ps->rateOverTime = 100;
    ps->main.startLifetime = MinMaxCurve(0.5f);
    ps->main.maxParticles = 30;
    ps->randomSeed = 7;
    ps->Play();
    // Four lifetimes long, so the number alive has levelled off at 100 * 0.5 = 50 before the cap.
    ps->Simulate(2.0f);
    std::vector<Particle> a, b;
    ps->GetParticles(a);
    EXPECT_EQ(a.size(), 30u);  // 50 alive by rate, capped at maxParticles
    ps->GetParticles(b);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].position, b[i].position);
    // Nothing is simulated again after the seed changes, yet the positions differ: particles are
    // worked out from the seed when they are read.
    ps->randomSeed = 8;
    ps->GetParticles(b);
    EXPECT_FALSE(a[0].position == b[0].position);
    // Stop also removes the particles still alive, rather than only ending emission.
    ps->Stop();
    ps->GetParticles(b);
    EXPECT_TRUE(b.empty());
}

}  // namespace
