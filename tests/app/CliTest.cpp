/*
 * Drives the vesk binary as a user would and judges it by exit code and printed text. Most tests
 * start it through RunVesk in a temporary directory; those that need standard input go through
 * RunWithInput, which builds a shell command instead. Game behaviour is observed through small Lua
 * scripts that print what they see, and fixed frame counts and time steps keep the runs short and
 * repeatable.
 */
#include <sys/wait.h>

#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "support/Support.h"

namespace {

using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

using Vesk::Test::Count;
using Vesk::Test::Has;

// Runs vesk in `cwd` with `input` on standard input (a file, so the run cannot block on it).
Vesk::Test::ProcessResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                                       const TempDir& dir) {
    auto in = dir.Write("stdin.txt", input);
    // The shell receives each part in single quotes without further escaping, so neither a path
    // nor an argument may contain a single quote.
    std::string command = "cd '" + dir.path().string() + "' && '" + VESK_BINARY + "'";
    for (auto& a : args) command += " '" + a + "'";
    command += " < '" + in.string() + "' 2>&1";
    Vesk::Test::ProcessResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    int status = ::pclose(p);
    // A process that did not exit normally, for example one ended by a signal, is reported as -1,
    // which no expected exit code matches.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Cli, CommandLineErrorsAndHelpReadAsSentences) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> output;
    };
    // Usage errors exit with 2, while help and version exit with 0. The number rows cover input
    // that a parser may accept or overflow on: `nan` and `inf` are valid floating-point text, and
    // the 30-digit frame count fits no built-in integer type.
    const Case cases[] = {
        {{"--version"}, 0, {"vesk 0.1.0"}},
        {{"rnu"}, 2, {"'rnu' is not a vesk command; did you mean 'run'?"}},
        {{"run", "x", "--frame", "3"}, 2, {"did you mean '--frames'?"}},
        {{"run", "x", "--frames", "0"}, 2, {"--frames must be a positive integer"}},
        {{"run", "x", "--frames", "123456789012345678901234567890"}, 2, {"--frames must be a positive integer"}},
        {{"run", "x", "--seconds", "nan"}, 2, {"--seconds must be a positive number of seconds, not 'nan'"}},
        {{"run", "x", "--fixed-dt", "nan"}, 2, {"--fixed-dt must be a positive number of seconds"}},
        {{"run", "x", "--seconds", "inf"}, 2, {"--seconds must be a positive number of seconds"}},
        {{"run", "x", "--log-level", "LOUD"}, 2, {"--log-level must be debug, info, warning, error or fatal"}},
        {{"run", "x", "--pause-at", "3:0"}, 2, {"--pause-at must be FRAME or FRAME:FRAMES"}},
        {{"serve", "--udp", "70000"}, 2, {"--udp must be an integer from 0 to 65535, not '70000'"}},
        {{"run", "--help"}, 0, {"--pause-at", "--strict", "deviceModel, deviceName", "Exit codes:"}},
        {{"lua", "--help"}, 0, {"lua [OPTIONS] [FILE|-] [ARGS...]"}},
        {{"demo", "--help"}, 0, {"VESK_DEMO_SERVER=HOST:PORT", "VESK_DEMO_ROUND_TRIPS=N", "Ctrl-C"}},
        {{"new"}, 2, {"name is required"}},
    };
    for (const auto& c : cases) {
        // A row may consist of a single argument, such as `--version`, so the second one is added
        // to the label just when it exists.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto r = RunVesk(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (auto& o : c.output) EXPECT_TRUE(Has(r.output, o)) << o << "\n" << r.output;
    }
}

TEST(Cli, DeviceAndLevelOptions) {
    TempDir dir;
    dir.Write("p/Product/Lua/game_lua/vesk_lua/main.lua",
              "Vesk.Log.Info('info-line') Vesk.Log.Warning('warning-line') Vesk.Log.Debug('debug-line')\n");
    // Both the product and the data directory are given by full path, as this run passes no
    // working directory; the options under test are appended last.
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"run",        (dir / "p").string(),   "--frames", "3", "--fixed-dt", "0.02",
                                      "--data-dir", (dir / "data").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args);
    };
    auto r = run({"--log-level", "WARNING"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "[warning] warning-line")) << r.output;
    EXPECT_FALSE(Has(r.output, "info-line")) << r.output;
    // `Debug` here and `WARNING` above differ in case from the names in the error message, so
    // level names have to be accepted in either spelling.
    r = run({"--log-level", "Debug"});
    EXPECT_TRUE(Has(r.output, "[info] info-line")) << r.output;
    EXPECT_TRUE(Has(r.output, "[debug] debug-line")) << r.output;
    r = run({"--device", "colour=blue"});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Has(r.output, "deviceModel, deviceName, operatingSystem, deviceUniqueIdentifier")) << r.output;
}

