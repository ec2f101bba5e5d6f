/*
 * Exercises a scene tree of objects and components: lookup by path, layers, deep copies,
 * reparenting, transforms, rectangle layout, UI state and stepped routines. The first tests each
 * build a small tree and check it after every change. The routine tests share a fixture whose
 * Player advances the clock frame by frame, so the moment a routine resumes can be read as a frame
 * number. Layers, Screen and Time hold static state that outlives a test, so tests that change it
 * also reset or replace it. Scene::Destroy is deferred, which is why some tests flush or step
 * before checking.
 */
#include <gtest/gtest.h>

#include "engine/Clone.h"
#include "engine/Layers.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

// Counts Awake calls and points at another component, to check remapping of clones.
class Probe : public Cloneable<Probe> {
public:
    // Copied along with the other fields, so a clone starts from the original's count and not from
    // zero.
    int awakes = 0;
    int value = 0;
    ComponentRef<Text> label;
    // A raw pointer, which keeps pointing into the original tree unless OnAfterClone maps it.
    GameObject* other = nullptr;
    void Awake() override { ++awakes; }
    // Remap rewrites the reference in place, while Map returns the matching object and has to be
    // assigned back. Targets inside the copied tree turn into their copies; targets outside it are
    // kept.
    void OnAfterClone(const CloneContext& ctx) override {
        ctx.Remap(label);
        other = ctx.Map(other);
    }
};

// Derives from Component directly and not through Cloneable, so Instantiate has no way to copy it
// and leaves it out.
class NotCloned : public Component {};

// Two objects are named "Title" at different depths, so a lookup that matched by name alone and
// ignored the path would return the wrong one.
TEST(SceneTree, FindByPath) {
    Scene scene;
    auto root = scene.CreateGameObject("UI");
    auto form = root->CreateChild("Form");
    auto title = form->CreateChild("Title");
    auto sameName = root->CreateChild("Title");
    struct Case {
        const char* path;
        GameObject* expected;
    } cases[] = {
        {"UI", root.get()},
        {"UI/Form", form.get()},
        {"UI/Form/Title", title.get()},
        {"/UI/Form/Title", title.get()},
        {"UI/Title", sameName.get()},
        {"UI/Form/Missing", nullptr},
        {"Nope", nullptr},
        {"UI//Form", form.get()},
    };
    // The path starts with the name of a root object. A leading slash and a doubled slash make no
    // difference, and a missing part at any depth gives null.
    for (auto& c : cases) EXPECT_EQ(scene.Find(c.path), c.expected) << c.path;
    // Searching from an object is relative to it: the path starts with a child's name, not with
    // "Form".
    EXPECT_EQ(form->Find("Title"), title.get());
    EXPECT_EQ(title->GetPath(), "UI/Form/Title");
    EXPECT_EQ(form->transform.Find("Title"), &title->transform);
}

TEST(SceneTree, LayersNameTable) {
    // The name table is static, so names set by an earlier test would otherwise still be there.
    Layers::Reset();
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"Default", 0}, {"UI", 5}, {"Hide", 8}, {"Ignore Raycast", 2}, {"NoSuch", -1}, {"", -1}};
    for (auto& c : cases) {
        EXPECT_EQ(Layers::NameToLayer(c.name), c.index) << c.name;
        // -1 marks an unknown name and is no slot, so the reverse lookup is checked for real
        // indices alone.
        if (c.index >= 0) {
            EXPECT_EQ(Layers::LayerToName(c.index), c.name);
        }
    }
    // An unnamed slot (31) and an index past the last slot (32) both read as an empty name, so the
    // result does not tell them apart.
    EXPECT_EQ(Layers::LayerToName(31), "");
    EXPECT_EQ(Layers::LayerToName(32), "");
    EXPECT_TRUE(Layers::SetLayerName(20, "Effects"));
    EXPECT_FALSE(Layers::SetLayerName(21, "Effects")) << "a name belongs to one slot";
    EXPECT_FALSE(Layers::SetLayerName(40, "X"));
    EXPECT_EQ(Layers::NameToLayer("Effects"), 20);
    // Each known name sets the bit of its index, here 32 + 256 = 288. An unknown name adds no bit
    // and does not spoil the rest of the mask.
    EXPECT_EQ(LayerMask::GetMask({"UI", "Hide", "Unknown"}), (1u << 5) | (1u << 8));
    // Drops "Effects" again, both to check that Reset removes custom names and to leave the table
    // clean for other tests.
    Layers::Reset();
    EXPECT_EQ(Layers::NameToLayer("Effects"), -1);

    Scene scene;
    auto a = scene.CreateGameObject("A");
    auto b = a->CreateChild("B");
    a->SetLayerRecursively(Layers::Hide);
    EXPECT_EQ(b->layer, Layers::Hide);
}

