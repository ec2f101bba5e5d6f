/*
 * Checks the static physics queries, the camera projections and the UI pointer test against
 * answers worked out by hand from small scenes. The physics fixture makes its scene the active
 * one, because the static calls take no scene, and the tests then run tables of cases and compare
 * names, distances, points and normals. Moved transforms reach the physics world at a sync, either
 * an explicit one or the one a new frame number brings, so a test that moves objects has to cause
 * one before it queries. The camera tests depend on a fixed screen size, and the event system test
 * on static input that it resets itself.
 */
#include <gtest/gtest.h>

#include "engine/CameraMath.h"
#include "engine/EventSystem.h"
#include "engine/Physics.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Time.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

constexpr int kEnemy = 9;
// Absolute tolerance for the ray and line casts; the sweeps are compared with a looser 5e-3.
constexpr float kTol = 2e-3f;

// A small scene of known colliders, all centred on the z axis unless said:
//   Front  box 2×2×2 at z 10          Back  sphere r 1 at z 20 (under a rigid body)
//   Enemy  capsule r 0.5, 3 high, at (5, 0, 10), layer 9
//   Behind box 2×2×2 at z −10         Ignored box at (−5, 0, 10) on "Ignore Raycast"
class PhysicsScene : public ::testing::Test {
protected:
    void SetUp() override {
        Scene::SetActive(&scene);
        // A new frame number is one of the things that make a query take in moved transforms. The
        // first query of a test comes after all the objects below are placed.
        ++Time::frameCount;
        front = Box("Front", {0, 0, 10});
        auto body = scene.CreateGameObject("Body");
        body->AddComponent<Rigidbody>();
        // The collider goes on a child and the rigid body on its parent, so a hit has to look up
        // the hierarchy to find the body. Body itself stays at the origin, which leaves Back at
        // world z 20.
        auto back = body->CreateChild("Back");
        back->transform.localPosition = {0, 0, 20};
        back->AddComponent<SphereCollider>()->radius = 1.0f;
        auto enemy = scene.CreateGameObject("Enemy");
        enemy->layer = kEnemy;
        enemy->transform.localPosition = {5, 0, 10};
        auto* cap = enemy->AddComponent<CapsuleCollider>();
        cap->radius = 0.5f;
        cap->height = 3.0f;
        Box("Behind", {0, 0, -10});
        // AllLayers includes layer 2 and DefaultRaycastLayers leaves it out, so this box can only
        // be hit with an explicit mask.
        Box("Ignored", {-5, 0, 10})->gameObject()->layer = 2;
    }
    // The scene is a member and dies with the fixture, so the active pointer is cleared here
    // before it could dangle into the next test.
    void TearDown() override {
        scene.Clear();
        Scene::SetActive(nullptr);
    }
    // Returns a plain pointer that stays valid only while the scene holds the object; after
    // DestroyNow it must not be used.
    BoxCollider* Box(const char* name, Vector3 at) {
        auto go = scene.CreateGameObject(name);
        go->transform.localPosition = at;
        auto* box = go->AddComponent<BoxCollider>();
        box->size = {2, 2, 2};
        return box;
    }
    // A hit without a collider gives "-", which lets the tables compare a miss in the same way as
    // a name.
    static std::string NameOf(const RaycastHit& h) { return h.collider ? h.collider->gameObject()->name : "-"; }
    // A space follows each name, the last one included, so expected strings end in a space and an
    // empty list gives "".
    static std::string Names(const std::vector<RaycastHit>& hits) {
        std::string s;
        for (auto& h : hits) s += NameOf(h) + " ";
        return s;
    }

    Scene scene;
    BoxCollider* front = nullptr;
};

