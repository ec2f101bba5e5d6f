// Our encoder against libprotobuf's serializer (generated code, deterministic map order), and our
// decoder on libprotobuf's output.

#include <functional>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "PbTestUtil.h"
#include "ext2.pb.h"
#include "ext_more.pb.h"
#include "game.pb.h"
#include "legacy2.pb.h"
#include "scalars3.pb.h"
#include "uses.pb.h"

namespace Vesk::Pb::Test {
namespace {

// Two digits and a space for each byte, so that a failed comparison of wire bytes prints readably:
// 0x3a gives "3a ".
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a negative char would index before the digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
        out += ' ';
    }
    return out;
}

// One message written twice, as Lua source and as C++ calls that give the bytes to expect. The two
// must be changed together.
struct EncodeCase {
    const char* name;
    const char* type;
    // Pasted as it stands into a `pb.encode` call, so it can be any Lua expression that gives a
    // table, a function call included.
    const char* table;  // Lua table constructor
    // Called inside the test, so no message is built while the case table is being initialized.
    std::function<std::string()> expected;
};

// Starts each case from an empty message, so the bytes hold just what `fill` sets.
std::string All(const std::function<void(vt::AllTypes&)>& fill) {
    vt::AllTypes m;
    fill(m);
    return Deterministic(m);
}
std::string Legacy(const std::function<void(vt2::Legacy&)>& fill) {
    vt2::Legacy m;
    fill(m);
    return Deterministic(m);
}

// vx.Base with every extension set; extensions go out in number order among the fields.
std::string BaseWithExtensions() {
    vx::Base m;
    m.set_id(1);
    m.SetExtension(vx::ext_v, -5);
    m.AddExtension(vx::ext_list, 1);
    m.AddExtension(vx::ext_list, 300);
    // Both calls reach the same submessage: the first creates it and the second finds it again, so
    // one ext_sub with two fields is written.
    m.MutableExtension(vx::ext_sub)->set_s("x");
    m.MutableExtension(vx::ext_sub)->set_n(2);
    m.AddExtension(vx::ext_names, "a");
    // An element of a repeated field is written even when it is empty, so this adds a tag and a
    // zero length.
    m.AddExtension(vx::ext_names, "");
    m.SetExtension(vx::Scope::scoped_v, -1);
    m.SetExtension(vy::more, "z");
    return Deterministic(m);
}

// The Lua side of BaseWithExtensions(). Extensions are keyed by their bare name, without the
// package or the message they are declared in: vx::Scope::scoped_v is `scoped_v` and vy::more is
// `more`.
const char* const kBaseWithExtensions =
    "{id = 1, ext_v = -5, ext_list = {1, 300}, ext_sub = {s = 'x', n = 2}, ext_names = {'a', ''},"
    " scoped_v = -1, more = 'z'}";

// Fills r_message with n Inner elements numbered from 1.
void Inners(vt::AllTypes& m, int n) {
    // Must follow the Lua loop of the "long message arrays" case: a label for multiples of 3, a
    // value for multiples of 4, both for 12. Element 30 has its own label but no values, so a leak
    // from its metatable would show up as an extra 9.
    for (int i = 1; i <= n; ++i) {
        auto* e = m.add_r_message();
        e->set_id(i);
        if (i % 3 == 0) e->set_label("l" + std::to_string(i));
        if (i % 4 == 0) e->add_values(i);
    }
}