// The prototype holds one reference into its own tree and one out of it, because cloning has to
// treat the two differently.
TEST(SceneTree, InstantiateIsADeepIndependentCopy) {
    Scene scene;
    // Built without a scene, so the copy's scene must come from the parent it is given.
    auto proto = std::make_shared<GameObject>("Form");
    proto->layer = Layers::UI;
    proto->transform.localPosition = {1, 2, 3};
    auto label = proto->CreateChild("Label");
    label->SetActive(false);
    auto* text = label->AddComponent<Text>();
    text->text = "hello";
    auto* probe = proto->AddComponent<Probe>();
    probe->value = 7;
    probe->label = text;
    probe->other = label.get();
    auto outside = scene.CreateGameObject("Outside");
    auto* outsideText = outside->AddComponent<Text>();
    proto->AddComponent<NotCloned>();
    // A second Probe on the same object. GetComponents returns the two in the order they were
    // added, which the indices below rely on.
    auto* probe2 = proto->AddComponent<Probe>();
    probe2->label = outsideText;

    auto parent = scene.CreateGameObject("UI");
    auto copy = GameObject::Instantiate(*proto, parent.get());
    ASSERT_EQ(copy->parent(), parent.get());
    EXPECT_EQ(copy->scene(), &scene);
    EXPECT_EQ(copy->layer, Layers::UI);
    EXPECT_EQ(copy->transform.localPosition, (Vector3{1, 2, 3}));
    auto* copyLabel = copy->Find("Label");
    ASSERT_NE(copyLabel, nullptr);
    EXPECT_NE(copyLabel, label.get());
    EXPECT_FALSE(copyLabel->activeSelf());
    auto* copyText = copyLabel->GetComponent<Text>();
    ASSERT_NE(copyText, nullptr);
    EXPECT_EQ(copyText->text, "hello");
    // Written through the copy, so shared text storage would show up in the original.
    copyText->text = "changed";
    EXPECT_EQ(text->text, "hello") << "the copy must not share state with the original";

    auto probes = copy->GetComponents<Probe>();
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0]->value, 7);
    EXPECT_EQ(probes[0]->label.get(), copyText) << "references inside the tree point at the copies";
    EXPECT_EQ(probes[0]->other, copyLabel);
    EXPECT_EQ(probes[1]->label.get(), outsideText) << "references outside the tree stay";
    // The original woke once when it was added, so the copy takes over 1 and its own Awake makes
    // it 2. Waking before the fields are copied would leave 1 instead.
    EXPECT_EQ(probes[0]->awakes, 2) << "the copied count plus the copy's own Awake";
    EXPECT_EQ(probe->awakes, 1) << "the original is not woken again";
    EXPECT_EQ(copy->GetComponent<NotCloned>(), nullptr) << "components without Clone are not copied";

    // Destroying the copy leaves the original intact.
    copy->DestroyNow();
    EXPECT_EQ(text->text, "hello");
    // DestroyNow takes effect at once: the parent loses the child without a FlushDestroyed call.
    EXPECT_EQ(parent->children().size(), 0u);
}

TEST(SceneTree, ReparentingRefusesCycles) {
    Scene scene;
    auto a = scene.CreateGameObject("A");
    auto b = a->CreateChild("B");
    auto c = b->CreateChild("C");
    // "C" sits below "A", so adopting "A" would close a loop and cut all three off from the
    // scene's roots. An object cannot become its own child either, whichever call is used.
    EXPECT_THROW(c->AddChild(a), std::invalid_argument);
    EXPECT_THROW(a->AddChild(a), std::invalid_argument);
    EXPECT_THROW(c->transform.SetParent(&c->transform), std::invalid_argument);
    EXPECT_EQ(scene.Find("A/B/C"), c.get()) << "the tree is unchanged";
    // Adding an object that already has a parent moves it. "B" gives it up without an explicit
    // removal.
    a->AddChild(c);
    EXPECT_EQ(scene.Find("A/C"), c.get());
    EXPECT_EQ(b->children().size(), 0u);
}

