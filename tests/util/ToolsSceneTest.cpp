/*
 * Covers the parts of Tools that work on geometry and on a live scene, first from C++ and then
 * through the Lua bindings. The geometry tests are plain functions compared with values worked out
 * by hand. The scene tests share a fixture that makes its own Scene the active one, captures the
 * log, and afterwards clears the static state that would otherwise reach the next test. Within a
 * scene test the steps often build on each other, with objects, components and positions left by
 * one check used by the next, so moving a line can change later expectations. The Lua test repeats
 * some of the C++ cases to show how out parameters, callbacks and overloads look from a script.
 */
#include <gtest/gtest.h>

#include "engine/EventSystem.h"
#include "engine/ParticleSystem.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "framework/CaptureLogSink.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"
#include "util/Tools.h"

namespace Vesk {
namespace {

using namespace Engine;

// Leaves room for single-precision arithmetic and for the rounded decimals in the tables; checks
// on angles in degrees use their own, wider limits.
constexpr float kTol = 1e-4f;

// ---- formation points, angles, lines: against values worked out by hand ---------------------------

struct PointsCase {
    int n;
    // Expected x and y in the order the function returns them. The order is part of the contract,
    // since points are compared index by index.
    std::vector<std::pair<float, float>> xy;
};

// A wrong count ends this helper before the loop could index past the shorter list, but the
// caller's loop goes on with its next case.
void ExpectPoints(const std::vector<Vector3>& got, const PointsCase& c, const char* what) {
    ASSERT_EQ(got.size(), c.xy.size()) << what << " n=" << c.n;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, c.xy[i].first, kTol) << what << " n=" << c.n << " point " << i;
        EXPECT_NEAR(got[i].y, c.xy[i].second, kTol) << what << " n=" << c.n << " point " << i;
        EXPECT_NEAR(got[i].z, 0.0f, kTol);
    }
}

TEST(ToolsGeometry, SmartNpcPointsSpreadOnTheArc) {
    // Direction (0, 1) × radius 2, rotated by k degrees about z: (−2 sin k, 2 cos k); fAngle 30.
    const float s30 = 1.0f, c30 = 1.7320508f, s15 = 0.5176381f, c15 = 1.9318517f, r45 = 1.4142136f;
    // The s, c and r constants already include the radius, for example s30 = 2 × sin 30° = 1. With
    // two points k is −15 and 15, so the first is (−2 sin −15°, 2 cos −15°) = (0.518, 1.932). Odd
    // counts have a point on the direction itself, even counts straddle it by half a step, and the
    // points do not come sorted by angle.
    const PointsCase cases[] = {
        {0, {}},
        {1, {{0, 2}}},
        {2, {{s15, c15}, {-s15, c15}}},                                   // −15, 15
        {3, {{s30, c30}, {0, 2}, {-s30, c30}}},                           // −30, 0, 30
        {4, {{r45, r45}, {s15, c15}, {-r45, r45}, {-s15, c15}}},          // −45, −15, 45, 15
        {5, {{s30, c30}, {c30, s30}, {0, 2}, {-s30, c30}, {-c30, s30}}},  // −30, −60, 0, 30, 60
    };
    for (auto& c : cases) ExpectPoints(Tools::GetSmartNpcPoints({0, 1, 0}, c.n, {0, 0, 0}, 30, 2), c, "arc");
    // The centre is added to the offset: (3, 4, 5) + (0, 2, 0), with z carried along.
    auto shifted = Tools::GetSmartNpcPoints({0, 1, 0}, 1, {3, 4, 5}, 30, 2);
    ASSERT_EQ(shifted.size(), 1u);
    EXPECT_EQ(shifted[0], (Vector3{3, 6, 5}));
}

