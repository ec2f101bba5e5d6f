// Screen capture, blur and the material helpers, on the offscreen renderer.
#include <gtest/gtest.h>

#include "engine/Animator.h"
#include "engine/Camera.h"
#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/RenderDevice.h"
#include "engine/RenderFrame.h"
#include "engine/RenderProgram.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Template.h"
#include "engine/UI.h"
#include "framework/CaptureLogSink.h"
#include "fx/BlurEffect.h"
#include "fx/FxTemplates.h"
#include "fx/ReplaceMaterial.h"
#include "fx/SceneSampling.h"

namespace Vesk::Test {
namespace {

using Engine::Color;
using Engine::RenderTexture;

TEST(SceneSamplingTest, ArmsOnlyWithADestinationAndCopiesOnce) {
    Framework::ScopedLogCapture log;
    Engine::Scene scene;
    auto cam = scene.CreateGameObject("Camera");
    auto* sampling = cam->AddComponent<SceneSampling>();
    EXPECT_FALSE(sampling->enabled);  // created switched off
    int done = 0;
    // A null destination is refused as a whole: the error is logged and the callback is not stored
    // either.
    sampling->SetSamplingOperation([&] { ++done; }, nullptr);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error,
                              "SceneSampling.SetSamplingOperation: the destination texture is null"));
    EXPECT_FALSE(sampling->mSamplingOperate);
    EXPECT_TRUE(sampling->StartSampling());  // no callback: it copies the frame on
    // A callback without a destination cannot start.
    sampling->mSamplingOperate = [&] { ++done; };
    // Switched off by hand because the start above succeeded; otherwise the check after the
    // refused start could not show that it left the component off.
    sampling->enabled = false;
    EXPECT_FALSE(sampling->StartSampling());
    EXPECT_FALSE(sampling->enabled);

    // Half the size of the source in both directions, so the copy has to scale. The source has one
    // colour throughout, and scaling leaves it unchanged.
    auto dest = std::make_shared<RenderTexture>(2, 1);
    sampling->SetSamplingOperation([&] { ++done; }, dest);
    EXPECT_TRUE(sampling->StartSampling());
    RenderTexture src(4, 2), dst(4, 2);
    src.pixels = std::make_shared<Engine::ImageData>(4, 2, 0x20406080u);
    sampling->OnRenderImage(src, dst);
    EXPECT_EQ(done, 1);
    // The sampler switches itself off after one image, which is what makes the callback run once
    // per start.
    EXPECT_FALSE(sampling->enabled);
    EXPECT_EQ(dst.writeCount, 0u);  // the frame went to the texture, not on
    ASSERT_NE(dest->pixels, nullptr);
    // Channel 1 is green, the second byte of 0x20406080.
    EXPECT_EQ(dest->pixels->At(1, 0)[1], 0x40);
}

