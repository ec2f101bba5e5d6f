/*
 * Starts the real program's run command on small Lua products written into a temporary directory,
 * and judges each run by its exit code and captured output. The tests cover a bounded run with a
 * fixed step, an interrupt, games that cannot start, and errors raised while a game is running.
 * Each run gets a fresh directory, apart from the strict rerun at the end, so the tests share no
 * state. The expected numbers follow from the frame count, the step length and the line layout of
 * the embedded scripts, so changing one of these means recomputing the others.
 */
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::RunVeskAndSignal;
using Vesk::Test::TempDir;

namespace {
// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}
// A product whose main script prints a heartbeat every second of real time.
void WriteHeartbeatProduct(const TempDir& dir) {
    // The comma printed after the frame number closes it, so a search for "frame 49," cannot match
    // 490 or 499.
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
    // One second is 50 steps of 20 ms, and the first heartbeat is expected to report 49 updates,
    // one fewer than the steps. Moving the timers relative to ClientUpdate within a frame would
    // shift that number.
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
    // No frame limit is given, so the signal has to end this run. Waiting for a heartbeat first
    // means the game is already updating when SIGINT arrives.
    auto r = RunVeskAndSignal({"run", (dir / "product").string(), "--data-dir", (dir / "data").string()},
                              "alive: frame", SIGINT);
    // 130 follows the shell convention of 128 plus the signal number, and SIGINT is 2.
    EXPECT_EQ(r.exitCode, 130) << r.output;
    EXPECT_NE(r.output.find("Signal received, quitting."), std::string::npos) << r.output;
}

namespace {
// The first log line that contains `marker`, or "".
std::string LineWith(const std::string& out, const std::string& marker) {
    // In "a\nbc\n" the marker "c" is at 3, the newline before it at 1 and the one after it at 4,
    // so the result is the two characters from 2, "bc". On a last line without a newline the
    // length becomes huge, and substr cuts it at the end of the text.
    auto p = out.find(marker);
    if (p == std::string::npos) return "";
    auto begin = out.rfind('\n', p);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return out.substr(begin, out.find('\n', p) - begin);
}
}  // namespace

// A game that cannot start ends the run at once (no bound given) with the file, line and a hint.
TEST(RunCommand, AGameThatCannotStartFailsAtOnce) {
    const std::string main = "product/Product/Lua/game_lua/vesk_lua/main.lua";
    // In the table below, exit code 1 goes with a main script that was found but failed, a failing
    // require included. Exit code 3 goes with a product whose main script could not be obtained at
    // all.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        int exitCode;
        std::string line;  // expected in the "cannot start" line ("@" stands for the product's path)
        std::string hint;
    };
    const Case cases[] = {
        {"syntax error",
         {{main, "local x = 1\nx = = 2\n"}},
         1,
         "@/Product/Lua/game_lua/vesk_lua/main.lua:2:",
         "fix the error at that line"},
        {"main raises",
         {{main, "local t = {}\nerror('broken at start')\n"}},
         1,
         "@/Product/Lua/game_lua/vesk_lua/main.lua:2: broken at start",
         "fix the error"},
        {"ClientInit raises",
         {{main, "function ClientInit()\n  error('init failed')\nend\n"}},
         1,
         "@/Product/Lua/game_lua/vesk_lua/main.lua:2: init failed",
         "ClientInit"},
        {"missing main",
         {{"product/Product/Lua/readme.txt", "x"}},
         3,
         "the main script game_lua/vesk_lua/main was not found",
         "create @/Product/Lua/game_lua/vesk_lua/main.lua"},
        {"no Product directory",
         {{"product/product.json", "{}"}},
         3,
         "has no Product/ directory",
         "create @/Product/Lua/game_lua/vesk_lua/main.lua"},
        {"error in a required module",
         {{main, "local util = require 'game_lua/vesk_lua/util'\n"},
          {"product/Product/Lua/game_lua/vesk_lua/util.lua", "return {\n  a = 1,\n  b = = 2\n}\n"}},
         1,
         "@/Product/Lua/game_lua/vesk_lua/util.lua:3:",
         "fix the error"},
        {"missing module",
         {{main, "\nlocal util = require 'game_lua/vesk_lua/nope'\n"}},
         1,
         "module 'game_lua/vesk_lua/nope' not found",
         "create @/Product/Lua/game_lua/vesk_lua/nope.lua"},
        {"broken package",
         {{"product/product.json", R"({"resourceMode": "package"})"},
          {"product/StreamingAssets/scripts.vpk", "this is no resource package"}},
         3,
         "The game cannot start:",
         "package mode reads the scripts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (auto& [rel, text] : c.files) dir.Write(rel, text);
        // With no frame limit, a game that kept running after its failed start would last until
        // this timeout.
        auto r = RunVesk({"run", (dir / "product").string(), "--data-dir", (dir / "data").string()}, {},
                         std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Replaces the first "@" only, which is enough because no expected text holds more than
        // one. The path is known only once the case's directory exists, hence the placeholder.
        auto at = [&](std::string text) {
            if (auto p = text.find('@'); p != std::string::npos) text.replace(p, 1, (dir / "product").string());
            return text;
        };
        // The level, the location and the reason must all stand on this one line, so finding them
        // scattered over the output is not enough.
        std::string line = LineWith(r.output, "The game cannot start: ");
        EXPECT_NE(line.find("[error]"), std::string::npos) << r.output;
        EXPECT_NE(line.find(at(c.line)), std::string::npos) << line << "\n" << r.output;
        EXPECT_NE(LineWith(r.output, "  hint: ").find(at(c.hint)), std::string::npos) << r.output;
        // A killed process could also yield a nonzero code, so this makes sure the program ended
        // by itself.
        EXPECT_EQ(r.output.find("test harness: killed"), std::string::npos) << r.output;
    }
}

// Errors of a running game: the run goes on, a repeated error is logged once with a count, and
// a bounded run ends with a summary and exit code 1; --strict stops at the first.
TEST(RunCommand, RuntimeErrorsAreCountedAndFailTheRun) {
    TempDir dir;
    dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", R"(
local updates = 0
function ClientUpdate()
    updates = updates + 1
    print("update " .. updates)
    if updates >= 3 then nothing_here() end
end
)");
    auto base =
        std::vector<std::string>{"run",        (dir / "product").string(), "--frames", "120", "--fixed-dt", "0.02",
                                 "--data-dir", (dir / "data").string()};
    auto r = RunVesk(base);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(CountOf(r.output, "stack traceback:"), 1u) << r.output;
    EXPECT_EQ(CountOf(r.output, "The same Lua error has now happened 10 times"), 1u) << r.output;
    EXPECT_EQ(CountOf(r.output, "The same Lua error has now happened 100 times"), 1u) << r.output;
    EXPECT_NE(r.output.find("update 110"), std::string::npos) << r.output;  // the run went on
    EXPECT_NE(r.output.find("Lua errors during the run (1 different); the first of each:"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("x " + (dir / "product").string() +
                            "/Product/Lua/game_lua/vesk_lua/main.lua:6: attempt to call a nil value"),
              std::string::npos)
        << r.output;

    // The same product runs again with the same arguments. The script prints before it fails, so
    // "update 3" must appear, while "update 4" would show that another update ran after the first
    // error.
    base.push_back("--strict");
    r = RunVesk(base);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Stopping at the first Lua error (--strict)."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("update 3"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("update 4"), std::string::npos) << r.output;
}
