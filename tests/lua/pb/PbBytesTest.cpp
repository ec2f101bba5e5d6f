// pb.pack/unpack, pb.buffer, pb.slice, pb.conv and the hex helpers.

#include "PbTestUtil.h"

namespace Vesk::Pb::Test {
namespace {

// args holds Lua source, pasted into the call as written, so strings carry their own quotes and
// several arguments are separated by commas.
struct PackCase {
    const char* fmt;
    const char* args;
    const char* hex;
};

// A varint of -1 takes ten bytes because it is written as a 64-bit value, for 'i' as well as 'v'.
// The zigzag formats 'j' and 'J' keep small negatives short: -1 becomes 1 and -2 becomes 3.
// Fixed-width formats are little-endian. 's' writes a length first, 'z' a closing zero, and 'c'
// the bare bytes.
const PackCase kPackCases[] = {
    {"v", "300", "AC 02"},
    {"v", "-1", "FF FF FF FF FF FF FF FF FF 01"},
    {"i", "-1", "FF FF FF FF FF FF FF FF FF 01"},
    {"u", "4294967295", "FF FF FF FF 0F"},
    {"j", "-1", "01"},
    {"J", "-2", "03"},
    {"b", "true", "01"},
    {"e", "2", "02"},
    {"d", "1", "01 00 00 00"},
    {"x", "4294967295", "FF FF FF FF"},
    {"y", "-2", "FE FF FF FF"},
    {"q", "1", "01 00 00 00 00 00 00 00"},
    {"Y", "-1", "FF FF FF FF FF FF FF FF"},
    {"f", "1.0", "00 00 80 3F"},
    {"F", "-2.0", "00 00 00 00 00 00 00 C0"},
    {"s", "'ab'", "02 61 62"},
    {"c", "'ab'", "61 62"},
    {"z", "'ab'", "61 62 00"},
    {"v s v", "8, 'x', 1", "08 01 78 01"},
};

TEST_F(LuaPb, PackAndUnpackEveryFormat) {
    for (const auto& c : kPackCases) {
        std::string call = std::string("pb.pack('") + c.fmt + "', " + c.args + ")";
        EXPECT_EQ(Str("return pb.tohex(" + call + ")"), c.hex) << c.fmt;
        // Unpacking gives the arguments back ('c' needs its length).
        std::string extra = std::string(c.fmt) == "c" ? ", 2" : "";
        // The counts are compared first, because the loop runs over the arguments and would not
        // notice extra values in the result.
        Run("local a = {" + std::string(c.args) + "}; local r = {pb.unpack(" + call + ", '" + c.fmt + "'" + extra +
            ")}\nassert(#r == #a, #r)\nfor i = 1, #a do assert(r[i] == a[i], tostring(r[i])) end");
    }
}

TEST_F(LuaPb, PackErrors) {
    // Positions in unpack start at 1, and one past the end is still valid: after 'v' reads one
    // byte of 'abc' the position is 2, and moving by 3 gives 5, beyond the limit of 4. For '#',
    // position 2 fails because just one byte has been packed. The malformed rows hold varints that
    // overflow 64 bits, which raise, unlike data that simply ends. Backslashes are doubled so that
    // Lua, not C++, reads the escapes.
    const char* cases[][2] = {
        {"pb.pack('i', 2147483648)", "out of range for format 'i'"},
        {"pb.pack('u', -1)", "out of range for format 'u'"},
        {"pb.pack('?', 1)", "invalid format character '?'"},
        {"pb.pack('v', 'x')", "number expected"},
        {"pb.pack('s', {})", "string, pb.Buffer or pb.Slice"},
        {"pb.pack('z', 'a\\0b')", "contains zeros"},
        {"pb.pack('(v', 1)", "unmatched '(' in format"},
        {"pb.pack('v)(', 1)", "unmatched ')' in format"},
        {"pb.pack('v#', 1, 2)", "position 2 out of range for format '#'"},
        {"pb.pack('#', -1)", "position -1 out of range for format '#'"},
        {"pb.pack(('('):rep(65) .. (')'):rep(65))", "more than 64 nested '('"},
        {"pb.unpack(('\\xff'):rep(10) .. '\\1', 'v')", "malformed data for format 'v' at offset 1"},
        {"pb.unpack('\\1' .. ('\\x80'):rep(9) .. '\\2', 'vs')", "malformed data for format 's' at offset 2"},
        {"pb.unpack('abc', 'c', -1)", "negative count -1 for format 'c'"},
        {"pb.unpack('abc', '*', 9)", "position 9 out of range for format '*'"},
        {"pb.unpack('abc', '*', 0)", "position 0 out of range for format '*'"},
        {"pb.unpack('abc', 'v+', 3)", "position 5 out of range for format '+'"},
        {"pb.unpack('abc', '?')", "invalid format character '?'"},
    };
    for (const auto& c : cases) {
        std::string err = Err(c[0]);
        EXPECT_NE(err.find(c[1]), std::string::npos) << c[0] << "\n  got: " << err;
    }
}

TEST_F(LuaPb, UnpackPositions) {
    // The data is 01 02 03. In 'v+v' the first read leaves the position at 2, moving by 1 gives 3,
    // and the next value is 3. In 'vv+v' the position is 3 and moving by -2 returns to the first
    // byte. '*', '+' and 'c' take their numbers from the arguments after the format. Inside the
    // entered level, position 1 is the 'a' of 'abc', not the start of the whole data.
    Run(R"(
        local s = pb.pack('vvv', 1, 2, 3)
        local a, p, b = pb.unpack(s, 'v@v')           -- @ gives the position
        assert(a == 1 and p == 2 and b == 2)
        assert(pb.unpack(s, '*v', 3) == 3)             -- * sets it
        assert(select(2, pb.unpack(s, 'v+v', 1)) == 3)  -- + moves it
        assert(select(3, pb.unpack(s, 'vv+v', -2)) == 1)
        local sl = slice.new(pb.pack('vs', 1, 'abc'))  -- positions count from the entered level
        sl:unpack('v')
        sl:enter()
        assert(sl:unpack('@') == 1 and sl:unpack('+@', 2) == 3 and sl:unpack('c', 1) == 'c')
        assert(sl:unpack('@*c', 1) == 4 and sl:unpack('c', 1) == 'a')
    )");
}

// Reading where the data has ended (or ends inside the value) gives nil for that value and
// ends the unpacking; what was read before stays read.
struct PastEndCase {
    // Both strings are Lua source with quotes, so fmt can also carry extra arguments, as in 'c',
    // 4.
    const char* data;
    const char* fmt;
    int values;  // read before the nil
};

// For 'dF' on seven bytes, 'd' takes four and the three left are too few for 'F', so one value
// precedes the nil. 'v@vv' on two bytes gives 1, the position 2, then 2, which makes three.
// Starting at position 2 of a single byte is allowed and reads nil.
const PastEndCase kPastEndCases[] = {
    {"''", "'v'", 0},       {"'\\1'", "'vv'", 1},      {"'\\x80'", "'v'", 0},     {"'\\x80\\x80'", "'j'", 0},
    {"'\\5ab'", "'s'", 0},  {"'\\1\\2\\3'", "'d'", 0}, {"'1234567'", "'q'", 0},   {"'1234567'", "'dF'", 1},
    {"'abc'", "'c', 4", 0}, {"'abc'", "'z'", 0},       {"'\\1\\2'", "'v@vv'", 3}, {"'\\1'", "'*v', 2", 0},
};

TEST_F(LuaPb, ReadingPastTheEndGivesNil) {
    for (const auto& c : kPastEndCases) {
        std::string data = c.data, fmt = c.fmt;
        // table.pack records the count in n, which is needed because the length of a table ending
        // in nil is not reliable. The same call through a slice must stop at the same place.
        Run("local r = table.pack(pb.unpack(" + data + ", " + fmt + "))\n" +
            "assert(r.n == " + std::to_string(c.values + 1) + " and r[r.n] == nil, 'got ' .. r.n .. ' values')\n" +
            "local q = table.pack(slice.new(" + data + "):unpack(" + fmt + "))\n" +
            "assert(q.n == r.n and q[q.n] == nil)");
    }
    // The position stays at the value that was not there, so more data can follow.
    Run(R"(
        local s = slice.new(pb.pack('vv', 1, 300):sub(1, 2))
        assert(s:unpack('v') == 1 and s:unpack('v') == nil and s:unpack('@') == 2)
        local n = 0
        s = slice.new(pb.pack('vvv', 1, 2, 3))
        while s:unpack 'v' do n = n + 1 end
        assert(n == 3)
    )");
}

TEST_F(LuaPb, PackBlocksAndLengths) {
    // Parentheses put a length before what they enclose: in 'v(vs)v' the block is 02 02 61 62, so
    // 04 precedes it. '#' does the same for the bytes from a given position to the end, so
    // position 2 after two bytes gives length 0. In 'v(v#)' position 1 counts from the start of
    // the output, not of the block. Sizes 127, 128 and 16384 need length prefixes of one, two and
    // three bytes.
    const PackCase cases[] = {
        {"(v)", "1", "01 01"},
        {"v(vs)v", "1, 2, 'ab', 3", "01 04 02 02 61 62 03"},
        {"(v(v)v)", "1, 2, 3", "04 01 01 02 03"},
        {"()", "", "00"},
        {"vv#", "1, 2, 0", "02 01 02"},
        {"vv#", "1, 2, 2", "01 02 00"},
        {"v(v#)", "7, 8, 1", "07 02 01 08"},
        {"(c)", "('x'):rep(127)", "7F"},
        {"(c)", "('x'):rep(128)", "80 01"},
        {"(c)", "('x'):rep(16384)", "80 80 01"},
    };
    for (const auto& c : cases) {
        // The comma is added only when there are arguments; the '()' row has none, and a trailing
        // comma would be a Lua syntax error.
        std::string call = std::string("pb.pack('") + c.fmt + "'" + (*c.args ? ", " : "") + c.args + ")";
        std::string hex = Str("return pb.tohex(" + call + ")");
        // Only the beginning is compared, so the long blocks can list just their length prefix.
        EXPECT_EQ(hex.substr(0, std::string(c.hex).size()), c.hex) << c.fmt << " " << c.args;
        // Packing into a buffer must give the same bytes as the direct call.
        EXPECT_EQ(Str("return buffer.new():pack('" + std::string(c.fmt) + "'" + (*c.args ? ", " : "") + c.args +
                      "):result()"),
                  Str("return " + call))
            << c.fmt;
    }
    // '#' counts from a position of the whole buffer
    Run(R"(
        local b = buffer.new():pack('v', 10)
        local at = #b
        b:pack('vv', 1, 2):pack('#', at)
        assert(b:tohex() == '0A 02 01 02', b:tohex())
    )");
}

TEST_F(LuaPb, Buffer) {
    // pack returns the buffer itself, which allows chaining. Ranges include both ends, and -1
    // counts from the last byte. Packing the buffer into itself writes 04 and the four bytes it
    // held before the call. After delete the buffer reads as empty instead of raising.
    Run(R"(
        local b = buffer.new('ab', 'c')
        assert(#b == 3 and b:len() == 3 and b:result() == 'abc')
        assert(b:pack('v', 1) == b and b:tohex() == '61 62 63 01')
        assert(b:result(2, 3) == 'bc' and b:tohex(-1) == '01')
        b:pack('s', b)                       -- packing a buffer into itself copies it first
        assert(b:tohex() == '61 62 63 01 04 61 62 63 01')
        b:reset('z')
        assert(b:result() == 'z')
        assert(tostring(b):find('^pb.Buffer: '))
        -- bytes of a buffer decode directly
        local m = buffer.new(pb.encode('vt.Inner', {id = 7}))
        assert(pb.decode('vt.Inner', m).id == 7)
        b:delete()
        assert(#b == 0 and b:result() == '')
        assert(not pcall(buffer.pack, {}, 'v', 1))
    )");
}

TEST_F(LuaPb, SliceWalksNestedMessages) {
    // #s counts the bytes left in the current level, and enter narrows the slice to the payload
    // behind a length prefix. Once Inner has been read and left, the outer level is also at its
    // end, so its position is #bytes + 1. Ranges outside the data give an empty slice in
    // slice.new, but enter raises for 0 to 9. enter(2, 3) counts within 'bcd' and yields 'cd'. The
    // last case claims five bytes and has two.
    Run(R"(
        local bytes = pb.encode('vt.AllTypes', {f_int32 = 5, f_message = {id = 9, label = 'in'}})
        local s = slice.new(bytes)
        assert(s:level() == 1 and #s == #bytes)
        local tag, v = s:unpack('vv')
        assert(tag == (5 << 3) and v == 5)
        assert(s:unpack('v') == (11 << 3 | 2))
        s:enter()
        assert(s:level() == 2)
        local t1, id, t2, label = s:unpack('vvvs')
        assert(t1 == 8 and id == 9 and t2 == 18 and label == 'in' and #s == 0)
        assert(select(2, s:leave()) == 1 and #s == 0)
        local pos, start, stop = s:level(1)
        assert(pos == #bytes + 1 and start == 1 and stop == #bytes)
        -- a range entered by position, then decoded as a message
        local r = slice.new(pb.pack('vs', 90, pb.encode('vt.Inner', {id = 4})))
        r:unpack('v')
        r:enter()
        assert(pb.decode('vt.Inner', r).id == 4)
        assert(r:result() == pb.encode('vt.Inner', {id = 4}) and r:tohex() == '08 04')
        for _, r in ipairs{{1, -10}, {5, 2}, {-100, -50}, {10, 20}} do
            assert(slice.new('abc', r[1], r[2]):result() == '', r[1])
        end
        local sub = slice.new('abcdef', 2, 4)
        assert(sub:result() == 'bcd')
        sub:enter(2, 3)
        assert(sub:result() == 'cd')
        assert(not pcall(sub.enter, sub, 0, 9))
        local bad = slice.new('\x05ab')
        local ok, err = pcall(bad.enter, bad)
        assert(not ok and err:find('truncated or malformed length'), err)
    )");
}

TEST_F(LuaPb, Conv) {
    // Zigzag maps -1 to 1, 1 to 2 and -2 to 3, and the smallest integers to all bits set. The
    // 32-bit decoders use the low 32 bits, so 0x1FFFFFFFF gives 0xFFFFFFFF. Float and double
    // conversions exchange a number for its bit pattern. In Lua '|' binds tighter than '==', so
    // the -2.0 line needs no parentheses.
    Run(R"(
        assert(conv.encode_int32(-1) == -1 and conv.decode_int32(0xFFFFFFFF) == -1)
        assert(conv.encode_uint32(-1) == 0xFFFFFFFF and conv.decode_uint32(0x1FFFFFFFF) == 0xFFFFFFFF)
        assert(conv.encode_sint32(-1) == 1 and conv.encode_sint32(1) == 2 and conv.decode_sint32(3) == -2)
        assert(conv.encode_sint32(-2147483648) == 0xFFFFFFFF and conv.decode_sint32(0xFFFFFFFF) == -2147483648)
        assert(conv.encode_sint64(math.mininteger) == -1 and conv.decode_sint64(-1) == math.mininteger)
        assert(conv.encode_float(1.0) == 0x3F800000 and conv.decode_float(0x3F800000) == 1.0)
        assert(conv.encode_double(-2.0) == math.mininteger | 0x4000000000000000)
        assert(conv.decode_double(conv.encode_double(0.1)) == 0.1)
    )");
}

TEST_F(LuaPb, Hex) {
    // fromhex accepts both letter cases and skips the space and the colon, but 'abc' fails because
    // its last digit has no partner.
    Run(R"(
        assert(pb.tohex('\0\255a') == '00 FF 61' and pb.tohex('') == '')
        assert(pb.fromhex('00 ff:61') == '\0\255a')
        assert(pb.result('abcdef', 2, -2) == 'bcde' and pb.tohex('abc', 3) == '63')
        assert(not pcall(pb.fromhex, 'abc'))
        local ok, err = pcall(pb.fromhex, 'zz')
        assert(not ok and err:find("invalid hex digit 'z'"), err)
    )");
}

TEST_F(LuaPb, ModulesAreRequirableFromAFreshState) {
    // A bare state is used instead of the fixture's, so the modules can only come from the
    // registration below.
    lua_State* fresh = luaL_newstate();
    luaL_openlibs(fresh);
    RegisterBuiltins(fresh);
    // The final pcall must fail because no type named 'x' is loaded in this state. Requiring pb
    // twice must give the same table. The message after << is read only on failure, when Lua has
    // left it on top of the stack.
    EXPECT_EQ(luaL_dostring(fresh,
                            "for _, n in ipairs{'pb', 'pb.io', 'pb.buffer', 'pb.slice', 'pb.conv'} do\n"
                            "  assert(type(require(n)) == 'table', n) end\n"
                            "assert(require('pb') == require('pb'))\n"
                            "assert(not pcall(require('pb').encode, 'x', {}))"),
              LUA_OK)
        << lua_tostring(fresh, -1);
    // Closing comes last, since the error text belongs to this state. EXPECT does not leave the
    // test on failure, so the state is released either way.
    lua_close(fresh);
}

}  // namespace
}  // namespace Vesk::Pb::Test