TEST(BlurEffectTest, IncompleteSetUpsAreErrors) {
    Framework::ScopedLogCapture log;
    Engine::Scene scene;
    Engine::Player player(scene);
    auto cam = scene.CreateGameObject("Camera");
    auto* sampling = cam->AddComponent<SceneSampling>();
    // Each case leaves out one of the three references and names the field that the warning must
    // mention.
    struct Case {
        bool shader, sampler, background;
        const char* missing;
    } cases[] = {
        {false, true, true, "mCurShader"}, {true, false, true, "mSceneSampling"}, {true, true, false, "mUIBGTexture"}};
    auto ui = scene.CreateGameObject("Backdrop");
    auto* raw = ui->AddComponent<Engine::RawImage>();
    for (auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // Cleared for each case, so a warning from the case before cannot satisfy the check.
        log->Clear();
        auto* blur = cam->AddComponent<BlurEffect>();
        if (c.shader) blur->mCurShader = Engine::Shader::Find(Engine::ShaderNames::Blur);
        if (c.sampler) blur->mSceneSampling = sampling;
        if (c.background) blur->mUIBGTexture = raw;
        // The first step runs the component's set-up, which is where the missing reference is
        // noticed and _Error is set.
        player.Step(0.02f);
        EXPECT_TRUE(blur->_Error);
        EXPECT_FALSE(blur->StartBlur());
        EXPECT_FALSE(blur->StopBlur());
        // A failed set-up allocates no texture.
        EXPECT_EQ(blur->mRenderTexture, nullptr);
        EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, std::string("BlurEffect on 'Camera' is not set up (") +
                                                                    c.missing + " is missing): it blurs nothing"));
        // An image step of a broken blur passes the frame on and switches off.
        RenderTexture src(4, 4), dst(4, 4);
        src.pixels = std::make_shared<Engine::ImageData>(4, 4, 0xff0000ffu);
        // Forced on to reach the image step, which must still write the frame to dst once, or the
        // camera's picture would be lost.
        blur->enabled = true;
        blur->OnRenderImage(src, dst);
        EXPECT_FALSE(blur->enabled);
        EXPECT_EQ(dst.writeCount, 1u);
        // Removed at once, so the next case starts on a camera without this broken blur.
        cam->DestroyComponentNow(blur);
    }
}

// A camera over a left-red, right-blue split, a full-screen backdrop and a pop-up panel.
class BlurFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The screen size must match the device size below, because the tests derive texture sizes
        // and pixel positions from 64 x 32.
        Engine::Screen::width = 64;
        Engine::Screen::height = 32;
        Engine::RenderDeviceOptions o;
        o.width = 64;
        o.height = 32;
        std::string error;
        device = Engine::RenderDevice::Create(o, &error);
        ASSERT_NE(device, nullptr) << error;
        renderer = std::make_unique<Engine::FrameRenderer>(*device);
        // Ties drawing to the player: each Step renders the scene, so Frame can read the pixels
        // right after it.
        player.SetRenderHook([this] { renderer->Render(scene); });

        auto camGo = scene.CreateGameObject("Camera");
        camGo->transform.localPosition = {0, 0, -10};
        auto* cam = camGo->AddComponent<Engine::Camera>();
        cam->orthographic = true;
        // Half the view height. At 64 x 32 the view is 6.4 by 3.2 units, so the sprite below, 3.2
        // wide and centred on x = 1.6, covers exactly the right half.
        cam->orthographicSize = 1.6f;
        cam->backgroundColor = {0.9f, 0.1f, 0.1f, 1};
        auto right = scene.CreateGameObject("Right");
        right->transform.localPosition = {1.6f, 0, 0};
        right->transform.localScale = {3.2f, 3.2f, 1};
        right->AddComponent<Engine::SpriteRenderer>()->color = {0.1f, 0.1f, 0.9f, 1};
        sampling = camGo->AddComponent<SceneSampling>();
        blur = camGo->AddComponent<BlurEffect>();
        // Shader, sampler and backdrop must all be set before the first step, otherwise the blur
        // marks itself as broken.
        blur->mCurShader = Engine::Shader::Find(Engine::ShaderNames::Blur);
        blur->mSceneSampling = sampling;

        auto canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Engine::RectTransform>();
        canvas->AddComponent<Engine::Canvas>();
        auto back = canvas->CreateChild("Backdrop");
        auto* rt = back->AddComponent<Engine::RectTransform>();
        // Anchors at opposite corners with no extra size stretch the backdrop over the whole
        // canvas.
        rt->anchorMin = {0, 0};
        rt->anchorMax = {1, 1};
        rt->sizeDelta = {0, 0};
        blur->mUIBGTexture = back->AddComponent<Engine::RawImage>();
        auto popup = canvas->CreateChild("Popup");
        auto* prt = popup->AddComponent<Engine::RectTransform>();
        prt->sizeDelta = {24, 12};
        popup->AddComponent<Engine::Image>()->color = {0.95f, 0.9f, 0.7f, 1};
    }
    Engine::ImageData Frame() {
        player.Step(0.02f);
        return device->ReadPixels();
    }

    Engine::Scene scene;
    Engine::Player player{scene};
    std::unique_ptr<Engine::RenderDevice> device;
    // Built on the device above, so it must stay declared after it in order to be destroyed first.
    std::unique_ptr<Engine::FrameRenderer> renderer;
    SceneSampling* sampling = nullptr;
    BlurEffect* blur = nullptr;
};

