/*
 * Boots the vesk program on small products written to a temporary directory and judges each run
 * from outside, by its exit code, its log and the settings.json it leaves. A test writes product
 * files and Lua scripts first, then runs the program for a set number of frames or until a signal
 * or a script ends it. Positions in the output stand for the order of events, and the debug log's
 * "Enter procedure" lines give the frame of each boot step. gtest builds a new fixture for each
 * test, so only runs inside one test share files.
 */
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "framework/ResourcePackage.h"
#include "support/Support.h"

namespace {

using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::RunVeskAndSignal;
using Vesk::Test::TempDir;

// Place of the loose main script below the product directory. Inside a package the same script
// goes by other names, as Package shows.
constexpr char kMain[] = "Product/Lua/game_lua/vesk_lua/main.lua";
// Package writes this key into BuildSettings.json, so packing and the later run agree on it unless
// a test replaces that file in between.
constexpr char kKey[] = "boot-chain-key16";

// A script that reports every call the host makes into it.
constexpr char kReporter[] = R"(
print("main script runs")
function ClientInit() print("lua: ClientInit") end
function ClientEnter(proc, owner) print("lua: ClientEnter " .. owner.CurrentProcedureName) end
local updates = 0
function ClientUpdate(owner, dt, rdt)
    updates = updates + 1
    if updates == 1 then print(string.format("lua: ClientUpdate %.3f %.3f", dt, rdt)) end
end
function ClientLeave(owner, isShutdown) print("lua: ClientLeave " .. tostring(isShutdown)) end
function ClientDestroy(...) print("lua: ClientDestroy args=" .. select("#", ...)) end
function OnApplicationQuit() print("lua: OnApplicationQuit") end
)";

