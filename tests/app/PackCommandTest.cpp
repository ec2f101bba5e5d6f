/*
 * Runs `vesk pack` on a small source tree and checks the blob and the loose files it writes by
 * decoding them in the test process. The fixture builds the tree, a product with a script key and
 * an environment without one; each test then runs the command inside the temporary directory, so
 * its arguments are relative paths. Decryption here uses the key held by Crypt, which is shared by
 * the whole process, so a test sets it before decrypting and the fixture puts the old one back.
 * The failing runs are checked for their message and for leaving no blob behind.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lua/ScriptPack.h"
#include "support/FilePermissions.h"
#include "support/Support.h"
#include "util/Crypt.h"

namespace Vesk {
namespace {

using Bytes = ScriptPack::Bytes;
using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

// Both keys have 16 characters, one of the lengths the aes cipher accepts (16, 24 or 32). They
// differ so that a decrypted script shows which key was used.
constexpr char kFileKey[] = "pack-file-key-16";
constexpr char kEnvKey[] = "pack-env--key-16";

// The set covers an empty script, non-ASCII text and a non-ASCII file name, all of which must
// survive packing byte for byte. The tests count on four entries here: "Packed 4 scripts" and
// "Wrote 4 loose scripts" change with this map.
const std::map<std::string, std::string> kSources = {
    {"game_lua/vesk_lua/main.lua", "require('game_lua/util')\nClientInit = function() end\n"},
    {"game_lua/util.lua", "return { answer = 42 } -- \xE4\xB8\x96\xE7\x95\x8C\n"},
    {"game_lua/UI/Login/Login.lua", ""},
    {"\xE7\x95\x8C\xE9\x9D\xA2.lua", "print('ui')"},
};

class PackCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [rel, text] : kSources) m_Dir.Write("src/" + rel, text);
        // These two files are not Lua scripts and must stay out of the count.
        m_Dir.Write("src/readme.txt", "not a script");
        m_Dir.Write("src/game_lua/data.json", "{}");
        m_Dir.Write("product/BuildSettings.json", std::string(R"({"ABPassWord": ")") + kFileKey + "\"}");
        m_SavedKey = Crypt::GetABPassWord();
    }
    void TearDown() override { Crypt::SetABPassWord(m_SavedKey); }

    // Decodes a blob into a map from entry name to data. Two entries of the same name would
    // collapse into one, which a caller notices by comparing the size with kSources.
    std::map<std::string, Bytes> Blob(const std::string& rel) {
        std::string text = ReadFile(m_Dir / rel);
        std::map<std::string, Bytes> out;
        for (auto& e : ScriptPack::Decode(Bytes(text.begin(), text.end()))) out[e.name] = std::move(e.data);
        return out;
    }
    static std::string Name(const std::string& rel) { return ScriptPack::EntryName(rel); }

    TempDir m_Dir;
    // Keeps a key set in the developer's shell from reaching the runs, where it would win over the
    // product's key and make the cases without a key succeed.
    Vesk::Test::ScopedEnv m_NoKey{"VESK_AB_PASSWORD", std::nullopt};

private:
    std::string m_SavedKey;
};

TEST_F(PackCommandTest, PlainPackHoldsEverySourceScriptInOrder) {
    // Nothing has created the out directory at this point, so the command has to do it.
    auto r = RunVesk({"pack", "src", "out/scripts.bytes"}, m_Dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Packed 4 scripts"), std::string::npos) << r.output;

    std::string text = ReadFile(m_Dir / "out/scripts.bytes");
    auto entries = ScriptPack::Decode(Bytes(text.begin(), text.end()));
    ASSERT_EQ(entries.size(), kSources.size());
    // The strict comparison checks two things at once: entries are sorted by name and no name
    // occurs twice.
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
    for (const auto& [rel, source] : kSources) {
        std::string name = Name(rel);
        auto it = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.name == name; });
        ASSERT_NE(it, entries.end()) << rel;
        EXPECT_EQ(std::string(it->data.begin(), it->data.end()), source);
    }

    // Packing again gives the same bytes.
    ASSERT_EQ(RunVesk({"pack", "src", "again.bytes"}, m_Dir.path()).exitCode, 0);
    EXPECT_EQ(ReadFile(m_Dir / "again.bytes"), text);
}

TEST_F(PackCommandTest, EncryptedPacksDecryptBackToTheSources) {
    // A case gives the extra arguments, the value of VESK_AB_PASSWORD, the key that must then be
    // in effect, and whether the cipher is aes or xor.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> env;
        const char* key;
        bool aes;
    };
    // The second case offers both keys and expects the environment's, which fixes the precedence.
    const Case cases[] = {
        {"aes, key from the product", {"--encrypt", "aes", "--product", "product"}, std::nullopt, kFileKey, true},
        {"aes, environment over the product", {"--encrypt", "aes", "--product", "product"}, kEnvKey, kEnvKey, true},
        {"xor, key from the environment", {"--encrypt", "xor"}, kEnvKey, kEnvKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Covers the fixture's setting for one pass of the loop only, so a key from one case does
        // not leak into the next.
        Vesk::Test::ScopedEnv env("VESK_AB_PASSWORD", c.env);
        std::vector<std::string> args = {"pack", "src", "enc.bytes", "--loose", "loose"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunVesk(args, m_Dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find(c.key), std::string::npos) << "the key must not be printed";
        EXPECT_NE(r.output.find("Wrote 4 loose scripts"), std::string::npos) << r.output;

        auto blob = Blob("enc.bytes");
        ASSERT_EQ(blob.size(), kSources.size());
        // The command ran in its own process, so the key must be set here too before anything is
        // decrypted.
        Crypt::SetABPassWord(c.key);
        for (const auto& [rel, source] : kSources) {
            SCOPED_TRACE(rel);
            const Bytes& data = blob[Name(rel)];
            // An empty script under xor is the one exception to the head check. Under aes even
            // Login.lua, which is empty, must carry the head and decrypt to nothing.
            ASSERT_TRUE(Crypt::HasLuaHead(data) || (!c.aes && source.empty()));
            Bytes plain = c.aes ? Crypt::DecryptLuaScripts(data) : Crypt::DecryptLuaScripts2(data);
            if (!c.aes && source.empty()) {
                EXPECT_EQ(std::string(plain.begin(), plain.end()), "_kelgame_") << "an empty script is the bare marker";
            } else {
                EXPECT_EQ(std::string(plain.begin(), plain.end()), source);
            }
            // The loose file holds the same bytes as the blob entry.
            auto loose = ReadFile(m_Dir / "loose/Lua" / (ScriptPack::ScriptName(rel) + ".dat"));
            EXPECT_EQ(loose, std::string(data.begin(), data.end()));
        }
    }
}

TEST_F(PackCommandTest, LooseOnlyWritesNoBlob) {
    auto r = RunVesk({"pack", "src", "--loose", "StreamingAssets"}, m_Dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The loose path keeps the script's folders below Lua and swaps .lua for .dat. Without
    // --encrypt the file holds the plain source.
    EXPECT_EQ(ReadFile(m_Dir / "StreamingAssets/Lua/game_lua/vesk_lua/main.dat"),
              kSources.at("game_lua/vesk_lua/main.lua"));
    EXPECT_EQ(r.output.find("Packed"), std::string::npos);
}

TEST_F(PackCommandTest, BadInputFailsClearlyAndWritesNothing) {
    // This key has 12 characters, which aes refuses. Its text is distinctive so that the loop can
    // check that no message repeats it.
    m_Dir.Write("bad-key/BuildSettings.json", R"({"ABPassWord": "short-secret"})");
    m_Dir.Write("broken/BuildSettings.json", R"({"ABPassWord": )");
    std::filesystem::create_directories(m_Dir / "empty/sub");
    m_Dir.Write("empty/sub/notes.txt", "no scripts here");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"missing source", {"pack", "nosuch", "out.bytes"}, "Source directory 'nosuch' does not exist."},
        {"no scripts", {"pack", "empty", "out.bytes"}, "No Lua scripts (*.lua) under 'empty'."},
        {"nothing to write", {"pack", "src"}, "Nothing to write"},
        {"aes without a key", {"pack", "src", "out.bytes", "--encrypt", "aes"}, "needs a script key"},
        {"xor without a key", {"pack", "src", "out.bytes", "--encrypt", "xor"}, "needs a script key"},
        {"missing product",
         {"pack", "src", "out.bytes", "--encrypt", "xor", "--product", "product/none"},
         "Product directory 'product/none' does not exist."},
        {"aes key of a bad length",
         {"pack", "src", "out.bytes", "--encrypt", "aes", "--product", "bad-key"},
         "16, 24 or 32 characters"},
        {"malformed settings",
         {"pack", "src", "out.bytes", "--encrypt", "aes", "--product", "broken"},
         "not valid JSON"},
        {"unknown cipher", {"pack", "src", "out.bytes", "--encrypt", "rot13"}, "rot13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunVesk(c.args, m_Dir.path());
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("short-secret"), std::string::npos) << r.output;
        // The cases share one output name, so a blob left by any of them would also fail those
        // after it.
        EXPECT_FALSE(std::filesystem::exists(m_Dir / "out.bytes"));
    }
}

// A walk that cannot see everything, or a link that leads out of the source, fails the pack: a
// shorter blob reported as success would ship a game without some of its scripts.
TEST_F(PackCommandTest, UnreadablePlacesAndLinksOutOfTheSourceFailThePack) {
    namespace fs = std::filesystem;
    TempDir outside;
    auto secret = outside.Write("secret.lua", "secret = true");
    m_Dir.Write("src/zz/locked/late.lua", "late = true");
    m_Dir.Write("src/zz/unreadable.lua", "hidden = true");
    // Messages name resolved paths, and the temporary directory may itself be reached through a
    // link, so the expected text is built from canonical paths.
    const auto src = fs::canonical(m_Dir / "src");
    struct Case {
        const char* name;
        // Runs inside the loop rather than when the table is built, so that just one obstacle
        // exists at a time. The returned object holds the changed mode for as long as it lives;
        // links return null.
        std::function<std::unique_ptr<Vesk::Test::ScopedMode>()> setUp;
        std::string message;
    };
    auto link = [&](const char* at, fs::path to) {
        // The name and target are captured by copy because link's parameters are gone by the time
        // the loop calls this.
        return [&, at, to] {
            fs::create_symlink(to, m_Dir / "src" / at);
            return std::unique_ptr<Vesk::Test::ScopedMode>();
        };
    };
    auto lock = [&](const char* at) {
        return [&, at] { return std::make_unique<Vesk::Test::ScopedMode>(m_Dir / "src" / at, fs::perms::none); };
    };
    const Case cases[] = {
        {"unreadable directory", lock("zz/locked"), "Cannot list 'src/zz/locked': Permission denied."},
        {"unreadable script", lock("zz/unreadable.lua"), "Cannot read 'src/zz/unreadable.lua': Permission denied."},
        {"link to a file outside", link("leak.lua", secret),
         "'src/leak.lua' is a symbolic link to '" + fs::canonical(secret).string() + "', outside '" + src.string() +
             "'."},
        {"link to a directory outside", link("ext", outside.path()),
         "'src/ext' is a symbolic link to '" + fs::canonical(outside.path()).string() + "', outside"},
        {"link to nothing", link("gone.lua", m_Dir / "nowhere.lua"),
         "'src/gone.lua' is a symbolic link that leads nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vesk::Test::ScopedFilePermissions binding;
        // Root ignores mode bits, so the locked cases mean something only where the bits can be
        // made to apply. The skip leaves the whole test, not just this case.
        if (!binding.Binding()) GTEST_SKIP() << "mode bits cannot be made to bind here";
        auto mode = c.setUp();
        auto r = RunVesk({"pack", "src", "out.bytes", "--loose", "loose"}, m_Dir.path());
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Packed"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(m_Dir / "out.bytes"));
        EXPECT_FALSE(fs::exists(m_Dir / "loose"));
        // Gives the place its mode back before the next case, which would otherwise fail for this
        // one's reason. For a link case the pointer is null and this does nothing.
        mode.reset();
        // Removes the links themselves, not what they point to; names this case did not create are
        // passed over without an error.
        for (auto* at : {"leak.lua", "ext", "gone.lua"}) fs::remove(m_Dir / "src" / at);
    }

    {
        m_Dir.Write("locked/src/a.lua", "a = 1");
        // Locks the parent, not the source itself: the source exists but cannot be reached, and
        // the message must say so instead of calling it missing.
        Vesk::Test::ScopedMode mode(m_Dir / "locked", fs::perms::none);
        Vesk::Test::ScopedFilePermissions binding;
        auto r = RunVesk({"pack", "locked/src", "out.bytes"}, m_Dir.path());
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find("Cannot open the source directory 'locked/src': Permission denied."), std::string::npos)
            << r.output;
    }

    // A link that stays inside the source is read as the file it names.
    fs::create_symlink(m_Dir / "src/game_lua/util.lua", m_Dir / "src/alias.lua");
    fs::create_directory_symlink(m_Dir / "src/game_lua", m_Dir / "src/zz/again");
    auto r = RunVesk({"pack", "src", "out.bytes"}, m_Dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Four scripts from kSources, late.lua and unreadable.lua, now readable, and alias.lua make 7.
    // The three scripts under game_lua are not counted a second time through zz/again; that would
    // give 10.
    EXPECT_NE(r.output.find("Packed 7 scripts"), std::string::npos) << r.output;
    EXPECT_EQ(Blob("out.bytes")[Name("alias.lua")], Blob("out.bytes")[Name("game_lua/util.lua")]);
}

}  // namespace
}  // namespace Vesk
