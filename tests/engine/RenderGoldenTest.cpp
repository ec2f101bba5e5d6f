// Small scenes, one feature each, drawn offscreen and compared with stored PNGs.
#include <gtest/gtest.h>

#include "engine/Camera.h"
#include "engine/ParticleSystem.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/RenderProgram.h"
#include "engine/RenderTestSupport.h"
#include "engine/Screen.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "fx/BlurEffect.h"
#include "fx/GuideMask.h"
#include "fx/LightningChain.h"
#include "fx/OutlineScript.h"
#include "fx/SceneSampling.h"

using namespace Vesk::Engine;
using Vesk::Test::ExpectMatchesGolden;
using Vesk::Test::RenderOffscreen;

namespace {

GameObject& UiNode(GameObject& parent, const std::string& name, Vector2 pos, Vector2 size) {
    auto go = parent.CreateChild(name);
    auto* rt = go->AddComponent<RectTransform>();
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    return *go;
}

Image& AddImage(GameObject& parent, const std::string& name, Vector2 pos, Vector2 size, Color c) {
    auto* im = UiNode(parent, name, pos, size).AddComponent<Image>();
    im->color = c;
    return *im;
}

GameObject& OverlayCanvas(Scene& scene, const std::string& name, int order) {
    auto go = scene.CreateGameObject(name);
    go->AddComponent<RectTransform>();
    go->AddComponent<Canvas>()->sortingOrder = order;
    return *go;
}

Camera& OrthoCamera(Scene& scene, Color background, float size = 5.0f) {
    auto go = scene.CreateGameObject("Camera");
    go->transform.localPosition = {0, 0, -10};
    auto* cam = go->AddComponent<Camera>();
    cam->orthographic = true;
    cam->orthographicSize = size;
    cam->backgroundColor = background;
    return *cam;
}

uint32_t Pixel(const ImageData& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A 16x16 frame: a 4-pixel orange border around a dark centre, with a 1-pixel light outline.
std::shared_ptr<SpriteAtlas> FrameAtlas() {
    auto img = std::make_shared<ImageData>(16, 16, 0x303040ffu);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            bool border = x < 4 || y < 4 || x > 11 || y > 11;
            if (edge)
                img->Set(x, y, 0xf0f0f0ffu);
            else if (border)
                img->Set(x, y, 0xe08020ffu);
        }
    auto atlas = SpriteAtlas::FromImage("Frames", img, {{"panel", Rect{0, 0, 16, 16}}});
    atlas->sprites["panel"]->border = {4, 4, 4, 4};
    return atlas;
}

class RenderGoldenTest : public ::testing::Test {
protected:
    void TearDown() override {
        SpriteAtlasManager::Reset();
        SortingLayer::Reset();
    }
    Scene scene;
};

// Canvases sort by sorting order whatever their scene order; inside one, later siblings draw
// over earlier ones; alpha and canvas-group alpha blend.
TEST_F(RenderGoldenTest, OverlappingImagesWithAlphaAndSortingOrders) {
    auto& front = OverlayCanvas(scene, "Front", 1);
    auto& back = OverlayCanvas(scene, "Back", 0);
    AddImage(back, "Blue", {15, 5}, {40, 40}, {0.1f, 0.2f, 0.9f, 1});
    AddImage(front, "Red", {-15, 0}, {40, 40}, {0.9f, 0.1f, 0.1f, 1});
    AddImage(front, "Green", {0, -10}, {50, 20}, {0.1f, 0.9f, 0.1f, 0.5f});
    auto& faded = UiNode(front, "Faded", {30, 20}, {20, 20});
    faded.AddComponent<CanvasGroup>()->alpha = 0.5f;
    AddImage(faded, "White", {0, 0}, {20, 20}, Color::White());

    auto img = RenderOffscreen(scene, 96, 64);
    ASSERT_FALSE(img.empty());
    // Red (order 1) lies over blue (order 0) where they overlap, though blue comes later.
    EXPECT_EQ(Pixel(img, 45, 28), 0xe61a1affu);
    // Blue alone, and the untouched black background.
    EXPECT_EQ(Pixel(img, 78, 40), 0x1a33e6ffu);
    EXPECT_EQ(Pixel(img, 2, 62), 0x000000ffu);
    // The white square at half group alpha over blue.
    const uint8_t* p = img.At(78, 12);
    EXPECT_NEAR(p[0], (255 + 0x1a) / 2, 2);
    EXPECT_NEAR(p[2], (255 + 0xe6) / 2, 2);
    ExpectMatchesGolden(img, "ui_overlap");
}

// 9-slicing keeps the 4-pixel borders crisp while the panel stretches; a filled image shows
// its fill amount from the left.
TEST_F(RenderGoldenTest, NineSlicedPanelAndFilledBar) {
    SpriteAtlasManager::Register("Frames", FrameAtlas());
    auto& canvas = OverlayCanvas(scene, "Canvas", 0);
    auto& panel = AddImage(canvas, "Panel", {0, 8}, {80, 36}, Color::White());
    panel.sprite = "Frames/panel";
    panel.type = Image::Type::Sliced;
    auto& bar = AddImage(canvas, "Bar", {0, -22}, {80, 10}, {0.2f, 0.8f, 0.3f, 1});
    bar.type = Image::Type::Filled;
    bar.fillAmount = 0.5f;

    auto img = RenderOffscreen(scene, 96, 64);
    ASSERT_FALSE(img.empty());
    // Panel spans x 8..87, y 6..41 (top down). Outline at its edge, border 3 pixels in, centre.
    EXPECT_EQ(Pixel(img, 8, 20), 0xf0f0f0ffu);
    EXPECT_EQ(Pixel(img, 10, 20), 0xe08020ffu);
    EXPECT_EQ(Pixel(img, 48, 24), 0x303040ffu);
    EXPECT_EQ(Pixel(img, 84, 24), 0xe08020ffu);
    // The bar covers its left half only.
    EXPECT_EQ(Pixel(img, 20, 53), 0x33cc4dffu);
    EXPECT_EQ(Pixel(img, 70, 53), 0x000000ffu);
    ExpectMatchesGolden(img, "nine_slice");
}

// Latin and Chinese in one line (DejaVu and WenQuanYi chosen per glyph), and rich text.
TEST_F(RenderGoldenTest, TextInTwoLanguagesAndRichText) {
    auto& canvas = OverlayCanvas(scene, "Canvas", 0);
    AddImage(canvas, "Back", {0, 0}, {200, 56}, {0.1f, 0.1f, 0.15f, 1});
    auto* line = UiNode(canvas, "Line", {0, 12}, {190, 26}).AddComponent<Text>();
    line->text = "Hello, 世界!";
    line->fontSize = 20;
    line->color = Color::White();
    auto* rich = UiNode(canvas, "Rich", {0, -14}, {190, 22}).AddComponent<Text>();
    rich->text = "<color=#ff5040>红色</color> <b>bold</b> <i>tilt</i> <size=10>small</size>";
    rich->fontSize = 16;
    rich->color = {0.8f, 0.9f, 1.0f, 1};
    rich->alignment = TextAnchor::MiddleCenter;

    auto img = RenderOffscreen(scene, 200, 56);
    ASSERT_FALSE(img.empty());
    int lit = 0, reddish = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.At(x, y);
            lit += p[1] > 128;
            reddish += p[0] > 180 && p[1] < 120;
        }
    EXPECT_GT(lit, 200);     // glyphs were drawn
    EXPECT_GT(reddish, 20);  // the colour tag took effect
    ExpectMatchesGolden(img, "text_two_languages");
}

