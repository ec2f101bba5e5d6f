// The bundled demo replays its recorded joystick input: the hero walks where the stick points.
#include <gtest/gtest.h>
#include <regex>

#include "support/Support.h"

namespace {

using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

TEST(DemoInput, TheRecordedTimelineWalksTheHeroByTheJoystick) {
    TempDir dir;
    const std::string demo = std::string(VESK_SOURCE_DIR) + "/examples/demo";
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"run",        demo,   "--frames",   "160",
                                         "--fixed-dt", "0.02", "--data-dir", (dir / "data").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args);
    };
    auto still = run({});
    ASSERT_EQ(still.exitCode, 0) << still.output;
    EXPECT_EQ(still.output.find("hero walks to"), std::string::npos) << "no input, no walk\n" << still.output;

    auto r = run({"--input", demo + "/Input/walk.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(\[demo\] hero walks to \((-?[0-9.]+), (-?[0-9.]+)\))")))
        << r.output;
    // Right for about 0.85 s, then up and to the right for 0.6 s, at 2 units a second at full reach.
    const double x = std::stod(m[1]), y = std::stod(m[2]);
    EXPECT_GT(x, 2.0) << r.output;
    EXPECT_GT(y, 0.3) << r.output;
}

}  // namespace
