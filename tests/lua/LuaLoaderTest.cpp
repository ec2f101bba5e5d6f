/*
 * Checks how a script name becomes bytes and how those bytes are run, together with the asset
 * helpers next to the loader. LoadScript picks its sources by EditorResourceMode: files beside the
 * product in the editor, otherwise persistent data, shipped data and the packaged table in that
 * order. The loader reaches the component through the Game registration made by the fixture, so
 * its cache and table are shared with the tests. Failures differ by entry point: a search returns
 * nothing and warns, the direct readers throw, and running a bad chunk logs and returns no
 * results.
 */
#include <sys/stat.h>

#include "HostFixture.h"
#include "lua/AndroidUtility.h"
#include "lua/AssetUtility.h"
#include "lua/LuaLoader.h"

namespace Vesk::Test {
namespace {

using LoaderTest = HostFixture;

TEST_F(LoaderTest, SearchOrder) {
    struct Case {
        const char* name;
        bool editor;
        std::vector<std::pair<std::string, std::string>> files;  // path under tmp -> content
        std::map<std::string, std::string> packaged;
        const char* script;
        const char* expected;
        const char* warning;  // expected "File not exit:" warning, or null
    } cases[] = {
        {"persistent wins over shipped",
         false,
         {{"persist/Lua/a/b.dat", "persist"}, {"stream/Lua/a/b.dat", "stream"}},
         {{"Lua/a/b.lua", "packed"}},
         "a/b",
         "persist",
         nullptr},
        {"shipped when no persistent copy",
         false,
         {{"stream/Lua/a/b.dat", "stream"}},
         {{"Lua/a/b.lua", "packed"}},
         "a/b",
         "stream",
         nullptr},
        {"packaged table last", false, {}, {{"Lua/a/b.lua", "packed"}}, "a/b", "packed", nullptr},
        {"nowhere", false, {}, {}, "a/b", "<nothing>", "File not exit:Lua/a/b.dat"},
        {"dots are not separators",
         false,
         {{"persist/Lua/game_lua/vesk_lua/util.dat", "slash"}},
         {},
         "game_lua.vesk_lua.util",
         "<nothing>",
         "File not exit:Lua/game_lua.vesk_lua.util.dat"},
        {"slashes are",
         false,
         {{"persist/Lua/game_lua/vesk_lua/util.dat", "slash"}},
         {},
         "game_lua/vesk_lua/util",
         "slash",
         nullptr},
        {"editor: .dat beside the product",
         true,
         {{"Product/Lua/a/b.dat", "dat"}, {"Product/Lua/a/b.lua", "lua"}, {"persist/Lua/a/b.dat", "persist"}},
         {},
         "a/b",
         "dat",
         nullptr},
        {"editor: .lua from disk, not the table",
         true,
         {{"Product/Lua/a/b.lua", "lua"}},
         {{"Lua/a/b.lua", "packed"}},
         "a/b",
         "lua",
         nullptr},
        {"editor: nothing", true, {}, {{"Lua/a/b.lua", "packed"}}, "a/b", "<nothing>", "/Product/Lua/a/b.dat"},
        {"editor: a directory named like the script is none",
         true,
         {{"Product/Lua/a/b.lua/inner.lua", "inner"}},
         {},
         "a/b",
         "<nothing>",
         "/Product/Lua/a/b.dat"},
        {"editor: a symlink to a script is followed",
         true,
         {{"Product/Lua/a/real.txt", "linked"}, {"@Product/Lua/a/b.lua", "real.txt"}},
         {},
         "a/b",
         "linked",
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers from an earlier row could be found first and hide the source under test, so
        // all three roots are emptied.
        std::filesystem::remove_all(tmp / "persist");
        std::filesystem::remove_all(tmp / "stream");
        std::filesystem::remove_all(tmp / "Product");
        log->Clear();
        base->EditorResourceMode = c.editor;
        for (auto& [path, content] : c.files) {
            // The link target is relative to the link's own directory, so "real.txt" means
            // Product/Lua/a/real.txt. That file is listed first, which also creates the directory
            // the link needs.
            if (path[0] == '@')  // a symlink to `content`
                std::filesystem::create_symlink(content, tmp / path.substr(1));
            else
                tmp.Write(path, content);
        }
        // The table is filled directly, without the blob decoder, so these rows depend on lookup
        // alone.
        lua->LuaBytesTable.clear();
        for (auto& [k, v] : c.packaged) lua->LuaBytesTable[k] = Bytes(v);
        EXPECT_EQ(Text(LuaLoader::LoadScript(c.script)), c.expected);
        if (c.warning) {
            EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, c.warning));
        } else {
            // A hit must leave no warning, even when earlier places in the search order had no
            // such file.
            EXPECT_FALSE(log->Contains("File not exit:"));
        }
    }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here. The loader
// therefore has to check the file type before it opens the path; otherwise this test would hang
// rather than fail.
TEST_F(LoaderTest, EditorScriptThatIsAFifoIsNoneAndDoesNotBlock) {
    base->EditorResourceMode = true;
    std::filesystem::create_directories(tmp / "Product/Lua/a");
    ASSERT_EQ(::mkfifo((tmp / "Product/Lua/a/b.lua").c_str(), 0600), 0);
    EXPECT_FALSE(LuaLoader::LoadScript("a/b"));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "/Product/Lua/a/b.dat"));
    base->EditorResourceMode = false;
}