TEST(SceneTree, InstantiateCopiesUiStateButNotListeners) {
    auto proto = std::make_shared<GameObject>("P");
    auto* slider = proto->AddComponent<Slider>();
    // Has to come before SetValue, which clamps to the range. With an upper limit of 1, the 7
    // would be stored as 1.
    slider->maxValue = 10;
    slider->SetValue(7);
    int changes = 0;
    slider->onValueChanged.push_back([&](float) { ++changes; });
    auto* button = proto->AddComponent<Button>();
    button->interactable = false;
    int clicks = 0;
    button->onClick.push_back([&] { ++clicks; });
    Scene scene;
    // Without a parent the scene must be passed explicitly. The copy then becomes a root object,
    // as the lookup of "P" at the end confirms.
    auto copy = GameObject::Instantiate(*proto, nullptr, &scene);
    auto* s2 = copy->GetComponent<Slider>();
    EXPECT_EQ(s2->value(), 7);
    EXPECT_EQ(s2->maxValue, 10);
    EXPECT_TRUE(s2->onValueChanged.empty());
    // A real change from 7 to 3, so a listener carried over from the prototype would have counted
    // it.
    s2->SetValue(3);
    EXPECT_EQ(changes, 0);
    auto* b2 = copy->GetComponent<Button>();
    EXPECT_FALSE(b2->interactable);
    EXPECT_TRUE(b2->onClick.empty());
    EXPECT_EQ(scene.Find("P"), copy.get());
}

TEST(SceneTree, ComponentRefReadsNullAfterDestroy) {
    Scene scene;
    auto go = scene.CreateGameObject("Cam");
    auto* cam = go->AddComponent<Camera>();
    ComponentRef<Camera> ref(cam);
    EXPECT_EQ(ref.get(), cam);
    scene.Destroy(go.get());
    // Destroy merely queues the object. The reference stays usable until FlushDestroyed runs and
    // reads null from then on.
    EXPECT_EQ(ref.get(), cam) << "deferred destruction waits for the end of the frame";
    scene.FlushDestroyed();
    EXPECT_EQ(ref.get(), nullptr);
}