// Distances run to the near surface: Front's face is at 10 − 1 = 9, Enemy's side at 10 − 0.5 =
// 9.5, and Back seen from z 12 is at 20 − 1 − 12 = 7. A ray that starts inside Front does not
// report Front but goes on to Back, 20 − 1 − 10 = 9 away.
TEST_F(PhysicsScene, RaycastFindsTheNearestColliderItMayHit) {
    struct Case {
        const char* what;
        Vector3 origin, dir;
        int32_t mask;
        const char* hit;  // "-" for none
        float distance;
        Vector3 normal;
    } cases[] = {
        {"hit", {0, 0, 0}, {0, 0, 1}, Physics::AllLayers, "Front", 9, {0, 0, -1}},
        {"miss", {0, 5, 0}, {0, 0, 1}, Physics::AllLayers, "-", 0, {}},
        {"layer in the mask", {5, 0, 0}, {0, 0, 1}, 1 << kEnemy, "Enemy", 9.5f, {0, 0, -1}},
        {"layer masked out", {5, 0, 0}, {0, 0, 1}, Physics::DefaultRaycastLayers & ~(1 << kEnemy), "-", 0, {}},
        {"default layers skip Ignore Raycast", {-5, 0, 0}, {0, 0, 1}, Physics::DefaultRaycastLayers, "-", 0, {}},
        {"behind the origin", {0, 0, 12}, {0, 0, 1}, Physics::AllLayers, "Back", 7, {0, 0, -1}},
        {"starting inside", {0, 0, 10}, {0, 0, 1}, Physics::AllLayers, "Back", 9, {0, 0, -1}},
        {"sideways into a face", {-3, 0, 10.5f}, {1, 0, 0}, Physics::AllLayers, "Front", 2, {-1, 0, 0}},
    };
    for (auto& c : cases) {
        // Made anew for each case, so that a miss cannot show the collider of the case before.
        RaycastHit hit;
        const bool found = Physics::Raycast(Ray(c.origin, c.dir), &hit, Physics::Infinity, c.mask);
        EXPECT_EQ(NameOf(hit), c.hit) << c.what;
        EXPECT_EQ(found, std::string(c.hit) != "-") << c.what;
        if (!found) continue;
        EXPECT_NEAR(hit.distance, c.distance, kTol) << c.what;
        // The expected point comes from the table's distance, not the reported one, so point and
        // distance are checked independently of each other.
        const Vector3 p = c.origin + Vesk::Engine::VectorMath::Normalized(c.dir) * c.distance;
        EXPECT_NEAR(hit.point.x, p.x, kTol) << c.what;
        EXPECT_NEAR(hit.point.z, p.z, kTol) << c.what;
        EXPECT_NEAR(hit.normal.x, c.normal.x, kTol) << c.what;
        EXPECT_NEAR(hit.normal.z, c.normal.z, kTol) << c.what;
    }
    RaycastHit hit;
    // Front's face is at 9, so a ray of length 8.9 ends 0.1 before it.
    EXPECT_FALSE(Physics::Raycast(Ray({0, 0, 0}, {0, 0, 1}), &hit, 8.9f, Physics::AllLayers)) << "short of the box";
    // This call relies on the default distance and mask. From z 12 Front lies behind the ray,
    // which leaves Back as the nearest hit.
    ASSERT_TRUE(Physics::Raycast(Ray({0, 0, 12}, {0, 0, 1}), &hit));
    // The hit gives the body found on the parent but the transform of the collider's own object,
    // so the two belong to different objects.
    EXPECT_EQ(hit.rigidbody(), scene.Find("Body")->GetComponent<Rigidbody>()) << "the body of the parent";
    EXPECT_EQ(hit.transform(), &scene.Find("Body/Back")->transform);
}

TEST_F(PhysicsScene, AllHitsComeNearestFirst) {
    // The faces are at z −11, 9 and 19, so the distances are 9, 29 and 39. Behind was created
    // after the other two, so creation order would give a different string.
    EXPECT_EQ(Names(Physics::RaycastAll(Ray({0, 0, -20}, {0, 0, 1}), Physics::Infinity, Physics::AllLayers)),
              "Behind Front Back ");
    EXPECT_EQ(Names(Physics::RaycastAll(Ray({0, 0, 10}, {0, 0, 1}))), "Back ") << "starting inside Front";
    // The start at z 30 is already past Back, whose far side is at 21.
    EXPECT_EQ(Names(Physics::RaycastAll(Ray({0, 0, 30}, {0, 0, 1}))), "");
    // The segment to z 15 crosses Front's face at 9; the one to z 5 ends before it.
    EXPECT_TRUE(Physics::Linecast({0, 0, 0}, {0, 0, 15}));
    EXPECT_FALSE(Physics::Linecast({0, 0, 0}, {0, 0, 5}));
}

