// Timers from Lua: the intervals a script computes.
#include "lua/EntityHost.h"
#include "lua/ErrorOf.h"
#include "timer/TimerComponent.h"

namespace Vesk::Test {
namespace {

class TimerBinding : public EntityHost {
protected:
    // Frames of exactly one 20 ms jiffy each (the scheduler counts jiffies in the same float).
    void Jiffies(int n) {
        for (int i = 0; i < n; ++i) player->Step(0.02f);
    }
    int Runs(const std::string& name) { return Eval<int>("return Runs['" + name + "'] or 0"); }
    std::string ErrorOf(const std::string& code) { return Vesk::Test::ErrorOf(env(), code); }
};

TEST_F(TimerBinding, FractionalIntervalsAreRoundedToWholeMilliseconds) {
    // A 40 ms interval comes due in the third jiffy after it is set, 39 ms in the second: 119/3
    // (39.67) must behave like 40, neither stop the timer nor be cut to 39.
    Run(R"(
        Runs = {}
        local function every(name, interval)
            Vesk.Game.Timer:Add(0, 0, function(sn) Runs[name] = (Runs[name] or 0) + 1 return interval end)
        end
        every('computed', 119 / 3)
        every('forty', 40)
        every('thirty-nine', 39)
        every('tiny', 0.3)            -- positive: repeats (at the next jiffy)
        every('negative', -0.4)       -- ends, like 0
        every('nothing', nil)         -- ends
        Vesk.Game.Timer:Add(1000 / 60, 0.5, function(sn) Runs.delayed = (Runs.delayed or 0) + 1 end)
    )");
    const int32_t live = Game::Timer()->mHelper->Count();
    Jiffies(60);
    EXPECT_EQ(Runs("forty"), 20);
    EXPECT_EQ(Runs("computed"), 20);
    EXPECT_EQ(Runs("thirty-nine"), 30);
    EXPECT_EQ(Runs("tiny"), 60);  // in every jiffy
    EXPECT_EQ(Runs("negative"), 1);
    EXPECT_EQ(Runs("nothing"), 1);
    EXPECT_EQ(Runs("delayed"), 1);
    EXPECT_EQ(Game::Timer()->mHelper->Count(), live - 3);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(TimerBinding, ResultsThatAreNoIntervalAreReportedErrors) {
    struct Case {
        const char* result;
        const char* error;
    } cases[] = {
        {"'soon'", "the handler must return the next interval in milliseconds or nothing, got a string"},
        {"0 / 0", "the interval a timer handler returned is not a number (nan)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.result);
        errors.clear();
        Run(std::string("Vesk.Game.Timer:Add(0, 0, function(sn) return ") + c.result + " end)");
        Jiffies(2);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
    // A huge interval is held to the range of the wheels: the timer waits, it does not fail.
    errors.clear();
    Run("Huge = 0 Vesk.Game.Timer:Add(0, 0, function(sn) Huge = Huge + 1 return 1e12 end)");
    Jiffies(5);
    EXPECT_EQ(Eval<int>("return Huge"), 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NE(ErrorOf("Vesk.Game.Timer:Add(10, 0, nil)").find("the timer handler is nil"), std::string::npos);
}

}  // namespace
}  // namespace Vesk::Test
