#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/AtomicFile.h"
#include "engine/PreferenceStore.h"
#include "framework/SettingComponent.h"
#include "support/Support.h"

using namespace Vesk;

namespace {
// Writes `content` to `file` in a child process that dies with `code` once the new content is
// complete in the temp file, before the rename. Returns the child's wait status.
int CrashBeforeRename(const std::filesystem::path& file, std::string_view content, int code) {
    pid_t pid = ::fork();
    if (pid == 0) {
        Engine::AtomicFile::Write(file, content, [code](auto&) { ::_exit(code); });
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}
}  // namespace

TEST(AtomicFile, CrashBeforeRenameKeepsOldContent) {
    Vesk::Test::TempDir dir;
    auto file = dir / "prefs.json";
    ASSERT_TRUE(Engine::AtomicFile::Write(file, std::string_view("old")));
    int status = CrashBeforeRename(file, "new content", 3);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(Vesk::Test::ReadFile(file), "old");
}

TEST(AtomicFile, WriteCreatesParentsAndReplaces) {
    Vesk::Test::TempDir dir;
    auto file = dir / "a/b/c.txt";
    ASSERT_TRUE(Engine::AtomicFile::Write(file, std::string_view("1")));
    ASSERT_TRUE(Engine::AtomicFile::Write(file, std::string_view("22")));
    EXPECT_EQ(*Engine::AtomicFile::Read(file), "22");
    // No temp files are left behind.
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(file.parent_path())) (void)e, ++n;
    EXPECT_EQ(n, 1u);
}

TEST(PreferenceStore, SurvivesReopenWithTypes) {
    Vesk::Test::TempDir dir;
    auto file = dir / "prefs.json";
    {
        Engine::PreferenceStore s(file);
        s.SetInt("i", 42);
        s.SetFloat("f", 0.5f);
        s.SetString("s", "text");
        s.SetInt("gone", 1);
        s.DeleteKey("gone");
        ASSERT_TRUE(s.Save());
    }
    Engine::PreferenceStore s(file);
    EXPECT_TRUE(s.HasKey("i"));
    EXPECT_EQ(s.GetInt("i"), 42);
    EXPECT_FLOAT_EQ(s.GetFloat("f"), 0.5f);
    EXPECT_EQ(s.GetString("s"), "text");
    EXPECT_FALSE(s.HasKey("gone"));
    // A value read as the wrong type gives the default, like a typed store.
    EXPECT_EQ(s.GetInt("s", -7), -7);
    EXPECT_EQ(s.GetString("missing", "d"), "d");
}

TEST(PreferenceStore, UnsavedChangesAreNotPersisted) {
    Vesk::Test::TempDir dir;
    auto file = dir / "prefs.json";
    {
        Engine::PreferenceStore s(file);
        s.SetInt("a", 1);
        s.Save();
        s.SetInt("a", 2);
    }
    EXPECT_EQ(Engine::PreferenceStore(file).GetInt("a"), 1);
}

TEST(PreferenceStore, CorruptFileIsMovedAsideNotLost) {
    Vesk::Test::TempDir dir;
    auto file = dir.Write("prefs.json", "{not json");
    Engine::PreferenceStore s(file);
    EXPECT_FALSE(s.HasKey("x"));
    EXPECT_TRUE(std::filesystem::exists(dir / "prefs.json.corrupt"));
}

TEST(SettingStore, SurvivesReloadWithEveryType) {
    Vesk::Test::TempDir dir;
    auto file = dir / "settings.json";
    {
        Framework::SettingComponent s;
        s.Load(file);
        s.SetBool("b", true);
        s.SetInt("i", -3);
        s.SetFloat("f", 0.25f);
        s.SetString("s", "English");
        ASSERT_TRUE(s.Save());
    }
    Framework::SettingComponent s;
    s.Load(file);
    EXPECT_EQ(s.Count(), 4u);
    EXPECT_TRUE(s.GetBool("b"));
    EXPECT_EQ(s.GetInt("i"), -3);
    EXPECT_FLOAT_EQ(s.GetFloat("f"), 0.25f);
    EXPECT_EQ(s.GetString("s"), "English");
    EXPECT_TRUE(s.RemoveSetting("s"));
    EXPECT_FALSE(s.HasSetting("s"));
}

TEST(SettingStore, CrashBeforeRenameKeepsPreviousSettings) {
    Vesk::Test::TempDir dir;
    auto file = dir / "settings.json";
    {
        Framework::SettingComponent s;
        s.Load(file);
        s.SetInt("level", 1);
        ASSERT_TRUE(s.Save());
    }
    CrashBeforeRename(file, "{\"level\": 2, \"trunc", 0);
    Framework::SettingComponent s;
    s.Load(file);
    EXPECT_EQ(s.GetInt("level"), 1);
}