// A burst at a fixed seed gives the same particles every run.
TEST_F(RenderGoldenTest, ParticleBurstAtFixedSeed) {
    OrthoCamera(scene, {0.05f, 0.05f, 0.1f, 1});
    auto go = scene.CreateGameObject("Sparks");
    go->transform.localPosition = {0, -3, 0};
    auto* ps = go->AddComponent<ParticleSystem>();
    ps->main.loop = false;
    ps->main.duration = 1.0f;
    ps->main.startLifetime = MinMaxCurve(2.0f);
    ps->main.startSpeed = MinMaxCurve(2.0f, 6.0f);
    ps->main.startSize = MinMaxCurve(0.3f, 0.8f);
    ps->main.startColor = {1.0f, 0.6f, 0.2f, 1};
    ps->main.gravityModifier = 0.2f;
    ps->rateOverTime = 0;
    ps->bursts = {{0.0f, 60}};
    ps->shapeAngle = 40;
    ps->shapeRadius = 0.5f;
    ps->randomSeed = 42;
    auto* r = go->AddComponent<ParticleSystemRenderer>();
    r->sharedMaterial = std::make_shared<Material>();
    r->sharedMaterial->blend = Material::Blend::Additive;
    ps->Play();
    ps->Simulate(0.6f);

    std::vector<Particle> particles;
    ps->GetParticles(particles);
    EXPECT_EQ(particles.size(), 60u);
    auto img = RenderOffscreen(scene, 96, 96);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(CompareImages(img, RenderOffscreen(scene, 96, 96), 0).pixelsOverTolerance, 0);
    ExpectMatchesGolden(img, "particle_burst");
}

