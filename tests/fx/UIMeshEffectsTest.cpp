// The UI mesh effects: vertex lists before and after each modifier, and their failure logs.
#include <gtest/gtest.h>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ImageData.h"
#include "engine/RectTransform.h"
#include "engine/RenderProgram.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "framework/CaptureLogSink.h"
#include "fx/DrawMultiLine.h"
#include "fx/GuideMask.h"
#include "fx/OutlineScript.h"
#include "fx/SetImageUV2.h"

namespace Vesk::Test {
namespace {

using Engine::Color;
using Engine::Rect;
using Engine::UIVertex;
using Engine::Vector2;
using Engine::Vector3;
using Engine::VertexHelper;

// A vertex as a table row: x, y, u0, v0, u1x, u1y, u2x, u2y.
struct Row {
    float x, y, u, v, u1x, u1y, u2x, u2y;
};

// Compares x, y and the three uv sets of each vertex; z and colour are not looked at. The count is
// asserted first because the loop indexes the list by row number. A failed assertion leaves this
// helper but not the calling test, which runs on.
void ExpectVertices(const VertexHelper& vh, const std::vector<Row>& rows) {
    ASSERT_EQ(vh.currentVertCount(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        const UIVertex& v = vh.vertices()[i];
        const Row& r = rows[i];
        EXPECT_NEAR(v.position.x, r.x, 1e-4f);
        EXPECT_NEAR(v.position.y, r.y, 1e-4f);
        EXPECT_NEAR(v.uv0.x, r.u, 1e-5f);
        EXPECT_NEAR(v.uv0.y, r.v, 1e-5f);
        EXPECT_NEAR(v.uv1.x, r.u1x, 1e-5f);
        EXPECT_NEAR(v.uv1.y, r.u1y, 1e-5f);
        EXPECT_NEAR(v.uv2.x, r.u2x, 1e-5f);
        EXPECT_NEAR(v.uv2.y, r.u2y, 1e-5f);
    }
}

// A 64x32 atlas with one sprite at (16, 8) of 32x16: outer uv (0.25, 0.25)..(0.75, 0.75).
std::shared_ptr<Engine::SpriteAtlas> Atlas() {
    auto img = std::make_shared<Engine::ImageData>(64, 32, 0xffffffffu);
    return Engine::SpriteAtlas::FromImage("Fx", img, {{"band", Rect{16, 8, 32, 16}}});
}

// Gives each test a canvas on a 200x100 screen and an atlas to draw from. Messages arrive by two
// routes: the vertex effects write to the console list, the guide mask to the log capture.
class UIMeshEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is global and captures this fixture, so TearDown must replace it before the
        // fixture goes away.
        Engine::Console::SetSink([this](Engine::Console::Kind, std::string_view m) { console.emplace_back(m); });
        Engine::SpriteAtlasManager::Register("Fx", Atlas());
        Engine::Screen::width = 200;
        Engine::Screen::height = 100;
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<Engine::RectTransform>();
        canvas->AddComponent<Engine::Canvas>();
    }
    void TearDown() override {
        Engine::Console::SetSink({});
        Engine::SpriteAtlasManager::Reset();
    }
    // With the default anchors and pivot, pos is the offset of the node's centre from its
    // parent's: (40, 10) with size (30, 20) spans 25..55 by 0..20. The returned reference relies
    // on the parent to keep the child alive.
    Engine::GameObject& Node(Engine::GameObject& parent, const char* name, Vector2 pos, Vector2 size) {
        auto go = parent.CreateChild(name);
        auto* rt = go->AddComponent<Engine::RectTransform>();
        rt->anchoredPosition = pos;
        rt->sizeDelta = size;
        return *go;
    }
    Engine::Image& SpriteImage(const char* name) {
        auto& go = Node(*canvas, name, {0, 0}, {100, 40});
        auto* im = go.AddComponent<Engine::Image>();
        im->sprite = "Fx/band";
        return *im;
    }