// The editor path is absolute and depends on the working directory, which the fixture sets to the
// temporary one. Outside the editor the result stays relative, to be resolved against a data root.
// Neither form has an extension yet.
TEST_F(LoaderTest, EditorScriptPathIsAbsoluteUnderTheProduct) {
    base->EditorResourceMode = true;
    EXPECT_EQ(LuaLoader::GetScriptPath("x/y"), (std::filesystem::absolute("Product") / "Lua/x/y").string());
    base->EditorResourceMode = false;
    EXPECT_EQ(LuaLoader::GetScriptPath("x/y"), "Lua/x/y");
}

// The two readers differ for a file that holds only the three mark bytes: ReadAllBytes returns
// nothing, while CleanUTF8Bom leaves the mark in place. An incomplete mark such as EF BB is
// ordinary data to both.
TEST_F(LoaderTest, ByteOrderMarks) {
    struct Case {
        std::string file;
        std::string read;     // ReadAllBytes
        std::string cleaned;  // CleanUTF8Bom of the same bytes
        bool consoleLine;
    } cases[] = {
        {"\xEF\xBB\xBF"
         "A",
         "A", "A", true},
        {"\xEF\xBB\xBF", "", "\xEF\xBB\xBF", true},
        {"\xEF\xBB", "\xEF\xBB", "\xEF\xBB", false},
        {"plain", "plain", "plain", false},
        {"", "", "", false},
    };
    for (auto& c : cases) {
        console.clear();
        auto path = tmp.Write("bom.txt", c.file).string();
        auto read = LuaLoader::ReadAllBytes(path);
        EXPECT_EQ(std::string(read.begin(), read.end()), c.read);
        auto cleaned = AssetUtility::CleanUTF8Bom(Bytes(c.file));
        EXPECT_EQ(std::string(cleaned.begin(), cleaned.end()), c.cleaned);
        // Both calls have run by now, so exactly one line shows that ReadAllBytes reports the
        // removal with its path and CleanUTF8Bom reports nothing.
        if (c.consoleLine) {
            ASSERT_EQ(console.size(), 1u);
            EXPECT_EQ(console[0], "检查到lua文件编码格式含有Bom,移除Bom -> " + path);
        } else {
            EXPECT_TRUE(console.empty());
        }
    }
}

// The messages are compared whole, including the space after the colon that only the persistent
// one has. The debug lookups do not throw for a missing script; they return false or nothing.
TEST_F(LoaderTest, MissingFilesRaiseTheirMessages) {
    try {
        LuaLoader::LoadPersistent("Lua/none.dat");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Not exist PersistentData path: Lua/none.dat");
    }
    try {
        LuaLoader::LoadStreamAsset("Lua/none.dat");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Not exist Streaming Assets path:Lua/none.dat");
    }
    EXPECT_FALSE(LuaLoader::IsDebugExist("x"));
    EXPECT_FALSE(LuaLoader::LoadDebug("x"));
}

TEST_F(LoaderTest, AndroidReadersFailWithThePluginError) {
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three would have different types and the list could not be deduced.
    for (auto fn : {+[] { AndroidUtility::IsAssetExists("Lua/a.dat"); }, +[] { AndroidUtility::GetAssetString("a"); },
                    +[] { AndroidUtility::GetAssetBytes("a"); }}) {
        try {
            fn();
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), AndroidUtility::NotSupportedMessage);
        }
    }
}