TEST(ToolsGeometry, ParallelPointsSkipTheNearestSlotsForOddCounts) {
    // From (1, 0, 0) along (0, 1, 0): the line runs along (−1, 0, 0); interval 1.5.
    const PointsCase cases[] = {
        {0, {}},
        {1, {{1, 0}}},
        {2, {{1.75f, 0}, {0.25f, 0}}},                           // −0.5, 0.5
        {3, {{4, 0}, {1, 0}, {-2, 0}}},                          // −2, 0, 2
        {4, {{3.25f, 0}, {1.75f, 0}, {-1.25f, 0}, {0.25f, 0}}},  // −1.5, −0.5, 1.5, 0.5
        {5, {{4, 0}, {5.5f, 0}, {1, 0}, {-2, 0}, {-3.5f, 0}}},   // −2, −3, 0, 2, 3
    };
    // Each x is 1 − offset × 1.5, so offset −2 gives 4 and offset 0.5 gives 0.25. For three and
    // five points the offsets −1 and 1 are left out, which puts two intervals between the middle
    // point and its neighbours; even counts use the half offsets without such a gap.
    for (auto& c : cases) ExpectPoints(Tools::GetParallelPoints({1, 0, 0}, {0, 1, 0}, c.n, 1.5f), c, "line");
    // The worked example: 3 points, interval 1, from the origin along y.
    ExpectPoints(Tools::GetParallelPoints({0, 0, 0}, {0, 1, 0}, 3, 1), {3, {{2, 0}, {0, 0}, {-2, 0}}}, "example");
}

TEST(ToolsGeometry, AnglesAcrossTheHalfTurn) {
    // Two directions 0.01 either side of (−1, 0): 2·atan(0.01) = 1.1457628° apart.
    const float small = 1.1457628f;
    // Angle is the counter-clockwise turn from the first vector to the second, from 0 up to 360,
    // and does not depend on their lengths. From (1, 0) to (0, −1) that is 270, not 90. The pairs
    // close to (−1, 0) cross the place where atan2 jumps from 180 to −180, so a bare difference of
    // two such angles would be off by a full turn.
    struct Case {
        Vector2 from, to;
        float angle;
    } angles[] = {
        {{1, 0}, {0, -1}, 270},
        {{1, 0}, {0, 1}, 90},
        {{2, 0}, {5, 0}, 0},
        {{1, 0}, {-1, 0}, 180},
        {{-1, 0.01f}, {-1, -0.01f}, small},
        {{-1, -0.01f}, {-1, 0.01f}, 360 - small},
        {{0, 3}, {-4, 0}, 90},
    };
    for (auto& c : angles) EXPECT_NEAR(Tools::Angle(c.from, c.to), c.angle, 2e-4f) << c.from.x << "," << c.from.y;
    // Here the sign is the other way round: in the x/z plane a turn from +z to +x is positive, as
    // a rotation about +y is. The last row turns 180.00286° counter-clockwise, just past the half
    // turn, and so comes back as 179.99714° in the positive direction.
    struct Signed {
        float x1, z1, x2, z2, angle;
    } signedCases[] = {
        {1, 0, 0, 1, -90},
        {0, 1, 1, 0, 90},
        {3, 0, 5, 0, 0},
        {-1, 0.01f, -1, -0.01f, -small},
        {-1, -0.01f, -1, 0.01f, small},
        {1, 1, -1, -1.0001f, 179.99714f},
    };
    for (auto& c : signedCases)
        EXPECT_NEAR(Tools::AngleSignedInPlane(c.x1, c.z1, c.x2, c.z2), c.angle, 2e-4f) << c.x1 << "," << c.z1;
}

