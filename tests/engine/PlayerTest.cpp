/*
 * Drives a Player over small scenes, mostly by calling Step with a chosen time, and compares what
 * the components logged with the exact order expected. The components write tagged strings into a
 * vector that the fixture owns, so one list shows how calls to different objects interleave. Time
 * is static and is reset before each test, which lets frame counts and times be checked from zero.
 * Other tests cover the bounds of Run, errors, deferred destruction, work posted from a thread,
 * path lookup and routines.
 */
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Player.h"
#include "engine/Time.h"

using namespace Vesk::Engine;

namespace {

// Writes each callback as "tag:event" into a list it does not own. The list must outlive the
// component, since OnDestroy writes to it as well.
struct Recorder : Component {
    std::vector<std::string>* log;
    std::string tag;
    Recorder(std::vector<std::string>* l, std::string t) : log(l), tag(std::move(t)) {}
    void Awake() override { log->push_back(tag + ":awake"); }
    void Start() override { log->push_back(tag + ":start"); }
    void Update() override { log->push_back(tag + ":update"); }
    void OnDestroy() override { log->push_back(tag + ":destroy"); }
    void OnApplicationQuit() override { log->push_back(tag + ":quit"); }
    void OnApplicationFocus(bool f) override { log->push_back(tag + (f ? ":focus" : ":blur")); }
    void OnApplicationPause(bool p) override { log->push_back(tag + (p ? ":pause" : ":resume")); }
};

struct Thrower : Component {
    int updates = 0;
    void Update() override {
        // Counted before the throw, so the number shows how often the player called in, even
        // though no call returns normally.
        ++updates;
        throw std::runtime_error("boom");
    }
};

class PlayerTest : public ::testing::Test {
protected:
    // Clears values such as the time scale, which one test below leaves at 2.
    void SetUp() override { Time::Reset(); }
    // As a fixture member the list outlives the Scene and Player that each test makes locally, so
    // components can still log while those are destroyed.
    std::vector<std::string> log;
};

}  // namespace

// Each phase goes through the whole tree before the next begins, parent first; destruction alone
// runs child first. The second Step adds only updates, so waking and starting happen once.
TEST_F(PlayerTest, LifeCycleOrder) {
    Scene scene;
    Player player(scene);
    auto a = scene.CreateGameObject("a");
    a->AddComponent<Recorder>(&log, "a");
    a->CreateChild("b")->AddComponent<Recorder>(&log, "b");
    player.Step(0.016f);
    player.Step(0.016f);
    player.SetFocus(false);
    player.SetPause(true);
    // Quit also destroys the objects: the destroy entries are expected while the scene is still in
    // scope.
    player.Quit();
    std::vector<std::string> expected = {"a:awake",  "b:awake",  "a:start",   "b:start",  "a:update", "b:update",
                                         "a:update", "b:update", "a:blur",    "b:blur",   "a:pause",  "b:pause",
                                         "a:quit",   "b:quit",   "b:destroy", "a:destroy"};
    // Children are destroyed before their parent's components.
    EXPECT_EQ(log, expected);
}

TEST_F(PlayerTest, ComponentAddedDuringFrameStartsNextFrame) {
    Scene scene;
    Player player(scene);
    auto go = scene.CreateGameObject("x");
    player.Step(0.01f);
    // Added between two steps, when the object has already been through a frame. By the end of the
    // next step the component has been woken, started and updated, once each.
    go->AddComponent<Recorder>(&log, "late");
    player.Step(0.01f);
    EXPECT_EQ(log, (std::vector<std::string>{"late:awake", "late:start", "late:update"}));
}

TEST_F(PlayerTest, TimeScaleStopsScaledTimeOnly) {
    Scene scene;
    Player player(scene);
    // At scale 0 a step of 0.5 moves the unscaled delta and the real time by 0.5, while the scaled
    // delta and time stay at 0.
    Time::timeScale = 0.0f;
    player.Step(0.5f);
    EXPECT_FLOAT_EQ(Time::deltaTime, 0.0f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime, 0.5f);
    EXPECT_DOUBLE_EQ(Time::time, 0.0);
    EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup, 0.5);
    // At scale 2 a step of 0.25 gives a scaled delta of 0.5. The frame count is 2 because the step
    // at scale 0 counted too.
    Time::timeScale = 2.0f;
    player.Step(0.25f);
    EXPECT_FLOAT_EQ(Time::deltaTime, 0.5f);
    EXPECT_EQ(Time::frameCount, 2);
}

