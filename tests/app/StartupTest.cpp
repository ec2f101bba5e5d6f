// What a start of the real program loads: libcurl (and the two dozen libraries behind it) only
// once a transfer is made, and the settings file written once by a first launch.
#include <gtest/gtest.h>

#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::ScopedEnv;
using Vesk::Test::TempDir;

TEST(Startup, ARunWithoutTransfersNeverLoadsLibcurl) {
    TempDir dir;
    dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", "function ClientInit() print('booted') end\n");
    ScopedEnv trace("LD_DEBUG", "files");  // the loader names every object it maps
    auto r = RunVesk({"run", (dir / "product").string(), "--frames", "3", "--fixed-dt", "0.02", "--data-dir",
                      (dir / "data").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("booted"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("file=libc.so.6"), std::string::npos) << "no loader trace in:\n" << r.output;
    EXPECT_EQ(r.output.find("libcurl"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "settings.json"));
}