TEST(ToolsGeometry, LinesEllipseAndSteps) {
    // Starts at a value that none of the cases produce, so a call that left it alone would be
    // noticed. On failure the point is set to zero, not kept.
    Vector2 p{9, 9};
    EXPECT_TRUE(Tools::LineIntersectionPoint(p, {0, 0}, {2, 2}, {0, 2}, {2, 0}));
    EXPECT_EQ(p, (Vector2{1, 1}));
    EXPECT_TRUE(Tools::LineIntersectionPoint(p, {0, 1}, {4, 1}, {3, -5}, {3, 5}));
    EXPECT_EQ(p, (Vector2{3, 1}));
    EXPECT_FALSE(Tools::LineIntersectionPoint(p, {0, 0}, {1, 1}, {0, 1}, {1, 2})) << "parallel";
    EXPECT_EQ(p, (Vector2{0, 0}));
    // Put back to the marker, because the previous failure already left zero here and a missing
    // write would go unseen.
    p = {9, 9};
    EXPECT_FALSE(Tools::LineIntersectionPoint(p, {1, 1}, {1, 1}, {0, 1}, {1, 2})) << "a point is no line";
    EXPECT_EQ(p, (Vector2{0, 0}));

    // 10 and 5 are the half axes and 60 is in degrees: (10 × cos 60°, 5 × sin 60°) = (5, 4.33).
    const Vector2 e = Tools::GetRelativePositionOfEllipse(10, 5, 60);
    EXPECT_NEAR(e.x, 5, kTol);
    EXPECT_NEAR(e.y, 4.3301270f, kTol);

    float fx, fy, fz;
    // The fourth argument is the step and the result tells whether the target was reached. The
    // target is 5 away, so a step of 1 covers a fifth of the way, to (0.6, 0.8), and a step of 5
    // arrives.
    EXPECT_FALSE(Tools::V3_MoveTowards(0, 0, 0, 1, 3, 4, 0, fx, fy, fz));
    EXPECT_NEAR(fx, 0.6f, kTol);
    EXPECT_NEAR(fy, 0.8f, kTol);
    EXPECT_TRUE(Tools::V3_MoveTowards(0, 0, 0, 5, 3, 4, 0, fx, fy, fz));
    // Compared without a tolerance: on arrival the output is the target itself, not a sum that
    // could be slightly off.
    EXPECT_EQ(fx, 3);
    EXPECT_TRUE(Tools::V3_MoveTowards(3, 4, 0, 1, 3, 4.0005f, 0, fx, fy, fz)) << "within the precision";
}

// ---- scene helpers ----------------------------------------------------------------------------------

class ToolsSceneTest : public ::testing::Test {
protected:
    // Makes this scene the one that helpers without a scene argument look at, and drops any frame
    // time that an earlier test has set.
    void SetUp() override {
        Scene::SetActive(&scene);
        Time::Reset();
    }
    // The scene is emptied while it is still the active one, and the static pointer is withdrawn
    // before the fixture destroys the scene. Tools::_null and the input are static too; _null
    // could otherwise keep referring to an object of this test.
    void TearDown() override {
        scene.Clear();
        Scene::SetActive(nullptr);
        Tools::_null = {};
        Input::Reset();
    }
    Scene scene;
    // gtest builds a new fixture for every test, so the captured messages are those of one test
    // only and counts start from zero.
    Framework::ScopedLogCapture log;
};

TEST_F(ToolsSceneTest, HierarchyHelpers) {
    // The tree is R with children A and C, each of which has a child named B. `b` is the one under
    // A and `target` the one under C.
    auto r = scene.CreateGameObject("R");
    auto a = r->CreateChild("A");
    auto b = a->CreateChild("B");
    auto c = r->CreateChild("C");
    auto target = c->CreateChild("B");
    // The path is written from the node up to the root, so the node's own name comes first.
    EXPECT_EQ(Tools::GetRootPathName(b->transform), "/B/A/R");
    EXPECT_EQ(Tools::DFSFindObject(r->transform, "B"), b.get()) << "A's subtree before C";
    EXPECT_EQ(Tools::DFSFindObject(r->transform, "R"), nullptr) << "not the parent itself";
    EXPECT_EQ(Tools::GetSceneNode("Z", r->transform), nullptr);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Find GemeObject Error: Z"));
    // The last argument turns off the error message that the previous miss produced.
    EXPECT_EQ(Tools::GetSceneNode("Y", *r, false), nullptr);
    EXPECT_FALSE(log->Contains("Y"));
    b->AddComponent<Image>();
    EXPECT_NE(Tools::GetChildComponent<Image>(r->transform, "A/B"), nullptr);
    // The node exists but lacks the component. That gives null just as a wrong path does; the
    // message checked below is the one for the wrong path.
    EXPECT_EQ(Tools::GetChildComponent<Text>(r->transform, "A/B"), nullptr);
    EXPECT_EQ(Tools::GetChildComponent<Image>(r->transform, "A/Q"), nullptr);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Get Child Error: A/Q"));
    EXPECT_EQ(Tools::GetChildComponent<Image>("A/B", nullptr), nullptr);

    // The path is resolved from R, so it picks the B under C although a search by name alone would
    // find the one under A first.
    Tools::SetActive(*r, false, std::string_view("C/B"));
    EXPECT_FALSE(target->activeSelf());
    // A path that leads nowhere must be tolerated; there is no result to check, only that the call
    // returns.
    Tools::SetActive(r->transform, true, std::string_view("nowhere"));
    // The layer is passed down to B but must not reach the parent R.
    Tools::SetLayer(*a, 7);
    EXPECT_EQ(b->layer, 7);
    EXPECT_EQ(r->layer, 0);
    Tools::SetStaticRecursively(*a);
    EXPECT_TRUE(a->isStatic && b->isStatic);
    EXPECT_FALSE(c->isStatic);

    // This happens in two stages: the parent loses its children at once, while the children
    // themselves count as destroyed only after the flush. Their handles stay readable here because
    // the test still holds them.
    Tools::DestroySceneNodeChildren(*r);
    EXPECT_TRUE(r->children().empty());
    EXPECT_FALSE(a->IsDestroyed()) << "destroyed at the end of the frame";
    scene.FlushDestroyed();
    EXPECT_TRUE(a->IsDestroyed() && c->IsDestroyed());
}