// A capsule whose two ends coincide is a sphere, so one table serves both shapes. Distances are
// how far the shape travels before it touches: a radius of 0.5 reaches Front after 9 − 0.5 = 8.5,
// and Enemy after 10 − 0.5 − 0.5 = 9. From inside Front the sweep skips it and reaches Back after
// 20 − 1 − 0.5 − 10 = 8.5.
TEST_F(PhysicsScene, SweepsHitWhatTheShapeTouches) {
    struct Case {
        const char* what;
        Vector3 p1, p2;
        float radius;
        int32_t mask;
        const char* hits;
        float firstDistance;
    } cases[] = {
        // A ray at y 1.2 passes over Front; a sphere of 0.5 there meets its top front edge
        // (y 1, z 9) when its centre is √(0.5² − 0.2²) short of it.
        {"sphere grazing the top", {0, 1.2f, 0}, {0, 1.2f, 0}, 0.5f, Physics::AllLayers, "Front Back ", 8.5417424f},
        {"sphere above everything", {0, 3, 0}, {0, 3, 0}, 0.5f, Physics::AllLayers, "", 0},
        {"capsule below, reaching up", {0, -2, 0}, {0, -1, 0}, 0.5f, Physics::AllLayers, "Front Back ", 8.5f},
        {"sphere starting inside Front", {0, 0, 10}, {0, 0, 10}, 0.5f, Physics::AllLayers, "Back ", 8.5f},
        {"capsule at the enemy, masked in", {5, -1, 0}, {5, 1, 0}, 0.5f, 1 << kEnemy, "Enemy ", 9},
        {"capsule at the enemy, masked out", {5, -1, 0}, {5, 1, 0}, 0.5f, 1, "", 0},
    };
    for (auto& c : cases) {
        auto all = Physics::CapsuleCastAll(c.p1, c.p2, c.radius, {0, 0, 1}, Physics::Infinity, c.mask);
        EXPECT_EQ(Names(all), c.hits) << c.what;
        RaycastHit first;
        const bool found = Physics::CapsuleCast(c.p1, c.p2, c.radius, {0, 0, 1}, &first, Physics::Infinity, c.mask);
        // The single cast must agree with the full list: it finds something exactly when the list
        // has an entry, and then names the first one.
        EXPECT_EQ(found, !all.empty()) << c.what;
        if (!found) continue;
        EXPECT_EQ(NameOf(first), NameOf(all.front())) << c.what;
        EXPECT_NEAR(first.distance, c.firstDistance, 5e-3f) << c.what;
    }
    RaycastHit hit;
    // The distance belongs to the sphere's centre, which stops at z 8.5, while the point is the
    // contact on the box, at z 9.
    ASSERT_TRUE(Physics::SphereCast({0, 0, 0}, 0.5f, {0, 0, 1}, &hit, 100, Physics::AllLayers));
    EXPECT_NEAR(hit.distance, 8.5f, 5e-3f);
    EXPECT_NEAR(hit.point.z, 9.0f, 5e-3f) << "the contact lies on the box";
    // The length limits the travel of the centre, which stops at z 8.0 with the sphere's front at
    // 8.5, half a unit from the box.
    EXPECT_FALSE(Physics::SphereCast({0, 0, 0}, 0.5f, {0, 0, 1}, &hit, 8.0f, Physics::AllLayers)) << "too short";
}