// The loader's DoString and the component's agree on successful chunks but not on failures: the
// first logs and returns no results, the second hands back the error text as a result.
TEST_F(LoaderTest, DoStringResultsAndFailures) {
    struct Case {
        const char* code;
        size_t count;
        const char* first;
    } cases[] = {
        {"local x = 1", 0, nullptr},
        {"return 5", 1, "5"},
        {"return 1, 'two'", 2, "1"},
    };
    for (auto& c : cases) {
        // The last argument chooses whether the bytes are stored in the script cache under the
        // chunk name; false leaves the cache alone.
        auto r = LuaLoader::DoString(Bytes(c.code), "chunk", false);
        ASSERT_EQ(r.size(), c.count) << c.code;
        if (c.first) {
            EXPECT_EQ(r[0].ToString(), c.first);
        }
        auto own = lua->DoString(c.code, "chunk");
        EXPECT_EQ(own.size(), c.count) << c.code;
    }
    EXPECT_FALSE(lua->GetScripts("bad/chunk")) << "not cached yet";
    log->Clear();
    // The chunk does not compile, yet its bytes are in the cache afterwards, so a cached script is
    // not proof of one that ran.
    auto r = LuaLoader::DoString(Bytes("return +"), "bad/chunk", true);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "DoString failed.bad/chunk- bad/chunk:1:"));
    EXPECT_EQ(Text(lua->GetScripts("bad/chunk")), "return +") << "cached before running";
    // LuaComponent's own DoString returns the error text instead and logs nothing.
    log->Clear();
    auto own = lua->DoString("return +", "own");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own.As<std::string>(0).find("own:1:"), std::string::npos);
    EXPECT_FALSE(log->Contains("DoString failed"));
    // Run-time errors come back the same way as syntax errors, with chunk name and line in front.
    auto runtime = lua->DoString("error('boom')", "own");
    EXPECT_NE(runtime.As<std::string>(0).find("own:1: boom"), std::string::npos);
}

// One failed call writes two warnings from the search and one message from CallScript itself. The
// exact counts will catch a change in how often the search is repeated.
TEST_F(LoaderTest, CallScriptLogsAMissingScriptThreeTimes) {
    log->Clear();
    EXPECT_TRUE(LuaLoader::CallScript("none/here").empty());
    EXPECT_EQ(log->Count("File not exit:Lua/none/here.dat"), 2u);
    EXPECT_EQ(log->Count("not find none/here"), 1u);
}

// Missing parent directories are created and an existing file is replaced, not appended to.
// Absolute and empty paths are refused, as are those that climb out: "a/../../escape.txt" comes
// down to "../escape.txt". Backslashes count as separators here too.
TEST_F(LoaderTest, SaveFileStaysInsideThePersistentDirectory) {
    AssetUtility::SaveFile("saves/slot1.txt", "héllo");
    EXPECT_EQ(ReadFile(tmp / "persist/saves/slot1.txt"), "héllo");
    AssetUtility::SaveFile("saves/slot1.txt", "again");
    EXPECT_EQ(ReadFile(tmp / "persist/saves/slot1.txt"), "again");
    for (const char* bad : {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "..", "a\\..\\..\\x", ""}) {
        EXPECT_THROW(AssetUtility::SaveFile(bad, "x"), std::invalid_argument) << bad;
    }
    // This is where "../escape.txt" would land from the persistent directory, so its absence shows
    // that the path was refused before anything was written.
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.txt"));
    // The C++ exception reaches Lua as an ordinary error that pcall can catch.
    EXPECT_TRUE(Eval<bool>("return not pcall(Vesk.AssetUtility.SaveFile, '../x', 'y')"));
}

// These helpers only build strings, and none of the named files exist here. GetMoldPath adds its
// own extension, while the others expect the caller to include one.
TEST_F(LoaderTest, AssetNames) {
    EXPECT_EQ(AssetUtility::GetMoldPath("Hero"), "Assets/BundleResources/Molds/Hero.mold");
    EXPECT_EQ(AssetUtility::GetMusicAsset("bgm.mp3"), "Assets/BundleResources/Sounds/bgm.mp3");
    EXPECT_EQ(AssetUtility::GetUIImagePath("a/b.png"), "Assets/BundleResources/UI/a/b.png");
    EXPECT_EQ(AssetUtility::GetAssetPath("x"), "Assets/BundleResources/x");
}

}  // namespace
}  // namespace Vesk::Test