TEST_F(BlurFlowTest, CapturesOnceThenBlursOnceAndSwitchesOff) {
    // The first frame only sets the blur up. The texture is half the 64 x 32 screen in each
    // direction, the backdrop already points at it, and the blur is off again until StartBlur.
    Frame();
    ASSERT_FALSE(blur->_Error);
    ASSERT_NE(blur->mRenderTexture, nullptr);
    EXPECT_EQ(blur->mRenderTexture->width, 32);
    EXPECT_EQ(blur->mRenderTexture->height, 16);
    EXPECT_EQ(blur->mRenderTexture->format, Engine::RenderTextureFormat::ARGBHalf);
    EXPECT_FALSE(blur->enabled);
    auto* backdrop = blur->mUIBGTexture.get();
    EXPECT_EQ(backdrop->renderTexture, blur->mRenderTexture);
    // The backdrop is hidden by a zero scale, which StartBlur's capture later sets back to 1 and
    // StopBlur returns to 0.
    EXPECT_EQ(backdrop->gameObject()->transform.localScale.x, 0.0f);

    ASSERT_TRUE(blur->StartBlur());
    // In this frame the sampler fills the texture, switches itself off and hands over to the blur,
    // which does its work one frame later.
    auto captured = Frame();  // the capture frame: the scene itself stays on screen
    EXPECT_FALSE(sampling->enabled);
    EXPECT_TRUE(blur->enabled);
    EXPECT_EQ(backdrop->gameObject()->transform.localScale.x, 1.0f);
    // The version goes up by one for each write to the texture: 1 is the raw capture and 2 the
    // blurred result.
    EXPECT_EQ(blur->mRenderTexture->texelsVersion, 1u);
    EXPECT_GT(captured.At(2, 16)[0], 200);

    auto blurred = Frame();
    EXPECT_FALSE(blur->enabled);
    EXPECT_EQ(blur->mRenderTexture->texelsVersion, 2u);
    // Working textures borrowed for the passes must all have been returned, or every blur would
    // leave some behind.
    EXPECT_EQ(RenderTexture::TemporariesInUse(), 0);
    EXPECT_FLOAT_EQ(blur->material()->GetFloat("_DownSampleValue"), 5.0f / 16.0f);
    // The still is computed once: later frames leave it alone.
    Frame();
    EXPECT_EQ(blur->mRenderTexture->texelsVersion, 2u);
    // Across the red/blue edge the backdrop blends; far from it each side keeps its colour.
    const auto& t = blur->mRenderTexture->texels;
    // Texels lie row by row, 32 to a row with four floats each: texel(16, 8, 0) reads index (8 *
    // 32 + 16) * 4 = 1088. The reference t shows the live texture, so these reads have to come
    // before the next StartBlur.
    auto texel = [&](int x, int y, int c) { return t[(static_cast<size_t>(y) * 32 + x) * 4 + c]; };
    EXPECT_GT(texel(2, 8, 0), 0.8f);
    EXPECT_GT(texel(29, 8, 2), 0.8f);
    // Column 16 is the first one right of the edge, on the blue side, so red found there can only
    // have been spread by the blur.
    EXPECT_GT(texel(16, 8, 0), 0.2f);
    EXPECT_GT(texel(16, 8, 2), 0.2f);

    // A second StartBlur captures and blurs anew; StopBlur hides the still.
    ASSERT_TRUE(blur->StartBlur());
    Frame();
    Frame();
    // The second round adds one capture and one blur to the two writes already made.
    EXPECT_EQ(blur->mRenderTexture->texelsVersion, 4u);
    EXPECT_TRUE(blur->StopBlur());
    EXPECT_EQ(backdrop->gameObject()->transform.localScale.x, 0.0f);
}