TEST_F(ToolsSceneTest, IsNullFollowsTheEngineObjectEquality) {
    auto go = scene.CreateGameObject("Alive");
    EXPECT_TRUE(Tools::IsNull({}));
    EXPECT_FALSE(Tools::IsNull(go.get()));
    auto* image = go->AddComponent<Image>();
    EXPECT_FALSE(Tools::IsNull(image));
    go->DestroyNow();  // still referenced here
    // The handle is not empty, but the object behind it has been destroyed, and that is enough for
    // IsNull. The components of the object follow it.
    EXPECT_TRUE(Tools::IsNull(go.get()));
    EXPECT_TRUE(Tools::IsNull(image));
    auto other = scene.CreateGameObject("Other");
    // IsNull compares with the value of _null, which is normally empty. With a living object put
    // there, that object counts as null and an empty reference no longer does.
    Tools::_null = other.get();
    EXPECT_TRUE(Tools::IsNull(other.get()));
    EXPECT_FALSE(Tools::IsNull({}));
}

TEST_F(ToolsSceneTest, FindShaderAsksOnceAndReportsAMissOnce) {
    // The cache is static, so an entry left by another test could answer the first lookup and
    // suppress the message counted below.
    Tools::CacheShaders.clear();
    EXPECT_EQ(Tools::FindShader("Nope/Missing"), nullptr);
    EXPECT_EQ(Tools::FindShader("Nope/Missing"), nullptr);
    // Two lookups but one message: the first stores the miss and the second is answered from the
    // cache. The text has to match what FindShader logs.
    EXPECT_EQ(log->Count("缺少Shader：Nope/Missing  ， 检查Graphics Settings的预置shader"), 1u);
    auto ui = Tools::FindShader("UI/Default");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->renderQueue, 3000);
    Shader::Register("Late/Added");
    EXPECT_EQ(Tools::FindShader("Nope/Missing"), nullptr) << "a miss is cached";
    Shader::Reset();
    // Removes the stored miss, which would otherwise outlive this test.
    Tools::CacheShaders.clear();
}

TEST_F(ToolsSceneTest, ParticleRenderHelpers) {
    auto root = scene.CreateGameObject("Fx");
    auto child = root->CreateChild("Child");
    auto grand = child->CreateChild("Grand");
    EXPECT_FALSE(Tools::SetParticleSystemRenderSortOrder(root->transform, 5)) << "no renderer anywhere";
    // The renderer sits two levels below the root, so a search of the direct children alone would
    // still return false.
    auto* r = grand->AddComponent<ParticleSystemRenderer>();
    EXPECT_TRUE(Tools::SetParticleSystemRenderSortOrder(root->transform, 5));
    EXPECT_EQ(r->sortingOrder, 5);

    auto shared = std::make_shared<Material>();
    r->sharedMaterial = shared;
    // This renderer lies outside the tree that is passed in and is reached only through the
    // material it shares.
    auto* other = scene.CreateGameObject("Elsewhere")->AddComponent<ParticleSystemRenderer>();
    other->sharedMaterial = shared;
    // Without a second argument the queue becomes 3900.
    Tools::SetParticleSystemRenderQueue(root->transform);
    EXPECT_EQ(other->sharedMaterial->renderQueue, 3900) << "the shared material changes for every user";

    Tools::ScaleParticleSystem(*root, 2);
    EXPECT_EQ(root->transform.localScale, (Vector3{2, 2, 2})) << "no system: the object itself";
    child->AddComponent<ParticleSystem>();
    grand->AddComponent<ParticleSystem>();
    grand->SetActive(false);
    // The same call as above now behaves differently, because there are particle systems below the
    // root. The root keeps its 2, and the objects that carry a system get a local scale of 3; the
    // factor is assigned, not multiplied with what was there.
    Tools::ScaleParticleSystem(*root, 3);
    EXPECT_EQ(root->transform.localScale, (Vector3{2, 2, 2}));
    EXPECT_EQ(child->transform.localScale, (Vector3{3, 3, 3}));
    EXPECT_EQ(grand->transform.localScale, (Vector3{3, 3, 3})) << "inactive ones too";
}

