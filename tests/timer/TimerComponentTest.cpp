/*
 * Checks how the timer component drives its two schedulers, one on scaled game time and one on
 * real time, through whole player frames. The tests add handlers that append a name to a shared
 * log, step a fixed number of 20 ms frames, then compare the log, the counts and the clocks.
 * Exceptions that reach the player are collected as text, so a test can tell a failed handler from
 * one that never ran. The engine's static time state is reset before and after each test, since
 * some tests change the time scale.
 */
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/GameEntry.h"
#include "timer/TimerComponent.h"

namespace Vesk {
namespace {

// A real player stepping a scene that holds the timer component, with fixed frame times.
class TimerComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Time::Reset();
        auto go = scene.CreateGameObject("Customs");
        object = go.get();
        timers = go->AddComponent<TimerComponent>();
        player = std::make_unique<Engine::Player>(scene);
        player->onError = [this](const std::exception& e) { errors.push_back(e.what()); };
    }
    void TearDown() override {
        player->Quit();
        // Destroyed here while errors, which its onError callback writes to, still exists.
        player.reset();
        Engine::Time::Reset();
    }

    void Frames(int n, float dt = 0.02f) {
        for (int i = 0; i < n; ++i) player->Step(dt);
    }

    // The handler returns `next`: 0 ends the timer after one run, a positive value re-arms it that
    // many milliseconds later.
    TimerHelper::Handler Log(const char* name, int32_t next = 0) {
        return [this, name, next](int32_t) {
            ran.push_back(name);
            return next;
        };
    }

    Engine::Scene scene;
    // Non-owning; both dangle once a test destroys the object.
    Engine::GameObject* object = nullptr;
    TimerComponent* timers = nullptr;
    std::unique_ptr<Engine::Player> player;
    std::vector<std::string> errors;
    std::vector<std::string> ran;
};

TEST_F(TimerComponentTest, AwakeRegistersAndBuildsBothSchedulers) {
    EXPECT_EQ(Framework::GameEntry::GetComponent<TimerComponent>(), timers);
    ASSERT_TRUE(timers->mHelper && timers->mUnscaledTimeHelper);
    EXPECT_NE(timers->mHelper, timers->mUnscaledTimeHelper);
    EXPECT_TRUE(timers->mHelper->IsReady());
    EXPECT_TRUE(timers->mUnscaledTimeHelper->IsReady());
    EXPECT_EQ(timers->Add(0, 0, Log("game")), 1);
    EXPECT_EQ(timers->AddUnscaled(0, 0, Log("real")), 1);  // each scheduler counts on its own
}

TEST_F(TimerComponentTest, TimeScaleZeroStopsOnlyGameTime) {
    Engine::Time::timeScale = 0.0f;
    timers->Add(100, 0, Log("game"));
    timers->AddUnscaled(100, 0, Log("real", 100));
    // 600 ms of real time: the repeating timer comes due about every sixth frame, so at least four
    // runs leave room for float rounding.
    Frames(30);
    EXPECT_EQ(timers->mHelper->now(), 0);
    EXPECT_GT(timers->mUnscaledTimeHelper->now(), 500);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "game"), 0);
    EXPECT_GE(std::count(ran.begin(), ran.end(), "real"), 4);
    // The real-time timer is still alive too, so a count of 1 shows that only the game scheduler
    // is counted.
    EXPECT_EQ(timers->mTimerCount, 1);

    Engine::Time::timeScale = 1.0f;
    Frames(10);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "game"), 1);
}

TEST_F(TimerComponentTest, TimeScaleSpeedsGameTime) {
    Engine::Time::timeScale = 2.0f;
    timers->Add(200, 0, Log("game"));
    timers->AddUnscaled(200, 0, Log("real"));
    // The game timer comes due in its eleventh jiffy, 220 ms, which the sixth frame passes; real
    // time is still short of 200 ms.
    Frames(7);  // 140 ms real, 280 ms game
    EXPECT_EQ(ran, std::vector<std::string>{"game"});
}