TEST(SceneTree, WorldPositionThroughParents) {
    Scene scene;
    auto a = scene.CreateGameObject("A");
    auto b = a->CreateChild("B");
    a->transform.localPosition = {10, 0, 0};
    a->transform.localScale = {2, 2, 2};
    a->transform.SetLocalEulerAngles({0, 0, 90});
    b->transform.localPosition = {1, 0, 0};
    Vector3 p = b->transform.position();
    // Scale is applied first, then rotation, then translation: (1, 0, 0) doubles to (2, 0, 0),
    // turns by 90 degrees to (0, 2, 0) and moves to (10, 2, 0).
    EXPECT_NEAR(p.x, 10, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    EXPECT_NEAR(p.z, 0, 1e-5);

    // Reparenting with world position kept, then back to the roots.
    auto c = scene.CreateGameObject("C");
    c->transform.localPosition = {5, 5, 0};
    // By default the world position is kept, so the local values are recomputed against the scaled
    // and rotated parent. The checks allow for the rounding this brings.
    c->transform.SetParent(&b->transform);
    EXPECT_EQ(c->parent(), b.get());
    Vector3 cp = c->transform.position();
    EXPECT_NEAR(cp.x, 5, 1e-4);
    EXPECT_NEAR(cp.y, 5, 1e-4);
    // A null parent makes the object a root of the scene again. Local and world values then
    // coincide, so position 5 and scale 1 must come back.
    c->transform.SetParent(nullptr);
    EXPECT_EQ(c->parent(), nullptr);
    EXPECT_EQ(scene.Find("C"), c.get());
    EXPECT_NEAR(c->transform.localPosition.x, 5, 1e-4);
    EXPECT_NEAR(c->transform.localScale.x, 1, 1e-5);

    // Without keeping the world position the local values stay.
    auto d = scene.CreateGameObject("D");
    d->transform.localPosition = {1, 0, 0};
    d->transform.SetParent(&a->transform, false);
    EXPECT_EQ(d->transform.localPosition, (Vector3{1, 0, 0}));
    // The inverse of the trace above: the world point (10, 2, 0) goes back to (1, 0, 0) in the
    // space of "A".
    Vector3 back = a->transform.InverseTransformPoint(d->transform.position());
    EXPECT_NEAR(back.x, 1, 1e-5);
    EXPECT_NEAR(back.y, 0, 1e-5);
}

// Size is the anchor span times the parent size plus sizeDelta, and the rectangle starts at minus
// pivot times size. For "bottom strip" under the 400 by 200 parent, the width is 400 - 200 = 200,
// the height is 0 + 20 = 20, and x is -0.5 * 200 = -100.
TEST(SceneTree, RectTransformMaths) {
    Screen::width = 1000;
    Screen::height = 500;
    struct Case {
        const char* name;
        Vector2 anchorMin, anchorMax, pivot, anchoredPosition, sizeDelta;
        Rect rect;
        Vector2 offsetMin, offsetMax;
    } cases[] = {
        {"centred fixed size",
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0, 0},
         {100, 50},
         {-50, -25, 100, 50},
         {-50, -25},
         {50, 25}},
        {"stretched full", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {-200, -100, 400, 200}, {0, 0}, {0, 0}},
        {"stretched inset", {0, 0}, {1, 1}, {0, 0}, {10, 20}, {-30, -40}, {0, 0, 370, 160}, {10, 20}, {-20, -20}},
        {"bottom strip", {0, 0}, {1, 0}, {0.5f, 0}, {0, 40}, {-200, 20}, {-100, 0, 200, 20}, {100, 40}, {-100, 60}},
    };
    Scene scene;
    auto canvas = scene.CreateGameObject("Canvas");
    auto* cr = canvas->AddComponent<RectTransform>();
    // Equal anchors span nothing of the parent, so the size is sizeDelta alone and the cases do
    // not depend on the screen size.
    cr->anchorMin = {0, 0};
    cr->anchorMax = {0, 0};
    cr->sizeDelta = {400, 200};
    EXPECT_EQ(cr->rect().size(), (Vector2{400, 200}));
    for (auto& c : cases) {
        auto go = canvas->CreateChild(c.name);
        auto* r = go->AddComponent<RectTransform>();
        r->anchorMin = c.anchorMin;
        r->anchorMax = c.anchorMax;
        r->pivot = c.pivot;
        r->anchoredPosition = c.anchoredPosition;
        r->sizeDelta = c.sizeDelta;
        EXPECT_EQ(r->rect(), c.rect) << c.name;
        EXPECT_EQ(r->offsetMin(), c.offsetMin) << c.name;
        EXPECT_EQ(r->offsetMax(), c.offsetMax) << c.name;
        // Setting the offsets back reproduces position and size.
        auto* r2 = canvas->CreateChild(std::string(c.name) + "2")->AddComponent<RectTransform>();
        r2->anchorMin = c.anchorMin;
        r2->anchorMax = c.anchorMax;
        r2->pivot = c.pivot;
        // The two offsets fix the rectangle completely: sizeDelta is their difference, and
        // anchoredPosition is offsetMin plus pivot times sizeDelta. "bottom strip" gives (-100 -
        // 100, 60 - 40) = (-200, 20) and (100 - 0.5 * 200, 40) = (0, 40).
        r2->SetOffsetMin(c.offsetMin);
        r2->SetOffsetMax(c.offsetMax);
        EXPECT_EQ(r2->anchoredPosition, c.anchoredPosition) << c.name;
        EXPECT_EQ(r2->sizeDelta, c.sizeDelta) << c.name;
    }
    // A top-level rectangle lays out against the screen.
    auto top = scene.CreateGameObject("Top")->AddComponent<RectTransform>();
    top->anchorMin = {0, 0};
    top->anchorMax = {1, 1};
    top->sizeDelta = {0, 0};
    EXPECT_EQ(top->rect().size(), (Vector2{1000, 500}));
    // Axis 0 is the width. The anchors still span the 1000 wide screen, so reaching 300 takes a
    // sizeDelta.x of -700.
    top->SetSizeWithCurrentAnchors(0, 300);
    EXPECT_EQ(top->rect().width, 300);
    // The screen size is static, so the 1000 by 500 used here would carry over into later tests.
    Screen::width = 1920;
    Screen::height = 1080;
}