// The expected bytes come from libprotobuf at run time, none are written out by hand. Each entry
// runs as its own test, named after its first member, so names must still differ once everything
// but letters and digits has become an underscore.
const EncodeCase kEncodeCases[] = {
    {"empty", "vt.AllTypes", "{}", [] { return All([](auto&) {}); }},
    // Long arrays of messages are read in chunks; an element with a metatable (its __index must
    // not leak into the output) or a string where a number goes sends its chunk down the
    // element-by-element path. The bytes stay the same either way.
    {"long message arrays", "vt.AllTypes",
     "(function() local r = {} for i = 1, 50 do"
     " r[i] = {id = i, label = i % 3 == 0 and ('l' .. i) or nil, values = i % 4 == 0 and {i} or nil} end"
     " setmetatable(r[30], {__index = {label = 'leak', values = {9}}})"
     " r[45].id = tostring(r[45].id)"
     " return {r_message = r} end)()",
     [] { return All([](auto& m) { Inners(m, 50); }); }},
    // Elements of 127, 128 and 299 bytes: their length takes one, two, two bytes.
    {"message elements around the one-byte length", "vt.AllTypes",
     "{r_message = {{id = 1, label = ('a'):rep(123)}, {id = 2, label = ('b'):rep(124)},"
     " {id = 3, label = ('c'):rep(294)}, {id = 4}}}",
     [] {
         return All([](auto& m) {
             // Around the text an element holds two bytes for the id, one for the label's tag and
             // one or two for its length: 2 + 1 + 1 + 123 = 127, 2 + 1 + 1 + 124 = 128 and 2 + 1 +
             // 2 + 294 = 299.
             int sizes[] = {123, 124, 294};
             for (int i = 0; i < 3; ++i) {
                 auto* e = m.add_r_message();
                 e->set_id(i + 1);
                 e->set_label(std::string(static_cast<size_t>(sizes[i]), static_cast<char>('a' + i)));
             }
             // A short element after the long ones shows that writing goes on at the right place
             // once a length has taken two bytes.
             m.add_r_message()->set_id(4);
         });
     }},
    // Repeated integers of every kind at the edges of their ranges, packed and not, where
    // varints take one to ten bytes.
    {"repeated integers at their range edges", "vt.AllTypes",
     "{r_int32 = {0, 1, -1, 127, 128, 2147483647, -2147483648}, r_uint32 = {0, 127, 16384, 4294967295},"
     " r_sint32 = {0, -1, 1, -64, 64, 2147483647, -2147483648}, r_int64 = {math.maxinteger, math.mininteger, -1},"
     " r_uint64 = {0, -1, 1 << 63}, r_sint64 = {math.mininteger, math.maxinteger, -1},"
     " r_unpacked = {-1, 300, 0}}",
     [] {
         return All([](auto& m) {
             // A negative int32 is sign-extended to 64 bits and takes ten varint bytes, while 127
             // takes one and 128 takes two.
             for (int32_t v : {0, 1, -1, 127, 128, INT32_MAX, INT32_MIN}) m.add_r_int32(v);
             for (uint32_t v : {0u, 127u, 16384u, UINT32_MAX}) m.add_r_uint32(v);
             // Zigzag maps -64 to 127 and 64 to 128, so these two lie on either side of the
             // one-byte limit.
             for (int32_t v : {0, -1, 1, -64, 64, INT32_MAX, INT32_MIN}) m.add_r_sint32(v);
             for (int64_t v : {INT64_MAX, INT64_MIN, int64_t{-1}}) m.add_r_int64(v);
             // Lua integers are signed, so the table writes the upper half of uint64 as negative
             // numbers: -1 stands for UINT64_MAX, and 1 << 63 is the smallest integer.
             for (uint64_t v : {uint64_t{0}, UINT64_MAX, uint64_t{1} << 63}) m.add_r_uint64(v);
             for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{-1}}) m.add_r_sint64(v);
             for (int32_t v : {-1, 300, 0}) m.add_r_unpacked(v);
         });
     }},
    {"tables with a metatable encode their own fields only", "vt.AllTypes",
     "setmetatable({f_int32 = 7, f_message = setmetatable({id = 2}, {__index = {label = 'x'}})},"
     " {__index = {f_string = 'leak'}})",
     [] {
         return All([](auto& m) {
             // Neither 'leak' nor 'x' may appear: f_string and the inner label can be reached only
             // through `__index`, and the encoder has to read raw fields.
             m.set_f_int32(7);
             m.mutable_f_message()->set_id(2);
         });
     }},
    {"values that need converting", "vt.AllTypes",
     "{f_int32 = 3.0, f_int64 = '#-12', f_string = 12, f_double = '2.5', f_uint32 = '0x10',"
     " m_int_str = {[2.0] = 'two', [1] = 1, ['-3'] = 'text key'}, r_int32 = {1.0, '2'}}",
     [] {
         // Conversion works both ways: text and integral floats become numbers, and numbers become
         // text for string fields. Map keys are converted too, so 2.0 becomes key 2 and '-3'
         // becomes key -3.
         return All([](auto& m) {
             m.set_f_int32(3);
             // Number text may start with '#', which is not part of the value: '#-12' gives -12.
             m.set_f_int64(-12);
             m.set_f_string("12");
             m.set_f_double(2.5);
             m.set_f_uint32(16);
             (*m.mutable_m_int_str())[2] = "two";
             (*m.mutable_m_int_str())[1] = "1";
             (*m.mutable_m_int_str())[-3] = "text key";
             m.add_r_int32(1);
             m.add_r_int32(2);
         });
     }},
    {"proto3 zeros are omitted", "vt.AllTypes",
     "{f_int32 = 0, f_string = '', f_bool = false, f_double = 0.0, f_enum = 'COLOR_NONE', f_uint64 = 0,"
     " r_int32 = {}, m_str_int = {}}",
     [] { return All([](auto&) {}); }},
    {"negative zero double is written", "vt.AllTypes", "{f_double = -0.0}",
     [] { return All([](auto& m) { m.set_f_double(-0.0); }); }},
    {"every scalar", "vt.AllTypes",
     "{f_double = 1.5, f_float = -2.25, f_int64 = -5000000000, f_uint64 = -1, f_int32 = -1,"
     " f_fixed64 = math.mininteger, f_fixed32 = 4294967295, f_bool = true, f_string = 'h\\0llo',"
     " f_bytes = '\\255\\1', f_uint32 = 4294967295, f_enum = 'BLUE', f_sfixed32 = -2147483648,"
     " f_sfixed64 = -7, f_sint32 = -2147483648, f_sint64 = math.mininteger}",
     [] {
         return All([](auto& m) {
             m.set_f_double(1.5);
             m.set_f_float(-2.25f);
             m.set_f_int64(-5000000000LL);
             // The table gives -1 here; an unsigned 64-bit field takes the bits of the Lua integer
             // as they are. The same goes for f_fixed64, where math.mininteger becomes
             // 0x8000000000000000.
             m.set_f_uint64(UINT64_MAX);
             m.set_f_int32(-1);
             m.set_f_fixed64(0x8000000000000000ULL);
             m.set_f_fixed32(UINT32_MAX);
             m.set_f_bool(true);
             // The length is passed because the text holds a NUL, at which a plain C string would
             // end after "h".
             m.set_f_string(std::string("h\0llo", 5));
             m.set_f_bytes("\xff\x01");
             m.set_f_uint32(UINT32_MAX);
             m.set_f_enum(vt::BLUE);
             m.set_f_sfixed32(INT32_MIN);
             m.set_f_sfixed64(-7);
             m.set_f_sint32(INT32_MIN);
             m.set_f_sint64(INT64_MIN);
         });
     }},
    {"integers given as text and integral floats", "vt.AllTypes",
     "{f_int64 = '#-5000000000', f_uint64 = '18446744073709551615', f_int32 = 7.0, f_uint32 = '0x10',"
     " f_enum = 2}",
     [] {
         return All([](auto& m) {
             m.set_f_int64(-5000000000LL);
             // This number is too large for a Lua integer, and a Lua float would round it to 2^64.
             // As text it arrives exactly.
             m.set_f_uint64(UINT64_MAX);
             m.set_f_int32(7);
             m.set_f_uint32(16);
             // The table gives the enum as the number 2, which is GREEN; names and numbers are
             // both accepted.
             m.set_f_enum(vt::GREEN);
         });
     }},
    {"packed repeated scalars", "vt.AllTypes",
     "{r_double = {1, -2.5}, r_float = {0.5}, r_int64 = {-1, 2}, r_uint64 = {3}, r_int32 = {-1, 0, 300},"
     " r_fixed64 = {9}, r_fixed32 = {10}, r_bool = {true, false}, r_uint32 = {11}, r_enum = {'RED', 2, "
     "'BLUE'},"
     " r_sfixed32 = {-12}, r_sfixed64 = {-13}, r_sint32 = {-14, 14}, r_sint64 = {-15}}",
     [] {
         return All([](auto& m) {
             m.add_r_double(1);
             m.add_r_double(-2.5);
             m.add_r_float(0.5f);
             m.add_r_int64(-1);
             m.add_r_int64(2);
             m.add_r_uint64(3);
             m.add_r_int32(-1);
             // Zeros are left out only for singular proto3 fields. In a list each one counts,
             // since dropping it would shift the elements after it.
             m.add_r_int32(0);
             m.add_r_int32(300);
             m.add_r_fixed64(9);
             m.add_r_fixed32(10);
             m.add_r_bool(true);
             m.add_r_bool(false);
             m.add_r_uint32(11);
             m.add_r_enum(vt::RED);
             // The list mixes names and numbers, {'RED', 2, 'BLUE'}, so each element has to be
             // resolved by itself.
             m.add_r_enum(vt::GREEN);
             m.add_r_enum(vt::BLUE);
             m.add_r_sfixed32(-12);
             m.add_r_sfixed64(-13);
             m.add_r_sint32(-14);
             m.add_r_sint32(14);
             m.add_r_sint64(-15);
         });
     }},
    {"unpacked, strings, bytes, messages", "vt.AllTypes",
     "{r_unpacked = {1, 2, 3}, r_string = {'a', '', 'c'}, r_bytes = {'\\0'},"
     " r_message = {{id = 1}, {}, {label = 'x', values = {5, 6}}}, f_message = {id = 0}}",
     [] {
         return All([](auto& m) {
             m.add_r_unpacked(1);
             m.add_r_unpacked(2);
             m.add_r_unpacked(3);
             m.add_r_string("a");
             m.add_r_string("");
             m.add_r_string("c");
             m.add_r_bytes(std::string("\0", 1));
             m.add_r_message()->set_id(1);
             // An empty table in a list is still an element: its tag and a zero length are
             // written.
             m.add_r_message();
             auto* x = m.add_r_message();
             x->set_label("x");
             x->add_values(5);
             x->add_values(6);
             // The table has id = 0 here. The zero is left out but the message is still present,
             // so what remains is a tag with length 0.
             m.mutable_f_message();
         });
     }},
    {"maps in key order", "vt.AllTypes",
     "{m_str_int = {b = 2, a = 1, ab = 0, [''] = 3}, m_int_str = {[-1] = 'm', [5] = '', [0] = 'z'},"
     " m_int_msg = {[3] = {id = 3}, [-9000000000] = {}}, m_bool_enum = {[true] = 'RED', [false] = 0},"
     " m_uint_bytes = {[4294967295] = 'hi', [1] = 'lo'}, m_sint_double = {[-2] = 0.0, [2] = 1.5}}",
     [] {
         // Insertion order is mixed on purpose, as the bytes must not depend on it. Signed keys
         // sort by value, so -1 comes before 0 and 5; strings sort bytewise, with '' first and
         // 'ab' between 'a' and 'b'. Inside an entry even a zero value is written, as for 'ab'.
         // Indexing with -9000000000 is enough to create an entry with an empty message.
         return All([](auto& m) {
             (*m.mutable_m_str_int())["b"] = 2;
             (*m.mutable_m_str_int())["a"] = 1;
             (*m.mutable_m_str_int())["ab"] = 0;
             (*m.mutable_m_str_int())[""] = 3;
             (*m.mutable_m_int_str())[-1] = "m";
             (*m.mutable_m_int_str())[5] = "";
             (*m.mutable_m_int_str())[0] = "z";
             (*m.mutable_m_int_msg())[3].set_id(3);
             (*m.mutable_m_int_msg())[-9000000000LL];
             (*m.mutable_m_bool_enum())[true] = vt::RED;
             (*m.mutable_m_bool_enum())[false] = vt::COLOR_NONE;
             (*m.mutable_m_uint_bytes())[UINT32_MAX] = "hi";
             (*m.mutable_m_uint_bytes())[1] = "lo";
             (*m.mutable_m_sint_double())[-2] = 0.0;
             (*m.mutable_m_sint_double())[2] = 1.5;
         });
     }},
    // More entries than the insertion sort takes; string keys sharing their first 8 bytes, and
    // integer keys of both signs.
    {"large maps", "vt.AllTypes",
     "(function() local t = {m_str_int = {}, m_int_str = {}, m_int_msg = {}}"
     " for i = 1, 40 do t.m_str_int['same_pre' .. i] = i; t.m_int_str[i * 7 - 140] = 'v' .. i;"
     " t.m_int_msg[i - 20] = {id = i} end return t end)()",
     [] {
         return All([](auto& m) {
             // The integer keys run from -133 to 140 and from -19 to 20. 'same_pre' fills the
             // first 8 bytes, so only what follows decides the order, and as text: 'same_pre10'
             // comes before 'same_pre2'.
             for (int i = 1; i <= 40; ++i) {
                 (*m.mutable_m_str_int())["same_pre" + std::to_string(i)] = i;
                 (*m.mutable_m_int_str())[i * 7 - 140] = "v" + std::to_string(i);
                 (*m.mutable_m_int_msg())[i - 20].set_id(i);
             }
         });
     }},
    {"long map entries and messages", "vt.AllTypes",
     "{m_str_int = {[string.rep('k', 300)] = 1, [string.rep('j', 20000)] = 2},"
     " f_message = {label = string.rep('y', 200), values = {1, 2, 3}}}",
     [] {
         // The keys need lengths of two and three bytes, 20000 being past 16383, the largest value
         // two varint bytes hold. The 'j' key is inserted last but has to be written first.
         return All([](auto& m) {
             (*m.mutable_m_str_int())[std::string(300, 'k')] = 1;
             (*m.mutable_m_str_int())[std::string(20000, 'j')] = 2;
             m.mutable_f_message()->set_label(std::string(200, 'y'));
             for (int i = 1; i <= 3; ++i) m.mutable_f_message()->add_values(i);
         });
     }},
    {"oneof and proto3 optional keep zero", "vt.AllTypes", "{o_int = 0, opt_int = 0, opt_str = '', big_number = 1}",
     [] {
         return All([](auto& m) {
             // Zero is written here because these fields track presence: a oneof records which
             // member was set, and an `optional` field records that it was. big_number has a
             // nonzero value and is written as usual.
             m.set_o_int(0);
             m.set_opt_int(0);
             m.set_opt_str("");
             m.set_big_number(1);
         });
     }},
    {"oneof message", "vt.AllTypes", "{o_msg = {}}", [] { return All([](auto& m) { m.mutable_o_msg(); }); }},
    {"proto2 presence, defaults not implied", "vt2.Legacy", "{id = 0, level = 7, name = 'anon', flag = false}",
     [] {
         return Legacy([](auto& m) {
             // In proto2 a field is written when it has been set, whatever its value. On the Lua
             // side a key in the table counts as set, so id = 0 and flag = false must both reach
             // the wire.
             m.set_id(0);
             m.set_level(7);
             m.set_name("anon");
             m.set_flag(false);
         });
     }},
    {"proto2 packed option, unpacked default, group, nesting", "vt2.Legacy",
     "{id = 1, plain = {1, 2}, packed_list = {3, -4}, extra = {x = 5, y = 'g'}, next = {id = 2, mode = "
     "'MODE_A'},"
     " u64 = -1, big = -1}",
     [] {
         return Legacy([](auto& m) {
             m.set_id(1);
             // The two lists differ on the wire: `plain` repeats its tag for each element, while
             // `packed_list` has one tag and one length for all of them.
             m.add_plain(1);
             m.add_plain(2);
             m.add_packed_list(3);
             m.add_packed_list(-4);
             // `extra` is a group: start and end tags enclose it and there is no length, though in
             // Lua it is written like any other message.
             m.mutable_extra()->set_x(5);
             m.mutable_extra()->set_y("g");
             m.mutable_next()->set_id(2);
             m.mutable_next()->set_mode(vt2::MODE_A);
             m.set_u64(UINT64_MAX);
             m.set_big(-1);
         });
     }},
    {"proto2 extensions", "vx.Base", kBaseWithExtensions, BaseWithExtensions},
    {"extensions keep zero, as fields with presence", "vy.Holder", "{n = 2, base = {ext_v = 0, more = ''}}",
     [] {
         vy::Holder m;
         m.set_n(2);
         // Extensions have presence too, so the zero and the empty string below are written, not
         // dropped as proto3 defaults.
         m.mutable_base()->SetExtension(vx::ext_v, 0);
         m.mutable_base()->SetExtension(vy::more, "");
         return Deterministic(m);
     }},
    {"game message", "game.PlayerState",
     "{player_id = 123456789012, name = 'Hero', level = 42, exp = 9876543210, hp = 100, max_hp = 120,"
     " position = {x = 1.5, y = 0, z = -3.25}, rotation = 90, faction = 'FACTION_BLUE', gold = 3000000000,"
     " online = true, delta = -5, speed = 6.5, items = {{id = 1, count = 2, name = 'potion', uid = 77},"
     " {id = 2, bound = true}}, stats = {str = 10, agi = 12}, buffs = {3, 1, 4}, last_login = 1700000000}",
     [] {
         game::PlayerState m;
         m.set_player_id(123456789012LL);
         m.set_name("Hero");
         m.set_level(42);
         m.set_exp(9876543210LL);
         m.set_hp(100);
         m.set_max_hp(120);
         // The table also gives y = 0, a proto3 zero that is not written, so there is nothing to
         // set for it here.
         m.mutable_position()->set_x(1.5f);
         m.mutable_position()->set_z(-3.25f);
         m.set_rotation(90);
         m.set_faction(game::FACTION_BLUE);
         m.set_gold(3000000000u);
         m.set_online(true);
         m.set_delta(-5);
         m.set_speed(6.5);
         auto* a = m.add_items();
         a->set_id(1);
         a->set_count(2);
         a->set_name("potion");
         a->set_uid(77);
         auto* b = m.add_items();
         b->set_id(2);
         b->set_bound(true);
         (*m.mutable_stats())["str"] = 10;
         (*m.mutable_stats())["agi"] = 12;
         m.add_buffs(3);
         m.add_buffs(1);
         m.add_buffs(4);
         m.set_last_login(1700000000);
         return Deterministic(m);
     }},
};

