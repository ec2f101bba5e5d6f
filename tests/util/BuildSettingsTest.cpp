/*
 * Checks which keys reach Crypt when settings come from a JSON file, from environment variables or
 * from both, and that neither errors nor log messages reveal a key. The tests write files into
 * temporary directories and load them with a lookup backed by a map, so the real environment plays
 * no part. They then inspect the settings object, the error text, the captured log or the
 * process-wide keys. Those keys and the log level outlive a test, so the fixture saves them before
 * each one and puts them back afterwards.
 */
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "framework/CaptureLogSink.h"
#include "support/FilePermissions.h"
#include "support/Support.h"
#include "util/BuildSettings.h"
#include "util/Crypt.h"

namespace Vesk {
namespace {

using Framework::Log;
using Framework::LogLevel;

// The three keys differ so that a failed comparison shows which source won. Each is 16 characters
// long; a shorter key draws a warning, as KeysNeverReachTheLog expects.
constexpr char kFileKey[] = "FileKey-16-chars";
constexpr char kEnvKey[] = "EnvKey--16-chars";
constexpr char kNetKey[] = "NetKey--16-chars";

BuildSettings::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
    // The lambda owns its copy of the map, so it stays valid after FakeEnv returns. An empty value
    // is reported as nullopt, just like an absent name.
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
}

// Restores the process-wide key state and log level touched by a test.
class BuildSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Ab = Crypt::GetABPassWord();
        m_Net = Crypt::GetNetMsgPassWord();
        m_Level = Log::MinLevel();
        // Lets Debug messages through, so that the check for leaked keys covers them too.
        Log::SetMinLevel(LogLevel::Debug);
    }
    void TearDown() override {
        Crypt::SetABPassWord(m_Ab);
        Crypt::SetNetMsgPassWord(m_Net);
        Log::SetMinLevel(m_Level);
    }
    Vesk::Test::TempDir m_Dir;

private:
    std::string m_Ab, m_Net;
    LogLevel m_Level = LogLevel::Info;
};