// Vertex colours interpolate across a mesh; a line renderer strip narrows and changes colour.
TEST_F(RenderGoldenTest, MeshWithVertexColoursAndLine) {
    OrthoCamera(scene, {0, 0, 0, 1}, 3.0f);
    auto quad = scene.CreateGameObject("Quad");
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    mesh->colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    mesh->triangles = {0, 1, 2, 0, 2, 3};
    quad->AddComponent<MeshFilter>()->mesh = mesh;
    quad->AddComponent<MeshRenderer>();
    auto lineGo = scene.CreateGameObject("Line");
    auto* line = lineGo->AddComponent<LineRenderer>();
    line->positions = {{-4, -2.5f, 0}, {-1, 2.5f, 0}, {1, -2.5f, 0}, {4, 2.5f, 0}};
    line->startWidth = 0.5f;
    line->endWidth = 0.1f;
    line->startColor = {1, 1, 0, 1};
    line->endColor = {0, 1, 1, 1};
    line->sortingOrder = 1;

    auto img = RenderOffscreen(scene, 96, 64);
    ASSERT_FALSE(img.empty());
    // Near the lower-left vertex red dominates, near the upper-right blue.
    const uint8_t* ll = img.At(30, 52);
    const uint8_t* ur = img.At(64, 12);
    EXPECT_GT(ll[0], ll[2]);
    EXPECT_GT(ur[2], ur[0]);
    // At full strength: untextured vertex colours are not tinted by whatever the sampler reads.
    EXPECT_GT(ll[0], 200);
    EXPECT_GT(ur[2], 200);
    ExpectMatchesGolden(img, "mesh_vertex_colours");
}

// A camera draws an atlas sprite into a render texture; a UI raw image shows that texture.
TEST_F(RenderGoldenTest, RenderTextureShownByUiImage) {
    SpriteAtlasManager::Register("Frames", FrameAtlas());
    auto rt = std::make_shared<RenderTexture>(32, 32);
    auto& offCam = OrthoCamera(scene, {0.2f, 0.5f, 0.3f, 1}, 1.0f);
    offCam.targetTexture = rt;
    offCam.cullingMask.value = 1u << 9;
    auto sprite = scene.CreateGameObject("Framed");
    sprite->layer = 9;
    auto* sr = sprite->AddComponent<SpriteRenderer>();
    sr->spriteName = "Frames/panel";
    sprite->transform.localScale = {8, 8, 1};  // 16 px at 100 px/unit is 0.16 units; make it 1.28
    auto& screenCam = OrthoCamera(scene, {0.1f, 0.1f, 0.1f, 1});
    screenCam.cullingMask.value = 1u;  // Default only: the framed sprite is not on screen
    auto& canvas = OverlayCanvas(scene, "Canvas", 0);
    auto* raw = UiNode(canvas, "View", {0, 0}, {48, 48}).AddComponent<RawImage>();
    raw->renderTexture = rt;

    auto img = RenderOffscreen(scene, 96, 64);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(Pixel(img, 4, 4), 0x1a1a1affu);    // the screen camera's background
    EXPECT_EQ(Pixel(img, 26, 10), 0x33804dffu);  // the texture camera's background, in the raw image
    EXPECT_EQ(Pixel(img, 48, 32), 0x303040ffu);  // the sprite's centre, through the texture
    ExpectMatchesGolden(img, "render_texture");
}

}  // namespace