TEST_F(BlurFlowTest, NoIterationsOnlyDownSamples) {
    // Set before the first frame, so that set-up and blur both run with it.
    blur->BlurIterations = 0;
    Frame();
    blur->StartBlur();
    Frame();
    Frame();
    // Even without blur passes the down-sampled picture is written back, so the count is the same
    // as in a full run.
    EXPECT_EQ(blur->mRenderTexture->texelsVersion, 2u);
    // The same value as with the default iterations, so it does not depend on their number.
    EXPECT_FLOAT_EQ(blur->material()->GetFloat("_DownSampleValue"), 5.0f / 16.0f);
    // Down-sampling alone keeps the edge sharp at the 4x2 working size, scaled up bilinearly.
    const auto& t = blur->mRenderTexture->texels;
    // Red of the texel at column 2, row 8. The limit is stricter than the 0.8 of the blurred case,
    // as less blue should reach this far; the background's own red is 0.9.
    EXPECT_GT(t[(8 * 32 + 2) * 4 + 0], 0.85f);
}

TEST(ReplaceMaterialTest, DictionariesKeepTheFirstEntryOfAName) {
    Engine::Scene scene;
    auto model = scene.CreateGameObject("Model");
    auto hand = model->CreateChild("Hand");
    auto gun = model->CreateChild("Gun");
    auto* animator = model->AddComponent<Engine::Animator>();
    auto r = std::make_shared<ReplaceMaterial>();
    auto invisible = std::make_shared<Engine::Material>();
    invisible->color = Color::Clear();
    auto second = std::make_shared<Engine::Material>();
    // Three entries under two names: the second WeaponDummy must lose to the first, which leaves
    // two bindings.
    r->DummyList = {{DummyName::WeaponDummy, ReplaceMaterial::TransformRef(&hand->transform)},
                    {DummyName::WeaponDummy, ReplaceMaterial::TransformRef(&gun->transform)},
                    {DummyName::ShootDummy, ReplaceMaterial::TransformRef(&gun->transform)}};
    // AddComponent returned a plain pointer, so the shared one the list needs is obtained from the
    // component itself. The second "body" entry is empty and would show up if it replaced the
    // first.
    r->AnimatorList = {{"body", std::static_pointer_cast<Engine::Animator>(animator->shared_from_this())},
                       {"body", {}}};
    r->MaterialList = {{MaterialName::Invisible, invisible}, {MaterialName::Invisible, second}};
    // The lists have to be filled before this call, because adding the component is what builds
    // the dictionaries; no frame is stepped in between.
    model->AddComponentInstance(r);
    EXPECT_EQ(r->_BindTransform.size(), 2u);
    EXPECT_EQ(r->_BindTransform[DummyName::WeaponDummy].lock().get(), &hand->transform);
    EXPECT_EQ(r->_BindTransform[DummyName::ShootDummy].lock().get(), &gun->transform);
    EXPECT_EQ(r->_AnimatorList["body"].lock().get(), animator);
    EXPECT_EQ(r->_MaterialList[MaterialName::Invisible], invisible);
    // A destroyed attachment point reads as gone, not as a dangling transform.
    hand->DestroyNow();
    // The local pointer would keep the object alive by itself. Only after it is let go can the
    // weak reference expire.
    hand.reset();
    EXPECT_EQ(r->_BindTransform[DummyName::WeaponDummy].lock(), nullptr);
}