TEST_F(ToolsSceneTest, AdjustCollidersCenterZ) {
    auto root = scene.CreateGameObject("Root");
    root->transform.localPosition = {0, 0, 2};
    auto* box = root->AddComponent<BoxCollider>();
    box->center = {1, 2, 0.5f};
    auto* cap = root->AddComponent<CapsuleCollider>();
    auto hidden = root->CreateChild("Hidden");
    hidden->SetActive(false);
    auto* sphere = hidden->AddComponent<SphereCollider>();
    Tools::AdjustCollidersCenterZ(*root, 10);
    // The new z is the given value minus the old centre and minus the object's own z: 10 − 0.5 − 2
    // = 7.5. The x and y of the centre are kept.
    EXPECT_EQ(box->center, (Vector3{1, 2, 10 - 0.5f - 2}));
    // The capsule sits on the same object yet is left alone; the box formula would have moved its
    // centre to z = 8.
    EXPECT_EQ(cap->center, (Vector3{}));
    EXPECT_EQ(sphere->center, (Vector3{})) << "inactive descendants are left alone";
}

TEST_F(ToolsSceneTest, TransformsAndMovementSteps) {
    auto parent = scene.CreateGameObject("P");
    parent->transform.localPosition = {10, 0, 0};
    auto child = scene.CreateGameObject("C");
    child->transform.localPosition = {12, 1, 0};
    child->transform.localScale = {3, 3, 3};
    // The world position (12, 1, 0) is preserved, which under a parent at x = 10 reads as local
    // (2, 1, 0). The scale of 3 is not preserved and goes back to one.
    Tools::SetParent(child->transform, parent->transform, true, false, false);
    EXPECT_EQ(child->transform.localPosition, (Vector3{2, 1, 0})) << "kept";
    EXPECT_EQ(child->transform.localScale, (Vector3{1, 1, 1})) << "reset";
    // With no parent given the child moves to the top of the scene and its local position is
    // cleared.
    Tools::SetParent(child->transform);
    EXPECT_EQ(child->transform.parent(), nullptr);
    EXPECT_EQ(child->transform.localPosition, (Vector3{}));

    Tools::SetPosition(child->transform, 1, 0, 0, true);
    Tools::RotateUpAround(child->transform, 0, 0, 0, 90);
    EXPECT_NEAR(child->transform.position().z, -1, kTol) << "x turns to −z about +y";
    Tools::LookAt(child->transform, 0, 0, 5);
    // The object's forward axis is its local +z. It stands at about (0, 0, −1) and looks at (0, 0,
    // 5), so forward must be +z.
    const Vector3 fwd = child->transform.rotation() * Vector3{0, 0, 1};
    EXPECT_NEAR(fwd.z, 1, kTol);
    // The limit is in radians: 0.5 is about 29° of the 90° needed, while 2 is about 115° and
    // enough to finish the turn.
    EXPECT_FALSE(Tools::ForwardTowards(child->transform, 0.5f, 1, 0, 0)) << "90° needs more than 0.5 rad";
    EXPECT_TRUE(Tools::ForwardTowards(child->transform, 2, 1, 0, 0));
    Tools::SetEuler(child->transform, 0, 90, 0);
    Tools::AddEuler(child->transform, 0, 45, 0);
    EXPECT_NEAR(VectorMath::EulerAngles(child->transform.localRotation).y, 135, 1e-3f);
    // The object is still near (0, 0, −1), about 11 from the target, so a step of 1 falls short
    // and a step of 100 arrives.
    EXPECT_FALSE(Tools::MoveTowards(child->transform, 1, 0, 0, 10));
    EXPECT_TRUE(Tools::MoveTowards(child->transform, 100, 0, 0, 10));

    auto* rect = child->AddComponent<RectTransform>();
    // The frame time is set by hand: speed 10 over half a second moves 5 of the 20 units, so the
    // target is not reached yet.
    Time::deltaTime = 0.5f;
    EXPECT_FALSE(Tools::ScreenScreenTowards(*rect, 10, 20, 0, 99));
    EXPECT_EQ(rect->anchoredPosition, (Vector2{5, 0})) << "speed × the frame time";
    Tools::SetAnchorPosition3D(*rect, 1, 2, 3);
    EXPECT_EQ(child->transform.localPosition.z, 3);

    auto* body = child->AddComponent<Rigidbody>();
    // The new position is visible in the transform right away, with no physics step in between.
    Tools::SetRigidPosition(*body, 4, 5, 6);
    EXPECT_EQ(child->transform.localPosition, (Vector3{4, 5, 6}));
}

