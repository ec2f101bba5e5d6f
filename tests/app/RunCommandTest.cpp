#include <csignal>
#include <gtest/gtest.h>

#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::RunVeskAndSignal;
using Vesk::Test::TempDir;

namespace {
size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}
// A product whose main script prints a heartbeat every second of real time.
void WriteHeartbeatProduct(const TempDir& dir) {
    dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", R"(
local frames = 0
function ClientUpdate() frames = frames + 1 end
Vesk.Game.Timer:AddUnscaled(1000, 1000, function()
    print("alive: frame " .. frames .. ",")
    return 1000
end)
)");
}
}  // namespace

TEST(RunCommand, FixedStepRunIsBoundedAndReproducible) {
    TempDir dir;
    WriteHeartbeatProduct(dir);
    auto r = RunVesk({"run", (dir / "product").string(), "--frames", "120", "--fixed-dt", "0.02", "--data-dir",
                      (dir / "data").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 120 frames of 20 ms are 2.4 s of real-time timer clock: two one-second heartbeats.
    EXPECT_EQ(CountOf(r.output, "alive: frame"), 2u) << r.output;
    // With a fixed step the heartbeat lands on the same update count every run.
    EXPECT_NE(r.output.find("alive: frame 49,"), std::string::npos) << r.output;
}

TEST(RunCommand, MissingProductIsAClearError) {
    TempDir dir;
    auto r = RunVesk({"run", (dir / "nope").string(), "--frames", "1"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
}

TEST(RunCommand, InterruptStopsCleanly) {
    TempDir dir;
    WriteHeartbeatProduct(dir);
    auto r = RunVeskAndSignal({"run", (dir / "product").string(), "--data-dir", (dir / "data").string()},
                              "alive: frame", SIGINT);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Signal received, quitting."), std::string::npos) << r.output;
}
