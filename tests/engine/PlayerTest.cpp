#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/Player.h"
#include "engine/Time.h"

using namespace Vesk::Engine;

namespace {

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
        ++updates;
        throw std::runtime_error("boom");
    }
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Time::Reset(); }
    std::vector<std::string> log;
};

}  // namespace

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
    player.Quit();
    std::vector<std::string> expected = {"a:awake", "b:awake",  "a:start",  "b:start", "a:update", "b:update",
                                         "a:update", "b:update", "a:blur",   "b:blur",  "a:pause",  "b:pause",
                                         "a:quit",   "b:quit",   "b:destroy", "a:destroy"};
    // Children are destroyed before their parent's components.
    EXPECT_EQ(log, expected);
}

TEST_F(PlayerTest, ComponentAddedDuringFrameStartsNextFrame) {
    Scene scene;
    Player player(scene);
    auto go = scene.CreateGameObject("x");
    player.Step(0.01f);
    go->AddComponent<Recorder>(&log, "late");
    player.Step(0.01f);
    EXPECT_EQ(log, (std::vector<std::string>{"late:awake", "late:start", "late:update"}));
}

TEST_F(PlayerTest, TimeScaleStopsScaledTimeOnly) {
    Scene scene;
    Player player(scene);
    Time::timeScale = 0.0f;
    player.Step(0.5f);
    EXPECT_FLOAT_EQ(Time::deltaTime, 0.0f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime, 0.5f);
    EXPECT_DOUBLE_EQ(Time::time, 0.0);
    EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup, 0.5);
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
    o.fixedDeltaTime = 0.1;
    o.maxFrames = 5;
    o.handleSignals = false;
    EXPECT_EQ(player.Run(o), 0);
    EXPECT_EQ(Time::frameCount, 5);
    EXPECT_NEAR(Time::time, 0.5, 1e-6);
    EXPECT_EQ(std::count(log.begin(), log.end(), "r:update"), 5);
    EXPECT_EQ(log.back(), "r:destroy");
}

TEST_F(PlayerTest, RunStopsAtSecondsBoundWithFixedStep) {
    Scene scene;
    Player player(scene);
    PlayerOptions o;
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
    player.onError = [&](const std::exception& e) { errors.push_back(e.what()); };
    auto go = scene.CreateGameObject("g");
    auto* t = go->AddComponent<Thrower>();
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
    go.reset();
    player.Step(0.01f);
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
    EXPECT_EQ(scene.Find("Root/Child/Leaf")->name, "Leaf");
    EXPECT_EQ(root->Find("Child/Leaf")->name, "Leaf");
    EXPECT_EQ(scene.Find("Root/Missing"), nullptr);
    EXPECT_EQ(scene.Find("Nope"), nullptr);
}