TEST_F(PlayerTest, RunStopsAtFrameBoundWithFixedStep) {
    Scene scene;
    Player player(scene);
    scene.CreateGameObject("r")->AddComponent<Recorder>(&log, "r");
    PlayerOptions o;
    // With a fixed step the time does not depend on the clock: 5 frames of 0.1 make 0.5.
    o.fixedDeltaTime = 0.1;
    o.maxFrames = 5;
    o.handleSignals = false;
    EXPECT_EQ(player.Run(o), 0);
    EXPECT_EQ(Time::frameCount, 5);
    EXPECT_NEAR(Time::time, 0.5, 1e-6);
    EXPECT_EQ(std::count(log.begin(), log.end(), "r:update"), 5);
    // Run destroys the objects before it returns, since the scene is still in scope here.
    EXPECT_EQ(log.back(), "r:destroy");
}

TEST_F(PlayerTest, RunStopsAtSecondsBoundWithFixedStep) {
    Scene scene;
    Player player(scene);
    PlayerOptions o;
    // 0.25 is exact in binary, so four steps add up to exactly 1.0 and the bound falls on frame 4
    // without rounding.
    o.fixedDeltaTime = 0.25;
    o.maxSeconds = 1.0;
    o.handleSignals = false;
    player.Run(o);
    EXPECT_EQ(Time::frameCount, 4);
}