TEST_F(ToolsSceneTest, WorldToUILocalPointMatchesAHandComputedPoint) {
    // World camera at the origin, fov 90: (1, 1, 2) lands on the pixel (1230, 810) of 1920×1080.
    Screen::width = 1920;
    Screen::height = 1080;
    auto* world = scene.CreateGameObject("World")->AddComponent<Camera>();
    // At fov 90 the view reaches 2 units up at depth 2, so y = 1 is half of the upper 540 pixels:
    // 540 + 270 = 810. Pixels are square, so x gives 960 + 270 = 1230.
    world->fieldOfView = 90;
    auto uiGo = scene.CreateGameObject("UI");
    uiGo->transform.localPosition = {960, 540, -100};
    auto* ui = uiGo->AddComponent<Camera>();
    ui->orthographic = true;
    // Half of the screen height, so one world unit equals one pixel for this camera. Together with
    // its place at (960, 540) this makes world x and y the same numbers as pixel coordinates,
    // which the expected values rely on.
    ui->orthographicSize = 540;
    auto panel = scene.CreateGameObject("Panel");
    panel->transform.localPosition = {1060, 640, 0};  // (100, 100) right of and above the centre
    auto* rect = panel->AddComponent<RectTransform>();
    float ox = 9, oy = 9;
    ASSERT_TRUE(Tools::WorldToUILocalPoint(1, 1, 2, *world, ui, *rect, ox, oy));
    EXPECT_NEAR(ox, 170, 0.05f);  // 1230 − 1060
    EXPECT_NEAR(oy, 170, 0.05f);  // 810 − 640
    // The panel now lies behind the UI camera, which stands at z = −100 and looks along +z, so no
    // point on it can be hit. The outputs are set to zero in that case.
    panel->transform.localPosition = {960, 540, -500};
    EXPECT_FALSE(Tools::WorldToUILocalPoint(1, 1, 2, *world, ui, *rect, ox, oy));
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
}

