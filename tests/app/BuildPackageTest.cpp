// `vesk build-package`: a `vesk new` product built into the resource packages of package mode
// runs from those packages alone, plain and encrypted; a product that cannot be built is refused
// with the documented exit code and nothing half written.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/Support.h"

namespace {
namespace fs = std::filesystem;
using Vesk::Test::Has;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

// The new product's main script, also reading an asset that only the assets package holds.
constexpr char kMain[] = R"(
function ClientInit() end
function ClientEnter(procedure, owner)
  Vesk.Game.GameData:CloseLoadingUI()
  print(Vesk.Game.Localization:GetString("Game.Hello", "package"))
  Vesk.Game.Resource:LoadAsset("Assets/BundleResources/Data/hello.txt", {
    onSuccess = function(name, asset) print("asset: " .. asset.Text) end,
    onFailure = function(name, status, message) print("no asset: " .. message) end,
  })
end
function ClientUpdate(owner, elapsed, realElapsed) end
function ClientLeave(owner, isShutdown) end
function ClientDestroy() end
)";

// Every test starts from its own temporary directory holding a freshly created product, `mygame`.
// Build writes packages from its loose files, and RunPackaged then plays the packages without
// those files. The commands run with `dir` as working directory, which is why the product can be
// named by a relative path.
class BuildPackage : public testing::Test {
protected:
    void SetUp() override {
        // The product has to be created before the files below are written, because `vesk new`
        // refuses a name that already exists.
        ASSERT_EQ(RunVesk({"new", "mygame"}, dir.path()).exitCode, 0);
        dir.Write("mygame/Product/Lua/game_lua/vesk_lua/main.lua", kMain);
        dir.Write("mygame/Product/Data/hello.txt", "from the assets package");
    }
    Vesk::Test::ProcessResult Build(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"build-package", "mygame"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args, dir.path());
    }
    // Runs in package mode with the loose files out of the way, so only the packages can serve.
    Vesk::Test::ProcessResult RunPackaged() {
        // Moving Product aside leaves StreamingAssets and BuildSettings.json in place, so an
        // encrypted run still finds its key.
        fs::rename(dir / "mygame/Product", dir / "Product.loose");
        // 60 frames of 0.02 seconds give 1.2 seconds of game time, during which the asset callback
        // in kMain has to arrive.
        auto r = RunVesk({"run", "mygame", "--mode", "package", "--frames", "60", "--fixed-dt", "0.02", "--data-dir",
                          (dir / "data").string()},
                         dir.path());
        // The sources go back before the result is judged, since a test may build again after a
        // run.
        fs::rename(dir / "Product.loose", dir / "mygame/Product");
        return r;
    }
    void ExpectRunsFromPackages() {
        auto r = RunPackaged();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // This line proves that the main script came out of the script package. The word in
        // brackets is the argument kMain hands to GetString, while the next line needs the assets
        // package as well.
        EXPECT_TRUE(Has(r.output, "Hello from a new Vesk game (package).")) << r.output;
        EXPECT_TRUE(Has(r.output, "asset: from the assets package")) << r.output;
        EXPECT_FALSE(Has(r.output, "[error]")) << r.output;
        EXPECT_FALSE(Has(r.output, "[warning]")) << r.output;
    }
    TempDir dir;
};

TEST_F(BuildPackage, NewProductRunsFromItsPackages) {
    auto r = Build();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "main.vpk' (1 script, encryption none)")) << r.output;
    EXPECT_TRUE(Has(r.output, "assets.vpk' (1 asset)")) << r.output;
    EXPECT_TRUE(Has(r.output, "vesk run mygame --mode package")) << r.output;
    EXPECT_TRUE(fs::is_regular_file(dir / "mygame/StreamingAssets/main.vpk"));
    ExpectRunsFromPackages();

    // Without assets the next build drops the old assets package; the game then says so.
    fs::remove(dir / "mygame/Product/Data/hello.txt");
    // The second build writes into the same StreamingAssets, so a leftover assets.vpk would still
    // serve the deleted text and hide the missing asset.
    ASSERT_EQ(Build().exitCode, 0);
    EXPECT_FALSE(fs::exists(dir / "mygame/StreamingAssets/assets.vpk"));
    // A missing asset reaches the script through onFailure, which prints the text looked for here;
    // the exit code is not part of this check.
    r = RunPackaged();
    EXPECT_TRUE(Has(r.output, "no asset: ")) << r.output;

    // Another output directory, given as OUT.
    r = Build({(dir / "shipped").string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(dir / "shipped/main.vpk"));
}

TEST_F(BuildPackage, EncryptedScriptsRunWithTheProductKey) {
    // No key has been configured yet, so this build must stop. No earlier build ran in this test,
    // which makes the absence of main.vpk below proof that the refused one wrote none.
    auto r = Build({"--encrypt", "aes"});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Has(r.output, "needs a script key")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "mygame/StreamingAssets/main.vpk"));

    dir.Write("mygame/BuildSettings.json", R"({"ABPassWord": "0123456789abcdef"})");
    r = Build({"--encrypt", "aes"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "encryption aes")) << r.output;
    // ClientEnter is a function name in kMain and would be found in the package if the script were
    // stored as plain text.
    EXPECT_FALSE(Has(Vesk::Test::ReadFile(dir / "mygame/StreamingAssets/main.vpk"), "ClientEnter"));
    ExpectRunsFromPackages();
}

TEST_F(BuildPackage, ProductsThatCannotBeBuilt) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    fs::create_directories(dir / "empty");
    dir.Write("nomain/Product/Lua/game_lua/other.lua", "return {}");
    dir.Write("badjson/product.json", R"({"resourceMod": "package"})");
    // Exit code 3 goes with a product whose contents are at fault, and 2 with a bad argument.
    // `badjson` lacks a Product directory too, yet its expected message is about product.json, so
    // that file has to be checked first.
    const std::vector<Case> cases{
        {"NoProductDirectory", {"build-package", "empty"}, 3, "has no Product directory"},
        {"NoMainScript", {"build-package", "nomain"}, 3, "has no main script: create"},
        {"BadProductJson", {"build-package", "badjson"}, 3, "unknown member 'resourceMod'"},
        {"OutInsideProduct", {"build-package", "mygame", "mygame/Product/out"}, 2, "inside"},
        {"MissingProduct", {"build-package", "nothere"}, 2, "nothere"},
    };
    for (const auto& c : cases) {
        auto r = RunVesk(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        EXPECT_TRUE(Has(r.output, c.message)) << c.name << "\n" << r.output;
    }
    // A refusal must not leave its output directory behind, neither the one named on the command
    // line nor the default one of a product that does have a script.
    EXPECT_FALSE(fs::exists(dir / "mygame/Product/out"));
    EXPECT_FALSE(fs::exists(dir / "nomain/StreamingAssets"));
}

}  // namespace