// Each row gives the inputs and the two keys expected after ApplyToCrypt. The network key falls
// back to the script key that won, not to the one in the file: with no file and only
// VESK_AB_PASSWORD set, both keys are the environment's. A network key in the file stays in force
// when the environment replaces only the script key.
TEST_F(BuildSettingsTest, EnvironmentWinsOverTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the file's text, or no file
        std::map<std::string, std::string> env;
        std::string ab, net;
    };
    const std::string both =
        std::string(R"({"ABPassWord": ")") + kFileKey + R"(", "NetMsgPassWord": ")" + kNetKey + "\"}";
    const std::string abOnly = std::string(R"({"ABPassWord": ")") + kFileKey + "\"}";
    const Case cases[] = {
        {"file only", both, {}, kFileKey, kNetKey},
        {"environment over file", both, {{"VESK_AB_PASSWORD", kEnvKey}}, kEnvKey, kNetKey},
        {"both from environment",
         both,
         {{"VESK_AB_PASSWORD", kEnvKey}, {"VESK_NETMSG_PASSWORD", kEnvKey}},
         kEnvKey,
         kEnvKey},
        {"environment without file", std::nullopt, {{"VESK_AB_PASSWORD", kEnvKey}}, kEnvKey, kEnvKey},
        {"empty variable is unset", abOnly, {{"VESK_AB_PASSWORD", ""}}, kFileKey, kFileKey},
        {"network key defaults to script key", abOnly, {}, kFileKey, kFileKey},
        {"nothing configured", std::nullopt, {}, "", ""},
        {"empty object", std::string("{}"), {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps an earlier case's file from being found by a case that
        // has none.
        Vesk::Test::TempDir dir;
        if (c.file) dir.Write("BuildSettings.json", *c.file);
        BuildSettings s = BuildSettings::Load(dir.path(), FakeEnv(c.env));
        // Crypt's keys carry over from one case to the next, so each case relies on this call to
        // replace both.
        s.ApplyToCrypt();
        EXPECT_EQ(Crypt::GetABPassWord(), c.ab);
        EXPECT_EQ(Crypt::GetNetMsgPassWord(), c.net);
    }
}

TEST_F(BuildSettingsTest, KeepsOtherStringSettings) {
    m_Dir.Write("BuildSettings.json",
                R"({"ABPassWord": "FileKey-16-chars", "BridgeClass": "com.example.game.Bridge", "Empty": ""})");
    BuildSettings s = BuildSettings::Load(m_Dir.path(), FakeEnv({}));
    EXPECT_EQ(s.GetString("BridgeClass"), "com.example.game.Bridge");
    // Get tells a name that is in the file from one that is not, while GetString can put a
    // fallback in place of a missing one.
    EXPECT_EQ(s.Get("Empty"), std::optional<std::string>(""));
    EXPECT_EQ(s.Get("Missing"), std::nullopt);
    EXPECT_EQ(s.GetString("Missing", "fallback"), "fallback");
    EXPECT_EQ(s.SourceOf("BridgeClass"), (m_Dir / "BuildSettings.json").string());
}

TEST_F(BuildSettingsTest, BadFilesGiveClearErrorsWithoutTheKey) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string secret = "S3cret-Key-16ch!";
    const Case cases[] = {
        {"unterminated object", "{\"ABPassWord\": \"" + secret + "\"", "not valid JSON (line 1"},
        {"unquoted value on line 2", "{\n  \"ABPassWord\": " + secret + "\n}", "not valid JSON (line 2"},
        {"not an object", "[\"" + secret + "\"]", "must be a JSON object"},
        {"number value", "{\"ABPassWord\": 1234567890123456}", "'ABPassWord'"},
        {"nested value", "{\"ABPassWord\": {\"v\": \"" + secret + "\"}}", "must be a string"},
        {"empty file", "", "not valid JSON"},
        {"number beyond a double", "{\"ABPassWord\": \"" + secret + "\", \"Other\": 1e999}",
         "not valid JSON (a number out of range)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vesk::Test::TempDir dir;
        dir.Write("BuildSettings.json", c.text);
        try {
            BuildSettings::Load(dir.path(), FakeEnv({}));
            // Reached only if Load did not throw. The failure is recorded and the loop goes on to
            // the next case.
            ADD_FAILURE() << "no error";
        } catch (const BuildSettingsError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_NE(what.find("BuildSettings.json"), std::string::npos) << what;
            EXPECT_EQ(what.find(secret), std::string::npos) << what;
            // The number case has no secret string in it, so its digits are looked for separately.
            EXPECT_EQ(what.find("1234567890123456"), std::string::npos) << what;
        }
    }
}

// What cannot be read is an error with its reason: a file that may hold the key is never taken as absent.
TEST_F(BuildSettingsTest, UnreadableFileIsAnError) {
    namespace fs = std::filesystem;
    // Returns a marker when nothing is thrown, so a missing error shows up as a plain text
    // mismatch.
    auto message = [](const std::function<void()>& load) {
        try {
            load();
        } catch (const BuildSettingsError& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    fs::create_directories(m_Dir / "dir/BuildSettings.json");  // a directory, not a file
    m_Dir.Write("locked/BuildSettings.json", R"({"ABPassWord": "FileKey-16-chars"})");
    m_Dir.Write("hidden/BuildSettings.json", R"({"ABPassWord": "FileKey-16-chars"})");
    auto file = [&](const char* at) { return (m_Dir / at / "BuildSettings.json").string(); };
    EXPECT_EQ(message([&] { BuildSettings::Load(m_Dir / "dir", FakeEnv({})); }),
              "Cannot read build settings '" + file("dir") + "': Is a directory.");
    // LoadFile is given the file itself, and a missing one is an error. Load takes a directory and
    // accepts that the file is absent, as the cases without a file above show.
    EXPECT_EQ(message([&] { BuildSettings::LoadFile(m_Dir / "missing.json"); }),
              "Cannot read build settings '" + (m_Dir / "missing.json").string() + "': No such file or directory.");

    // Access is taken away only now, because the files had to be written first.
    Vesk::Test::ScopedMode locked(file("locked"), fs::perms::none);
    Vesk::Test::ScopedMode hidden(m_Dir / "hidden", fs::perms::none);  // cannot even tell whether it is there
    Vesk::Test::ScopedFilePermissions binding;
    // A privileged user such as root is not held back by mode bits, so the two checks below would
    // see no error. Those above have already run.
    if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
    EXPECT_EQ(message([&] { BuildSettings::Load(m_Dir / "locked", FakeEnv({})); }),
              "Cannot read build settings '" + file("locked") + "': Permission denied.");
    EXPECT_EQ(message([&] { BuildSettings::Load(m_Dir / "hidden", FakeEnv({})); }),
              "Cannot read build settings '" + file("hidden") + "': Permission denied.");
}

TEST_F(BuildSettingsTest, KeysNeverReachTheLog) {
    const std::string fileKey = "LeakCheckFileKey", envKey = "LeakCheckEnvKey!", badKey = "short-leak-key";
    // Capture starts before Load, so messages from loading are checked as well as those from
    // Install.
    Framework::ScopedLogCapture capture;
    // The file's script key loses to the environment and its network key is too short. That way a
    // key that is overridden, one that is used and one that is reported as bad are all searched
    // for in the log.
    m_Dir.Write("BuildSettings.json", R"({"ABPassWord": ")" + fileKey + R"(", "NetMsgPassWord": ")" + badKey + "\"}");
    BuildSettings s = BuildSettings::Load(m_Dir.path(), FakeEnv({{"VESK_AB_PASSWORD", envKey}}));
    // Install both sets the Crypt keys and makes these settings the ones that Current returns.
    BuildSettings::Install(s);
    EXPECT_EQ(Crypt::GetABPassWord(), envKey);
    EXPECT_EQ(BuildSettings::Current().GetString("ABPassWord"), envKey);
    // The warning has to name the setting, since it must not show the value.
    EXPECT_TRUE(capture->Contains(LogLevel::Warning, "'NetMsgPassWord'")) << "a bad key length is reported";
    EXPECT_TRUE(capture->Contains("VESK_AB_PASSWORD"));
    for (const auto& m : capture->Messages()) {
        EXPECT_EQ(m.find(fileKey), std::string::npos) << m;
        EXPECT_EQ(m.find(envKey), std::string::npos) << m;
        EXPECT_EQ(m.find(badKey), std::string::npos) << m;
    }
    // The fixture restores the Crypt keys but not the installed settings, so they are replaced
    // here to keep this test's keys from later ones.
    BuildSettings::Install(BuildSettings{});
    EXPECT_EQ(Crypt::GetABPassWord(), "");
}

}  // namespace
}  // namespace Vesk