// A text that is absent gives npos, the largest size_t, so in an order check it compares as later
// than any text that was found.
size_t Find(const std::string& out, const std::string& what) { return out.find(what); }
bool Has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }
// Matches are plain substrings, so a prefix counts all its variants: "lua: enter" finds both "lua:
// enter 1" and "lua: enter 2".
size_t Count(const std::string& out, const std::string& what) {
    size_t n = 0;
    for (auto p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
}
// The frame in which `procedure` was entered (from the debug log), or -1.
long EnterFrame(const std::string& out, const std::string& procedure) {
    const std::string marker = "Enter procedure '" + procedure + "' in frame ";
    auto p = out.find(marker);
    if (p == std::string::npos) return -1;
    // strtol stops at the first character that is not a digit, so the rest of the log line does no
    // harm. With several entries of one procedure, this is the frame of the first.
    return std::strtol(out.c_str() + p + marker.size(), nullptr, 10);
}

// Keeps three trees below one temporary directory: product is what the program runs, data receives
// its settings, and src holds scripts waiting to be packed. Data outlives a single run, so a
// second run in the same test starts from the settings the first one saved.
class BootChain : public ::testing::Test {
protected:
    std::filesystem::path Product() const { return dir / "product"; }
    std::filesystem::path Data() const { return dir / "data"; }
    void Write(const std::string& rel, const std::string& text) const { dir.Write("product/" + rel, text); }
    // The fixed step makes the times seen by scripts repeatable, and the frame limit ends runs
    // that nothing else stops. The debug level is required by EnterFrame, which reads its frames
    // from debug lines. Arguments in `extra` come after the standard ones.
    Vesk::Test::ProcessResult Run(std::vector<std::string> extra, int frames = 8) const {
        std::vector<std::string> args{"run",  Product().string(), "--frames",      std::to_string(frames), "--fixed-dt",
                                      "0.02", "--data-dir",       Data().string(), "--log-level",          "debug"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args);
    }
    // An empty text becomes an empty object, since parse would throw on it. Lookups with value()
    // then yield their fallback, which is why callers pass fallbacks that differ from the value
    // they expect.
    nlohmann::json Settings() const {
        auto text = ReadFile(Data() / "settings.json");
        return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    }
    // Packs `scripts` (relative to a source dir) with `vesk pack` and stores the blob as the
    // packed-scripts asset of a resource package in the shipped-data directory.
    void Package(const std::map<std::string, std::string>& scripts, const std::string& encrypt) const {
        // Files from an earlier call stay in src and would be packed again; a test that packs
        // twice clears the directory first.
        for (auto& [rel, text] : scripts) dir.Write("src/" + rel, text);
        Write("BuildSettings.json", std::string(R"({"ABPassWord": ")") + kKey + "\"}");
        auto packed = RunVesk({"pack", (dir / "src").string(), (dir / "scripts.bytes").string(), "--encrypt", encrypt,
                               "--product", Product().string()});
        // ASSERT_ macros need a void function and leave only that function: a failed pack is
        // recorded against the test, but the caller goes on.
        ASSERT_EQ(packed.exitCode, 0) << packed.output;
        Vesk::Framework::ResourcePackageBuilder b;
        // All scripts travel in the one blob stored under the main script's asset name, so modules
        // the main script requires come out of this asset too.
        b.Add("Lua/game_lua/vesk_lua/main.lua", ReadFile(dir / "scripts.bytes"));
        std::filesystem::create_directories(Product() / "StreamingAssets");
        b.Write(Product() / "StreamingAssets" / "scripts.vpk");
    }
    TempDir dir;
};

TEST_F(BootChain, FirstLaunchWithDefaultsRunsTheMainScript) {
    Write(kMain, kReporter);
    // No product.json exists here, so everything checked below comes from built-in defaults,
    // including editor mode.
    auto r = Run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (auto* line :
         {"Build info can not be found or empty.", "Init sound settings complete.",
          "Default dictionary can not be found or empty.", "Editor resource mode detected.", "main script runs",
          "lua: ClientInit", "lua: ClientEnter ProcedureLua", "lua: ClientUpdate 0.020 0.020"})
        EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
    // The product names no language, so the test accepts any of these four instead of one fixed
    // answer.
    bool supported = false;
    for (auto* l : {"English", "ChineseSimplified", "ChineseTraditional", "Korean"})
        supported = supported ||
                    Has(r.output, std::string("Init language settings complete, current language is '") + l + "'.");
    EXPECT_TRUE(supported) << r.output;
    auto s = Settings();
    // Each fallback is the opposite of, or differs from, the expected value, so a key missing from
    // settings.json fails the check instead of passing by default.
    EXPECT_EQ(s.value("Vesk.Setting.MusicMuted", true), false);
    EXPECT_FLOAT_EQ(s.value("Vesk.Setting.MusicVolume", 0.0f), 0.3f);
    EXPECT_EQ(s.value("Vesk.Setting.SoundMuted", true), false);
    EXPECT_EQ(s.value("Vesk.Setting.SoundVolume", 0.0), 1.0);
    EXPECT_EQ(s.value("Vesk.Setting.UISoundMuted", true), false);
    EXPECT_EQ(s.value("Vesk.Setting.UISoundVolume", 0.0), 1.0);
    // Launch order of Part of the launch step: build info, language, sound, dictionary.
    EXPECT_LT(Find(r.output, "Build info can not"), Find(r.output, "Init language settings"));
    EXPECT_LT(Find(r.output, "Init language settings"), Find(r.output, "Init sound settings"));
    EXPECT_LT(Find(r.output, "Init sound settings"), Find(r.output, "Default dictionary can not"));
}

TEST_F(BootChain, LanguageIsSettledAndSaved) {
    struct Case {
        const char* name;
        std::string productJson;
        std::optional<std::string> saved;
        const char* logged;  // "" when no language line may appear
        std::optional<std::string> savedAfter;
    };
    // The cases cover who decides the language. French is not accepted and becomes English, which
    // is saved. A saved Korean beats the product's English. A saved value that cannot be parsed
    // gives way to the product's language but stays in the file as it was. With editorLanguage
    // set, the step logs nothing and saves nothing.
    const Case cases[] = {
        {"French", R"({"language": "French"})", std::nullopt, "current language is 'English'.", "English"},
        {"SavedKorean", R"({"language": "English"})", "Korean", "current language is 'Korean'.", "Korean"},
        {"Unparsable", R"({"language": "ChineseSimplified"})", "Elvish", "current language is 'ChineseSimplified'.",
         "Elvish"},
        {"EditorLanguage", R"({"language": "French", "editorLanguage": "ChineseTraditional"})", std::nullopt, "",
         std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one data directory. Without this, the "Elvish" kept by the third case
        // would still be in settings.json when the fourth expects no language key.
        std::filesystem::remove_all(Data());
        std::filesystem::create_directories(Data());
        if (c.saved) dir.Write("data/settings.json", nlohmann::json{{"Vesk.Setting.Language", *c.saved}}.dump());
        Write("product.json", c.productJson);
        Write(kMain, "function ClientEnter() print('lua: language ' .. Vesk.Game.Localization.Language) end");
        auto r = Run({});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Tests the first character: an empty string starts with its terminator, which is zero and
        // so selects the branch that forbids the log line.
        if (*c.logged) {
            EXPECT_TRUE(Has(r.output, c.logged)) << r.output;
        } else {
            EXPECT_FALSE(Has(r.output, "Init language settings complete")) << r.output;
        }
        auto s = Settings();
        EXPECT_EQ(s.contains("Vesk.Setting.Language"), c.savedAfter.has_value()) << s.dump();
        // A missing key was already reported by the check above; the guard keeps operator[] from
        // inserting a null entry for it.
        if (c.savedAfter && s.contains("Vesk.Setting.Language")) {
            EXPECT_EQ(s["Vesk.Setting.Language"], *c.savedAfter);
        }
        // The sound settings and the dictionary step run in every case.
        EXPECT_TRUE(Has(r.output, "Init sound settings complete.")) << r.output;
        EXPECT_TRUE(Has(r.output, "Default dictionary can not be found or empty.")) << r.output;
        // Editor mode: the variant is never touched.
        EXPECT_FALSE(Has(r.output, "Init current variant complete.")) << r.output;
    }
}

TEST_F(BootChain, EditorModeEntersLuaOnTheFirstUpdateAfterPreload) {
    Write(kMain, kReporter);
    auto r = Run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const long launch = EnterFrame(r.output, "ProcedureLaunch");
    const long splash = EnterFrame(r.output, "ProcedureSplash");
    const long preload = EnterFrame(r.output, "ProcedurePreload");
    const long lua = EnterFrame(r.output, "ProcedureLua");
    // A launch line that is absent gives -1, and the sums below would then compare meaningless
    // frames. With launch in frame n, splash, preload and Lua follow in n+1, n+2 and n+3, one
    // procedure per frame.
    ASSERT_GT(launch, 0) << r.output;
    EXPECT_EQ(splash, launch + 1);
    EXPECT_EQ(preload, splash + 1);
    EXPECT_EQ(lua, preload + 1);
    // In editor mode the chain goes from splash straight to preload, without the resource step
    // that package mode has.
    EXPECT_FALSE(Has(r.output, "ProcedureInitResources"));
    // The main script and "ClientInit" run inside the preload's enter step, before ProcedureLua.
    EXPECT_LT(Find(r.output, "lua: ClientInit"), Find(r.output, "Enter procedure 'ProcedureLua'"));
}

TEST_F(BootChain, PackageModeRunsPackedScripts) {
    for (const std::string encrypt : {"none", "aes"}) {
        SCOPED_TRACE(encrypt);
        // Both rounds use the same source directory, so it is emptied to let each package hold
        // only the scripts of its own round.
        std::filesystem::remove_all(dir / "src");
        // No loose script is written, so "packed: 42" can come only from the package. The value
        // lives in a second module, which also proves that require finds packed modules.
        Package({{"game_lua/vesk_lua/main.lua",
                  "local util = require 'game_lua/util'\nfunction ClientInit() print('packed: ' .. util.answer) end\n"},
                 {"game_lua/util.lua", "return { answer = 42 }\n"}},
                encrypt);
        Write("product.json", R"({"resourceMode": "package", "language": "Korean"})");
        auto r = Run({});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r.output, "Package resource mode detected.")) << r.output;
        EXPECT_TRUE(Has(r.output, "Init current variant complete.")) << r.output;
        EXPECT_TRUE(Has(r.output, "Init resources complete.")) << r.output;
        EXPECT_TRUE(Has(r.output, "packed: 42")) << r.output;
        EXPECT_LT(EnterFrame(r.output, "ProcedureInitResources"), EnterFrame(r.output, "ProcedurePreload"));
        EXPECT_GT(EnterFrame(r.output, "ProcedureLua"), EnterFrame(r.output, "ProcedurePreload"));
    }
}

