// `vesk run --input`: a timeline replayed into a real run, read by the game's Lua, which
// injects events of its own; invalid timelines are refused before the run starts.
#include <gtest/gtest.h>

#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

namespace {

// Prints the pointer state whenever it changes; once the mouse reached 300,200 it moves the
// mouse itself.
void WriteInputProduct(const TempDir& dir) {
    // The script prints before it injects, so the line for 300,200 is out before the move to 7,8
    // takes effect. The flag keeps the injection to a single call even if the mouse stays at x 300
    // for more frames.
    dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", R"(
local last, moved = "", false
function ClientUpdate()
    local m = Vesk.Input.mousePosition
    local s = string.format("pointer: mouse %g,%g touches %d", m.x, m.y, Vesk.Input.touchCount)
    if Vesk.Input.touchCount > 0 then
        local t = Vesk.Input.GetTouch(0)
        s = s .. string.format(" first %d at %g,%g", t.fingerId, t.position.x, t.position.y)
    end
    if s ~= last then print(s) last = s end
    if m.x == 300 and not moved then
        moved = true
        Vesk.Input.Move(-1, 7, 8)
    end
end
)");
}

// Cuts the output from each "pointer: " to the end of its line, which drops whatever the log puts
// before the text. On a last line without a newline, find gives npos and substr stops at the end
// of the string.
std::vector<std::string> PointerLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t p = out.find("pointer: "); p != std::string::npos; p = out.find("pointer: ", p + 1))
        lines.push_back(out.substr(p, out.find('\n', p) - p));
    return lines;
}

TEST(InputRun, ATimelineDrivesTheRunsPointers) {
    TempDir dir;
    WriteInputProduct(dir);
    // At 0.02 s a frame, 1.0s falls near frame 50, inside the 60 frames of the run. The press
    // waits until frame 34 so that the script's own move, triggered at frame 30, is printed first.
    dir.Write("taps.txt",
              "# mouse over, then a finger taps\n"
              "30 move -1 300 200\n"
              "34 press 3 40 50\n"
              "1.0s release 3 40 50\n");
    auto r = RunVesk({"run", (dir / "product").string(), "--frames", "60", "--fixed-dt", "0.02", "--data-dir",
                      (dir / "data").string(), "--input", (dir / "taps.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Finger 3 adds a touch at 40,50 and leaves the mouse at 7,8, so the two pointers are tracked
    // apart. Only changes are printed, so the list must match in full and in order.
    EXPECT_EQ(PointerLines(r.output),
              (std::vector<std::string>{"pointer: mouse 0,0 touches 0", "pointer: mouse 300,200 touches 0",
                                        "pointer: mouse 7,8 touches 0", "pointer: mouse 7,8 touches 1 first 3 at 40,50",
                                        "pointer: mouse 7,8 touches 0"}))
        << r.output;
}

TEST(InputRun, AnInvalidTimelineStopsTheRunBeforeItStarts) {
    TempDir dir;
    WriteInputProduct(dir);
    const auto file = dir.Write("bad.txt", "1 press -1 0 0\n2 drag -1 5 5\n");
    auto r = RunVesk({"run", (dir / "product").string(), "--frames", "5", "--data-dir", (dir / "data").string(),
                      "--input", file.string()});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find(file.string() + ":2: 'drag' is not a phase (press, move or release)"), std::string::npos)
        << r.output;
    EXPECT_TRUE(PointerLines(r.output).empty()) << "the game must not have run";

    // A timeline that cannot be found exits with 2, while one with bad content exits with 3.
    auto missing =
        RunVesk({"run", (dir / "product").string(), "--frames", "5", "--input", (dir / "nope.txt").string()});
    EXPECT_EQ(missing.exitCode, 2) << missing.output;
    EXPECT_NE(missing.output.find("nope.txt"), std::string::npos) << missing.output;
}

}  // namespace
