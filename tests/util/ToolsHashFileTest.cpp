/*
 * Checks the MD5 helpers of Tools and its functions that take file and folder names. Text digests
 * are compared with fixed values and with a reference computed separately through OpenSSL, while
 * stream and file digests cover the raw bytes. The file tests work in a sandbox whose "persist"
 * and "stream" folders are the application's persistent and shipped data directories. Names that
 * lead elsewhere must raise std::invalid_argument, whereas a missing file inside them is reported
 * through the returned text.
 */
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sstream>

#include "engine/Application.h"
#include "support/Sandbox.h"
#include "util/Tools.h"

namespace Vesk {
namespace {

namespace fs = std::filesystem;
std::string S(const std::u16string& s) { return Utf::ToUtf8(s); }

// An independent digest of the UTF-16LE bytes, from OpenSSL's one-shot call.
std::string ReferenceMd5(std::u16string_view s) {
    // Splits each code unit by hand, low byte first, so the result does not depend on the host's
    // byte order: U+4E2D becomes 2D 4E. A character beyond U+FFFF is two code units and adds four
    // bytes.
    std::string bytes;
    for (char16_t c : s) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // High half first, so 0xCE gives "CE"; the braces append both characters in one step.
    for (unsigned char b : d) out += {hex[b >> 4], hex[b & 15]};
    return out;
}

TEST(ToolsHashTest, Md5OfTheUtf16LittleEndianBytes) {
    const std::pair<const char16_t*, const char*> known[] = {
        {u"abc", "CE1473CF80C6B3FDA8E3DFC006ADC315"},
        {u"", "D41D8CD98F00B204E9800998ECF8427E"},
        {u"中文", "73C6C8CD2F94355EF015E5265D5E65B1"},
        {u"\U00010400x", "6EB7F9B99C73076034784A61E5E43CEA"},
    };
    for (auto& [s, hex] : known) {
        const auto bytes = Tools::MD5_bytes(s);
        ASSERT_EQ(bytes.size(), 16u);
        std::string full;
        // The width of two keeps leading zeros, as in the byte 06 of the digest for "abc".
        for (uint8_t b : bytes) full += fmt::format("{:02X}", b);
        EXPECT_EQ(full, hex) << S(s);
        EXPECT_EQ(full, ReferenceMd5(s));
        // The short form is the middle half of the full digest, bytes 4 to 11: CE1473CF
        // 80C6B3FDA8E3DFC0 06ADC315 gives 80C6B3FDA8E3DFC0.
        EXPECT_EQ(S(Tools::MD5_16bit(s)), std::string(hex).substr(8, 16)) << S(s);
    }
    // 200000 bytes are exactly 3125 MD5 blocks of 64, so the final padding needs a block of its
    // own.
    const std::u16string longText(100000, u'字');
    std::string full;
    for (uint8_t b : Tools::MD5_bytes(longText)) full += fmt::format("{:02X}", b);
    EXPECT_EQ(full, ReferenceMd5(longText));
}

TEST(ToolsHashTest, Md5OfAStreamReadsToItsEnd) {
    std::istringstream abc("abc");
    // A stream is hashed byte for byte, so this differs from the UTF-16 digest of the same letters
    // above.
    EXPECT_EQ(S(Tools::MD5_Stream(abc)), "900150983CD24FB0D6963F7D28E17F72");
    std::istringstream rest("xxabc");
    // Hashing starts at the current read position, so the two skipped bytes do not count.
    rest.ignore(2);
    EXPECT_EQ(S(Tools::MD5_Stream(rest)), "900150983CD24FB0D6963F7D28E17F72");
    std::istringstream empty;
    EXPECT_EQ(S(Tools::MD5_Stream(empty)), "D41D8CD98F00B204E9800998ECF8427E");
}

class ToolsFileTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the sandbox exists before the two paths below are
    // read. Keep it first.
    Vesk::Test::Sandbox sandbox;
    fs::path persist = Engine::Application::persistentDataPath;
    fs::path shipped = Engine::Application::streamingAssetsPath;
    std::u16string P(const fs::path& p) { return Utf::ToUtf16(p.string()); }
};

TEST_F(ToolsFileTest, Md5OfAFileOrTheErrorText) {
    sandbox.Write("persist/data/a.bin", "abc");
    sandbox.Write("stream/shipped.txt", "abc");
    const std::string abc = "900150983CD24FB0D6963F7D28E17F72";
    // The same three bytes are reached by an absolute path, a relative one and a path in the
    // shipped data.
    EXPECT_EQ(S(Tools::MD5_File(P(persist / "data/a.bin"))), abc);
    EXPECT_EQ(S(Tools::MD5_File(u"data/a.bin")), abc);  // relative to the persistent data
    EXPECT_EQ(S(Tools::MD5_File(P(shipped / "shipped.txt"))), abc);
    const std::string missing = S(Tools::MD5_File(P(persist / "nope.bin")));
    EXPECT_NE(missing.find("Could not open file"), std::string::npos) << missing;
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
    const std::string dir = S(Tools::MD5_File(P(persist / "data")));
    EXPECT_NE(dir.find("Is a directory"), std::string::npos) << dir;
}

TEST_F(ToolsFileTest, NamesOutsideTheDataDirectoriesAreRefused) {
    fs::create_directories(persist);
    // The link lies inside the persistent directory but points to its parent, so
    // "escape/outside.txt" looks acceptable until the link is resolved. The directory has to exist
    // before the link can be made.
    fs::create_symlink(sandbox.path(), persist / "escape");
    // The file really exists, so a refusal cannot be put down to a missing target.
    sandbox.Write("outside.txt", "x");
    const std::u16string outside[] = {P(sandbox.path() / "outside.txt"),
                                      u"../outside.txt",
                                      P(persist / "../outside.txt"),
                                      u"escape/outside.txt",
                                      u"/etc/passwd",
                                      u""};
    for (const auto& p : outside) {
        EXPECT_THROW(Tools::MD5_File(p), std::invalid_argument) << S(p);
        EXPECT_THROW(Tools::HasWriteAccessToFolder(p), std::invalid_argument) << S(p);
        EXPECT_THROW(Tools::WalkDirectory(p, u"*", {}), std::invalid_argument) << S(p);
    }
    // The shipped data is read-only for scripts.
    fs::create_directories(shipped);
    EXPECT_THROW(Tools::HasWriteAccessToFolder(P(shipped)), std::invalid_argument);
    // Reading the shipped folder is allowed. It is empty, so the empty callback is not called and
    // the walk ends with false.
    EXPECT_FALSE(Tools::WalkDirectory(P(shipped), u"*", {}));
}

TEST_F(ToolsFileTest, WriteProbeLeavesNothingBehind) {
    fs::create_directories(persist / "saves");
    EXPECT_TRUE(Tools::HasWriteAccessToFolder(P(persist / "saves")));
    EXPECT_TRUE(Tools::HasWriteAccessToFolder(P(persist)));
    EXPECT_TRUE(Tools::HasWriteAccessToFolder(u"saves"));
    // An empty folder shows that whatever the probe created was removed again.
    EXPECT_TRUE(fs::is_empty(persist / "saves"));
    // Inside the data directory a missing folder, or a plain file below, gives false; only names
    // outside raise.
    EXPECT_FALSE(Tools::HasWriteAccessToFolder(P(persist / "missing")));
    sandbox.Write("persist/file", "x");
    EXPECT_FALSE(Tools::HasWriteAccessToFolder(P(persist / "file")));
}

TEST_F(ToolsFileTest, WalkDirectoryMatchesNamesInEverySubdirectory) {
    for (const char* f :
         {"a.txt", "sub/b.txt", "sub/c.png", "sub/deeper/d.txt", "sub/deeper/e.txt.bak", "测试.txt", "back\\slash.txt"})
        sandbox.Write(std::string("persist/walk/") + f, "x");
    const std::string root = (persist / "walk").string();
    // Returning false from the callback keeps the walk going, so it visits every match and itself
    // returns false.
    auto walk = [&](const char16_t* pattern) {
        std::vector<std::string> seen;
        EXPECT_FALSE(Tools::WalkDirectory(Utf::ToUtf16(root), pattern, [&](const std::u16string& p) {
            seen.push_back(S(p));
            return false;
        }));
        return seen;
    };
    // Paths arrive in sorted order. The pattern must cover the whole file name, which leaves out
    // "e.txt.bak", and the backslash in a name is reported as a slash.
    EXPECT_EQ(walk(u"*.txt"), (std::vector<std::string>{root + "/a.txt", root + "/back/slash.txt", root + "/sub/b.txt",
                                                        root + "/sub/deeper/d.txt", root + "/测试.txt"}));
    EXPECT_EQ(walk(u"?.png"), (std::vector<std::string>{root + "/sub/c.png"}));
    EXPECT_EQ(walk(u"*.txt.*"), (std::vector<std::string>{root + "/sub/deeper/e.txt.bak"}));
    // The names with a single letter before ".txt" are too short for two question marks.
    EXPECT_EQ(walk(u"??.txt").size(), 1u);  // 测试.txt: two code units
    EXPECT_TRUE(walk(u"").empty());

    int calls = 0;
    // A relative root gives relative paths, and a callback that returns true ends the walk with
    // true.
    EXPECT_TRUE(Tools::WalkDirectory(u"walk", u"*", [&](const std::u16string& p) {
        ++calls;
        return S(p) == "walk/back/slash.txt";
    }));
    EXPECT_EQ(calls, 2);  // stopped at the second path in order
    EXPECT_THROW(Tools::WalkDirectory(u"walk/missing", u"*", {}), std::invalid_argument);
}

}  // namespace
}  // namespace Vesk