TEST_F(ToolsSceneTest, PointerOverUIAndCastWrappers) {
    EXPECT_FALSE(Tools::IsPointerOverUIObject()) << "no event system";
    scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<Canvas>();
    canvas->AddComponent<GraphicRaycaster>();
    auto button = canvas->CreateChild("Button");
    button->transform.localPosition = {100, 100, 0};
    auto* rect = button->AddComponent<RectTransform>();
    rect->anchorMin = rect->anchorMax = {0, 0};  // drawn around (100, 100) in pixels
    button->AddComponent<Image>();
    // 20 pixels to the right of and below the button's centre, still inside its rectangle; the
    // second position is 400 pixels away from the centre.
    Input::mousePosition = {120, 80, 0};
    EXPECT_TRUE(Tools::IsPointerOverUIObject());
    Input::mousePosition = {500, 80, 0};
    EXPECT_FALSE(Tools::IsPointerOverUIObject());

    auto wall = scene.CreateGameObject("Wall");
    wall->transform.localPosition = {0, 0, 10};
    wall->AddComponent<BoxCollider>();
    // Collects a distance for each hit that is reported, in call order. Casts that miss add
    // nothing, so the count at the end checks them as well.
    std::vector<float> seen;
    auto record = [&](const RaycastHit& h) { seen.push_back(h.distance); };
    EXPECT_TRUE(Tools::PhysicsRaycast(Ray({0, 0, 0}, {0, 0, 1}), record));
    EXPECT_FALSE(Tools::PhysicsRaycast(Ray({0, 0, 0}, {0, 0, -1}), record));
    EXPECT_TRUE(Tools::PhysicsLinecast(0, 0, 0, 0, 0, 20, -1, record));
    // Bit 3 selects layer 3 only, while the wall is on layer 0. For the same reason mask 1 finds
    // it below and mask 2 does not.
    EXPECT_FALSE(Tools::PhysicsLinecast(0, 0, 0, 0, 0, 20, 1 << 3, record));
    EXPECT_TRUE(Tools::PhysicsRaycastMask(Ray({0, 0, 0}, {0, 0, 1}), 1, record));
    EXPECT_FALSE(Tools::PhysicsRaycastMask(Ray({0, 0, 0}, {0, 0, 1}), 2, record)) << "the integer is a mask";
    EXPECT_TRUE(Tools::PhysicsSphereCast({0, 0, 0}, 0.25f, {0, 0, 1}, 50, -1, record));
    EXPECT_TRUE(Tools::PhysicsCapsuleCast(0, -1, 0, 2, 0.25f, 0, 0, 1, 50, -1, record));
    // At this height the capsule passes over the wall, whose top is at y = 0.5, and nothing is
    // recorded. The result is true all the same, so a caller learns about hits only through the
    // callback.
    EXPECT_TRUE(Tools::PhysicsCapsuleCastAll(0, 5, 0, 1, 0.25f, 0, 0, 1, 50, -1, record)) << "true without hits";
    EXPECT_TRUE(Tools::PhysicsCapsuleCastAll(0, 5, 0, 1, 0.25f, 0, 0, 1, 50, -1)) << "true without a callback";
    // The five are the ray, the line, the masked ray, the sphere and the single capsule cast.
    ASSERT_EQ(seen.size(), 5u);
    // The wall is one unit thick around z = 10, so its near face is at 9.5. The sphere, seen[3],
    // stops its radius earlier, at 9.25.
    EXPECT_NEAR(seen[0], 9.5f, 2e-3f);
    EXPECT_NEAR(seen[3], 9.25f, 5e-3f);

    auto flat = scene.CreateGameObject("Flat");
    flat->transform.localPosition = {3, 0, 0};
    flat->AddComponent<BoxCollider2D>();
    int calls = 0;
    EXPECT_FALSE(Tools::Physics2DLinecast(0, 0, 10, 0, -1)) << "a hit without a callback is false";
    // The line runs along y = 0 through the box around (3, 0). The next one runs at y = 5 and
    // misses it, so the counter stays at one.
    EXPECT_TRUE(Tools::Physics2DLinecast(0, 0, 10, 0, -1, [&](const RaycastHit2D&) { ++calls; }));
    EXPECT_FALSE(Tools::Physics2DLinecast(0, 5, 10, 5, -1, [&](const RaycastHit2D&) { ++calls; }));
    EXPECT_EQ(calls, 1);
}

// ---- the Lua face --------------------------------------------------------------------------------