    Engine::Scene scene;
    std::shared_ptr<Engine::GameObject> canvas;
    std::vector<std::string> console;
    Framework::ScopedLogCapture log;
};

TEST_F(UIMeshEffectsTest, ImageMeshesAreQuadsAlongTwoSides) {
    auto& im = SpriteImage("Plain");
    VertexHelper vh;
    // The rectangle is x, y, width, height, so it spans -50..50 by -20..20, with the sprite's
    // outer uv at its corners.
    im.PopulateMesh(vh, {-50, -20, 100, 40}, im.activeSprite());
    ExpectVertices(vh, {{-50, -20, 0.25f, 0.25f, 0, 0, 0, 0},
                        {50, -20, 0.75f, 0.25f, 0, 0, 0, 0},
                        {50, 20, 0.75f, 0.75f, 0, 0, 0, 0},
                        {-50, 20, 0.25f, 0.75f, 0, 0, 0, 0}});
    EXPECT_EQ(vh.indices(), (std::vector<int>{0, 1, 2, 2, 3, 0}));
}

// Each line becomes a strip, and the third argument picks its band of the sprite, counted from 1.
// The strips are 20 wide here, 10 to either side of the line. u runs from 0.25 at the start to
// 0.75 at the end, so the sprite stretches along the line whatever its direction.
TEST_F(UIMeshEffectsTest, DrawMultiLineCutsTheSpriteIntoBands) {
    auto& im = SpriteImage("Lines");
    auto* lines = im.gameObject()->AddComponent<DrawMultiLine>();
    lines->Start();
    lines->AddLineByLocalPos(Vector2{0, 0}, Vector2{100, 0}, 1);
    lines->AddLineByLocalPos(Vector3{0, 0, 0}, Vector3{0, 50, 0}, 2);
    EXPECT_EQ(im.verticesDirtyCount(), 2u);
    VertexHelper vh;
    im.PopulateMesh(vh, {-50, -20, 100, 40}, im.activeSprite());
    // The eight vertices expected below are the strips alone: the four that PopulateMesh wrote are
    // gone.
    lines->ModifyMesh(vh);
    // Band 1 of 2 is the lower half of the sprite (v 0.25..0.5), band 2 the upper (0.5..0.75).
    ExpectVertices(vh, {{0, 10, 0.25f, 0.25f, 0, 0, 0, 0},
                        {0, -10, 0.25f, 0.5f, 0, 0, 0, 0},
                        {100, -10, 0.75f, 0.5f, 0, 0, 0, 0},
                        {100, 10, 0.75f, 0.25f, 0, 0, 0, 0},
                        {-10, 0, 0.25f, 0.5f, 0, 0, 0, 0},
                        {10, 0, 0.25f, 0.75f, 0, 0, 0, 0},
                        {10, 50, 0.75f, 0.75f, 0, 0, 0, 0},
                        {-10, 50, 0.75f, 0.5f, 0, 0, 0, 0}});
    EXPECT_EQ(vh.indices(), (std::vector<int>{0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6}));
    // A quarter turn about z takes (x, y) to (-y, x) and so turns a line's direction into its
    // sideways offset. (1, 0) becomes (0, 1), which is why the first strip starts at (0, 10),
    // above its line.
    EXPECT_EQ(DrawMultiLine::GetMatrixRotateZ().Get(0, 1), -1.0f);
    lines->ClearLines();
    lines->ClearLines();  // nothing left: no rebuild asked
    // Two added lines and one clear that removed something make 3.
    EXPECT_EQ(im.verticesDirtyCount(), 3u);
}

// Each case breaks one precondition: a sprite must be set, and the image type must be Simple.
// ModifyMesh then leaves the vertices it was given and reports the reason once, however often it
// is called.
TEST_F(UIMeshEffectsTest, DrawMultiLineKeepsThePlainImageWhenItCannotDraw) {
    struct Case {
        const char* sprite;
        Engine::Image::Type type;
        const char* error;
    } cases[] = {{"", Engine::Image::Type::Simple, "Not Set Image Sprite"},
                 {"Fx/band", Engine::Image::Type::Sliced, "Image Type not the Simple"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        console.clear();
        auto& im = SpriteImage("Broken");
        im.sprite = c.sprite;
        im.type = c.type;
        auto* lines = im.gameObject()->AddComponent<DrawMultiLine>();
        lines->Start();
        lines->AddLineByLocalPos(Vector2{0, 0}, Vector2{10, 0}, 1);
        VertexHelper vh;
        im.PopulateMesh(vh, {-50, -20, 100, 40}, nullptr);
        lines->ModifyMesh(vh);
        lines->ModifyMesh(vh);  // the frame after: no second line in the log
        EXPECT_EQ(vh.currentVertCount(), 4);
        EXPECT_EQ(console, std::vector<std::string>{c.error});
    }
}

TEST_F(UIMeshEffectsTest, DrawMultiLineByWorldGoesThroughTheRectangle) {
    auto& im = SpriteImage("World");
    auto* lines = im.gameObject()->AddComponent<DrawMultiLine>();
    lines->Start();
    // No UI camera: world x, y are screen pixels; the rectangle's pivot sits at the centre.
    lines->AddLineByWorld({100, 50, 0}, {150, 50, 0}, 1);
    ASSERT_EQ(lines->lines.size(), 1u);
    // The centre of the 200x100 screen is (100, 50), which is the pivot and so local (0, 0); 50
    // pixels to the right give (50, 0).
    EXPECT_EQ(lines->lines[0].start, (Vector3{0, 0, 0}));
    EXPECT_EQ(lines->lines[0].to, (Vector3{50, 0, 0}));
    // This object has no canvas above it, so its world points cannot be converted. The line is
    // dropped rather than stored with wrong ends, and the console says why.
    auto orphan = scene.CreateGameObject("NoCanvas");
    orphan->AddComponent<Engine::RectTransform>();
    orphan->AddComponent<Engine::Image>();
    auto* lost = orphan->AddComponent<DrawMultiLine>();
    lost->Start();
    lost->AddLineByWorld({0, 0, 0}, {1, 1, 0}, 1);
    EXPECT_TRUE(lost->lines.empty());
    EXPECT_EQ(console.back(),
              "DrawMultiLine cannot add the line: the world points could not be converted to the rectangle");
}

// uv1 is uv0 rescaled to the sprite's own range: (0.75 - 0.25) / 0.5 = 1 at the right edge and 0
// at the left. The result does not depend on where the sprite lies in the atlas.
TEST_F(UIMeshEffectsTest, SetImageUV2StoresThePositionInsideTheSprite) {
    auto& im = SpriteImage("Uv2");
    auto* uv2 = im.gameObject()->AddComponent<SetImageUV2>();
    uv2->Start();
    VertexHelper vh;
    im.PopulateMesh(vh, {-50, -20, 100, 40}, im.activeSprite());
    uv2->ModifyMesh(vh);
    ExpectVertices(vh, {{-50, -20, 0.25f, 0.25f, 0, 0, 0, 0},
                        {50, -20, 0.75f, 0.25f, 1, 0, 0, 0},
                        {50, 20, 0.75f, 0.75f, 1, 1, 0, 0},
                        {-50, 20, 0.25f, 0.75f, 0, 1, 0, 0}});
    // Without a sprite there is no range to rescale by, so the calls leave the mesh as it was and
    // log one message between them.
    im.sprite.clear();
    uv2->ModifyMesh(vh);
    uv2->ModifyMesh(vh);
    EXPECT_EQ(console, std::vector<std::string>{"not set Image Sprite"});
    EXPECT_FLOAT_EQ(vh.vertices()[1].uv1.x, 1);  // unchanged
}

// Two glyph quads of a run, as a text graphic hands them over.
VertexHelper GlyphRun() {
    VertexHelper vh;
    // The position is x, y, width, height, but the uv is minimum and maximum corner. Both glyphs
    // have 0.025 uv per unit on both axes: 0.25 / 10, 0.2 / 8 and 0.5 / 20.
    vh.AddQuad({0, 0, 10, 20}, {0.0f, 0.5f, 0.25f, 1.0f}, Color::White());
    vh.AddQuad({12, 0, 8, 20}, {0.25f, 0.5f, 0.45f, 1.0f}, Color::White());
    return vh;
}

// uv1 and uv2 carry the minimum and maximum corner of the glyph's own texture area. Growing pushes
// uv0 outside it: 2 units at 0.025 each move the first glyph's right edge from 0.25 to 0.3, which
// belongs to the second glyph. With the box a shader can tell such samples apart.
TEST_F(UIMeshEffectsTest, OutlineGrowsEveryTriangleAndHandsItsTextureBox) {
    auto vh = GlyphRun();
    OutlineScript outline;
    outline.OutlineWidth = 2;
    outline.ModifyMesh(vh);
    // Six vertices per glyph (two triangles, each along two sides), every one moved 2 units out
    // from its triangle's centre; uv0 follows at the glyph's texels per unit.
    ASSERT_EQ(vh.currentVertCount(), 12);
    // As many indices as vertices: the triangles share no corners, since each one is moved by
    // itself.
    EXPECT_EQ(vh.currentIndexCount(), 12);
    ExpectVertices(vh, {{-2, -2, -0.05f, 0.45f, 0, 0.5f, 0.25f, 1},
                        {12, -2, 0.3f, 0.45f, 0, 0.5f, 0.25f, 1},
                        {12, 22, 0.3f, 1.05f, 0, 0.5f, 0.25f, 1},
                        {12, 22, 0.3f, 1.05f, 0, 0.5f, 0.25f, 1},
                        {-2, 22, -0.05f, 1.05f, 0, 0.5f, 0.25f, 1},
                        {-2, -2, -0.05f, 0.45f, 0, 0.5f, 0.25f, 1},
                        {10, -2, 0.2f, 0.45f, 0.25f, 0.5f, 0.45f, 1},
                        {22, -2, 0.5f, 0.45f, 0.25f, 0.5f, 0.45f, 1},
                        {22, 22, 0.5f, 1.05f, 0.25f, 0.5f, 0.45f, 1},
                        {22, 22, 0.5f, 1.05f, 0.25f, 0.5f, 0.45f, 1},
                        {10, 22, 0.2f, 1.05f, 0.25f, 0.5f, 0.45f, 1},
                        {10, -2, 0.2f, 0.45f, 0.25f, 0.5f, 0.45f, 1}});
    // Width 0: positions and uv0 stay, the boxes are still filled.
    auto flat = GlyphRun();
    outline.OutlineWidth = 0;
    outline.ModifyMesh(flat);
    EXPECT_EQ(flat.vertices()[1].position, (Vector3{10, 0, 0}));
    EXPECT_FLOAT_EQ(flat.vertices()[1].uv0.x, 0.25f);
    EXPECT_FLOAT_EQ(flat.vertices()[1].uv2.x, 0.25f);
    EXPECT_FLOAT_EQ(flat.vertices()[1].uv1.y, 0.5f);
}

// Adding the component runs the check. It wants a graphic, then a material on it, then the right
// shader, and reports the first one lacking. A failed check leaves the canvas channels as they
// were.
TEST_F(UIMeshEffectsTest, OutlineSetUpIsCheckedWhenCreated) {
    // The fields are filled before the instance is added, because adding it already hands colour
    // and width to the material. AddComponent would leave no moment to set them first.
    auto outlineOn = [&](Engine::GameObject& go) {
        auto o = std::make_shared<OutlineScript>();
        o->OutlineColor = {1, 0, 0, 1};
        o->OutlineWidth = 3;
        go.AddComponentInstance(o);
        return o;
    };
    auto& bare = Node(*canvas, "Bare", {0, 0}, {10, 10});
    outlineOn(bare);
    auto& plain = Node(*canvas, "Plain", {0, 0}, {10, 10});
    plain.AddComponent<Engine::Text>();
    outlineOn(plain);
    auto& wrong = Node(*canvas, "Wrong", {0, 0}, {10, 10});
    wrong.AddComponent<Engine::Text>()->material = Engine::Material::FromShader(Engine::Shader::Find("UI/Default"));
    outlineOn(wrong);
    EXPECT_EQ(console, (std::vector<std::string>{"No Graphic Component !", "No Material !",
                                                 "Shader is Not oakvane/ui/OutlineShader"}));
    auto* canvasComponent = canvas->GetComponent<Engine::Canvas>();
    EXPECT_EQ(canvasComponent->additionalShaderChannels, 0);
    // A proper set-up: the canvas passes uv1 and uv2, the material gets colour and width.
    auto& good = Node(*canvas, "Good", {0, 0}, {10, 10});
    auto* text = good.AddComponent<Engine::Text>();
    text->material = Engine::Material::FromShader(Engine::Shader::Find(OutlineScript::ShaderName));
    outlineOn(good);
    EXPECT_EQ(console.size(), 3u);
    // The texture box travels in uv1 and uv2, so both channels have to be on for it to reach the
    // shader.
    EXPECT_TRUE(canvasComponent->Passes(Engine::AdditionalCanvasShaderChannels::TexCoord1));
    EXPECT_TRUE(canvasComponent->Passes(Engine::AdditionalCanvasShaderChannels::TexCoord2));
    EXPECT_EQ(text->material->GetColor("_OutlineColor"), (Color{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(text->material->GetFloat("_OutlineWidth"), 3);
    EXPECT_EQ(text->verticesDirtyCount(), 1u);
}

// Follows one mask through closed, playing, moved and closed again. Play copies the target's place
// and size to mTargetArea and moves the button there. From then on the hole is read from
// mTargetArea, not from the object passed in.
TEST_F(UIMeshEffectsTest, GuideMaskFramesTheHoleAndItFollowsTheTarget) {
    auto& maskGo = Node(*canvas, "Mask", {0, 0}, {200, 100});
    auto& area = Node(maskGo, "Area", {0, 0}, {1, 1});
    auto& button = Node(maskGo, "Button", {0, 0}, {1, 1});
    auto& target = Node(*canvas, "Target", {40, 10}, {30, 20});
    // Built by hand so that mTargetArea is set before the component is added, which is when its
    // absence gets reported.
    auto mask = std::make_shared<GuideMask>();
    mask->mTargetArea = area.GetComponent<Engine::RectTransform>();
    mask->mButton = button.GetComponent<Engine::RectTransform>();
    mask->color = {0, 0, 0, 0.5f};
    maskGo.AddComponentInstance(mask);
    EXPECT_FALSE(log->Contains("Target Area is null"));
    ASSERT_NE(mask->material, nullptr);
    EXPECT_EQ(mask->material->shader->name, GuideMask::ShaderName);

    // Closed: the hole degenerates to the centre point.
    VertexHelper vh;
    mask->OnPopulateMesh(vh, {-100, -50, 200, 100});
    ExpectVertices(vh, {{-100, -50, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0},
                        {100, -50, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0},
                        {100, 50, 0, 0, 0, 0, 0, 0},
                        {0, 0, 0, 0, 0, 0, 0, 0},
                        {-100, 50, 0, 0, 0, 0, 0, 0}});
    // Vertices 0, 3, 5 and 7 are the mask's corners; 1, 2, 4 and 6 are the matching corners of the
    // hole. Eight triangles fill the bottom, right, top and left sides between them, and none
    // covers the hole. While closed, the inner four meet in one point, so the same triangles cover
    // the whole mask.
    EXPECT_EQ(vh.indices(), (std::vector<int>{0, 1, 2, 2, 3, 0, 3, 2, 4, 4, 5, 3, 6, 7, 5, 5, 4, 6, 7, 6, 1, 1, 0, 7}));

    mask->Play(target.GetComponent<Engine::RectTransform>());
    EXPECT_TRUE(maskGo.activeSelf());
    EXPECT_EQ(mask->mTarget.get(), mask->mTargetArea.get());
    // Centre minus half the size: 40 - 15 = 25 and 10 - 10 = 0. The maximum adds the halves
    // instead, giving 55 and 20.
    EXPECT_EQ(mask->mTargetMin, (Vector2{25, 0}));
    EXPECT_EQ(mask->mTargetMax, (Vector2{55, 20}));
    EXPECT_EQ(button.GetComponent<Engine::RectTransform>()->anchoredPosition, (Vector2{40, 10}));
    // The helper still holds the closed mesh, so the new positions at 1 and 4 also show that the
    // list is started over.
    mask->OnPopulateMesh(vh, {-100, -50, 200, 100});
    EXPECT_EQ(vh.vertices()[1].position, (Vector3{25, 0, 0}));
    EXPECT_EQ(vh.vertices()[4].position, (Vector3{55, 20, 0}));
    EXPECT_EQ(mask->_targetRectLeftTop, (Vector2{25, 20}));
    EXPECT_EQ(vh.vertices()[0].color, (Color{0, 0, 0, 0.5f}));

    // Input inside the hole passes through; elsewhere the mask takes it.
    EXPECT_FALSE(mask->IsRaycastLocationValid({140, 60}, nullptr));
    // Screen (20, 20) is local (-80, -30), outside the hole; (140, 60) above is local (40, 10),
    // its centre.
    EXPECT_TRUE(mask->IsRaycastLocationValid({20, 20}, nullptr));

    // The hole follows its target area each frame; a still one asks for no rebuild.
    auto dirty = mask->verticesDirtyCount();
    mask->RefreshView();
    EXPECT_EQ(mask->verticesDirtyCount(), dirty);
    mask->mTargetArea->anchoredPosition = {-60, -30};
    mask->LateUpdate();
    // The area took over the target's 30x20 size in Play, so its centre at (-60, -30) gives -60 -
    // 15 and -30 - 10.
    EXPECT_EQ(mask->mTargetMin, (Vector2{-75, -40}));
    EXPECT_GT(mask->verticesDirtyCount(), dirty);

    mask->Close();
    EXPECT_FALSE(maskGo.activeSelf());
    EXPECT_EQ(mask->mTarget.get(), nullptr);
    // A target that cannot be placed closes the mask.
    auto orphan = scene.CreateGameObject("Orphan");
    mask->Play(orphan->AddComponent<Engine::RectTransform>());
    EXPECT_FALSE(maskGo.activeSelf());
}

TEST_F(UIMeshEffectsTest, GuideMaskWithoutTargetAreaSaysSo) {
    auto& maskGo = Node(*canvas, "Mask", {0, 0}, {200, 100});
    // AddComponent leaves no chance to set mTargetArea first, so the error is written while it
    // runs.
    maskGo.AddComponent<GuideMask>();
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Target Area is null"));
}

}  // namespace
}  // namespace Vesk::Test