// `vesk lua -` reads the script from standard input; `vesk lua` alone is a prompt in the host.
TEST(Cli, LuaFromStandardInputAndPrompt) {
    TempDir dir;
    // The script's error stands on its second line, which the message must report as `stdin:2`.
    // The `true` in the printed line shows that the script has the host's objects, not a bare Lua
    // interpreter.
    auto r = RunWithInput({"lua", "--data-dir", "data", "-"},
                          "print('sum', 1 + 2, Vesk.Game.Timer ~= nil)\nerror('stdin fails here')\n", dir);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "sum\t3\ttrue")) << r.output;
    EXPECT_TRUE(Has(r.output, "stdin:2: stdin fails here")) << r.output;

    // The prompt must keep going after an error and still exit with 0. The function spans three
    // lines and has to be gathered into one entry before it runs; twice(40 + 1) then prints 82.
    // The error is on the seventh line of input but is expected as `stdin:1`, because each entry
    // counts its lines from one.
    r = RunWithInput({"lua", "--data-dir", "data"},
                     "1 + 2\nlocal_value = 40\nfunction twice(x)\n  return 2 * x\nend\ntwice(local_value + 1)\n"
                     "error('boom')\nVesk.Game.Localization ~= nil\n",
                     dir);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string expected[] = {"3\n", "82\n", "stdin:1: boom", "true\n"};
    size_t at = 0;
    for (auto& e : expected) {
        // Each search starts where the previous match ended, so the results must appear in the
        // order they were typed.
        auto p = r.output.find(e, at);
        ASSERT_NE(p, std::string::npos) << e << "\n" << r.output;
        at = p + e.size();
    }
}

// `vesk lua` has the game's set-up: the XML dictionary reader and the product's sound groups.
TEST(Cli, LuaHasTheProductSetUp) {
    TempDir dir;
    // This file lies in the working directory of the command, next to the script, and is where the
    // Voice group used by the script is declared.
    dir.Write("product.json", R"({"soundGroups": ["Music", "Voice"]})");
    dir.Write("check.lua", R"(
local ok = Vesk.Game.Localization:ParseData(
    '<Dictionaries><Dictionary Language="English"><String Key="K" Value="V"/></Dictionary></Dictionaries>')
print("parsed", ok, Vesk.Game.Localization:GetString("K"))
Vesk.SoundExtension.SetVolume("Voice", 0.5)
print("voice volume", Vesk.SoundExtension.GetVolume("Voice"))
)");
    auto r = RunVesk({"lua", "--data-dir", "data", "check.lua"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "parsed\ttrue\tV")) << r.output;
    EXPECT_TRUE(Has(r.output, "voice volume\t0.5")) << r.output;
    EXPECT_FALSE(Has(r.output, "is invalid")) << r.output;
}