TEST_F(BootChain, ModeFromTheCommandLineWins) {
    // The packed and the loose main script print different texts, so the output tells which source
    // was used. Each run below sets --mode against what would apply without it: first the editor
    // default, then a product.json that asks for package mode.
    Package({{"game_lua/vesk_lua/main.lua", "function ClientInit() print('from the package') end"}}, "aes");
    Write(kMain, "function ClientInit() print('from the loose files') end");
    auto packaged = Run({"--mode", "package"});
    EXPECT_TRUE(Has(packaged.output, "from the package")) << packaged.output;
    Write("product.json", R"({"resourceMode": "package"})");
    auto editor = Run({"--mode", "editor"});
    EXPECT_TRUE(Has(editor.output, "from the loose files")) << editor.output;
}

TEST_F(BootChain, FailedPackedScriptLoadStopsInPreload) {
    Write("product.json", R"({"resourceMode": "package"})");
    // The directory exists but holds no package. Resource initialisation therefore still
    // completes, and the failure first shows when preload asks for the main script.
    std::filesystem::create_directories(Product() / "StreamingAssets");
    auto r = Run({}, 12);
    // The game cannot start, and the run says so and ends at once.
    ASSERT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Has(r.output, "[error] The game cannot start: Lua Asset load failed:")) << r.output;
    EXPECT_TRUE(Has(r.output, "Init resources complete.")) << r.output;
    const auto failed = Find(r.output, "[error] Lua Asset load failed:");
    // The position is used as an index below; with npos the sum would wrap round to a small,
    // unrelated offset.
    ASSERT_NE(failed, std::string::npos) << r.output;
    // The error message follows the colon directly.
    EXPECT_NE(r.output[failed + std::string("[error] Lua Asset load failed:").size()], ' ') << r.output;
    EXPECT_GT(EnterFrame(r.output, "ProcedurePreload"), 0);
    EXPECT_EQ(EnterFrame(r.output, "ProcedureLua"), -1) << r.output;
    // The closing message has "The game cannot start:" between "[error]" and this text, so it does
    // not match. A count of one means the load itself was reported once.
    EXPECT_EQ(Count(r.output, "[error] Lua Asset load failed:"), 1u);
}