TEST_F(PhysicsScene, TheWorldFollowsTheSceneAtTheNextSync) {
    const Ray ray({0, 0, 0}, {0, 0, 1});
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    // Front goes behind Back. Until the sync the query still answers from the old place;
    // afterwards Back's surface at 19 comes before Front's at 29.
    front->gameObject()->transform.localPosition = {0, 0, 30};
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    EXPECT_EQ(NameOf(hit), "Front") << "a move within the frame waits for the sync";
    Physics::SyncTransforms();
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    EXPECT_EQ(NameOf(hit), "Back");

    // Rotated and scaled: the box turns 45° about y and doubles in x.
    front->gameObject()->transform.localPosition = {0, 0, 10};
    front->gameObject()->transform.localScale = {2, 1, 1};
    front->gameObject()->transform.SetLocalEulerAngles({0, 45, 0});
    // Here the new frame number alone brings the sync, with no call to SyncTransforms.
    ++Time::frameCount;
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    EXPECT_EQ(NameOf(hit), "Front");
    // In the box's frame (half extents 2, 1, 1) the ray's point (0, 0, t) lies at
    // x' = −(t − 10) sin 45°, z' = (t − 10) cos 45°: it enters through z' = −1 at t = 10 − √2.
    EXPECT_NEAR(hit.distance, 10.0f - std::sqrt(2.0f), kTol);

    front->gameObject()->SetActive(false);
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    EXPECT_EQ(NameOf(hit), "Back") << "deactivating changes the scene's shape: synced at once";
    front->gameObject()->SetActive(true);
    // Now the collider is switched off and its object stays active; the sync is called explicitly
    // before the query.
    front->enabled = false;
    Physics::SyncTransforms();
    ASSERT_TRUE(Physics::Raycast(ray, &hit));
    EXPECT_EQ(NameOf(hit), "Back");
    front->enabled = true;
    // Front is enabled again first, so only the destruction can explain the miss. No sync is
    // called: destroyed colliders have to be gone at the next query.
    scene.Find("Body/Back")->DestroyNow();
    scene.Find("Front")->DestroyNow();
    EXPECT_FALSE(Physics::Raycast(ray, &hit));
    // SetUp made five colliders; without Front and Back there remain Enemy, Behind and Ignored.
    EXPECT_EQ(scene.physicsWorld().ColliderCount(), 3u);
}

// The box covers x 4 to 6 and the circle x 9 to 11. From the origin they are 4 and 9 away; from
// (5, 0), inside the box, the box is skipped and the circle is 9 − 5 = 4 away.
TEST_F(PhysicsScene, LineCastsIn2D) {
    auto box = scene.CreateGameObject("Box2D");
    box->transform.localPosition = {5, 0, 0};
    box->AddComponent<BoxCollider2D>()->size = {2, 2};
    auto circle = scene.CreateGameObject("Circle");
    circle->layer = kEnemy;
    circle->transform.localPosition = {10, 0, 0};
    circle->AddComponent<CircleCollider2D>()->radius = 1.0f;
    struct Case {
        const char* what;
        Vector2 from, to;
        int32_t mask;
        const char* hit;
        float distance;
    } cases[] = {
        {"hit", {0, 0}, {20, 0}, Physics::AllLayers, "Box2D", 4},
        {"miss", {0, 5}, {20, 5}, Physics::AllLayers, "-", 0},
        {"too short", {0, 0}, {3.9f, 0}, Physics::AllLayers, "-", 0},
        {"layer masked out", {0, 0}, {20, 0}, 1 << kEnemy, "Circle", 9},
        {"starting inside", {5, 0}, {20, 0}, Physics::AllLayers, "Circle", 4},
        {"behind the start", {12, 0}, {20, 0}, Physics::AllLayers, "-", 0},
    };
    for (auto& c : cases) {
        RaycastHit2D hit = Physics2D::Linecast(c.from, c.to, c.mask);
        // The collider is read only when the hit converts to true.
        EXPECT_EQ(hit ? hit.collider->gameObject()->name : "-", c.hit) << c.what;
        if (hit) {
            EXPECT_NEAR(hit.distance, c.distance, kTol) << c.what;
        }
    }
    RaycastHit2D hit = Physics2D::Linecast({0, 0}, {20, 0}, Physics::AllLayers);
    // The normal points back towards the start of the line, and the point lies on the box's left
    // side at 5 − 1.
    EXPECT_NEAR(hit.normal.x, -1.0f, kTol);
    EXPECT_NEAR(hit.point.x, 4.0f, kTol);
}

