/*
 * Checks the binary container that holds the Lua scripts. A blob is a plain sequence of entries
 * with no header and no count: name length, name, data length, data. Encode writes it and Decode
 * reads it back, strictly by default or leniently with strict = false. The tests fix the exact
 * bytes first, then round trips, and then which damage each way of reading accepts.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lua/ScriptPack.h"

namespace Vesk {
namespace {

using Bytes = ScriptPack::Bytes;
using Entry = ScriptPack::Entry;

// Copies the characters only, without a terminating zero, so that sizes match the text.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ScriptPack, EncodesTheDocumentedLayout) {
    const std::vector<Entry> entries = {{"Lua/a.lua", B("abc")}, {"Lua/b.lua", {}}};
    Bytes blob = ScriptPack::Encode(entries);
    // Written out by hand so that a matching mistake in Encode and Decode can't cancel out. Each
    // name is 9 bytes long, and the data length takes four bytes with the lowest first, so 3
    // becomes 3, 0, 0, 0.
    Bytes expected = {9,   'L', 'u', 'a', '/', 'a', '.', 'l', 'u', 'a', 3,   0, 0, 0, 'a', 'b',
                      'c', 9,   'L', 'u', 'a', '/', 'b', '.', 'l', 'u', 'a', 0, 0, 0, 0};
    EXPECT_EQ(blob, expected);
    EXPECT_EQ(ScriptPack::Decode(blob), entries);
}

TEST(ScriptPack, RoundTripsNamesAndData) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    // 70000 is more than two bytes can hold, so the third byte of the data length is used as well.
    Bytes big(70000);
    // 31 is odd, so the low byte runs through all 256 values before it repeats, and shifted data
    // would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
    const Case cases[] = {
        {"empty blob", {}},
        {"three and zero bytes", {{"Lua/a.lua", B("abc")}, {"Lua/b.lua", {}}}},
        {"non-ASCII names", {{"Lua/界面/主.lua", B("x")}, {"Lua/caf\xC3\xA9.lua", B("yy")}}},
        {"name of 127 bytes", {{std::string(127, 'n'), B("one group")}}},
        {"name of 128 bytes", {{std::string(128, 'n'), B("two groups")}}},
        {"name of 20000 bytes", {{std::string(20000, 'n'), B("three groups")}}},
        {"empty name", {{"", B("data")}}},
        {"large data", {{"Lua/big.lua", big}, {"Lua/after.lua", B("tail")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob = ScriptPack::Encode(c.entries);
        EXPECT_EQ(ScriptPack::Decode(blob), c.entries);
        // On an intact blob both ways of reading have to agree.
        EXPECT_EQ(ScriptPack::Decode(blob, {.strict = false}), c.entries);
    }
}

// Each byte carries seven bits, lowest group first, and its high bit says that another byte
// follows. For 300 the low group is 0x2C, written as 0xAC, and the remainder is 2. The cases sit
// on both sides of 128 and 16384, where a byte is added.
TEST(ScriptPack, NameLengthVarintUsesSevenBitGroups) {
    struct Case {
        size_t length;
        Bytes prefix;
    };
    const Case cases[] = {{0, {0x00}},
                          {1, {0x01}},
                          {127, {0x7F}},
                          {128, {0x80, 0x01}},
                          {300, {0xAC, 0x02}},
                          {16383, {0xFF, 0x7F}},
                          {16384, {0x80, 0x80, 0x01}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes blob = ScriptPack::Encode(std::vector<Entry>{{std::string(c.length, 'a'), {}}});
        // The 4 is the data length field of an entry without data. As an ASSERT it also keeps the
        // prefix iterator below inside the blob.
        ASSERT_EQ(blob.size(), c.prefix.size() + c.length + 4);
        EXPECT_EQ(Bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
    }
}

TEST(ScriptPack, DecodingRejectsBrokenBlobs) {
    const Bytes good = ScriptPack::Encode(std::vector<Entry>{{"Lua/a.lua", B("abc")}});
    // The good blob has 17 bytes: 1 for the name length, 9 for the name, 4 for the data length and
    // 3 of data. So cut(5) ends in the name, cut(12) in the data length, and cut(15) leaves one
    // byte of data.
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    Bytes duplicate = good;
    duplicate.insert(duplicate.end(), good.begin(), good.end());
    // Four 0xFF bytes read as a signed 32-bit number give -1.
    Bytes negative = {1, 'a', 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes badUtf8 = {1, 0xFF, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes blob;
        bool lenientFails;  // whether the runtime's reading fails too
        const char* message;
    };
    const Case cases[] = {
        {"ends inside a name length", {0x80}, true, "inside a name length"},
        {"overlong name length", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, "more than 5 bytes"},
        {"ends inside a name", cut(5), true, "inside a name"},
        {"ends inside the length", cut(12), true, "inside the length of 'Lua/a.lua'"},
        {"data cut short", cut(15), false, "cut short"},
        {"duplicate name", duplicate, true, "duplicate name 'Lua/a.lua'"},
        {"negative length", negative, false, "negative length"},
        {"name not UTF-8", badUtf8, false, "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ScriptPack::Decode(c.blob);
            ADD_FAILURE() << "no error";
        } catch (const ScriptPackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Leniency covers short data, negative lengths and bad UTF-8. Blobs whose names or lengths
        // can't be read, and duplicate names, fail in both modes.
        if (c.lenientFails)
            EXPECT_THROW(ScriptPack::Decode(c.blob, {.strict = false}), ScriptPackError);
        else
            EXPECT_NO_THROW(ScriptPack::Decode(c.blob, {.strict = false}));
    }
    // The runtime's reading: short data yields what is there, a negative length no bytes.
    EXPECT_EQ(ScriptPack::Decode(cut(15), {.strict = false}), (std::vector<Entry>{{"Lua/a.lua", B("a")}}));
    EXPECT_EQ(ScriptPack::Decode(negative, {.strict = false}), (std::vector<Entry>{{"a", {}}}));
}

TEST(ScriptPack, WriterRejectsNamesThatAreNotUtf8) {
    // A byte that never occurs in UTF-8, a sequence cut off after its first byte, an encoded
    // surrogate, and an overlong form of '/'.
    for (std::string name :
         {std::string("\xFF"), std::string("a\xC3"), std::string("\xED\xA0\x80"), std::string("\xC0\xAF")}) {
        EXPECT_THROW(ScriptPack::Encode(std::vector<Entry>{{name, {}}}), ScriptPackError);
    }
}

// EntryName puts Lua/ in front and keeps the extension, while ScriptName adds nothing and drops
// only the last extension, so dots in directories and file names survive.
TEST(ScriptPack, EntryNamesUseForwardSlashesWithoutTheExtension) {
    struct Case {
        const char* relative;
        const char* entry;
        const char* script;
    };
    const Case cases[] = {
        {"game_lua/vesk_lua/main.lua", "Lua/game_lua/vesk_lua/main.lua", "game_lua/vesk_lua/main"},
        {"a.lua", "Lua/a.lua", "a"},
        {"dir.v2/x.y.lua", "Lua/dir.v2/x.y.lua", "dir.v2/x.y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptPack::EntryName(c.relative), c.entry);
        EXPECT_EQ(ScriptPack::ScriptName(c.relative), c.script);
    }
}

}  // namespace
}  // namespace Vesk
