// AssetUtility.SaveFile from Lua, against a data directory holding links and unwritable places.
#include "HostFixture.h"
#include "lua/AssetUtility.h"
#include "support/FilePermissions.h"

namespace Vesk::Test {
namespace {

namespace fs = std::filesystem;

using SaveFileTest = HostFixture;

// What SaveFile raised to Lua ("" when it succeeded).
std::string SaveFromLua(LuaEnv& env, const std::string& name) {
    // The name is pasted into a single-quoted Lua string, so it must hold no quote or backslash.
    // An empty string counts as true in Lua, so a success gives '' and does not fall through to
    // the error text.
    return env
        .DoString("local ok, err = pcall(Vesk.AssetUtility.SaveFile, '" + name +
                      "', 'text') return ok and '' or tostring(err)",
                  "test")
        .As<std::string>(0);
}

TEST_F(SaveFileTest, LinksOutOfTheDataDirectoryAreRefused) {
    TempDir outside;
    const auto data = tmp / "persist";
    fs::create_directory_symlink(outside.path(), data / "link");
    fs::create_directories(data / "real/deep");
    fs::create_directory_symlink(data / "real", data / "inside");
    fs::create_symlink(outside / "target.txt", data / "file-link");
    // An expected error is matched as a part of the message, so some rows give just its start. An
    // empty one means the save must succeed.
    const std::pair<const char*, const char*> cases[] = {
        {"link/x",
         "SaveFile: refusing 'link/x': a symbolic link on the way leads out of the persistent-data directory"},
        {"link/new/dir/x", "SaveFile: refusing 'link/new/dir/x'"},
        {"inside/deep/x", ""},
        {"inside/../link/x", "SaveFile: refusing 'inside/../link/x': a '..' step"},
        // The last part is replaced, never written through: the link goes, its target stays absent.
        {"file-link", ""},
    };
    for (auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        auto raised = SaveFromLua(env(), name);
        if (*error == '\0')
            EXPECT_EQ(raised, "");
        else
            EXPECT_NE(raised.find(error), std::string::npos) << raised;
    }
    // Neither x, new/dir nor target.txt may have appeared behind the links.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Saved as inside/deep/x: a link that stays within the data directory is followed.
    EXPECT_EQ(ReadFile(data / "real/deep/x"), "text");
    EXPECT_FALSE(fs::is_symlink(data / "file-link"));
    EXPECT_EQ(ReadFile(data / "file-link"), "text");
}

TEST_F(SaveFileTest, AnUnwritablePlaceIsAnErrorWithItsReason) {
    const auto data = tmp / "persist";
    fs::create_directories(data / "ro");
    // Read and execute without write: the directory can be entered, but no file can be created in
    // it.
    ScopedMode mode(data / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    ScopedFilePermissions binding;
    // Mode bits do not stop a superuser, for whom the save would succeed and the check below fail.
    if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
    auto raised = SaveFromLua(env(), "ro/slot.txt");
    EXPECT_NE(raised.find("SaveFile: cannot write '" + (data / "ro/slot.txt").string() + "': Permission denied"),
              std::string::npos)
        << raised;
}

}  // namespace
}  // namespace Vesk::Test
