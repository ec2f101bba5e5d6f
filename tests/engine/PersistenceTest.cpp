/*
 * Exercises how preferences and settings reach the disk and what survives when that goes wrong.
 * AtomicFile writes new content to a temporary file and renames it over the target;
 * PreferenceStore and SettingComponent keep values in memory and write them out on Save. The tests
 * provoke real failures: a forked child that dies before the rename, a file-size limit, and
 * permission bits that forbid access. They then look at the error code, the logged line and the
 * names left in the directory. Signal handlers, resource limits and the console sink are
 * process-wide, so scoped helpers put them back.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Console.h"
#include "engine/PreferenceStore.h"
#include "framework/CaptureLogSink.h"
#include "framework/SettingComponent.h"
#include "support/FilePermissions.h"
#include "support/Sandbox.h"
#include "support/Support.h"

using namespace Vesk;

namespace {
// Writes `content` to `file` in a child process that dies with `code` once the new content is
// complete in the temp file, before the rename. Returns the child's wait status.
int CrashBeforeRename(const std::filesystem::path& file, std::string_view content, int code) {
    // The child gets its own copy of the test process, so dying there leaves the parent's state
    // untouched.
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit runs no destructors or exit handlers, so the temporary stays on disk as after a
        // kill and the child does not finish the parent's test run. The code 127 after it is
        // reached only if Write returns, that is, if the hook did not end the child.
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
    // A 3 proves that the child got as far as the hook; 127 would mean that it never did.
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
        // Deleted before the save, so the reopened store must not know the key.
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

// Going out of scope does not save: the 2 set after the last Save is lost and the file still says
// 1.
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

// Every run saves the preferences at shutdown; an unchanged store must not rewrite (and flush)
// the file, while any change, a file that did not exist and entries the store dropped still do.
TEST(PreferenceStore, SaveWritesOnlyWhatTheFileDoesNotHold) {
    Vesk::Test::TempDir dir;
    auto file = dir / "prefs.json";
    // The planted text holds a key that the open store never loaded. A save that writes replaces
    // the file with the store's own entries and the marker vanishes; a marker still there means
    // that nothing was written.
    const auto marked = [&] { return Vesk::Test::ReadFile(file).find("marker") != std::string::npos; };
    const auto mark = [&] { dir.Write("prefs.json", R"({"a": 1, "s": "x", "marker2": "marker"})"); };
    {
        Engine::PreferenceStore s(file);
        ASSERT_TRUE(s.Save());
        EXPECT_TRUE(std::filesystem::exists(file)) << "a missing file is written even when empty";
        // Leaves a = 1 in the file, so the store opened next starts from the same value that the
        // planted text gives.
        s.SetInt("a", 1);
        ASSERT_TRUE(s.Save());
    }
    {
        Engine::PreferenceStore s(file);
        // The file changes behind the store's back: an unchanged store leaves it alone.
        mark();
        ASSERT_TRUE(s.Save());
        EXPECT_TRUE(marked()) << "nothing changed, nothing written";
        s.SetInt("a", 1);
        ASSERT_TRUE(s.Save());
        EXPECT_TRUE(marked()) << "setting the same value changes nothing";
        // A real change, from 1 to 2, so the whole file is replaced and the marker goes with it.
        s.SetInt("a", 2);
        ASSERT_TRUE(s.Save());
        EXPECT_FALSE(marked());
        EXPECT_EQ(Engine::PreferenceStore(file).GetInt("a"), 2);
        // Planted again because the save before wiped it; without it the deletion could not be
        // seen to write.
        mark();
        s.DeleteKey("a");
        ASSERT_TRUE(s.Save());
        EXPECT_FALSE(marked()) << "a deletion is written";
    }
    // An array is no preference value and is dropped on load. The store then differs from its file
    // with no setter called, and that alone must make Save write.
    dir.Write("prefs.json", R"({"a": 3, "bad": [1]})");
    Engine::PreferenceStore s(file);
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Vesk::Test::ReadFile(file).find("bad"), std::string::npos) << "a file with a dropped entry is rewritten";
    EXPECT_EQ(Engine::PreferenceStore(file).GetInt("a"), 3);
}

TEST(PreferenceStore, CorruptFileIsMovedAsideNotLost) {
    Vesk::Test::TempDir dir;
    auto file = dir.Write("prefs.json", "{not json");
    Engine::PreferenceStore s(file);
    EXPECT_FALSE(s.HasKey("x"));
    // The damaged text stays available under the new name, while the store itself starts empty.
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
    // Exactly the four values set before come back, one of each type.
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
    // The content is cut off in mid-string on purpose: had it reached the target, the load below
    // would not find level 1.
    CrashBeforeRename(file, "{\"level\": 2, \"trunc", 0);
    Framework::SettingComponent s;
    s.Load(file);
    EXPECT_EQ(s.GetInt("level"), 1);
}

namespace {

namespace fs = std::filesystem;

// Paths below dir, directories included, so "Lua" counts as a name of its own. Sorted because
// directory iteration has no fixed order and callers compare whole lists.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The pid of a process that has just ended (and been reaped), so nothing runs under it.
pid_t DeadPid() {
    pid_t pid = ::fork();
    // The wait that follows matters: until it is reaped, an ended child is a zombie whose pid
    // still exists.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Records the engine console's lines while it lives.
struct ConsoleLines {
    ConsoleLines() {
        // The sink holds this, so the object has to stay where it was built for as long as the
        // sink is set.
        Engine::Console::SetSink([this](Engine::Console::Kind, std::string_view m) { lines.emplace_back(m); });
    }
    // Clears the sink before lines goes away. The previous sink is not restored, so two of these
    // cannot be nested.
    ~ConsoleLines() { Engine::Console::SetSink({}); }
    bool Contains(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

// A file-size limit makes write(2) itself fail part-way, as a full disk does.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, write fails with EFBIG instead, so this comes before the limit is lowered.
        oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old;
        // Only the soft limit drops; with the hard limit unchanged, the destructor may raise it
        // again without privileges.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
    // The limit in force before, put back by the destructor. While lowered it applies to every
    // file the process writes, so keep the scope around the one call under test.
    rlimit old{};
    sighandler_t oldHandler;
};

}  // namespace

TEST(AtomicFile, FailedWritesSayWhyAndLeaveTheOldFileAlone) {
    Vesk::Test::TempDir dir;
    auto file = dir / "data.json";
    ASSERT_TRUE(Engine::AtomicFile::Write(file, std::string_view("old")));
    std::error_code ec;
    {
        // Four bytes hold the old content but not the new, so the write to the temporary breaks
        // off and the rename must not follow.
        FileSizeLimit limit(4);
        EXPECT_FALSE(Engine::AtomicFile::Write(file, std::string_view("longer than four bytes"), ec));
    }
    EXPECT_EQ(ec, std::errc::file_too_large) << ec.message();
    // Here the target itself is a directory; in the next write a regular file stands where a
    // parent directory is needed.
    EXPECT_FALSE(Engine::AtomicFile::Write(dir.path(), std::string_view("x"), ec));
    EXPECT_EQ(ec, std::errc::is_a_directory);
    EXPECT_FALSE(Engine::AtomicFile::Write(dir / "data.json/below", std::string_view("x"), ec));
    EXPECT_TRUE(ec) << "a file is not a directory";
    EXPECT_EQ(Vesk::Test::ReadFile(file), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.json"}) << "no temporary is left behind";

    EXPECT_FALSE(Engine::AtomicFile::Read(dir / "missing", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Engine::AtomicFile::Read(dir.path(), ec));
    EXPECT_EQ(ec, std::errc::is_a_directory);

    // The regular-only read: a file is read, anything else is refused without reading.
    EXPECT_EQ(Engine::AtomicFile::ReadRegular(file, ec), "old");
    // The error code still held is_a_directory from the call before, so a successful read has to
    // clear it.
    EXPECT_FALSE(ec);
    EXPECT_FALSE(Engine::AtomicFile::ReadRegular(dir / "missing", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Engine::AtomicFile::ReadRegular(dir.path(), ec));
    // ReadRegular and Read refuse a directory with different codes: not_supported here,
    // is_a_directory above.
    EXPECT_EQ(ec, std::errc::not_supported);
}

TEST(AtomicFile, ReadOnlyDirectoryIsAnErrorWithItsReason) {
    Vesk::Test::TempDir dir;
    fs::create_directories(dir / "ro");
    // Without the write bit no temporary can be created in the directory, so the write fails
    // before the target is touched.
    Vesk::Test::ScopedMode mode(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    Vesk::Test::ScopedFilePermissions binding;
    // Permission bits do not hold back a privileged user such as root; where they have no effect
    // the test would prove nothing.
    if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
    std::error_code ec;
    EXPECT_FALSE(Engine::AtomicFile::Write(dir / "ro/prefs.json", std::string_view("{}"), ec));
    EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
}

TEST(AtomicFile, TemporaryNamesAreRecognised) {
    // The accepted form is target name, ".tmp.", process id, dot, number, and the result is the
    // process id. An empty target, an id that is empty, zero, not a number or too large, and an
    // empty last part each give no owner.
    const std::pair<const char*, std::optional<long>> cases[] = {
        {"prefs.json.tmp.1234.0", 1234},      {"a.tmp.7.42", 7},
        {".tmp.7.42", std::nullopt},  // no target name
        {"prefs.json.tmp.x.0", std::nullopt}, {"prefs.json.tmp.12.", std::nullopt},
        {"prefs.json.tmp..3", std::nullopt},  {"prefs.json.temp.12.3", std::nullopt},
        {"prefs.json.tmp.0.3", std::nullopt}, {"prefs.json.tmp.99999999999.3", std::nullopt},
        {"prefs.json", std::nullopt},         {"tmp.1.2", std::nullopt},
    };
    for (auto& [name, pid] : cases) EXPECT_EQ(Engine::AtomicFile::TemporaryOwner(name), pid) << name;
}

TEST(AtomicFile, StaleTemporariesOfDeadWritersAreRemovedAtStart) {
    Vesk::Test::Sandbox sandbox;
    const auto data = Engine::Application::persistentDataPath;
    // A real writer killed between writing and renaming, in the data directory and below it.
    ASSERT_TRUE(Engine::AtomicFile::Write(data / "prefs.json", std::string_view(R"({"kept": 1})")));
    // Each child leaves one temporary named after its own pid, and that pid is dead once the
    // helper has waited for it.
    for (auto& file : {data / "prefs.json", data / "Lua/a.dat"}) {
        int status = CrashBeforeRename(file, "{\"torn\"", 9);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    }
    // Files of other shapes are not ours; ours and a live process's may still be being written.
    const std::string ours = "settings.json.tmp." + std::to_string(::getpid()) + ".9";
    // Process 1 runs as long as the system does, so this name has a living owner.
    const std::string live = "settings.json.tmp.1.9";
    for (auto name : {std::string("notes.tmp"), std::string("save.tmp.12.ab"), ours, live,
                      "x.tmp." + std::to_string(DeadPid()) + ".1"})
        std::ofstream(data / name) << "temp";
    // Nine names: prefs.json, the directory Lua, the two temporaries of the killed children and
    // the five files just made.
    ASSERT_EQ(Names(data).size(), 9u) << ::testing::PrintToString(Names(data));

    // Set before the reload so that the removal message is caught.
    ConsoleLines console;
    // Nothing asks for the clean-up by name: it comes with reloading and reading the preferences.
    // The two temporaries of the killed children and the one owned by DeadPid go, which makes the
    // 3 in the message.
    Engine::PlayerPrefs::Reload();
    EXPECT_EQ(Engine::PlayerPrefs::GetInt("kept"), 1);
    std::vector<std::string> left{"Lua", "notes.tmp", "prefs.json", "save.tmp.12.ab", ours, live};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Names(data), left);
    EXPECT_TRUE(console.Contains("Removed 3 unfinished temporary file(s)")) << ::testing::PrintToString(console.lines);
}

TEST(PreferenceStore, FailedSaveIsLoggedWithItsReason) {
    Vesk::Test::TempDir dir;
    fs::create_directories(dir / "ro");
    // Opened while the directory is still writable; only the save runs against the restricted
    // mode.
    Engine::PreferenceStore s(dir / "ro/prefs.json");
    s.SetInt("a", 1);
    ConsoleLines console;
    {
        Vesk::Test::ScopedMode mode(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        Vesk::Test::ScopedFilePermissions binding;
        if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
        EXPECT_FALSE(s.Save());
    }
    // The reason is kept after the failed call and goes back to no error with the next successful
    // save.
    EXPECT_EQ(s.LastSaveError(), std::errc::permission_denied);
    EXPECT_TRUE(
        console.Contains("Cannot save preferences to '" + (dir / "ro/prefs.json").string() + "': Permission denied."))
        << ::testing::PrintToString(console.lines);
    EXPECT_TRUE(s.Save()) << "the next save, once the directory is writable again, succeeds";
    EXPECT_FALSE(s.LastSaveError());
}

TEST(SettingStore, FailedSaveIsLoggedWithItsReason) {
    Vesk::Test::TempDir dir;
    Framework::SettingComponent s;
    s.Load(dir / "settings.json");
    s.SetString("Vesk.Setting.Language", "English");
    Framework::ScopedLogCapture log;
    {
        // Eight bytes are fewer than the key alone, so the write must fail part-way.
        FileSizeLimit limit(8);
        EXPECT_FALSE(s.Save());
    }
    EXPECT_EQ(s.LastSaveError(), std::errc::file_too_large);
    // Settings report through the framework's log, whereas PreferenceStore reports through the
    // engine console; hence the two kinds of capture in these tests.
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error,
                              "Can not save settings to '" + (dir / "settings.json").string() + "': File too large."))
        << ::testing::PrintToString(log->Messages());
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(SettingStore, NumbersOutOfTheirTypesRangeAreNotReadAsOthers) {
    Vesk::Test::TempDir dir;
    // Cut down to 32 bits, 4294967297 would read as 1 and -2147483649 as 2147483647, plausible but
    // wrong values. Such entries are dropped with a warning, which leaves i, f, u, b and s: a
    // count of 5.
    auto text = R"({"big": 4294967297, "neg": -2147483649, "huge": 1e300, "i": -5, "f": 0.5, "u": 2147483647,
                    "b": true, "s": "x", "list": [1]})";
    auto file = dir.Write("settings.json", text);
    Framework::ScopedLogCapture log;
    Framework::SettingComponent s;
    s.Load(file);
    EXPECT_EQ(s.Count(), 5u);
    EXPECT_EQ(s.GetInt("i"), -5);
    EXPECT_EQ(s.GetInt("u"), 2147483647);
    EXPECT_FLOAT_EQ(s.GetFloat("f"), 0.5f);
    for (auto* key : {"big", "neg", "huge", "list"}) {
        EXPECT_FALSE(s.HasSetting(key)) << key;
        EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, std::string("Setting '") + key + "'")) << key;
    }

    ConsoleLines console;
    Engine::PreferenceStore p(dir.Write("prefs.json", text));
    EXPECT_EQ(p.GetInt("i"), -5);
    EXPECT_FLOAT_EQ(p.GetFloat("f"), 0.5f);
    // "b" is refused here although the settings accept it: a boolean is not among the types a
    // preference can have.
    for (auto* key : {"big", "neg", "huge", "b"}) EXPECT_FALSE(p.HasKey(key)) << key;
    EXPECT_TRUE(console.Contains("Preference 'big'"));
}

// A store file that is there but cannot be read is set aside like a corrupt one: the save at the
// end of the run must not replace settings the host merely failed to read.
TEST(SettingStore, UnreadableAndRepeatedlyCorruptFilesAreKeptAside) {
    Vesk::Test::TempDir dir;
    auto file = dir.Write("settings.json", R"({"Vesk.Setting.Language": "Korean"})");
    Framework::ScopedLogCapture log;
    Framework::SettingComponent s;
    {
        Vesk::Test::ScopedMode mode(file, fs::perms::none);
        Vesk::Test::ScopedFilePermissions binding;
        if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
        s.Load(file);
    }
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "moved aside to '" + file.string() + ".corrupt'"));
    // Writing a new language is the dangerous moment: the save creates a fresh settings.json, and
    // the Korean one must live on under its .corrupt name.
    s.SetString("Vesk.Setting.Language", "English");
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Vesk::Test::ReadFile(dir / "settings.json.corrupt"), R"({"Vesk.Setting.Language": "Korean"})");

    dir.Write("settings.json", "{second");
    s.Load(file);
    // The name .corrupt is taken, so the second bad file becomes .corrupt.2 and the first one kept
    // is not overwritten.
    EXPECT_EQ(Vesk::Test::ReadFile(dir / "settings.json.corrupt"), R"({"Vesk.Setting.Language": "Korean"})");
    EXPECT_EQ(Vesk::Test::ReadFile(dir / "settings.json.corrupt.2"), "{second");
    // A directory in the file's place is not moved: the save that follows says why it fails.
    fs::remove(file);
    fs::create_directory(file);
    s.Load(file);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(s.LastSaveError(), std::errc::is_a_directory);
}