class EncodeCompat : public LuaPb, public ::testing::WithParamInterface<EncodeCase> {};

// Checks the encoder by itself first and then behind the decoder, so a failure of the second
// comparison alone points to decoding.
TEST_P(EncodeCompat, MatchesLibprotobufBytesAndRoundTrips) {
    const EncodeCase& c = GetParam();
    std::string table = c.table;
    // If the Lua code raises, Str() records the failure and returns an empty string. The test
    // therefore fails even in the "empty" case, where no bytes are expected.
    std::string ours = Str(std::string("return pb.encode('") + c.type + "', " + table + ")");
    std::string want = c.expected();
    EXPECT_EQ(Hex(ours), Hex(want));
    // Decoding libprotobuf's bytes and encoding again gives the same bytes.
    SetGlobalBytes("wire", want);
    // The decoded table also reads as zero for absent proto3 fields, and the encoder has to leave
    // those out again to give the same bytes.
    std::string again = Str(std::string("return pb.encode('") + c.type + "', pb.decode('" + c.type + "', wire))");
    EXPECT_EQ(Hex(again), Hex(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeCompat, ::testing::ValuesIn(kEncodeCases), [](const auto& info) {
    std::string n;
    // The cast matters: `isalnum` is undefined for negative char values. A comma and the space
    // after it become two underscores.
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST_F(LuaPb, DecodesLibprotobufOutput) {
    vt::AllTypes m;
    m.set_f_double(2.5);
    m.set_f_float(0.25f);
    m.set_f_int64(-5000000000LL);
    m.set_f_uint64(UINT64_MAX);
    m.set_f_int32(-2);
    m.set_f_fixed32(UINT32_MAX);
    m.set_f_bool(true);
    m.set_f_string("str");
    m.set_f_bytes(std::string("\0\1", 2));
    m.set_f_uint32(UINT32_MAX);
    m.set_f_enum(vt::BLUE);
    m.set_f_sint32(-3);
    m.set_f_sint64(-4);
    m.set_f_sfixed64(-5);
    m.mutable_f_message()->set_id(9);
    for (int i = 0; i < 3; ++i) m.add_r_int32(i - 1);
    m.add_r_unpacked(8);
    m.add_r_enum(static_cast<vt::Color>(99));  // unknown value stays a number
    m.add_r_message()->set_label("a");
    m.add_r_message()->set_label("b");
    (*m.mutable_m_str_int())["k"] = 5;
    (*m.mutable_m_int_msg())[7].set_id(70);
    (*m.mutable_m_bool_enum())[true] = vt::GREEN;
    m.set_o_str("chosen");
    m.set_opt_int(0);
    // The order of map entries doesn't matter here: each map has one entry, and the Lua code looks
    // values up by key.
    SetGlobalBytes("wire", m.SerializeAsString());
    // Three kinds of absence are told apart. Plain proto3 fields read as their default, as
    // f_fixed64 does with 0; fields with presence, such as opt_str and the oneof member not
    // chosen, read as nil; and so does a repeated field without elements. f_uint64 comes out as
    // -1, the same bits as a signed Lua integer.
    Run(R"(
        local t = pb.decode('vt.AllTypes', wire)
        assert(t.f_double == 2.5 and t.f_float == 0.25 and t.f_int64 == -5000000000)
        assert(t.f_uint64 == -1 and t.f_int32 == -2 and t.f_fixed32 == 4294967295)
        assert(t.f_bool == true and t.f_string == 'str' and t.f_bytes == '\0\1')
        assert(t.f_uint32 == 4294967295 and t.f_enum == 'BLUE' and t.f_sint32 == -3)
        assert(t.f_sint64 == -4 and t.f_sfixed64 == -5 and t.f_message.id == 9)
        assert(#t.r_int32 == 3 and t.r_int32[1] == -1 and t.r_int32[3] == 1)
        assert(t.r_unpacked[1] == 8 and t.r_enum[1] == 99)
        assert(t.r_message[2].label == 'b' and t.r_message[2].id == 0)
        assert(t.m_str_int.k == 5 and t.m_int_msg[7].id == 70 and t.m_bool_enum[true] == 'GREEN')
        assert(t.o_str == 'chosen' and t.o_int == nil and t.opt_int == 0 and t.opt_str == nil)
        -- proto3 defaults for absent fields
        assert(t.f_fixed64 == 0 and t.f_sfixed32 == 0 and t.big_number == 0)
        assert(t.f_message.label == '' and t.r_string == nil)
    )");
}

// The other direction: values are read back through libprotobuf's accessors, so this doesn't
// depend on the order in which fields or map entries are written.
TEST_F(LuaPb, LibprotobufParsesOurOutput) {
    std::string bytes = Str(R"(return pb.encode('game.PlayerState', {
        player_id = -1, name = 'n', items = {{id = 1}, {id = 2, name = 'two'}},
        stats = {a = 1, b = -2}, buffs = {1, 2, 3}, position = {x = 1}, faction = 2}))");
    game::PlayerState m;
    ASSERT_TRUE(m.ParseFromString(bytes));
    EXPECT_EQ(m.player_id(), -1);
    EXPECT_EQ(m.name(), "n");
    // Stops the test on a wrong count, since items(1) below is out of range with fewer than two
    // elements.
    ASSERT_EQ(m.items_size(), 2);
    EXPECT_EQ(m.items(1).name(), "two");
    EXPECT_EQ(m.stats().at("b"), -2);
    EXPECT_EQ(m.buffs_size(), 3);
    EXPECT_EQ(m.position().x(), 1.0f);
    EXPECT_EQ(m.faction(), game::FACTION_BLUE);
}

TEST_F(LuaPb, AcceptsPackedAndUnpackedEncodingsOfRepeatedFields) {
    // Same list, once packed, once one tag per element, and mixed: all decode to the same list.
    vt2::Legacy unpacked;  // field 7 is unpacked in proto2
    unpacked.set_id(1);
    unpacked.add_plain(1);
    unpacked.add_plain(-2);
    // Gives 08 01 for the id, 38 01 for the first element, then 38 and ten bytes for -2.
    std::string plain = unpacked.SerializeAsString();
    // Field 7 packed by hand: tag (7<<3|2), length, varints 1 and -2 (10 bytes).
    std::string packed =
        std::string("\x08\x01\x3a\x0b\x01", 5) + std::string("\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
    // The third wire joins the id and first unpacked element, four bytes, to the packed field
    // without its own id. It holds 1, 1, -2, which is why the check below looks at the last two
    // elements and not at the length.
    for (const std::string& wire : {plain, packed, plain.substr(0, 4) + packed.substr(2)}) {
        SetGlobalBytes("wire", wire);
        Run("local t = pb.decode('vt2.Legacy', wire); local n = #t.plain\n"
            "assert(t.plain[n-1] == 1 and t.plain[n] == -2, #t.plain)");
    }
}

TEST_F(LuaPb, MergesRepeatedOccurrencesLikeLibprotobuf) {
    vt::AllTypes a, b;
    a.mutable_f_message()->set_id(1);
    a.add_r_int32(1);
    a.set_o_int(5);
    b.mutable_f_message()->set_label("l");
    b.add_r_int32(2);
    b.set_o_str("last");
    // Joining two serialized messages is protobuf's way of merging them, so one decode sees
    // f_message, r_int32 and the oneof twice.
    SetGlobalBytes("wire", a.SerializeAsString() + b.SerializeAsString());
    // Submessages merge field by field, lists append and the later oneof member clears the earlier
    // one. The existing table keeps its own key and its element 0, so its list ends with three
    // elements: 0, 1 and 2.
    Run(R"(
        local t = pb.decode('vt.AllTypes', wire)
        assert(t.f_message.id == 1 and t.f_message.label == 'l')
        assert(#t.r_int32 == 2 and t.r_int32[2] == 2)
        assert(t.o_str == 'last' and t.o_int == nil)
        -- decoding into an existing table merges into it
        local into = {keep = true, r_int32 = {0}}
        pb.decode('vt.AllTypes', wire, into)
        assert(into.keep and #into.r_int32 == 3)
    )");
}

// Map entries in any shape a peer may send decode as libprotobuf parses them.
TEST_F(LuaPb, MapEntriesInEveryShapeDecodeLikeLibprotobuf) {
    // In the entries 0x0a is the tag of the key, field 1 with a length, and 0x10 that of the
    // value, field 2 as a varint. The "key twice" bytes are split into several literals because
    // 'a' and 'b' are hex digits and would be read as part of the escape before them.
    const struct {
        const char* name;
        std::string entry;  // the bytes of one vt.AllTypes.m_str_int entry
    } cases[] = {
        {"key then value", std::string("\x0a\x01k\x10\x05", 5)},
        {"value first", std::string("\x10\x05\x0a\x01k", 5)},
        {"no value", std::string("\x0a\x01k", 3)},
        {"no key", std::string("\x10\x05", 2)},
        {"empty entry", std::string()},
        {"key twice", std::string("\x0a\x01"
                                  "a"
                                  "\x0a\x01"
                                  "b"
                                  "\x10\x07",
                                  8)},
        {"value twice", std::string("\x0a\x01k\x10\x01\x10\x02", 7)},
        {"unknown field inside", std::string("\x0a\x01k\x18\x09\x10\x05", 7)},
    };
    for (const auto& c : cases) {
        // The two bytes are the tag 60 << 3 | 2 = 482 as a varint. The entry's size goes into a
        // single byte, so an entry must stay below 128 bytes; the longest here has 8.
        std::string wire = std::string("\xe2\x03", 2) + static_cast<char>(c.entry.size()) + c.entry;
        vt::AllTypes m;
        ASSERT_TRUE(m.ParseFromString(wire)) << c.name;
        // Needed before begin() is dereferenced below.
        ASSERT_EQ(m.m_str_int().size(), 1u) << c.name;
        const auto& [key, value] = *m.m_str_int().begin();
        SetGlobalBytes("wire", wire);
        // A missing key or value counts as its default, so "no key" gives "=5" and the empty entry
        // "=0"; of a repeated key or value the last one counts, as in "b=7". The `next` check
        // shows that the entry gave one pair only.
        EXPECT_EQ(Str("local t = pb.decode('vt.AllTypes', wire).m_str_int\n"
                      "local k, v = next(t); assert(next(t, k) == nil)\n"
                      "return k .. '=' .. v"),
                  key + "=" + std::to_string(value))
            << c.name;
    }
}

TEST_F(LuaPb, SkipsUnknownFieldsAndMismatchedWireTypes) {
    // Fields 1000 (varint), 1001 (fixed64), 1002 (bytes), 1003 (group), 1004 (fixed32), then f_int32 = 3
    // sent with a wrong wire type (fixed32) which is skipped, then a valid f_int32 = 4.
    std::string wire(
        "\xc0\x3e\x05\xc9\x3e\x01\x02\x03\x04\x05\x06\x07\x08\xd2\x3e\x02xy"
        "\xdb\x3e\x08\x01\xdc\x3e\xe5\x3e\x01\x02\x03\x04\x2d\x03\x00\x00\x00\x28\x04",
        37);
    // The length 37 is passed with the literal because the bytes contain NULs.
    SetGlobalBytes("wire", wire);
    // The valid field comes last, so it is found only if each skip before it ends on the right
    // byte. Inside the group 08 01 looks like a field of its own and has to be skipped with it.
    Run("local t = pb.decode('vt.AllTypes', wire); assert(t.f_int32 == 4, t.f_int32)");
}

}  // namespace
}  // namespace Vesk::Pb::Test

namespace Vesk::Pb::Test {
namespace {

// Wraps a single file without its imports. CopyTo turns the descriptor of the generated code back
// into the message form that pb.load reads.
std::string FileSet(const google::protobuf::FileDescriptor* f) {
    google::protobuf::FileDescriptorSet set;
    f->CopyTo(set.add_file());
    return set.SerializeAsString();
}

TEST_F(LuaPb, LoadsAccumulateAcrossCalls) {
    // SetUp has already loaded the test descriptors; without clearing them vt2.Legacy would be
    // known before its own load.
    Run("pb.clear()");
    SetGlobalBytes("game", FileSet(game::PlayerState::descriptor()->file()));
    SetGlobalBytes("legacy", FileSet(vt2::Legacy::descriptor()->file()));
    Run(R"(
        assert(pb.load(game) and pb.type('game.PlayerState') and not pb.type('vt2.Legacy'))
        assert(pb.load(legacy) and pb.type('game.PlayerState') and pb.type('vt2.Legacy'))
        assert(pb.load(game))   -- loading a file again replaces it and keeps the rest
        assert(pb.decode('vt2.Legacy', pb.encode('vt2.Legacy', {id = 4})).id == 4)
    )");
}

}  // namespace
}  // namespace Vesk::Pb::Test

namespace Vesk::Pb::Test {
namespace {

const char* const kUses =
    "{n = 3, inner = {id = 4, values = {1, 2}}, inners = {{label = 'a'}, {}}, color = 'GREEN',"
    " by_name = {k = {id = 5}, j = {}}}";

// The bytes for kUses. The empty element in `inners` and the empty value under "j" both count, and
// "j" is written before "k" although it is inserted later.
std::string UsesBytes() {
    vu::Uses m;
    m.set_n(3);
    m.mutable_inner()->set_id(4);
    m.mutable_inner()->add_values(1);
    m.mutable_inner()->add_values(2);
    m.add_inners()->set_label("a");
    m.add_inners();
    m.set_color(vt::GREEN);
    (*m.mutable_by_name())["k"].set_id(5);
    (*m.mutable_by_name())["j"];
    return Deterministic(m);
}

// Each file's own descriptor set (protoc --descriptor_set_out, without its imports), loaded in
// orders where a file comes before what it imports: once everything is there, the types encode
// and decode as libprotobuf's, whatever the order was.
TEST_F(LuaPb, DescriptorSetsLoadInAnyOrder) {
    // The first two orders put uses before scalars3 and ext_more before ext2, so types and
    // extension targets are missing at first. The last one loads the imports first. The first
    // names differ, so order[0] tells in a failure which order it was.
    const std::vector<std::vector<std::string>> orders = {
        {"uses", "ext_more", "scalars3", "ext2"},
        {"ext_more", "uses", "ext2", "scalars3"},
        {"ext2", "scalars3", "ext_more", "uses"},
    };
    vy::Holder holder;
    holder.set_n(1);
    // The base message comes from one file and its extension `more` from another, so Holder works
    // only when both have been connected.
    holder.mutable_base()->set_id(2);
    holder.mutable_base()->SetExtension(vy::more, "late");
    holder.mutable_base()->SetExtension(vx::ext_v, 3);
    const std::string holderBytes = Deterministic(holder);
    const std::string holderTable = "{n = 1, base = {id = 2, more = 'late', ext_v = 3}}";
    for (const auto& order : orders) {
        // Each order starts from nothing; types left by the previous one would hide a reference
        // that was never resolved.
        Run("pb.clear()");
        for (const auto& file : order)
            Run("assert(pb.loadfile('" + std::string(VESK_PB_DESC_DIR) + "/" + file + ".desc'))");
        EXPECT_EQ(Hex(Str(std::string("return pb.encode('vu.Uses', ") + kUses + ")")), Hex(UsesBytes())) << order[0];
        EXPECT_EQ(Hex(Str("return pb.encode('vy.Holder', " + holderTable + ")")), Hex(holderBytes)) << order[0];
        EXPECT_EQ(Hex(Str(std::string("return pb.encode('vx.Base', ") + kBaseWithExtensions + ")")),
                  Hex(BaseWithExtensions()))
            << order[0];
        SetGlobalBytes("wire", UsesBytes());
        EXPECT_EQ(Hex(Str("return pb.encode('vu.Uses', pb.decode('vu.Uses', wire))")), Hex(UsesBytes())) << order[0];
        SetGlobalBytes("wire", holderBytes);
        // Extensions are read under their bare names, next to the fields of the message itself.
        Run("local t = pb.decode('vy.Holder', wire); assert(t.base.more == 'late' and t.base.ext_v == 3)");
    }
}

// Before its import arrives a file's own fields already work; a field of a type not loaded
// yet is skipped on decoding, as an unknown field is, and refused on encoding.
TEST_F(LuaPb, FieldsOfAFileWorkBeforeItsImports) {
    vu::Uses m;
    m.set_n(7);
    m.set_color(vt::BLUE);
    m.mutable_inner()->set_id(1);
    // The bytes hold all three fields and are decoded twice, before and after the import is
    // loaded. pb.clear() leaves this Lua global alone.
    SetGlobalBytes("wire", Deterministic(m));
    Run("pb.clear(); assert(pb.loadfile('" + std::string(VESK_PB_DESC_DIR) + "/uses.desc'))");
    // Without the enum's file there are no names to look up, so the color is given as its number:
    // -3 is BLUE.
    EXPECT_EQ(Hex(Str("return pb.encode('vu.Uses', {n = 7, color = -3})")), Hex(Deterministic([] {
                  vu::Uses u;
                  u.set_n(7);
                  u.set_color(vt::BLUE);
                  return u;
              }())));
    // The color stays a number for the same reason. `inner` is there as a table but holds nothing,
    // since its bytes could not be read without the type.
    Run("local t = pb.decode('vu.Uses', wire); assert(t.n == 7 and t.color == -3 and next(t.inner) == nil)");
    // The error has to name the missing type. Had nothing been raised, Err() would record a
    // failure and return an empty string.
    EXPECT_NE(Err("pb.encode('vu.Uses', {inners = {{}, {id = 1}}})").find("message type 'vt.Inner' is not loaded"),
              std::string::npos);
    // A map whose values are messages reaches the type by another way and has to refuse it as
    // well.
    EXPECT_NE(Err("pb.encode('vu.Uses', {by_name = {k = {id = 1}}})").find("is not loaded"), std::string::npos);
    // The two bytes are the tag of field 1 and the value 1. Nothing written before the errors may
    // be left over in the output.
    Run("assert(pb.encode('vu.Uses', {n = 1}) == '\\8\\1')  -- usable after the errors");
    Run("assert(pb.loadfile('" + std::string(VESK_PB_DESC_DIR) + "/scalars3.desc'))");
    // The same bytes now decode in full: loading the import completes fields of a file that was
    // loaded earlier, without loading that file again.
    Run("local t = pb.decode('vu.Uses', wire); assert(t.color == 'BLUE' and t.inner.id == 1)");
}

}  // namespace
}  // namespace Vesk::Pb::Test
