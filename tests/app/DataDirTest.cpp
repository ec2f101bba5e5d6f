// Where `vesk run` keeps its settings and preferences, and what it does with that directory.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/FilePermissions.h"
#include "support/Support.h"

namespace {

namespace fs = std::filesystem;
using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::ScopedEnv;
using Vesk::Test::TempDir;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DataDir : public ::testing::Test {
protected:
    void SetUp() override { dir.Write("games/arena/Product/Lua/game_lua/vesk_lua/main.lua", "print('arena up')"); }
    fs::path Product() const { return dir / "games/arena"; }
    TempDir dir;
    ScopedEnv xdg{"XDG_DATA_HOME", (dir / "xdg").string()};
};

// However the product is named on the command line, its data lives in <data home>/vesk/<its
// directory's name>, never in vesk/ itself or above it, where other programs keep their files.
TEST_F(DataDir, DefaultComesFromTheResolvedProductDirectory) {
    dir.Write("xdg/settings.json", "another program's {");
    dir.Write("xdg/vesk/settings.json", "not ours either");
    const auto expected = fs::weakly_canonical(dir / "xdg/vesk/arena");
    const std::pair<const char*, fs::path> cases[] = {
        {".", Product()},
        {"arena/", dir / "games"},
        {"..", Product() / "Product"},
        {"../arena/./", Product()},
    };
    for (auto& [arg, cwd] : cases) {
        SCOPED_TRACE(arg);
        auto r = RunVesk({"run", arg, "--frames", "3"}, cwd);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r.output, "(data in '" + expected.string() + "')")) << r.output;
        EXPECT_TRUE(fs::exists(expected / "settings.json"));
    }
    EXPECT_EQ(ReadFile(dir / "xdg/settings.json"), "another program's {");
    EXPECT_EQ(ReadFile(dir / "xdg/vesk/settings.json"), "not ours either");
    EXPECT_FALSE(fs::exists(dir / "xdg/settings.json.corrupt"));
    EXPECT_FALSE(fs::exists(dir / "xdg/vesk/settings.json.corrupt"));

    // A relative data home would move with the working directory: it is ignored for $HOME's.
    xdg.Set("relative/share");
    ScopedEnv home("HOME", (dir / "home").string());
    auto r = RunVesk({"run", ".", "--frames", "3"}, Product());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "(data in '" + (dir / "home/.local/share/vesk/arena").string() + "')")) << r.output;
    EXPECT_FALSE(fs::exists(Product() / "relative"));
}

// Temporaries of a save that was killed half-way are removed when the next run starts.
TEST_F(DataDir, LeftoversOfAKilledSaveAreRemovedAtStart) {
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const auto data = dir / "data";
    const auto stale = "settings.json.tmp." + std::to_string(dead) + ".0";
    dir.Write("data/" + stale, "{\"Vesk.Setting.Lang");
    dir.Write("data/keep.tmp", "not ours");
    auto r = RunVesk({"run", Product().string(), "--frames", "3", "--data-dir", data.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Removed 1 unfinished temporary file(s)")) << r.output;
    EXPECT_FALSE(fs::exists(data / stale));
    EXPECT_TRUE(fs::exists(data / "keep.tmp"));
    EXPECT_TRUE(fs::exists(data / "settings.json"));
}

// A data directory that cannot be written: every failed save says where and why.
TEST_F(DataDir, FailedSavesAreErrorsWithTheirReason) {
    const auto data = dir / "data";
    fs::create_directories(data);
    Vesk::Test::ScopedMode mode(data, fs::perms::owner_read | fs::perms::owner_exec);
    Vesk::Test::ScopedFilePermissions binding;
    if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
    auto r = RunVesk({"run", Product().string(), "--frames", "3", "--data-dir", data.string()});
    EXPECT_TRUE(Has(r.output, "arena up")) << r.output;
    EXPECT_TRUE(
        Has(r.output, "Can not save settings to '" + (data / "settings.json").string() + "': Permission denied."))
        << r.output;
    EXPECT_TRUE(
        Has(r.output, "Cannot save preferences to '" + (data / "prefs.json").string() + "': Permission denied."))
        << r.output;
}

}  // namespace
