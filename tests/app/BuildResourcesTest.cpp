// `vesk build-resources` on products and output directories that are broken or hostile: every
// refusal names the file and publishes nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/FilePermissions.h"
#include "support/Support.h"

namespace {

namespace fs = std::filesystem;
using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

// Every path below `dir` with its content (directories as "/"), to compare before and after.
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // The recursive iterator throws on a directory that does not exist, so a missing one counts as
    // an empty tree.
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().lexically_relative(dir).string()] = e.is_directory() ? "/" : ReadFile(e.path());
    return out;
}

// Holds a small product with a script, an asset in a subfolder and a file at the top level. Out()
// lies beside the product and is not created here, so its mere existence after a refused build
// shows that something was published. SetUp can be called again in the middle of a test to restore
// the product.
class BuildResources : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", "print('v1')");
        dir.Write("product/Product/UI/icon.png", "png");
        dir.Write("product/Product/readme.txt", "top level");
    }
    fs::path Product() const { return dir / "product"; }
    fs::path Out() const { return dir / "out"; }
    Vesk::Test::ProcessResult Build(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"build-resources", Product().string(), Out().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args);
    }
    TempDir dir;
};

TEST_F(BuildResources, BadProductsAndPlatformsPublishNothing) {
    // A second temporary directory serves as the place links lead to. It holds a main script of
    // its own, so the linked Product directory at the end is refused for where it lies and not for
    // lacking a script.
    TempDir outside;
    auto secret = outside.Write("passwd", "root:x:0:0");
    outside.Write("Product/Lua/game_lua/vesk_lua/main.lua", "print('elsewhere')");
    using Undo = std::unique_ptr<Vesk::Test::ScopedMode>;
    // Each of these helpers returns a function that runs later, when its case comes up. `rel` is
    // therefore captured by value: the helper's parameter is gone by then. The Undo result is
    // empty where there is no file mode to restore.
    auto file = [&](std::string rel) {
        return [&, rel] {
            dir.Write("product/Product/" + rel, "x");
            return Undo();
        };
    };
    auto lock = [&](std::string rel) {
        return [&, rel] {
            // A name ending in .png or .lua is itself the locked file. For another name, such as
            // `Sounds`, the file Sounds/a.txt is written first and the directory is locked,
            // because nothing could be added to it afterwards.
            dir.Write("product/Product/" + rel + (rel.ends_with(".png") || rel.ends_with(".lua") ? "" : "/a.txt"), "x");
            return std::make_unique<Vesk::Test::ScopedMode>(Product() / "Product" / rel, fs::perms::none);
        };
    };
    auto link = [&](std::string rel, fs::path to) {
        return [&, rel, to] {
            fs::create_directories((Product() / "Product" / rel).parent_path());
            // The link is made inside Product and points at the target given by the case, so a
            // build that followed it would publish content from elsewhere.
            fs::create_symlink(to, Product() / "Product" / rel);
            return Undo();
        };
    };
    // Used by the platform cases, where the argument is wrong and the product stays as SetUp wrote
    // it.
    auto nothing = [] { return Undo(); };
    const auto P = (Product() / "Product").string();
    struct Case {
        const char* name;
        std::function<Undo()> setUp;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"backslash in an asset name",
         file("UI/a\\b.png"),
         {},
         3,
         "Cannot publish '" + P + "/UI/a\\b.png': its name holds a backslash"},
        {"backslash in a script name", file("Lua/x\\y.lua"), {}, 3, "Cannot publish '" + P + "/Lua/x\\y.lua'"},
        {"unreadable subdirectory", lock("Sounds"), {}, 3, "Cannot list '" + P + "/Sounds': Permission denied."},
        {"unreadable asset", lock("UI/secret.png"), {}, 3, "Cannot read '" + P + "/UI/secret.png': Permission denied."},
        {"unreadable script",
         lock("Lua/hidden.lua"),
         {},
         3,
         "Cannot read '" + P + "/Lua/hidden.lua': Permission denied."},
        {"link to a file outside",
         link("UI/passwd", secret),
         {},
         3,
         "'" + P + "/UI/passwd' is a symbolic link to '" + fs::canonical(secret).string() + "', outside '" +
             fs::canonical(Product()).string() + "'."},
        {"platform above OUT", nothing, {"--platform", "../X"}, 2, "--platform '../X' must be a relative folder name"},
        {"platform hidden above OUT", nothing, {"--platform", "a/../../X"}, 2, "--platform 'a/../../X'"},
        {"absolute platform",
         nothing,
         {"--platform", (dir / "abs").string()},
         2,
         "--platform '" + (dir / "abs").string()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vesk::Test::ScopedFilePermissions binding;
        // Mode bits do not hold back root, so without this check the cases with locked files could
        // be built successfully and fail the test for the wrong reason.
        if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
        // Taken before the case alters anything, as the state the directory must return to once
        // the product has been rebuilt.
        auto before = Tree(dir.path());
        // The returned object has to live until the build is over, since it keeps the file or
        // directory locked.
        auto undo = c.setUp();
        auto r = Build(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Published"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(Out())) << "nothing is half-published";
        // These are the places a platform name could escape to: out/../X and out/a/../../X both
        // resolve to X beside the output directory.
        EXPECT_FALSE(fs::exists(dir / "X"));
        EXPECT_FALSE(fs::exists(dir / "abs"));
        // The mode is restored first, because a locked directory could be neither listed nor
        // removed by the next step.
        undo.reset();
        fs::remove_all(Product());
        SetUp();
        // With the product written anew, a remaining difference would be something the build left
        // elsewhere in the temporary directory.
        EXPECT_EQ(Tree(dir.path()), before);
    }

    // The Product directory itself may not lead out of the product either.
    fs::remove_all(Product() / "Product");
    fs::create_directory_symlink(outside / "Product", Product() / "Product");
    auto r = Build();
    EXPECT_EQ(r.exitCode, 3) << r.output;
    // The message is expected to name the resolved path, so the product path is made canonical
    // here too; the temporary directory may itself be reached through a link.
    EXPECT_NE(r.output.find("outside '" + fs::canonical(Product()).string() + "'"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(Out()));
}

// The published answer is where the next run's resource version comes from: one that cannot be
// read is refused, not taken as a first publication (which would hand clients version 1 again).
TEST_F(BuildResources, CorruptVersionAnswerIsRefusedNotRestartedAtOne) {
    // The first publication fixes the version at 7, which gives the broken answers below a real
    // publication to damage.
    ASSERT_EQ(Build({"--resource-version", "7"}).exitCode, 0);
    const auto answer = Out() / "version.json";
    const auto good = ReadFile(answer);
    // The changed asset gives each following build something new to publish, so an unchanged
    // output tree is the result of the refusal.
    dir.Write("product/Product/UI/icon.png", "changed");
    // Some values would turn into a plausible version if converted carelessly: 4294967297 is 2^32
    // + 1 and becomes 1 when cut to 32 bits, and 1.5 becomes 1 when its fraction is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"truncated", "{\"InternalResourceVersion\": 7, \"Vers"},
        {"empty", ""},
        {"not an object", "[7]"},
        {"no version", "{\"VersionListHashCode\": 1}"},
        {"version too big for its field", "{\"InternalResourceVersion\": 4294967297, \"VersionListHashCode\": 1}"},
        {"fractional version", "{\"InternalResourceVersion\": 1.5, \"VersionListHashCode\": 1}"},
        {"version zero", "{\"InternalResourceVersion\": 0, \"VersionListHashCode\": 1}"},
        {"wrong member type", "{\"InternalResourceVersion\": 7, \"VersionListHashCode\": 1, \"GameUpdateUrl\": 3}"},
    };
    for (auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        dir.Write("out/version.json", text);
        // The snapshot is taken after the broken answer is written, so the comparison also shows
        // that the command leaves that answer as it found it.
        auto before = Tree(Out());
        auto r = Build();
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find("'" + answer.string() + "' is not a usable version answer ("), std::string::npos)
            << r.output;
        EXPECT_EQ(Tree(Out()), before) << "nothing is published";
    }
    // Given the version explicitly, the command does not need the old answer and replaces it.
    auto r = Build({"--resource-version", "9"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(answer))["InternalResourceVersion"], 9);
    // And from a good answer the version moves on by one for the changed list; what a run killed
    // mid-write left behind goes.
    pid_t dead = ::fork();
    // The child ends at once with _exit, which skips the exit handlers and buffered output copied
    // from the test program. Once it has been waited for, its process id belongs to no running
    // process.
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // The temporary's name carries that id, so for process 1234 it would end in `.tmp.1234.3`.
    auto stale = dir.Write("out/Windows/UI.0badf00d.vpk.z.tmp." + std::to_string(dead) + ".3", "half");
    // Another change to the asset makes the list differ from the one published as version 9, which
    // is what takes the next version to 10.
    dir.Write("product/Product/UI/icon.png", "changed again");
    r = Build();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Removed the unfinished '" + stale.string() + "'"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(answer))["InternalResourceVersion"], 10);
    EXPECT_NE(ReadFile(answer), good);
}

}  // namespace