// A repeated error in `vesk lua --frames` is counted like in `vesk run`.
TEST(Cli, LuaCountsRuntimeErrorsLikeRun) {
    TempDir dir;
    // The callback fails each time it fires, which produces the same error repeatedly within the
    // 60 frames.
    dir.Write("loop.lua", "Vesk.Game.Timer:Add(20, 20, function() error('tick failed') end)\n");
    auto r = RunVesk({"lua", "--data-dir", "data", "--frames", "60", "loop.lua"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // Repeats must not print a traceback again; they are gathered into a line holding a count, an
    // `x` and the message.
    EXPECT_EQ(Count(r.output, "stack traceback:"), 1u) << r.output;
    EXPECT_TRUE(Has(r.output, "x loop.lua:1: tick failed")) << r.output;
    r = RunVesk({"lua", "--data-dir", "data", "--frames", "60", "--strict", "loop.lua"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // Both runs exit with 1, so this text is what shows that the strict option took effect.
    EXPECT_TRUE(Has(r.output, "(--strict)")) << r.output;
}

// `vesk new` writes a product whose first run logs no warning and no error, also in the log
// file (whose lines carry the date), and whose system dialogs have their texts.
TEST(Cli, NewProductRunsClean) {
    TempDir dir;
    auto r = RunVesk({"new", "mygame"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "vesk run mygame")) << r.output;
    // Creating the same product twice must fail and leave the first one usable, as the run below
    // depends on it.
    r = RunVesk({"new", "mygame"}, dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Has(r.output, "already exists")) << r.output;

    auto log = dir / "run.log";
    // 80 frames of 0.02 seconds make 1.6 seconds, enough to pass the message printed after one
    // second of game time.
    r = RunVesk(
        {"run", "mygame", "--frames", "80", "--fixed-dt", "0.02", "--data-dir", "data", "--log-file", log.string()},
        dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Hello from a new Vesk game (English).")) << r.output;
    EXPECT_TRUE(Has(r.output, "one second of game time")) << r.output;
    EXPECT_FALSE(Has(r.output, "[warning]")) << r.output;
    EXPECT_FALSE(Has(r.output, "[error]")) << r.output;
    std::string file = ReadFile(log);
    EXPECT_FALSE(Has(file, "[warning]")) << file;
    EXPECT_FALSE(Has(file, "[error]")) << file;
    EXPECT_TRUE(Has(file, "[info] one second of game time")) << file;  // print reaches the log
    std::istringstream lines(file);
    const std::regex dated(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)");
    for (std::string line; std::getline(lines, line);) {
        // Lines beginning with a space are exempt, as are empty ones, so the indented continuation
        // of a longer message needs no date of its own.
        if (!line.empty() && line[0] != ' ') {
            EXPECT_TRUE(std::regex_search(line, dated)) << line;
        }
    }

    // Updatable mode without a server: the failure dialog has its texts, and the automatic
    // retry of a failure that comes at once is spaced out instead of repeated every frame.
    r = RunVesk({"run", "mygame", "--mode", "updatable", "--answer-dialogs", "confirm", "--frames", "150", "--fixed-dt",
                 "0.02", "--data-dir", "data"},
                dir.path());
    EXPECT_TRUE(Has(r.output, "Dialog: Network error")) << r.output;
    EXPECT_TRUE(Has(r.output, "[1] Retry (confirm)")) << r.output;
    EXPECT_FALSE(Has(r.output, "<NoKey>")) << r.output;
    // The run covers 150 frames, or 3 seconds. At least two dialogs prove that the retry happens,
    // and at most seven prove that it is spaced out, since a retry in every frame would come to
    // far more.
    EXPECT_GE(Count(r.output, "Dialog: Network error"), 2u) << r.output;
    EXPECT_LE(Count(r.output, "Dialog: Network error"), 7u) << r.output;
}

// The bundled demo's dictionary has the system texts too.
TEST(Cli, DemoDialogsHaveTheirTexts) {
    TempDir dir;
    // Dialogs are answered with cancel here, so one appearance within the 30 frames is enough to
    // check the texts.
    auto r = RunVesk({"run", std::string(VESK_SOURCE_DIR) + "/examples/demo", "--mode", "updatable", "--answer-dialogs",
                      "cancel", "--frames", "30", "--fixed-dt", "0.02", "--data-dir", (dir / "data").string()});
    EXPECT_TRUE(Has(r.output, "Dialog: Network error")) << r.output;
    EXPECT_FALSE(Has(r.output, "<NoKey>")) << r.output;
}

// --pause-at raises the focus and pause notifications as a phone does, in that order.
TEST(Cli, PauseAtRaisesFocusAndPause) {
    TempDir dir;
    // The script counts its own updates and prints the count with each notification, which lets
    // the test measure how long the pause lasted.
    dir.Write("p/Product/Lua/game_lua/vesk_lua/main.lua", R"(
local updates = 0
function ClientUpdate() updates = updates + 1 end
function OnApplicationFocus(focus) print("focus " .. tostring(focus) .. " after " .. updates) end
function OnApplicationPause(paused) print("pause " .. tostring(paused) .. " after " .. updates) end
)");
    // The value `20:5` asks for a pause at frame 20 that lasts 5 frames, well inside the 40 frames
    // of the run.
    auto r = RunVesk({"run", (dir / "p").string(), "--frames", "40", "--fixed-dt", "0.02", "--data-dir",
                      (dir / "data").string(), "--pause-at", "20:5"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const char* order[] = {"focus false after", "pause true after", "pause false after", "focus true after"};
    size_t at = 0;
    for (auto* o : order) {
        EXPECT_EQ(Count(r.output, o), 1u) << o << "\n" << r.output;
        auto p = r.output.find(o, at);
        ASSERT_NE(p, std::string::npos) << o << "\n" << r.output;
        // The position stays at the start of the match; the four texts differ and each occurs
        // once, so the next search cannot find the same one again.
        at = p;
    }
    // Five frames in the background: the updates seen at the resume are five more.
    auto updatesAfter = [&](const std::string& what) {
        // The loop above has already asserted that these texts are present, so the search
        // succeeds. Number parsing stops at the end of the line.
        auto p = r.output.find(what);
        return std::stoi(r.output.substr(p + what.size()));
    };
    // Comparing the two counts avoids depending on how many updates ran before the pause.
    EXPECT_EQ(updatesAfter("pause false after ") - updatesAfter("pause true after "), 5) << r.output;
}

}  // namespace