TEST_F(BootChain, WrongScriptKeyIsAnErrorNotACrash) {
    Package({{"game_lua/vesk_lua/main.lua", "function ClientInit() print('never') end"}}, "aes");
    Write("product.json", R"({"resourceMode": "package"})");
    // Must come after Package, which writes the matching key to the same file and packs with it.
    // Only the run that follows sees the other key.
    Write("BuildSettings.json", R"({"ABPassWord": "another-key-16ch"})");
    auto r = Run({});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_FALSE(Has(r.output, "never"));
    EXPECT_TRUE(Has(r.output, "[error] AES decryption failed")) << r.output;
    EXPECT_TRUE(Has(r.output, "hint: check the script key")) << r.output;
}

TEST_F(BootChain, ChangeLuaStateFromClientUpdateReentersWithTheSameHandles) {
    // The script keeps the procedure handle from its first ClientEnter and uses it frames later.
    // The update counter is not reset on re-entry, so it equals 2 only once and the state changes
    // a single time.
    Write(kMain, R"(
local enters, updates, proc = 0, 0, nil
function ClientEnter(p, owner) enters = enters + 1; proc = p; print("lua: enter " .. enters) end
function ClientUpdate(owner)
    updates = updates + 1
    if updates == 2 then proc:ChangeLuaState(owner) end
end
function ClientLeave(owner, isShutdown) print("lua: leave " .. tostring(isShutdown)) end
function ClientDestroy() print("lua: destroy") end
)");
    auto r = Run({}, 10);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // ClientLeave receives false for a change of state and true at shutdown, which tells the two
    // departures apart. The expected sequence is enter 1, leave false, enter 2, leave true.
    const auto leaveFalse = Find(r.output, "lua: leave false");
    ASSERT_NE(leaveFalse, std::string::npos) << r.output;
    EXPECT_LT(Find(r.output, "lua: enter 1"), leaveFalse);
    EXPECT_LT(leaveFalse, Find(r.output, "lua: enter 2"));
    EXPECT_LT(Find(r.output, "lua: enter 2"), Find(r.output, "lua: leave true"));
    EXPECT_EQ(Count(r.output, "lua: enter"), 2u);
    // Re-entering leaves and enters the state without destroying it; ClientDestroy belongs to the
    // end of the run alone.
    EXPECT_EQ(Count(r.output, "lua: destroy"), 1u);
}