TEST_F(PlayerTest, ExceptionInOneComponentDoesNotStopTheFrame) {
    Scene scene;
    Player player(scene);
    std::vector<std::string> errors;
    // The handler receives the exception in place of the caller of Step, which returns normally.
    player.onError = [&](const std::exception& e) { errors.push_back(e.what()); };
    auto go = scene.CreateGameObject("g");
    auto* t = go->AddComponent<Thrower>();
    // Comes after the thrower on the same object, so its updates show that the rest of the frame
    // still runs.
    go->AddComponent<Recorder>(&log, "after");
    player.Step(0.01f);
    player.Step(0.01f);
    EXPECT_EQ(t->updates, 2);
    EXPECT_EQ(errors, (std::vector<std::string>{"boom", "boom"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "after:update"), 2);
}

TEST_F(PlayerTest, DeferredDestroyHappensAtEndOfFrame) {
    Scene scene;
    Player player(scene);
    auto go = scene.CreateGameObject("victim");
    go->AddComponent<Recorder>(&log, "v");
    std::weak_ptr<GameObject> weak = go;
    // Drops the test's own reference; otherwise the weak pointer could not expire when the scene
    // lets go of the object.
    go.reset();
    player.Step(0.01f);
    // Only marks the object: it can still be found until the end of the next step.
    scene.Destroy(scene.Find("victim"));
    EXPECT_NE(scene.Find("victim"), nullptr);
    player.Step(0.01f);
    EXPECT_EQ(scene.Find("victim"), nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(log.back(), "v:destroy");
}

TEST_F(PlayerTest, PostedWorkRunsOnNextFrame) {
    Scene scene;
    Player player(scene);
    int ran = 0;
    std::thread t([&] { player.Post([&] { ++ran; }); });
    // Joining first ensures that the work has been posted, so a count of 0 shows that Post queues
    // it and does not run it. The counter can be a plain int because the work runs inside Step.
    t.join();
    EXPECT_EQ(ran, 0);
    player.Step(0.01f);
    EXPECT_EQ(ran, 1);
}

TEST_F(PlayerTest, FindByPath) {
    Scene scene;
    auto root = scene.CreateGameObject("Root");
    auto child = root->CreateChild("Child");
    child->CreateChild("Leaf");
    // A scene path begins with the name of a root object, while a path on an object begins with
    // one of its children. If a part is missing the result is null, not the last object that
    // matched.
    EXPECT_EQ(scene.Find("Root/Child/Leaf")->name, "Leaf");
    EXPECT_EQ(root->Find("Child/Leaf")->name, "Leaf");
    EXPECT_EQ(scene.Find("Root/Missing"), nullptr);
    EXPECT_EQ(scene.Find("Nope"), nullptr);
}

namespace {

// Components with some, all or none of the per-frame hooks; each logs what the player calls.
struct Plain : Component {};
struct LateOnly : Component {
    std::vector<std::string>* log;
    explicit LateOnly(std::vector<std::string>* l) : log(l) {}
    void LateUpdate() override { log->push_back("late:late"); }
};
// Logs both hooks and can run a callback from inside Update, which is how the test below starts
// routines in the middle of a frame.
struct Both : Component {
    std::vector<std::string>* log;
    std::function<void(int)> onUpdate;
    int frames = 0;
    explicit Both(std::vector<std::string>* l) : log(l) {}
    void Update() override {
        log->push_back("both:update");
        // The count goes up only when a callback is set, so the first call receives 1.
        if (onUpdate) onUpdate(++frames);
    }
    void LateUpdate() override { log->push_back("both:late"); }
};

// Makes a routine that logs its tag on each step and ends with step number `steps`; with 3 it
// continues twice and is then done. The count sits behind a shared pointer because a lambda's call
// operator is const and could not lower a captured int, and copies of the routine share it.
Routine Logging(std::vector<std::string>* log, std::string tag, int steps) {
    auto left = std::make_shared<int>(steps);
    return [log, tag, left] {
        log->push_back(tag);
        return --*left > 0 ? RoutineStep::Continue() : RoutineStep::Done();
    };
}

}  // namespace

// The player leaves out components with nothing to do per frame; what it calls keeps the scene
// order and the Update, routines, LateUpdate order, also for routines started on such a
// component while the scene does not change.
TEST_F(PlayerTest, PerFrameHooksOfComponentsWithWorkOnly) {
    Scene scene;
    Player player(scene);
    // In scene order `plain` comes before `both` and `plainToo` comes last, so routines run on
    // skipped components at either end of the walk.
    auto root = scene.CreateGameObject("root");
    auto* plain = root->AddComponent<Plain>();
    auto* both = root->CreateChild("b")->AddComponent<Both>(&log);
    root->CreateChild("l")->AddComponent<LateOnly>(&log);
    auto* plainToo = root->CreateChild("p")->AddComponent<Plain>();
    both->onUpdate = [&](int frame) {
        // A first routine of a component the player skipped so far; one more on the same one;
        // then, after both ended, a routine again.
        if (frame == 2) plainToo->StartRoutine(Logging(&log, "plainToo:routine", 3));
        // With a single step this routine is finished inside StartRoutine and leaves nothing for
        // later in the frame.
        if (frame == 3) plain->StartRoutine(Logging(&log, "plain:routine", 1));
        if (frame == 6) plainToo->StartRoutine(Logging(&log, "plainToo:again", 2));
    };
    std::vector<std::vector<std::string>> frames;
    for (int i = 0; i < 7; ++i) {
        // Emptied before each step so that every entry of `frames` holds one frame; callback frame
        // 2 is therefore frames[1].
        log.clear();
        player.Step(0.01f);
        frames.push_back(log);
    }
    using V = std::vector<std::string>;
    const V plainFrame = {"both:update", "both:late", "late:late"};
    EXPECT_EQ(frames[0], plainFrame);
    // A routine's first step runs inside StartRoutine, the next ones after Update.
    EXPECT_EQ(frames[1], (V{"both:update", "plainToo:routine", "both:late", "late:late"}));
    // `plain:routine` comes first because it runs inside the Update callback, while the second
    // step of `plainToo:routine` waits until the updates are over.
    EXPECT_EQ(frames[2], (V{"both:update", "plain:routine", "plainToo:routine", "both:late", "late:late"}));
    EXPECT_EQ(frames[3], (V{"both:update", "plainToo:routine", "both:late", "late:late"}));
    EXPECT_EQ(frames[4], plainFrame);
    EXPECT_EQ(frames[5], (V{"both:update", "plainToo:again", "both:late", "late:late"}));
    EXPECT_EQ(frames[6], (V{"both:update", "plainToo:again", "both:late", "late:late"}));
    // A new component and a disabled one are still started and walked.
    auto* added = root->AddComponent<Both>(&log);
    // Disabled before its first frame, the component must add nothing to the log, yet it has to
    // appear once enabled, with no further change to the scene.
    added->enabled = false;
    log.clear();
    player.Step(0.01f);
    EXPECT_EQ(log, plainFrame);
    added->enabled = true;
    log.clear();
    player.Step(0.01f);
    // Both components log the same tag, so the doubled entries show that each one ran once per
    // phase.
    EXPECT_EQ(log, (V{"both:update", "both:update", "both:late", "both:late", "late:late"}));
    EXPECT_TRUE(added->IsStarted());
}