namespace {

// The presentation effects, one scene each.
class FxGoldenTest : public RenderGoldenTest {};

int Brightness(const ImageData& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    return p[0] + p[1] + p[2];
}

// A bolt between two points: the jittered chain in the line renderer, sparks along it.
TEST_F(FxGoldenTest, LightningBoltWithSparksAlongIt) {
    OrthoCamera(scene, {0.05f, 0.05f, 0.1f, 1}, 2.0f);
    auto bolt = scene.CreateGameObject("Bolt");
    auto* line = bolt->AddComponent<LineRenderer>();
    line->startWidth = line->endWidth = 0.08f;
    line->startColor = {0.7f, 0.85f, 1, 1};
    line->endColor = {0.4f, 0.6f, 1, 1};
    auto* chain = bolt->AddComponent<Vesk::LightningChain>();
    chain->_emitterPosition = {-3.2f, -0.5f, 0};
    chain->_receiverPosition = {3.2f, 0.5f, 0};
    chain->SetRandomSeed(3);
    chain->SetNoiseAmplitude(0.5f);
    chain->SetNoiseFrequency(0.4f);
    auto sparks = bolt->CreateChild("Sparks");
    auto* ps = sparks->AddComponent<ParticleSystem>();
    ps->main.startSpeed = MinMaxCurve(0.1f, 0.4f);
    ps->main.startSize = 0.12f;
    ps->main.startLifetime = 0.6f;
    ps->main.startColor = {0.8f, 0.9f, 1, 1};
    ps->rateOverTime = 60;
    ps->shapeAngle = 180;
    ps->randomSeed = 11;
    auto* pr = sparks->AddComponent<ParticleSystemRenderer>();
    pr->sharedMaterial = std::make_shared<Material>();
    pr->sharedMaterial->blend = Material::Blend::Additive;
    chain->Step(0.42f);
    ps->Simulate(0.5f);

    auto img = RenderOffscreen(scene, 128, 64);
    ASSERT_FALSE(img.empty());
    // The bolt crosses the middle column somewhere; the corners stay dark.
    int brightest = 0;
    for (int y = 0; y < 64; ++y) brightest = std::max(brightest, Brightness(img, 64, y));
    EXPECT_GT(brightest, 400);
    EXPECT_LT(Brightness(img, 1, 1), 80);
    ExpectMatchesGolden(img, "fx_lightning_bolt");
}

// A title with the outline program: the glyphs over a red border two units wide.
TEST_F(FxGoldenTest, OutlinedText) {
    auto& canvas = OverlayCanvas(scene, "Hud", 0);
    AddImage(canvas, "Back", {0, 0}, {160, 48}, {0.15f, 0.2f, 0.3f, 1});
    auto& title = UiNode(canvas, "Title", {0, 0}, {150, 40});
    auto* text = title.AddComponent<Text>();
    text->text = "Arena";
    text->fontSize = 26;
    text->color = Color::White();
    text->alignment = TextAnchor::MiddleCenter;
    text->material = Material::FromShader(Shader::Find(ShaderNames::Outline));
    auto outline = std::make_shared<Vesk::OutlineScript>();
    outline->OutlineColor = {0.9f, 0.15f, 0.1f, 1};
    outline->OutlineWidth = 2;
    title.AddComponentInstance(outline);

    auto img = RenderOffscreen(scene, 160, 48);
    ASSERT_FALSE(img.empty());
    int red = 0, white = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint8_t* p = img.At(x, y);
            red += p[0] > 180 && p[1] < 80 && p[2] < 80;
            white += p[0] > 220 && p[1] > 220 && p[2] > 220;
        }
    EXPECT_GT(red, 100);   // the border
    EXPECT_GT(white, 50);  // the glyphs inside it
    ExpectMatchesGolden(img, "fx_outlined_text");
}