TEST(SceneTree, UiComponents) {
    Scene scene;
    auto root = scene.CreateGameObject("Root");
    auto* outer = root->AddComponent<CanvasGroup>();
    auto child = root->CreateChild("Child");
    auto* inner = child->AddComponent<CanvasGroup>();
    outer->alpha = 0.5f;
    inner->alpha = 0.5f;
    // Alphas multiply up the tree, 0.5 * 0.5. With ignoreParentGroups set the walk stops at the
    // inner group, leaving 0.5.
    EXPECT_FLOAT_EQ(CanvasGroup::EffectiveAlpha(*child), 0.25f);
    inner->ignoreParentGroups = true;
    EXPECT_FLOAT_EQ(CanvasGroup::EffectiveAlpha(*child), 0.5f);

    auto* button = child->AddComponent<Button>();
    int clicks = 0;
    button->onClick.push_back([&] { ++clicks; });
    EXPECT_TRUE(button->Click());
    // The inner group has to let its parents count again, or the outer group's flag would not
    // reach the button.
    inner->ignoreParentGroups = false;
    outer->interactable = false;
    EXPECT_FALSE(button->Click()) << "a non-interactable group above blocks the button";
    outer->interactable = true;
    root->SetActive(false);
    EXPECT_FALSE(button->Click());
    root->SetActive(true);
    // Only the first click got through: the refused ones return false and do not call the
    // listeners.
    EXPECT_EQ(clicks, 1);

    auto* slider = child->AddComponent<Slider>();
    std::vector<float> seen;
    slider->onValueChanged.push_back([&](float v) { seen.push_back(v); });
    // Values are clamped to the default range of 0 to 1, and NaN becomes 0. NaN comes after -1, so
    // the slider is already at 0 and the fourth call sends no notification.
    struct Case {
        float in, out;
    } cases[] = {{0.5f, 0.5f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (auto& c : cases) {
        slider->SetValue(c.in);
        EXPECT_EQ(slider->value(), c.out) << c.in;
    }
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f, 0.0f})) << "no notification without a change";
}

// --- routines ---------------------------------------------------------------------------------

class Host : public Component {};

// Time is static, so it is reset on both sides of a test. The member order matters: the player
// needs the scene, and the host is created in it. The scene keeps the host's object alive, since
// the pointer returned by CreateGameObject is dropped at once.
struct RoutineFixture : ::testing::Test {
    void SetUp() override { Time::Reset(); }
    void TearDown() override { Time::Reset(); }
    Scene scene;
    Player player{scene};
    Host* host = scene.CreateGameObject("Host")->AddComponent<Host>();
};

// The routine starts in frame 1, and waiting counts from the next frame. At 0.1 s per frame, 0.5 s
// is over after five frames, in frame 6. At half speed a frame adds 0.05 s of scaled time, which
// takes ten frames and ends in frame 11; real time ignores the scale.
TEST_F(RoutineFixture, WaitsOnScaledUnscaledAndFrames) {
    struct Case {
        const char* name;
        RoutineStep wait;
        float timeScale;
        int expectedFrame;  // frame (1-based) of the second step with dt 0.1
    } cases[] = {
        {"continue", RoutineStep::Continue(), 1.0f, 2},
        {"one frame", RoutineStep::WaitFrames(1), 1.0f, 2},
        {"three frames", RoutineStep::WaitFrames(3), 1.0f, 4},
        {"scaled 0.5 s", RoutineStep::WaitForSeconds(0.5), 1.0f, 6},
        {"scaled 0.5 s at half speed", RoutineStep::WaitForSeconds(0.5), 0.5f, 11},
        {"real 0.5 s at half speed", RoutineStep::WaitForSecondsRealtime(0.5), 0.5f, 6},
    };
    for (auto& c : cases) {
        Time::Reset();
        Time::timeScale = c.timeScale;
        int steps = 0;
        int64_t secondFrame = -1;
        // Started during frame 1's Update, like a component would.
        player.Step(0.1f);
        // The lambda refers to locals of this loop pass, so the routine must be finished before
        // the pass ends. The RoutineCount check below covers that.
        host->StartRoutine([&, wait = c.wait]() {
            if (++steps == 1) return wait;
            secondFrame = Time::frameCount;
            return RoutineStep::Done();
        });
        EXPECT_EQ(steps, 1) << c.name << ": the first step runs at once";
        // The limit of 20 keeps a routine that never resumes from hanging the test. The longest
        // case needs ten steps.
        for (int i = 0; i < 20 && secondFrame < 0; ++i) player.Step(0.1f);
        EXPECT_EQ(secondFrame, c.expectedFrame) << c.name;
        EXPECT_EQ(host->RoutineCount(), 0u) << c.name;
    }
}