TEST_F(BootChain, ScriptWithoutClientFunctionsStillRuns) {
    // The script defines none of the Client functions, so the host has to treat every one of them
    // as optional.
    Write(kMain, "print('just a script')");
    auto r = Run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "just a script"));
    EXPECT_GT(EnterFrame(r.output, "ProcedureLua"), 0);
    // Without sdk.json the SDK stand-in plays an unconfigured desktop device: no error at all.
    EXPECT_FALSE(Has(r.output, "[error]")) << r.output;
    EXPECT_TRUE(Has(r.output, "[info] Desktop SDK stand-in with its defaults")) << r.output;
}

TEST_F(BootChain, LuaErrorsAreLoggedWithTracebackAndTheLoopGoesOn) {
    // The error is raised in the first update and the message printed in the third, so that
    // message appears only if updates continue after the failure.
    Write(kMain, R"(
local n = 0
local function explode() error("kaboom") end
function ClientUpdate() n = n + 1; if n == 1 then explode() end; if n == 3 then print("lua: still updating") end end
)");
    auto r = Run({}, 10);
    // The run goes on, and its end tells that an error happened.
    ASSERT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "game_lua/vesk_lua/main:3: kaboom")) << r.output;
    EXPECT_TRUE(Has(r.output, "stack traceback:")) << r.output;
    EXPECT_TRUE(Has(r.output, "lua: still updating")) << r.output;
    EXPECT_TRUE(Has(r.output, "1 Lua error during the run (1 different)")) << r.output;
}

TEST_F(BootChain, InterruptShutsDownInOrderAndSavesSettings) {
    Write(kMain, std::string(kReporter) + R"(
Vesk.Game.Timer:AddUnscaled(50, 50, function() print("lua: tick"); return 50 end)
)");
    // This run has no frame limit and lasts until the signal. The timer's "lua: tick" shows that
    // the script is up, so the interrupt meets a game that has entered Lua and has a state to
    // leave.
    auto r = RunVeskAndSignal({"run", Product().string(), "--data-dir", Data().string()}, "lua: tick", SIGINT);
    // 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
    ASSERT_EQ(r.exitCode, 130) << r.output;
    const auto leave = Find(r.output, "lua: ClientLeave true");
    // select("#", ...) counts nil arguments as well, so args=0 means the host passes nothing at
    // all.
    const auto destroy = Find(r.output, "lua: ClientDestroy args=0");
    const auto quit = Find(r.output, "lua: OnApplicationQuit");
    ASSERT_NE(leave, std::string::npos) << r.output;
    ASSERT_NE(destroy, std::string::npos) << r.output;
    ASSERT_NE(quit, std::string::npos) << r.output;
    EXPECT_LT(Find(r.output, "Signal received, quitting."), leave);
    EXPECT_LT(leave, destroy);
    EXPECT_LT(destroy, quit);
    EXPECT_TRUE(Settings().contains("Vesk.Setting.UISoundVolume"));
}