TEST_F(ToolsSceneTest, LuaSeesTheHelpersWithSeparateComponentsAndExtraResults) {
    LuaEnv env;
    // The scripts below find everything under the global Vesk table, so the bindings must be
    // registered before the first chunk runs.
    RegisterHostBindings(env);
    auto cube = scene.CreateGameObject("Cube");
    cube->transform.localPosition = {0, 0, 10};
    cube->AddComponent<BoxCollider>();
    cube->CreateChild("Inner");
    env.SetGlobal("cube", cube.get());
    // Only the first result of a chunk is read, as a string. That is why the scripts join several
    // values into one text before they return it.
    auto eval = [&](const std::string& code) { return env.DoString(code, "test").As<std::string>(0); };
    // The three float outputs of the C++ function become extra results after the boolean, and the
    // script does not pass anything in for them.
    EXPECT_EQ(eval("local T = Vesk.Tools local ok, x, y, z = T.V3_MoveTowards(0, 0, 0, 1, 3, 4, 0) "
                   "return tostring(ok) .. ' ' .. string.format('%.1f %.1f %.1f', x, y, z)"),
              "false 0.6 0.8 0.0");
    EXPECT_EQ(eval("local V = Vesk.Engine.Vector2 local ok, p = Vesk.Tools.LineIntersectionPoint("
                   "V(0, 0), V(2, 2), V(0, 2), V(2, 0)) return tostring(ok) .. ' ' .. p.x .. ' ' .. p.y"),
              "true 1.0 1.0");
    // The same example as in the C++ test, but Lua counts from 1, so pts[1] and pts[3] are the
    // first and last points.
    EXPECT_EQ(
        eval("local pts = Vesk.Tools.GetParallelPoints(Vesk.Engine.Vector3(0, 0, 0), "
             "Vesk.Engine.Vector3(0, 1, 0), 3, 1) return string.format('%d %.3f %.3f', #pts, pts[1].x, pts[3].x)"),
        "3 2.000 -2.000");
    EXPECT_EQ(eval("return string.format('%.0f', Vesk.Tools.Angle(Vesk.Engine.Vector2(1, 0), Vesk.Engine.Vector2(0, "
                   "-1)))"),
              "270");
    // The callback runs before PhysicsRaycast returns, since `d` is read straight afterwards.
    EXPECT_EQ(eval("local d = -1 local ok = Vesk.Tools.PhysicsRaycast(Vesk.Engine.Ray(0, 0, 0, 0, 0, 1), "
                   "function(hit) d = hit.distance assert(hit.collider.gameObject.name == 'Cube') end) "
                   "return tostring(ok) .. ' ' .. d"),
              "true 9.5");
    // In Lua this is a positive number that does not fit a signed 32-bit integer, and it still has
    // to work as the mask with all bits set, like −1 in C++.
    EXPECT_EQ(eval("return tostring(Vesk.Tools.PhysicsLinecast(0, 0, 0, 0, 0, 20, 0xFFFFFFFF))"), "true");
    // Some helpers accept either a game object or its transform. The second call wins, which the
    // check on localPosition below confirms.
    EXPECT_EQ(eval("Vesk.Tools.SetPosition(cube, 1, 2, 3) Vesk.Tools.SetPosition(cube.transform, 4, 5, 6, true) "
                   "return Vesk.Tools.GetRootPathName(Vesk.Tools.GetSceneNode('Inner', cube).transform)"),
              "/Inner/Cube");
    EXPECT_EQ(cube->transform.localPosition, (Vector3{4, 5, 6}));
    // The component type can be given by name or as a class, and a base class such as Collider
    // matches the BoxCollider. The path and the node may also come in the other order.
    EXPECT_EQ(eval("return tostring(Vesk.Tools.GetChildComponent(cube.transform, '', 'BoxCollider') ~= nil) .. "
                   "tostring(Vesk.Tools.GetChildComponent(cube.transform, '', Vesk.Engine.Collider) ~= nil) .. "
                   "tostring(Vesk.Tools.GetChildComponent('Inner', cube, 'Image', false))"),
              "truetruenil");
    // Assigning T._null in the script changes the C++ static. It must be set back to nil before
    // the last check, where the same cube no longer counts as null.
    EXPECT_EQ(eval("local T = Vesk.Tools local a = T.IsNull(nil) T._null = cube local b = T.IsNull(cube) "
                   "T._null = nil return tostring(a) .. tostring(b) .. tostring(T.IsNull(cube))"),
              "truetruefalse");
    EXPECT_EQ(eval("return tostring(Vesk.Tools.FindShader('Standard').renderQueue)"), "2000");
    // The script's lookup has filled the static shader cache, which the fixture's TearDown does
    // not clear.
    Tools::CacheShaders.clear();
}

}  // namespace
}  // namespace Vesk