// ---- cameras -------------------------------------------------------------------------------------

class CameraMathTest : public ::testing::Test {
protected:
    // The expected pixels below rest on this 16:9 size. It is static state, so it is set before
    // each test.
    void SetUp() override {
        Screen::width = 1920;
        Screen::height = 1080;
    }
    // sizeOrFov is half the visible height in world units for an orthographic camera and the
    // vertical angle in degrees for a perspective one.
    Camera* MakeCamera(Vector3 at, Vector3 euler, bool ortho, float sizeOrFov) {
        auto go = scene.CreateGameObject("Camera");
        go->transform.localPosition = at;
        go->transform.SetLocalEulerAngles(euler);
        auto* cam = go->AddComponent<Camera>();
        cam->orthographic = ortho;
        (ortho ? cam->orthographicSize : cam->fieldOfView) = sizeOrFov;
        return cam;
    }
    Scene scene;
};

TEST_F(CameraMathTest, ProjectionMatchesHandComputedPoints) {
    // fov 90: the half height at depth d is d; the half width d × 16/9.
    Camera* persp = MakeCamera({}, {}, false, 90);
    Vector3 s = persp->WorldToScreenPoint({1, 1, 2});
    EXPECT_NEAR(s.x, 1230, 0.05f);  // (1 / (2 × 16/9) + 1) / 2 × 1920
    EXPECT_NEAR(s.y, 810, 0.05f);   // (1 / 2 + 1) / 2 × 1080
    EXPECT_NEAR(s.z, 2, 1e-5f);
    Camera* ortho = MakeCamera({}, {}, true, 5);
    // Depth 3 does not enter into x and y here, unlike in the perspective case above, where depth
    // 2 halves them.
    s = ortho->WorldToScreenPoint({2, 1, 3});
    EXPECT_NEAR(s.x, 1176, 0.05f);  // (2 / (5 × 16/9) + 1) / 2 × 1920
    EXPECT_NEAR(s.y, 648, 0.05f);   // (1 / 5 + 1) / 2 × 1080
    // The middle of the screen looks straight ahead, and the ray starts on the near plane, not at
    // the camera's position.
    const Ray r = persp->ScreenPointToRay({960, 540, 0});
    EXPECT_NEAR(r.direction.z, 1, 1e-5f);
    EXPECT_NEAR(r.origin.z, persp->nearClipPlane, 1e-5f);
}

TEST_F(CameraMathTest, WorldToScreenToWorldRoundTrips) {
    // The second camera is turned 200° about y and looks back towards −z, so a point such as (−6,
    // 3, 12) falls behind it and is skipped below.
    Camera* cams[] = {MakeCamera({1, 2, -10}, {10, 20, 0}, false, 60), MakeCamera({-3, 4, 5}, {30, 200, 15}, true, 7)};
    const Vector3 points[] = {{0, 0, 0}, {1.5f, -2, 4}, {-6, 3, 12}, {0.25f, 0.5f, -1}};
    for (Camera* cam : cams)
        for (Vector3 p : points) {
            const Vector3 s = cam->WorldToScreenPoint(p);
            if (s.z <= 0) continue;  // behind the camera
            // The z of the screen point carries the depth; without it a pixel would stand for a
            // whole line of world points.
            const Vector3 back = cam->ScreenToWorldPoint(s);
            EXPECT_NEAR(back.x, p.x, 1e-3f);
            EXPECT_NEAR(back.y, p.y, 1e-3f);
            EXPECT_NEAR(back.z, p.z, 1e-3f);
        }
}