// A guide mask darkening everything but a hole over the button it points at.
TEST_F(FxGoldenTest, GuideMaskWithItsHole) {
    Screen::width = 128;
    Screen::height = 64;
    auto& canvas = OverlayCanvas(scene, "Ui", 0);
    AddImage(canvas, "Field", {0, 0}, {128, 64}, {0.3f, 0.5f, 0.8f, 1});
    auto& button = AddImage(canvas, "Button", {30, 8}, {36, 20}, {0.2f, 0.85f, 0.3f, 1});
    auto& maskGo = UiNode(canvas, "Mask", {0, 0}, {128, 64});
    auto& area = UiNode(maskGo, "Area", {0, 0}, {1, 1});
    auto mask = std::make_shared<Vesk::GuideMask>();
    mask->mTargetArea = area.GetComponent<RectTransform>();
    mask->color = {0, 0, 0, 0.75f};
    maskGo.AddComponentInstance(mask);
    mask->Play(button.gameObject()->GetComponent<RectTransform>());

    auto img = RenderOffscreen(scene, 128, 64);
    ASSERT_FALSE(img.empty());
    // The hole's middle shows the button as it is; outside it the field is darkened.
    EXPECT_EQ(Pixel(img, 94, 24), 0x33d94dffu);
    const int field = 77 + 128 + 204;
    EXPECT_LT(Brightness(img, 10, 10), field / 2);
    EXPECT_GT(Brightness(img, 10, 10), 20);
    EXPECT_EQ(Pixel(img, 10, 10), 0x132033ffu);  // the field under black at 0.75 alpha, exactly
    ExpectMatchesGolden(img, "fx_guide_mask");
}

// The pause pop-up over a blurred still of the arena: capture, blur once, show behind the UI.
TEST_F(FxGoldenTest, BlurredBackdropBehindAPopup) {
    Screen::width = 128;
    Screen::height = 64;
    RenderDeviceOptions o;
    o.width = 128;
    o.height = 64;
    std::string error;
    auto device = RenderDevice::Create(o, &error);
    ASSERT_NE(device, nullptr) << error;
    FrameRenderer renderer(*device);
    Player player(scene);
    player.SetRenderHook([&] { renderer.Render(scene); });

    auto& cam = OrthoCamera(scene, {0.1f, 0.12f, 0.18f, 1}, 2.0f);
    for (int i = 0; i < 4; ++i) {
        auto tile = scene.CreateGameObject("Tile");
        tile->transform.localPosition = {-3.0f + 2.0f * i, (i % 2) ? 0.6f : -0.6f, 0};
        tile->AddComponent<SpriteRenderer>()->color = {0.9f - 0.2f * i, 0.3f + 0.2f * i, 0.4f, 1};
    }
    auto* sampling = cam.gameObject()->AddComponent<Vesk::SceneSampling>();
    auto* blur = cam.gameObject()->AddComponent<Vesk::BlurEffect>();
    blur->mCurShader = Shader::Find(ShaderNames::Blur);
    blur->mSceneSampling = sampling;
    blur->DownSampleNum = 3;
    blur->BlurIterations = 2;
    auto& canvas = OverlayCanvas(scene, "Ui", 0);
    auto& back = UiNode(canvas, "Backdrop", {0, 0}, {0, 0});
    back.GetComponent<RectTransform>()->anchorMin = {0, 0};
    back.GetComponent<RectTransform>()->anchorMax = {1, 1};
    blur->mUIBGTexture = back.AddComponent<RawImage>();
    AddImage(canvas, "Popup", {0, 0}, {60, 30}, {0.95f, 0.92f, 0.8f, 1});
    AddImage(canvas, "Button", {0, -6}, {30, 8}, {0.3f, 0.6f, 0.3f, 1});

    player.Step(0.02f);
    ASSERT_TRUE(blur->StartBlur());
    player.Step(0.02f);
    player.Step(0.02f);
    EXPECT_FALSE(blur->enabled);
    EXPECT_FALSE(sampling->enabled);
    auto img = device->ReadPixels();
    ASSERT_FALSE(img.empty());
    // Where two tiles meet the still is a blend, not a hard edge.
    EXPECT_EQ(Pixel(img, 64, 32), 0xf2ebccffu);  // the pop-up itself is sharp
    ExpectMatchesGolden(img, "fx_blurred_backdrop");
}

}  // namespace
