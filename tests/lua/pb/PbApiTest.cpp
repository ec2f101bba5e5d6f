// Options, reflection queries, hooks, defaults, and the error contract of pb.encode/pb.decode.

#include <fstream>
#include <google/protobuf/descriptor.pb.h>

#include "PbTestUtil.h"
#include "support/Support.h"

namespace Vesk::Pb::Test {
namespace {

// Option switches last for the Lua state, so the steps build on one another: the same bytes are
// decoded under the three int64 modes in turn, and the two string modes must also encode back to
// identical bytes.
TEST_F(LuaPb, Int64Options) {
    // Lua integers are signed 64-bit, so f_uint64 = -1 stands for 18446744073709551615. The string
    // modes print it as unsigned with a leading '#', while number mode gives -1 back. The '#' form
    // applies to large values such as -5000000000, and 7 and 8 come back as plain integers.
    Run(R"(
        local big = pb.encode('vt.AllTypes', {f_int64 = -5000000000, f_uint64 = -1, f_sint64 = 7, f_fixed64 = 8})
        pb.option 'int64_as_string'
        local t = pb.decode('vt.AllTypes', big)
        assert(t.f_int64 == '#-5000000000', t.f_int64)
        assert(t.f_uint64 == '#18446744073709551615', t.f_uint64)
        assert(t.f_sint64 == 7 and t.f_fixed64 == 8)   -- small values stay integers
        assert(pb.encode('vt.AllTypes', t) == big)      -- and the strings encode back
        pb.option 'int64_as_hexstring'
        t = pb.decode('vt.AllTypes', big)
        assert(t.f_uint64 == '#0xffffffffffffffff', t.f_uint64)
        assert(pb.encode('vt.AllTypes', t) == big)
        pb.option 'int64_as_number'
        t = pb.decode('vt.AllTypes', big)
        assert(t.f_int64 == -5000000000 and t.f_uint64 == -1)
    )");
}

// The order of the option calls matters. enum_as_value is still on when use_default_values is set,
// so the absent Legacy mode first decodes as the number 2, and as 'MODE_B' once enum_as_name is
// set.
TEST_F(LuaPb, EnumOptions) {
    // BLUE is -3 and GREEN is 2, so a negative enum value has to survive the round trip as well.
    // pb.enum maps in both directions and returns nil for an unknown name or type instead of
    // raising. The closing loops try three spellings in a plain table and in one with a metatable,
    // six round trips, each through a singular and a repeated field.
    Run(R"(
        local b = pb.encode('vt.AllTypes', {f_enum = 'BLUE', r_enum = {1, 'GREEN'}})
        assert(pb.decode('vt.AllTypes', b).f_enum == 'BLUE')
        pb.option 'enum_as_value'
        local t = pb.decode('vt.AllTypes', b)
        assert(t.f_enum == -3 and t.r_enum[2] == 2)
        assert(pb.decode('vt2.Legacy', pb.encode('vt2.Legacy', {id = 1})).mode == nil)
        pb.option('use_default_values')
        assert(pb.decode('vt2.Legacy', pb.encode('vt2.Legacy', {id = 1})).mode == 2)
        pb.option('enum_as_name')
        assert(pb.decode('vt2.Legacy', pb.encode('vt2.Legacy', {id = 1})).mode == 'MODE_B')
        assert(pb.enum('vt.Color', 'BLUE') == -3 and pb.enum('vt.Color', 2) == 'GREEN')
        assert(pb.enum('vt.Color', 'PINK') == nil and pb.enum('vt.Nope', 1) == nil)
        -- names found by their text as well as by string identity: long Lua strings are not
        -- interned, and names built at run time are new strings
        pb.option 'enum_as_name'
        local long = 'COLOR_WITH_A_NAME_LONGER_THAN_FORTY_CHARACTERS'
        for _, v in ipairs{long, 'COLOR_WITH_A_NAME_LONGER_' .. 'THAN_FORTY_CHARACTERS', 'GR' .. 'EEN'} do
            for _, msg in ipairs{{f_enum = v, r_enum = {v}}, setmetatable({f_enum = v, r_enum = {v}}, {})} do
                local d = pb.decode('vt.AllTypes', pb.encode('vt.AllTypes', msg))
                assert(d.f_enum == v and d.r_enum[1] == v, tostring(d.f_enum))
            end
        end
    )");
}

// Each block changes the options left by the one before, so moving a block changes what it tests.
// The two messages differ on purpose: Inner shows the proto3 zero values, Legacy the defaults
// declared in a proto2 schema.
TEST_F(LuaPb, DefaultValueModes) {
    // With use_default_metatable the decoded table stays sparse: rawget finds no name, and the
    // read falls through __index to the shared table that pb.defaults returns. A script's {level =
    // 99} takes that table's place, and setting nil brings the computed one back, so level goes 7,
    // 99, 99, 7. With no_default_values an empty Inner decodes to a table with no keys, and
    // decode_default_array then adds an empty values list.
    Run(R"(
        local b3 = pb.encode('vt.Inner', {})
        local b2 = pb.encode('vt2.Legacy', {id = 3})
        -- auto (the default): proto3 messages get zero values, proto2 ones do not
        local t3, t2 = pb.decode('vt.Inner', b3), pb.decode('vt2.Legacy', b2)
        assert(t3.id == 0 and t3.label == '' and t3.values == nil)
        assert(t2.id == 3 and t2.name == nil and t2.level == nil)
        pb.option 'use_default_values'
        t2 = pb.decode('vt2.Legacy', b2)
        assert(t2.name == 'anon' and t2.level == 7 and t2.mode == 'MODE_B' and t2.ratio == 0.5)
        assert(t2.flag == true and t2.big == -9000000000 and t2.blob == 'x\1y' and t2.u64 == 0)
        assert(t2.extra == nil and t2.next == nil and t2.plain == nil)
        pb.option 'no_default_values'
        t3 = pb.decode('vt.Inner', b3)
        assert(next(t3) == nil)
        pb.option 'decode_default_array'
        t3 = pb.decode('vt.Inner', b3)
        assert(type(t3.values) == 'table' and #t3.values == 0)
        pb.option('no_decode_default_array', 'auto_default_values', 'use_default_metatable')
        t2 = pb.decode('vt2.Legacy', b2)
        assert(rawget(t2, 'name') == nil and t2.name == 'anon' and t2.level == 7)
        local d = pb.defaults('vt2.Legacy')
        assert(getmetatable(t2).__index == d and d.level == 7 and d.id == 0)
        -- a user defaults table replaces the computed one
        pb.defaults('vt2.Legacy', {level = 99})
        assert(pb.decode('vt2.Legacy', b2).level == 99)
        pb.option 'use_default_metatable'          -- a script's table survives option changes
        assert(pb.decode('vt2.Legacy', b2).level == 99)
        pb.defaults('vt2.Legacy', nil)
        assert(pb.decode('vt2.Legacy', b2).level == 7)
    )");
}

// Fields explicitly set to their zero value are left out by default, so the first result is the
// empty string even though the table has two keys.
TEST_F(LuaPb, EncodeDefaultValuesOption) {
    // In '08 00 12 00', 08 is field 1 as a varint with value 0, and 12 is field 2 as
    // length-delimited with length 0.
    Run(R"(
        assert(pb.encode('vt.Inner', {id = 0, label = ''}) == '')
        pb.option 'encode_default_values'
        assert(pb.tohex(pb.encode('vt.Inner', {id = 0, label = ''})) == '08 00 12 00')
    )");
}

// The last hook clears the loaded types, so this block has to stay at the end; nothing after it
// could encode or decode these messages.
TEST_F(LuaPb, Hooks) {
    // A hook's return value takes the place of the decoded table, which is why the fields read as
    // wrapped instead of id. A count of exactly 3 covers the singular field, the list element and
    // the map value, and also proves that the decode made before enable_hooks did not call it. In
    // the last part the hook clears the schema and forces a collection while r_message is still
    // undecoded, so the running decode must keep its own hold on the types it uses.
    Run(R"(
        local b = pb.encode('vt.AllTypes', {f_message = {id = 2}, r_message = {{id = 3}},
                                            m_int_msg = {[1] = {id = 4}}})
        local seen = {}
        assert(pb.hook('vt.Inner', function(t) seen[#seen + 1] = t.id; return {wrapped = t.id} end) == nil)
        assert(pb.decode('vt.AllTypes', b).f_message.id == 2)   -- hooks are off by default
        pb.option 'enable_hooks'
        local t = pb.decode('vt.AllTypes', b)
        assert(t.f_message.wrapped == 2 and t.r_message[1].wrapped == 3 and t.m_int_msg[1].wrapped == 4)
        assert(#seen == 3)
        assert(type(pb.hook('vt.Inner')) == 'function')
        pb.hook('vt.Inner', nil)
        assert(pb.decode('vt.AllTypes', b).f_message.id == 2)
        -- a hook that clears every type mid-decode cannot pull the schema from under us
        pb.hook('vt.Inner', function(t) pb.clear(); collectgarbage(); return t end)
        t = pb.decode('vt.AllTypes', b)
        assert(t.r_message[1].id == 3)
        assert(not pcall(pb.encode, 'vt.Inner', {}))
    )");
}

// Names are accepted with or without the leading dot, but pb.type reports the full name with it.
// Unknown types and fields give nil, not an error.
TEST_F(LuaPb, TypeQueries) {
    // pb.field returns name, number, type, default, label and oneof in that order, and select
    // picks one by position. It takes a name or a number, so 70 finds o_int. The label of a packed
    // list is 'packed', and an enum field reports its enum's full name as its type. pb.fields must
    // list Inner in the order id, label, values, since the names are joined without sorting.
    Run(R"(
        local name, base, kind = pb.type('vt.AllTypes')
        assert(name == '.vt.AllTypes' and base == 'AllTypes' and kind == 'message')
        assert(select(3, pb.type('.vt.Color')) == 'enum')
        assert(select(3, pb.type('vt.AllTypes.MStrIntEntry')) == 'map')
        assert(pb.type('vt.Missing') == nil)
        local n = 0
        for name, _, kind in pb.types() do n = n + 1 end
        assert(n >= 10, n)
        local fname, number, ftype, def, label, oneof = pb.field('vt2.Legacy', 'level')
        assert(fname == 'level' and number == 3 and ftype == 'int32' and def == 7 and label == 'optional')
        assert(select(5, pb.field('vt2.Legacy', 'id')) == 'required')
        assert(select(5, pb.field('vt2.Legacy', 'packed_list')) == 'packed')
        assert(select(3, pb.field('vt.AllTypes', 'f_enum')) == '.vt.Color')
        assert(select(6, pb.field('vt.AllTypes', 'o_msg')) == 'choice')
        assert(select(6, pb.field('vt.AllTypes', 'opt_int')) == nil)
        assert(pb.field('vt.AllTypes', 70) == 'o_int' and pb.field('vt.AllTypes', 'nope') == nil)
        local names = {}
        for name, number in pb.fields('vt.Inner') do names[#names + 1] = name .. number end
        assert(table.concat(names, ',') == 'id1,label2,values3')
        assert(pb.typefmt('sint32') == 'j' and pb.typefmt('j') == 'sint32')
    )");
}

// The steps move from failed loads to a partial clear, a full clear and a reload; each assertion
// relies on the types the previous step left behind.
TEST_F(LuaPb, LoadReplacesAndClears) {
    // Failed loads return false and a message, whereas encoding an unknown type raises, hence the
    // pcall. Encoding Inner before clearing it is deliberate: a lookup remembered from that call
    // must not keep the type alive afterwards. Clearing one name leaves AllTypes in place.
    Run(R"(
        local ok, err = pb.load('not a descriptor set')
        assert(ok == false and err:find('pb.load'), err)
        assert(pb.type('vt.Inner'))                 -- a failed load keeps what was loaded
        local ok2, err2 = pb.loadfile('/nonexistent/x.pb')
        assert(ok2 == false and err2:find('cannot open'))
        assert(pb.encode('vt.Inner', {id = 1}) == '\8\1')  -- the name is now looked up
        pb.clear('vt.Inner')
        assert(pb.type('vt.Inner') == nil and pb.type('vt.AllTypes'))
        local ok3, msg = pcall(pb.encode, 'vt.Inner', {})
        assert(not ok3 and msg:find("type 'vt.Inner' does not exist"), msg)
        pb.clear()
        assert(pb.type('vt.AllTypes') == nil)
        for _ in pb.types() do error('types left after clear') end
    )");
    // The type can only come from this load, because the script before it ended with nothing
    // loaded.
    Run(std::string("assert(pb.loadfile('") + VESK_PB_DESC + "')); assert(pb.type('vt.Inner'))");
    // The name was looked up before the clear, so this shows that it now resolves to the reloaded
    // type and not to a stale one.
    Run("assert(pb.decode('vt.Inner', pb.encode('vt.Inner', {id = 2})).id == 2)");
}

// A descriptor set referencing a file that is not in it loads: the import may come later.
TEST_F(LuaPb, LoadAcceptsAMissingImport) {
    // FileDescriptorSet { file { name: "a.proto" dependency: "b.proto" } }
    std::string fds(
        "\x0a\x12\x0a\x07"
        "a.proto"
        "\x1a\x07"
        "b.proto",
        20);
    // The outer length 0x12 is 18: two entries of 9 bytes, each a tag, a length of 7 and a
    // 7-letter name. The literals are split after \x07 because C++ would otherwise take the
    // following 'a' or 'b' as another hex digit of the escape.
    SetGlobalBytes("fds", fds);
    // Loading adds to the types already present, so Inner must still be found afterwards.
    Run("assert(pb.load(fds)); assert(pb.type('vt.Inner'), 'what was loaded before stays')");
}

// Descriptor sets built by hand: a proto3 file `package`.proto, and int32 fields.
google::protobuf::FileDescriptorProto* AddFile(google::protobuf::FileDescriptorSet& set, const std::string& package) {
    // The set owns the new file, so the returned pointer is usable only while the set is alive.
    auto* file = set.add_file();
    file->set_name(package + ".proto");
    file->set_package(package);
    // WideMessages depends on proto3 here: absent int32 fields are expected to decode as 0 without
    // setting an option.
    file->set_syntax("proto3");
    return file;
}

// The descriptor is filled in directly, without protoc, so no parser checks the name; that is how
// a test can pass text that is not an identifier.
void AddInt32Field(google::protobuf::DescriptorProto* m, const std::string& name, int number) {
    auto* f = m->add_field();
    f->set_name(name);
    f->set_number(number);
    // Optional makes the field a single value, not a list, so a plain Lua integer can be assigned
    // to it.
    f->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    f->set_type(google::protobuf::FieldDescriptorProto::TYPE_INT32);
}

// Field names come from descriptor files; one that is not an identifier is either refused by
// the loader or encoded like any other field, never run as code.
TEST_F(LuaPb, FieldNamesAreNeverCode) {
    google::protobuf::FileDescriptorSet set;
    auto* m = AddFile(set, "odd")->add_message_type();
    m->set_name("M");
    // If this name were pasted into generated Lua as a quoted key, the quote and bracket would
    // close the key, boom() would run and the dashes would comment out the rest.
    AddInt32Field(m, "x\"] boom() --", 1);
    AddInt32Field(m, "ok", 2);
    SetGlobalBytes("fds", set.SerializeAsString());
    // boom raises, so a call to it would fail the test. If the loader accepts the name, both
    // fields must encode normally: 08 03 is field 1 with value 3, and 10 05 is field 2 with value
    // 5. If it refuses, the reason must be the identifier check.
    Run("boom = function() error('descriptor text ran') end\n"
        "local loaded, err = pb.load(fds)\n"
        "if loaded then\n"
        "  local t = {ok = 5}; t['x\"] boom() --'] = 3\n"
        "  assert(pb.tohex(pb.encode('odd.M', t)) == '08 03 10 05', pb.tohex(pb.encode('odd.M', t)))\n"
        "else\n"
        "  assert(err:find('not a valid identifier', 1, true), err)\n"
        "end");
}

// Wide messages: more fields than a reader returns (the encoder's raw path) and more than 64
// (defaults past the decoder's mask). Bytes are checked against the wire format by hand.
TEST_F(LuaPb, WideMessages) {
    google::protobuf::FileDescriptorSet set;
    auto* file = AddFile(set, "wide");
    // Both widths exceed 64. The same list is repeated in the checking loop below and has to match
    // it, since the type names are built from the width.
    for (int width : {90, 250}) {
        auto* m = file->add_message_type();
        m->set_name("W" + std::to_string(width));
        // Field i is named f<i> and numbered i, which lets the Lua loops work out the name and the
        // expected value from one counter.
        for (int i = 1; i <= width; ++i)
            AddInt32Field(m, std::string(1, 'f').append(std::to_string(i)), i);  // GCC 12 warns on "f" + s
    }
    SetGlobalBytes("fds", set.SerializeAsString());
    Run("assert(pb.load(fds))");
    for (int width : {90, 250}) {
        // Every odd field set to its number; even ones absent.
        std::string want;
        // Writes the low seven bits first and sets the high bit while more follow. For 136 the
        // loop emits 88, shifts to 1 and the last line emits 01. The cast to char drops the bits
        // above the low byte.
        auto varint = [&](uint64_t v) {
            for (; v >= 0x80; v >>= 7) want += static_cast<char>(v | 0x80);
            want += static_cast<char>(v);
        };
        // Each odd field adds a key and its value. The key is the number shifted left by 3 with
        // wire type 0, so field 17 gives 136, written 88 01, followed by the value 11 in hex. The
        // bytes are laid out in ascending field order, and the comparison below is exact, so the
        // encoder must use that order too.
        for (int i = 1; i <= width; i += 2) {
            varint(static_cast<uint64_t>(i) << 3);
            varint(static_cast<uint64_t>(i));
        }
        std::string type = "wide.W" + std::to_string(width);
        // A function called on the spot makes the table an expression, so it can be spliced into
        // the pb.encode call as an argument.
        std::string table = "(function() local t = {} for i = 1, " + std::to_string(width) +
                            ", 2 do t['f' .. i] = i end return t end)()";
        EXPECT_EQ(Str("return pb.encode('" + type + "', " + table + ")"), want) << type;
        // Decoding starts from the hand-built bytes and not from the encoder's output, so matching
        // mistakes in both directions cannot hide each other.
        SetGlobalBytes("wire", want);
        // Odd fields must return their number and even ones the default 0. With the larger width
        // this reaches fields such as f66 and f250, which lie beyond the first 64.
        Run("local t = pb.decode('" + type +
            "', wire)\n"
            "for i = 1, " +
            std::to_string(width) +
            " do\n"
            "  assert(t['f' .. i] == (i % 2 == 1 and i or 0), 'f' .. i .. ' = ' .. tostring(t['f' .. i]))\n"
            "end");
    }
}

// Pairs a piece of Lua source with text its error must contain; matching a substring leaves the
// rest of the message free to change.
struct ErrorCase {
    const char* code;
    const char* message;  // expected substring
};

// Several rows sit one step outside a limit: 2147483648 and -2147483649 for int32,
// 9223372036854775808 (2^63) for int64. An enum given as the string '1' is looked up as a name and
// not converted. Errors inside a nested message name the inner type, and map errors name the entry
// type's key or value. The self-referencing tables have no end, so the depth limit is what stops
// the encoder.
const ErrorCase kEncodeErrors[] = {
    {"pb.encode('vt.Nope', {})", "type 'vt.Nope' does not exist"},
    {"pb.encode('vt.Inner', 5)", "table expected"},
    {"pb.encode('vt.Inner', {id = 'abc'})", "field 'vt.Inner.id' (int32): integer expected, got string 'abc'"},
    {"pb.encode('vt.Inner', {id = {}})", "integer expected, got table"},
    {"pb.encode('vt.Inner', {id = 1.5})", "no integer representation"},
    {"pb.encode('vt.Inner', {id = 2147483648})", "integer out of range: 2147483648"},
    {"pb.encode('vt.Inner', {id = -2147483649})", "integer out of range"},
    {"pb.encode('vt.AllTypes', {f_uint32 = -1})", "'vt.AllTypes.f_uint32' (uint32): integer out of range"},
    {"pb.encode('vt.AllTypes', {f_int64 = '9223372036854775808'})", "integer out of range"},
    {"pb.encode('vt.AllTypes', {f_uint32 = '-1'})", "integer out of range"},
    {"pb.encode('vt.AllTypes', {f_bool = 'yes'})", "boolean expected, got string"},
    {"pb.encode('vt.AllTypes', {f_double = {}})", "number expected, got table"},
    {"pb.encode('vt.AllTypes', {f_string = true})", "string expected, got boolean"},
    {"pb.encode('vt.AllTypes', {f_enum = 'PINK'})", "unknown value 'PINK' of enum 'vt.Color'"},
    {"pb.encode('vt.AllTypes', {f_enum = '1'})", "unknown value '1' of enum 'vt.Color'"},
    {"pb.encode('vt.AllTypes', {f_message = 1})", "'vt.AllTypes.f_message' (message): table expected, got number"},
    {"pb.encode('vt.AllTypes', {r_int32 = 1})", "table expected, got number"},
    {"pb.encode('vt.AllTypes', {r_int32 = {1, 'x'}})", "integer expected, got string 'x'"},
    {"pb.encode('vt.AllTypes', {r_int32 = {1, 2147483648}})", "'vt.AllTypes.r_int32' (int32)"},
    {"pb.encode('vt.AllTypes', {r_uint32 = {-1}})", "'vt.AllTypes.r_uint32' (uint32)"},
    {"pb.encode('vt.AllTypes', {r_sint32 = {1, 2.5}})", "'vt.AllTypes.r_sint32' (sint32)"},
    {"pb.encode('vt.AllTypes', {r_unpacked = {true}})", "'vt.AllTypes.r_unpacked' (int32)"},
    {"pb.encode('vt.AllTypes', {m_int_str = {a = 'b'}})", "'vt.AllTypes.MIntStrEntry.key' (int32)"},
    {"pb.encode('vt.AllTypes', {m_str_int = {a = 'b'}})", "'vt.AllTypes.MStrIntEntry.value' (int32)"},
    {"local t = {}; t.child = t; pb.encode('vt.Recursive', t)", "nested too deeply"},
    {"local t = {}; t.children = {t}; pb.encode('vt.Tree', t)", "nested too deeply"},
    {"pb.encode('vt.AllTypes', {r_message = {{id = 1}, 5}})",
     "'vt.AllTypes.r_message' (message): table expected, got number"},
    {"pb.encode('vt.AllTypes', {r_message = {{id = 1}, {id = 'x'}}})",
     "field 'vt.Inner.id' (int32): integer expected, got string 'x'"},
    {"pb.encode('vt.AllTypes', {r_message = {{values = {1, {}}}}})", "'vt.Inner.values' (int32): integer expected"},
    {"pb.encode('vt.AllTypes', {f_message = {label = {}}})", "'vt.Inner.label' (string): string expected"},
    {"pb.encode('vt.AllTypes', {m_str_int = {[{}] = 1}})", "'vt.AllTypes.MStrIntEntry.key' (string)"},
};

TEST_F(LuaPb, EncodeErrorsNameTypeAndField) {
    // All cases run in the same Lua state, so a failed encode that left state behind could upset
    // the next one. EXPECT lets the loop go on after a mismatch and report the remaining cases.
    for (const auto& c : kEncodeErrors) {
        std::string err = Err(c.code);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.code << "\n  got: " << err;
        // Lua names a chunk loaded from text [string "..."], so finding this prefix shows that the
        // message carries the position in the calling script.
        EXPECT_NE(err.find("[string"), std::string::npos) << "no script position: " << err;
    }
    // The encoder is usable after every failure.
    Run("assert(pb.tohex(pb.encode('vt.Inner', {id = 1})) == '08 01')");
}

// The input is a std::string because it may contain zero bytes: the "field number zero" row starts
// with one, and a plain C string would end there.
struct DecodeErrorCase {
    const char* name;
    std::string bytes;
    const char* message;
};

// Returns the wire bytes of depth nested child fields: Nest(0) is empty, Nest(1) is 12 00 and
// Nest(2) is 12 02 12 00.
std::string Nest(int depth) {
    // Recursive{child = Recursive{child = ...}} built inside out.
    std::string inner;
    for (int i = 0; i < depth; ++i) {
        // 0x12 is field 2 with wire type 2, that is 2 << 3 | 2.
        std::string outer = "\x12";
        size_t n = inner.size();
        // The length is written as a varint. A do loop is needed because the innermost length is 0
        // and still takes one byte. Nest(64) is 128 bytes long, so the next level's length takes
        // two bytes, 80 01.
        do {
            unsigned char b = n & 0x7f;
            n >>= 7;
            // n has already been shifted here, so the continuation bit is set exactly when more
            // length bytes follow.
            outer += static_cast<char>(n ? b | 0x80 : b);
        } while (n);
        inner = outer + inner;
    }
    return inner;
}

// Explicit sizes keep zero bytes in the strings. 18 is field 3 as a varint and 4A is field 9 as
// length-delimited. In "varint too long" the tenth byte is 7F, but after nine groups of 7 bits
// only one of the 64 is left. "huge length" claims 4294967295 bytes. DB 3E opens a group for field
// 1003 that is not closed. In the nested case id reads as 150, and then the label tag 12 has no
// length after it.
const DecodeErrorCase kDecodeErrors[] = {
    {"truncated varint", std::string("\x18\x96", 2), "truncated or malformed value in field 'vt.AllTypes.f_int64'"},
    {"varint too long", std::string("\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11),
     "truncated or malformed value"},
    {"truncated tag", std::string("\x80", 1), "truncated or malformed tag in message 'vt.AllTypes'"},
    {"field number zero", std::string("\x00\x01", 2), "invalid field number"},
    {"length past end",
     std::string("\x4a\x05"
                 "ab",
                 4),
     "truncated or malformed length in field 'vt.AllTypes.f_string'"},
    {"huge length", std::string("\x4a\xff\xff\xff\xff\x0f", 6), "truncated or malformed length"},
    {"truncated fixed32", std::string("\x3d\x01\x02", 3),
     "truncated or malformed value in field 'vt.AllTypes.f_fixed32'"},
    {"truncated fixed64", std::string("\x09\x01", 2), "truncated or malformed value"},
    {"wire type 6", std::string("\x0e\x00", 2), "truncated or malformed field"},
    {"unexpected end group", std::string("\x0c", 1), "unexpected end of group"},
    {"unterminated unknown group", std::string("\xdb\x3e\x08\x01", 4), "truncated or malformed field"},
    {"truncated nested message", std::string("\x5a\x04\x08\x96\x01\x12", 6), "field 'vt.Inner.label'"},
    {"truncated packed list", std::string("\x9a\x02\x02\x96\x96", 5), "'vt.AllTypes.r_int32'"},
    {"bad map entry", std::string("\xe2\x03\x02\x0a\x05", 5), "MStrIntEntry"},
    {"nesting bomb", Nest(150), "nesting too deep"},
};

TEST_F(LuaPb, MalformedInputRaisesClearErrors) {
    for (const auto& c : kDecodeErrors) {
        SetGlobalBytes("wire", c.bytes);
        // Only the nesting case needs a type that contains itself. Building a std::string makes
        // the comparison go by text; two const char pointers would be compared by address.
        std::string type = c.name == std::string("nesting bomb") ? "vt.Recursive" : "vt.AllTypes";
        std::string err = Err("pb.decode('" + type + "', wire)");
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n  got: " << err;
    }
    // A depth of 90 must decode and 150 must fail, so a changed limit has to stay between the two.
    // The loop counts the levels to show that none was dropped.
    SetGlobalBytes("wire", Nest(90));
    Run("local t = pb.decode('vt.Recursive', wire); local d = 0\n"
        "while t.child do t = t.child; d = d + 1 end; assert(d == 90, d)");
    // A table is not a byte source, and the message has to list the accepted ones.
    Run("local ok, e = pcall(pb.decode, 'vt.Inner', {}); assert(not ok and e:find('string, pb.Buffer or "
        "pb.Slice'), e)");
}

// The message mixes scalars, lists, a map and nested messages, so the cuts fall inside tags,
// lengths and payloads of different kinds.
TEST_F(LuaPb, EveryPrefixOfAValidMessageIsHandled) {
    // Truncating anywhere either decodes (cut on a field boundary) or raises; never crashes.
    Run(R"(
        local b = pb.encode('vt.AllTypes', {f_int64 = -1, f_string = 'hello', f_message = {id = 300, values = {1, 2}},
            r_message = {{label = 'x'}}, m_int_msg = {[5] = {id = 1}}, r_sint64 = {-1, 1}, f_double = 1,
            r_fixed32 = {1, 2}, o_msg = {label = 'o'}})
        local ok, fail = 0, 0
        for i = 0, #b - 1 do
            if pcall(pb.decode, 'vt.AllTypes', b:sub(1, i)) then ok = ok + 1 else fail = fail + 1 end
        end
        assert(ok > 0 and fail > 0)
    )");
}

// Copies the descriptor file through pbio and loads the copy, so that a byte changed on the way
// would show up.
TEST_F(LuaPb, LoadsFromFileWrittenByIoDump) {
    Vesk::Test::TempDir dir;
    std::string path = (dir / "copy.pb").string();
    // The data goes to dump in two pieces, 10 bytes and the rest, to check that its arguments are
    // written one after the other. Types are cleared before loadfile, so PlayerState can only come
    // from the copy. Reading a missing file returns nil and a message instead of raising.
    Run("local f = assert(io.open('" + std::string(VESK_PB_DESC) +
        "', 'rb')); local d = f:read('a'); f:close()\n"
        "assert(pbio.dump('" +
        path +
        "', d:sub(1, 10), d:sub(11)))\n"
        "assert(pbio.read('" +
        path +
        "') == d)\n"
        "pb.clear(); assert(pb.loadfile('" +
        path +
        "')); assert(pb.type('game.PlayerState'))\n"
        "local r, err = pbio.read('" +
        path + ".missing'); assert(r == nil and err:find('cannot open'))");
}

}  // namespace
}  // namespace Vesk::Pb::Test

namespace Vesk::Pb::Test {
namespace {

// Finalizers run at allocation points, and number-to-string conversions inside the encoder
// allocate; a finalizer that encodes too must not disturb the encoding in progress.
TEST_F(LuaPb, EncodeReenteredFromFinalizer) {
    // expected is built from strings, while the measured encode gets numbers, whose conversion
    // allocates and lets the collector run in mid-encode. Each round leaves 200 dead objects whose
    // finalizers encode Inner. Lua turns an error in a finalizer into a warning, so mismatches are
    // counted in bad and asserted later. The during count keeps the test honest: if it were 0, no
    // finalizer would have interrupted an encode and the other checks would prove nothing.
    Run(R"(
        local expected = pb.encode('vt.AllTypes', {r_string = (function()
            local t = {} for i = 1, 3000 do t[i] = tostring(i) end return t end)()})
        local inner = pb.encode('vt.Inner', {id = 42, label = 'fin'})
        local ran, bad = 0, 0
        collectgarbage('generational', 1, 100)  -- a minor collection every few kilobytes
        local during = 0
        for round = 1, 20 do
            for i = 1, 200 do
                setmetatable({}, {__gc = function()
                    ran = ran + 1
                    if pb.encode('vt.Inner', {id = 42, label = 'fin'}) ~= inner then bad = bad + 1 end
                end})
            end
            local nums = {} for i = 1, 3000 do nums[i] = i end
            local before = ran
            local got = pb.encode('vt.AllTypes', {r_string = nums})
            during = during + (ran - before)
            assert(got == expected, 'outer encoding disturbed')
        end
        collectgarbage('incremental')
        assert(bad == 0, bad)
        assert(during > 0, 'no finalizer ran during an encode')
    )");
}

}  // namespace
}  // namespace Vesk::Pb::Test