TEST_F(BootChain, QuitFromLuaEndsTheRun) {
    // The appended ClientEnter replaces the reporter's global of the same name, because the later
    // definition wins; the other reporting functions stay in force.
    Write(kMain, std::string(kReporter) + "\nfunction ClientEnter() Vesk.Game.Quit() end\n");
    // There is no frame limit, so the 30 seconds only bound the run in case the script's Quit has
    // no effect.
    auto r = RunVesk({"run", Product().string(), "--data-dir", Data().string(), "--seconds", "30"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "lua: ClientLeave true")) << r.output;
}

TEST_F(BootChain, DialogsAreAnsweredAutomatically) {
    Write("Dictionary.xml", R"(<Dictionaries><Dictionary Language="English">
        <String Key="ConfirmButton" Value="Sure"/><String Key="CancelButton" Value="Nope"/>
      </Dictionary></Dictionaries>)");
    // Fixes the language to the one the dictionary above is written for, so that its button texts
    // are the ones shown.
    Write("product.json", R"({"language": "English"})");
    Write(kMain, R"(
function ClientEnter()
    local p = Vesk.DialogParams()
    p.Mode = 2
    p.Title = "Update"
    p.Message = "Download 3 MB?"
    p.PauseGame = true
    p.UserData = "u1"
    p.OnClickConfirm = function(u) print("lua: confirmed " .. u) end
    p.OnClickCancel = function(u) print("lua: cancelled " .. u .. " paused=" .. tostring(Vesk.Game.Base.IsGamePaused)) end
    Vesk.UlixExtension.OpenNativeDialog(Vesk.Game.UI, p)
    print("lua: paused=" .. tostring(Vesk.Game.Base.IsGamePaused))
end
function ClientUpdate() if not printed then printed = true; print("lua: after paused=" .. tostring(Vesk.Game.Base.IsGamePaused)) end end
)");
    // The option answers the dialog by its cancel button, so no input is needed and OnClickCancel
    // is the callback to expect.
    auto r = Run({"--answer-dialogs", "cancel"}, 12);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Dialog: Update")) << r.output;
    // The script sets no button texts, so "Sure" and "Nope" can come only from the dictionary keys
    // ConfirmButton and CancelButton.
    EXPECT_TRUE(Has(r.output, "[1] Sure (confirm)")) << r.output;
    EXPECT_TRUE(Has(r.output, "[2] Nope (cancel)")) << r.output;
    // Printed right after OpenNativeDialog, so the pause is already in force when that call
    // returns to the script.
    EXPECT_TRUE(Has(r.output, "lua: paused=true")) << r.output;
    // The callback runs while the dialog still holds its pause; the pause ends afterwards.
    EXPECT_TRUE(Has(r.output, "lua: cancelled u1 paused=true")) << r.output;
    EXPECT_FALSE(Has(r.output, "lua: confirmed")) << r.output;
}

TEST_F(BootChain, UpdatableModeWithoutServerAddressStopsWithAClearError) {
    Write("product.json", R"({"resourceMode": "updatable"})");
    Write(kMain, kReporter);
    auto r = Run({"--answer-dialogs", "cancel"}, 30);
    // Cancelling the dialog is an ordinary way out, so the run ends with 0 although an error was
    // logged.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Updatable resource mode detected.")) << r.output;
    EXPECT_TRUE(Has(r.output, "[error] No update server address")) << r.output;
    EXPECT_FALSE(Has(r.output, "main script runs")) << r.output;
    // A single match over up to 30 frames shows that cancelling does not send the boot chain back
    // to its start.
    EXPECT_EQ(Count(r.output, "Updatable resource mode detected."), 1u);
}