TEST_F(TimerComponentTest, TimerCountIsSampledBeforeTheTicks) {
    timers->Add(0, 0, Log("once"));
    timers->Add(1000, 0, Log("later"));
    Frames(1);
    EXPECT_EQ(ran, std::vector<std::string>{"once"});
    // Still 2, although the first timer ended in this frame; the next frame's sample sees the
    // drop.
    EXPECT_EQ(timers->mTimerCount, 2);
    EXPECT_EQ(timers->mHelper->Count(), 1);
    Frames(1);
    EXPECT_EQ(timers->mTimerCount, 1);
}

TEST_F(TimerComponentTest, DeleteTargetsItsOwnScheduler) {
    int32_t game = timers->Add(0, 0, Log("game"));
    int32_t real = timers->AddUnscaled(0, 0, Log("real"));
    // Equal numbers are what make the test meaningful: a delete sent to the wrong scheduler would
    // remove the other timer.
    ASSERT_EQ(game, real);
    timers->DeleteUnscaled(real);
    timers->Delete(999);  // unknown: ignored
    Frames(2);
    EXPECT_EQ(ran, std::vector<std::string>{"game"});
}

TEST_F(TimerComponentTest, DeleteAllDropsEverythingAndRestarts) {
    timers->Add(0, 0, Log("game"));
    timers->Add(5000, 0, Log("game later"));
    timers->AddUnscaled(0, 0, Log("real"));
    Frames(1);
    ran.clear();
    timers->Add(0, 0, Log("game"));
    timers->DeleteAll();
    EXPECT_EQ(timers->mHelper->Count(), 0);
    EXPECT_EQ(timers->mUnscaledTimeHelper->Count(), 0);
    EXPECT_EQ(timers->mHelper->now(), 0);
    // Six seconds, enough for the 5000 ms timer to have run had it survived.
    Frames(300);
    EXPECT_TRUE(ran.empty());
    // Numbering starts over at 1 in both schedulers.
    EXPECT_EQ(timers->Add(0, 0, Log("fresh")), 1);
    EXPECT_EQ(timers->AddUnscaled(0, 0, Log("fresh real")), 1);
    Frames(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"fresh", "fresh real"}));
}

TEST_F(TimerComponentTest, DeleteAllFromInsideAHandler) {
    timers->Add(0, 0, [this](int32_t) {
        ran.push_back("first");
        timers->DeleteAll();
        // A positive return would normally re-arm the timer; after DeleteAll it must not bring it
        // back.
        return 100;
    });
    timers->Add(0, 0, Log("same tick"));
    timers->AddUnscaled(0, 0, Log("real"));
    Frames(20);
    // The real-time timer is gone as well, because game time ticks first and its handler cleared
    // both schedulers.
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(timers->mHelper->Count(), 0);
    EXPECT_EQ(timers->Add(0, 0, Log("fresh")), 1);
}

TEST_F(TimerComponentTest, GameTimeFailureSkipsRealTimeForThatFrame) {
    int failures = 1;
    timers->Add(0, 0, [&](int32_t) -> int32_t {
        // Throws on the first call only, so a retry in the second frame would end the timer and
        // the count below would be 0.
        if (failures-- > 0) throw std::runtime_error("lua: attempt to index a nil value");
        return 0;
    });
    timers->AddUnscaled(0, 0, Log("real"));
    Frames(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("attempt to index"), std::string::npos);
    // The exception left the update before real time ticked; that timer is delayed to the next
    // frame, not lost.
    EXPECT_TRUE(ran.empty());
    Frames(1);
    EXPECT_EQ(ran, std::vector<std::string>{"real"});
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(timers->mHelper->Count(), 1);  // the failed timer stays until deleted
    timers->Delete(1);
    EXPECT_EQ(timers->mHelper->Count(), 0);
}

TEST_F(TimerComponentTest, DestroyReleasesHandlers) {
    auto token = std::make_shared<int>(0);
    timers->Add(1000, 0, [token](int32_t) { return 0; });
    timers->AddUnscaled(1000, 0, [token](int32_t) { return 0; });
    // One reference here and one captured by each handler; destroying the object must drop the
    // latter two.
    EXPECT_EQ(token.use_count(), 3);
    object->DestroyNow();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(Framework::GameEntry::GetComponent<TimerComponent>(), nullptr);
}

}  // namespace
}  // namespace Vesk