TEST_F(RoutineFixture, StopAndStopAllAndInactiveObjects) {
    int a = 0, b = 0;
    // StartRoutine runs the first step itself, so both counters stand at 1 before any frame is
    // stepped.
    int ida = host->StartRoutine([&] {
        ++a;
        return RoutineStep::Continue();
    });
    int idb = host->StartRoutine([&] {
        ++b;
        return RoutineStep::Continue();
    });
    EXPECT_NE(ida, idb);
    player.Step(0.1f);
    EXPECT_EQ(a, 2);
    EXPECT_TRUE(host->StopRoutine(ida));
    // The id is no longer known after the first stop, so a second stop reports false.
    EXPECT_FALSE(host->StopRoutine(ida));
    player.Step(0.1f);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    host->gameObject()->SetActive(false);
    player.Step(0.1f);
    EXPECT_EQ(b, 3) << "routines of inactive objects pause";
    host->gameObject()->SetActive(true);
    player.Step(0.1f);
    EXPECT_EQ(b, 4);
    host->StopAllRoutines();
    player.Step(0.1f);
    EXPECT_EQ(b, 4);
    EXPECT_FALSE(host->IsRoutineRunning(idb));

    // A routine that stops itself and one that finishes at once.
    int self = 0;
    int id = 0;
    id = host->StartRoutine([&] {
        // The first step runs inside StartRoutine, before id is assigned. By the second step id
        // holds the real value, and the Continue returned after the stop must not bring the
        // routine back.
        if (++self == 2) host->StopRoutine(id);
        return RoutineStep::Continue();
    });
    // A routine that finishes in its first step still gets a positive id but is not kept, so the
    // count below covers just the self-stopping one.
    EXPECT_EQ(host->StartRoutine([] { return RoutineStep::Done(); }) > 0, true);
    EXPECT_EQ(host->RoutineCount(), 1u);
    player.Step(0.1f);
    player.Step(0.1f);
    EXPECT_EQ(self, 2);
    EXPECT_EQ(host->RoutineCount(), 0u);
}

TEST_F(RoutineFixture, ScriptRunsActionsAndWaitsInOrder) {
    std::vector<std::string> log;
    bool busy = true;
    // The log is captured by reference and the label as a pointer, which is fine for the string
    // literals passed here.
    auto at = [&](const char* what) {
        return [&log, what] { log.push_back(std::string(what) + "@" + std::to_string(Time::frameCount)); };
    };
    player.Step(0.1f);  // frame 1
    host->StartRoutine(RoutineScript()
                           .Do(at("a"))
                           .Do(at("b"))
                           .Wait(RoutineStep::WaitFrames(2))
                           .Do(at("c"))
                           .While([&] { return busy; })
                           .Do(at("d"))
                           .Wait(RoutineStep::WaitForSeconds(0.3))
                           .Do(at("e"))
                           .Build());
    for (int i = 0; i < 3; ++i) player.Step(0.1f);  // frames 2..4
    busy = false;
    for (int i = 0; i < 6; ++i) player.Step(0.1f);  // frames 5..10
    // Actions without a wait between them share a frame, hence "a" and "b" in 1. Two frames later
    // comes "c" in 3. The While condition holds in 3 and 4 and is found false in 5, and 0.3 s from
    // there ends in 8.
    EXPECT_EQ(log, (std::vector<std::string>{"a@1", "b@1", "c@3", "d@5", "e@8"}));
    EXPECT_EQ(host->RoutineCount(), 0u);
}

TEST_F(RoutineFixture, DestroyingTheObjectReleasesRoutineCaptures) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    host->StartRoutine([token] { return RoutineStep::Continue(); });
    token.reset();
    EXPECT_FALSE(watch.expired());
    auto keep = host->shared_from_this();  // the component outlives its object here
    scene.Destroy(host->gameObject());
    // The step flushes the deferred destruction at the end of the frame.
    player.Step(0.1f);
    // The component is still held by keep, so the captures must be released when its object is
    // destroyed and not in the component's destructor.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(host->RoutineCount(), 0u);
}

TEST_F(RoutineFixture, ThrowingRoutineIsRemovedAndReported) {
    int errors = 0;
    player.onError = [&](const std::exception&) { ++errors; };
    int n = 0;
    host->StartRoutine([&] {
        if (++n == 2) throw std::runtime_error("boom");
        return RoutineStep::Continue();
    });
    // The first step ran in StartRoutine, so this frame makes the second call, which throws. The
    // next frame shows that the routine is not called again: n stays at 2 and one error is
    // reported.
    player.Step(0.1f);
    player.Step(0.1f);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(host->RoutineCount(), 0u);
}

}  // namespace