TEST_F(BootChain, SkillEditorChainRunsItsScriptBeforeClientInit) {
    // The entrance replaces ProcedureLaunch as the first procedure. The usual launch steps are
    // skipped with it, hence no language line at the end of this test.
    Write("product.json", R"({"entrance": "ProcedureSkillEditorLaunch"})");
    Write(kMain, "print('lua: main'); function ClientInit() print('lua: ClientInit') end");
    Write("Product/skilleditor/init.lua", "print('lua: skill editor')");
    auto r = Run({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Both scripts are loaded before the host calls ClientInit, so functions the editor script
    // defines are in place by then.
    EXPECT_LT(Find(r.output, "lua: main"), Find(r.output, "lua: skill editor"));
    EXPECT_LT(Find(r.output, "lua: skill editor"), Find(r.output, "lua: ClientInit")) << r.output;
    EXPECT_EQ(Count(r.output, "lua: ClientInit"), 1u) << r.output;
    // ProcedureLua follows the entrance in the very next frame, with no splash or preload frame
    // between them.
    EXPECT_EQ(EnterFrame(r.output, "ProcedureLua"), EnterFrame(r.output, "ProcedureSkillEditorLaunch") + 1);
    EXPECT_FALSE(Has(r.output, "Init language settings")) << r.output;
}

TEST_F(BootChain, BadProductFilesAreClearErrors) {
    struct Case {
        const char* name;
        std::string json;
        const char* error;
    };
    // Each entry breaks one rule: a misspelt member is refused, not ignored, and 300 nested arrays
    // exceed the depth limit. The depth 4294967296 is 2 to the power 32, which 32 bits would cut
    // to 0, so it has to be rejected instead of narrowed.
    const Case cases[] = {
        {"NotJson", "{", "invalid JSON"},
        {"UnknownMember", R"({"resourceMod": "package"})", "unknown member 'resourceMod'"},
        {"BadMode", R"({"resourceMode": "cloud"})", "'resourceMode'"},
        {"EscapingPath", R"({"dictionary": "../../etc/passwd"})", "'dictionary'"},
        {"BadLanguage", R"({"language": "Elvish"})", "unknown language 'Elvish'"},
        {"NestedTooDeep", R"({"name": )" + std::string(300, '[') + std::string(300, ']') + "}", "nesting too deep"},
        {"GroupDepthPast32Bits", R"({"uiGroups": [{"name": "G", "depth": 4294967296}]})", "\"depth\" must be"},
        {"GroupDepthFraction", R"({"uiGroups": [{"name": "G", "depth": 1.5}]})", "\"depth\" must be"},
        {"MissingDictionary", R"({"dictionary": "Texts/Missing.xml"})", "no such file"},
        {"MissingBuildInfo", R"({"buildInfo": "Missing.json"})", "Missing.json"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("product.json", c.json);
        auto r = Run({}, 2);
        EXPECT_EQ(r.exitCode, 3) << r.output;
        // The message names product.json even when the trouble is a file it refers to, so the
        // reader learns where the reference stands.
        EXPECT_TRUE(Has(r.output, "product.json")) << r.output;
        EXPECT_TRUE(Has(r.output, c.error)) << r.output;
    }
}

TEST_F(BootChain, TheDemoIsAlive) {
    // The product is read from the source tree while its data goes to the temporary directory, so
    // saved settings do not land in the example. 160 frames of 0.02 seconds make 3.2 seconds of
    // game time.
    auto r = RunVesk({"run", std::string(VESK_SOURCE_DIR) + "/examples/demo", "--frames", "160", "--fixed-dt", "0.02",
                      "--data-dir", Data().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "[demo] Welcome to the Vesk demo")) << r.output;
    EXPECT_EQ(Count(r.output, "[demo] alive: frame"), 3u) << r.output;
    EXPECT_TRUE(Has(r.output, "[demo] A slime appears")) << r.output;
    EXPECT_TRUE(Has(r.output, "[demo] Thanks for playing")) << r.output;
    // Stricter than the exit code alone: the demo must log no error line, and the check after this
    // one allows only two kinds of warning by comparing their sum with the total.
    EXPECT_FALSE(Has(r.output, "[error]")) << r.output;
    // The launch report always logs its address and the device id at warning level.
    EXPECT_EQ(Count(r.output, "[warning]"),
              Count(r.output, "[warning] app flow trak host:") + Count(r.output, "[warning] deviceUniqueIdentifier:"))
        << r.output;
}

}  // namespace