TEST_F(CameraMathTest, ScreenPointToALocalPointOfARectangle) {
    // A UI camera that maps one world unit to one pixel, looking at a canvas plane z = 0.
    Camera* ui = MakeCamera({960, 540, -100}, {}, true, 540);
    auto panel = scene.CreateGameObject("Panel");
    // The panel's origin falls on pixel (960, 540), so the screen point (1230, 810) is 270 to the
    // right and 270 up.
    panel->transform.localPosition = {960, 540, 0};
    auto* rect = panel->AddComponent<RectTransform>();
    Vector2 local;
    ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, {1230, 810}, ui, local));
    EXPECT_NEAR(local.x, 270, 0.01f);
    EXPECT_NEAR(local.y, 270, 0.01f);
    // With the panel scaled by 2, the same 270 pixels are 135 local units.
    panel->transform.localScale = {2, 2, 1};
    ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, {1230, 810}, ui, local));
    EXPECT_NEAR(local.x, 135, 0.01f);
    // The panel is still scaled, so 1000 − 960 = 40 pixels give 20, and 500 − 540 = −40 give −20.
    ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, {1000, 500}, nullptr, local));
    EXPECT_NEAR(local.x, 20, 0.01f) << "no camera: screen pixels are world units";
    EXPECT_NEAR(local.y, -20, 0.01f);
    panel->transform.localPosition = {960, 540, -200};  // behind the UI camera's near plane
    EXPECT_FALSE(RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, {1230, 810}, ui, local));
    // A failed call sets the output to zero; it does not keep the (20, −20) of the call before.
    EXPECT_EQ(local, (Vector2{0, 0}));
}

// ---- the event system ------------------------------------------------------------------------------

TEST(EventSystemTest, FindsTheGraphicsUnderThePointerTopmostFirst) {
    Scene scene;
    Scene::SetActive(&scene);
    // Input is static, so touches or a mouse position from an earlier test would otherwise change
    // the answers here.
    Input::Reset();
    auto canvasGo = scene.CreateGameObject("Canvas");
    canvasGo->AddComponent<Canvas>();
    auto* raycaster = canvasGo->AddComponent<GraphicRaycaster>();
    auto image = [&](const char* name, Vector3 at) {
        auto go = canvasGo->CreateChild(name);
        go->transform.localPosition = at;
        auto* rect = go->AddComponent<RectTransform>();
        rect->sizeDelta = {100, 100};
        rect->anchorMin = rect->anchorMax = {0, 0};  // drawn at `at` in pixels
        return go->AddComponent<Image>();
    };
    // Under covers pixels 50 to 150 on both axes and Over 70 to 170. Both contain (130, 130), but
    // only Under contains (60, 60).
    Image* under = image("Under", {100, 100, 0});
    image("Over", {120, 120, 0});
    EXPECT_EQ(EventSystem::current(), nullptr);
    auto esGo = scene.CreateGameObject("EventSystem");
    auto* es = esGo->AddComponent<EventSystem>();
    ASSERT_EQ(EventSystem::current(), es);

    std::vector<RaycastResult> results;
    es->RaycastAll({{130, 130}, -1}, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].gameObject->name, "Over") << "later in draw order is on top";
    // The vector still holds two results from the last call, so a size of 1 also shows that
    // RaycastAll replaces the contents.
    es->RaycastAll({{60, 60}, -1}, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].gameObject->name, "Under");

    Input::mousePosition = {60, 60, 0};
    EXPECT_TRUE(es->IsPointerOverGameObject());
    // The touch at (400, 400) is outside both images while the mouse is still over Under.
    Input::touches = {{400, 400}};
    EXPECT_FALSE(es->IsPointerOverGameObject()) << "the first touch wins over the mouse";
    Input::touches.clear();
    // Over does not reach (60, 60), so once Under stops being a target nothing is left there.
    under->raycastTarget = false;
    EXPECT_FALSE(es->IsPointerOverGameObject());
    under->raycastTarget = true;
    raycaster->enabled = false;
    EXPECT_FALSE(es->IsPointerOverGameObject()) << "a canvas without a receiving raycaster";
    raycaster->enabled = true;
    // The group sits on the canvas object and takes effect for the images below it.
    canvasGo->AddComponent<CanvasGroup>()->blocksRaycasts = false;
    EXPECT_FALSE(es->IsPointerOverGameObject());
    es->enabled = false;
    EXPECT_EQ(EventSystem::current(), nullptr);
    // Both resets matter to later tests: the input is static, and the active scene is a local
    // about to go out of scope.
    Input::Reset();
    Scene::SetActive(nullptr);
}

}  // namespace