TEST(ReplaceMaterialTest, TemplatesNameEntriesByPathAndCopiesPointAtTheirOwnTree) {
    // Must come before Parse, which has to know the ReplaceMaterial type named in the template.
    InstallFxTemplates();
    auto t = Engine::Template::Parse(R"({"name": "Hero", "components": [
        {"type": "SpriteRenderer"},
        {"type": "Animator", "states": ["Idle", {"name": "Hit", "color": [1, 0, 0]}], "defaultState": "Idle"},
        {"type": "ReplaceMaterial", "dummies": [["WeaponDummy", "Hand"], ["AuxDummy", ""]],
         "animators": [["body", ""]], "materials": [["Invisible", {"name": "Invisible", "color": [1, 1, 1, 0]}]]}],
      "children": [{"name": "Hand"}]})",
                                     "hero.json");
    Engine::Scene scene;
    // Two copies of one template, so that a reference resolved once and shared between them would
    // point into the wrong tree.
    auto a = t->Instantiate(scene), b = t->Instantiate(scene);
    auto* ra = a->GetComponent<ReplaceMaterial>();
    auto* rb = b->GetComponent<ReplaceMaterial>();
    EXPECT_EQ(ra->_BindTransform[DummyName::WeaponDummy].lock().get(), &a->Find("Hand")->transform);
    EXPECT_EQ(rb->_BindTransform[DummyName::WeaponDummy].lock().get(), &b->Find("Hand")->transform);
    // An empty path names the object that holds the component, while "Hand" is looked up among its
    // children.
    EXPECT_EQ(rb->_BindTransform[DummyName::AuxDummy].lock().get(), &b->transform);
    auto* animator = rb->_AnimatorList["body"].lock().get();
    ASSERT_EQ(animator, b->GetComponent<Engine::Animator>());
    EXPECT_EQ(animator->currentState(), "Idle");
    // The animator's switch shows on the renderer; the invisible material is there to swap in.
    EXPECT_TRUE(animator->Play("Hit"));
    // The new colour is visible straight after Play, without a frame being stepped. The template
    // gave three numbers, and the missing alpha counts as 1.
    EXPECT_EQ(b->GetComponent<Engine::SpriteRenderer>()->color, (Color{1, 0, 0, 1}));
    ASSERT_NE(rb->_MaterialList[MaterialName::Invisible], nullptr);
    EXPECT_EQ(rb->_MaterialList[MaterialName::Invisible]->color.a, 0.0f);
}

TEST(AnimatorTest, UnknownStatesAreRefusedWithAWarning) {
    std::vector<std::string> console;
    // The sink writes to a local vector by reference, so it is taken out again below before that
    // vector goes out of scope.
    Engine::Console::SetSink([&](Engine::Console::Kind, std::string_view m) { console.emplace_back(m); });
    Engine::Scene scene;
    auto go = scene.CreateGameObject("Slime");
    auto a = std::make_shared<Engine::Animator>();
    // Set before the component is added, so that it has a first state to start in.
    a->states = {{"Idle", {}, ""}, {"Run", {}, ""}};
    go->AddComponentInstance(a);
    EXPECT_EQ(a->currentState(), "Idle");  // no default: the first state
    EXPECT_FALSE(a->Play("Fly"));
    EXPECT_EQ(a->currentState(), "Idle");
    // Comparing the whole list also shows that the refused Play produced exactly one message and
    // nothing else was logged before it.
    EXPECT_EQ(console, std::vector<std::string>{"Animator on 'Slime' has no state named 'Fly'"});
    EXPECT_TRUE(a->Play("Run"));
    Engine::Console::SetSink({});
    try {
        Engine::Template::Parse(
            R"({"name": "x", "components": [{"type": "Animator", "states": ["A"], "defaultState": "B"}]})", "x.json");
        // Reached only if Parse accepts the template. A default state missing from the list must
        // be reported while parsing, before any object is made from it.
        ADD_FAILURE() << "accepted";
    } catch (const Engine::TemplateError& e) {
        EXPECT_EQ(e.message(), "no state is named 'B'");
    }
}

}  // namespace
}  // namespace Vesk::Test
