// Randomised messages of every test type, filled through libprotobuf's reflection from fixed
// seeds: pb.decode of libprotobuf's deterministic bytes, then pb.encode, gives those bytes back,
// both from the decoded table and from a plain copy of it (which takes the encoder's field
// readers). Values spread over every varint length, strings around the one-byte length prefix,
// floats from raw bits, nesting, maps, oneofs and groups.

#include <cmath>
#include <cstring>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <random>

#include "PbTestUtil.h"
#include "game.pb.h"
#include "legacy2.pb.h"
#include "scalars3.pb.h"
#include "uses.pb.h"

namespace Vesk::Pb::Test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills a message through reflection, field by field in descriptor order. Each choice is drawn
// from one generator, so a seed fixes the whole run of messages, and one draw added or moved
// changes those after it.
class Filler {
public:
    explicit Filler(uint64_t seed) : m_Rng(seed) {}

    // `depth` counts the messages above this one. At 3 no more submessages are added, which ends
    // the recursion for types that hold themselves. Of a oneof's members the last one set wins,
    // since setting one clears the others.
    void Fill(Message& m, int depth) {
        const Descriptor* d = m.GetDescriptor();
        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* f = d->field(i);
            // Required fields are exempt from the one-in-three skip, as a proto2 message without
            // them counts as uninitialized.
            if (!f->is_required() && Below(3) == 0) continue;
            // To reflection a map is a repeated message field. Left out here, it still gets
            // entries at depth 3, though without message values.
            bool nested = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f->is_map();
            if (nested && depth >= 3) continue;
            int n = f->is_repeated() ? static_cast<int>(Below(6)) : 1;
            for (int k = 0; k < n; ++k) Set(m, f, depth);
        }
    }

private:
    uint64_t Below(uint64_t n) { return m_Rng() % n; }

    // Any bit length from 1 to `bits`, so that varints of every size come up.
    uint64_t Unsigned(int bits) {
        // Drawing the width first gives short values a fair share: width 7 gives 0 to 127, one
        // varint byte, while plain 64-bit draws would nearly all take nine or ten bytes.
        int w = 1 + static_cast<int>(Below(static_cast<uint64_t>(bits)));
        // A shift by 64 is undefined, so the full width skips the mask.
        return w == 64 ? m_Rng() : m_Rng() & ((uint64_t{1} << w) - 1);
    }
    // The magnitude has one bit less than the type, and the extra -1 reaches the minimum without
    // overflow: for 32 bits, -2147483647 - 1.
    int64_t Signed(int bits) {
        auto v = static_cast<int64_t>(Unsigned(bits - 1));
        return Below(3) == 0 ? -v - static_cast<int64_t>(Below(2)) : v;
    }
    std::string Text(bool binary) {
        // Mostly short, sometimes around and past 127 bytes (two-byte lengths, moved prefixes).
        size_t n = Below(4) == 0 ? 100 + Below(200) : Below(24);
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            // Bytes fields may get any byte, NUL included. String fields get printable ASCII and
            // one two-byte character, so `n` steps can give more than `n` bytes.
            if (binary)
                s += static_cast<char>(Below(256));
            else if (Below(16) == 0)
                s += "\xc3\xa9";  // keeps strings valid UTF-8
            else
                s += static_cast<char>(' ' + Below(95));
        }
        return s;
    }
    // `U` must be as wide as `F`. Half the values are quarters from -512 to 511.75, exact in both
    // types; the rest are raw bits, with infinities and subnormals but no NaN, whose bits may
    // change between float and double.
    template <class F, class U>
    F FloatOf() {
        for (;;) {
            if (Below(2) == 0) return static_cast<F>(Signed(12)) / 4;
            U bits = static_cast<U>(m_Rng());
            F v;
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isnan(v)) return v;
        }
    }
    int EnumValue(const FieldDescriptor* f) {
        const auto* e = f->enum_type();
        // Open enums keep numbers they do not name.
        if (e->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3 && Below(8) == 0) return 99;
        // Picks by index, since enum numbers can be negative or have gaps.
        return e->value(static_cast<int>(Below(static_cast<uint64_t>(e->value_count()))))->number();
    }

    void Set(Message& m, const FieldDescriptor* f, int depth) {
        const Reflection* r = m.GetReflection();
        const bool rep = f->is_repeated();
        switch (f->cpp_type()) {
// The trailing `break` takes its semicolon from the place of use. Only one branch runs, so the
// value is drawn once.
#define VESK_SET(Kind, value)       \
    if (rep)                        \
        r->Add##Kind(&m, f, value); \
    else                            \
        r->Set##Kind(&m, f, value); \
    break
            case FieldDescriptor::CPPTYPE_INT32: VESK_SET(Int32, static_cast<int32_t>(Signed(32)));
            case FieldDescriptor::CPPTYPE_INT64: VESK_SET(Int64, Signed(64));
            case FieldDescriptor::CPPTYPE_UINT32: VESK_SET(UInt32, static_cast<uint32_t>(Unsigned(32)));
            case FieldDescriptor::CPPTYPE_UINT64: VESK_SET(UInt64, Unsigned(64));
            // The inner parentheses keep the comma of the template arguments from splitting the
            // macro argument.
            case FieldDescriptor::CPPTYPE_DOUBLE: VESK_SET(Double, (FloatOf<double, uint64_t>()));
            case FieldDescriptor::CPPTYPE_FLOAT: VESK_SET(Float, (FloatOf<float, uint32_t>()));
            case FieldDescriptor::CPPTYPE_BOOL: VESK_SET(Bool, Below(2) == 0);
            case FieldDescriptor::CPPTYPE_ENUM: VESK_SET(EnumValue, EnumValue(f));
            case FieldDescriptor::CPPTYPE_STRING: VESK_SET(String, Text(f->type() == FieldDescriptor::TYPE_BYTES));
#undef VESK_SET
            case FieldDescriptor::CPPTYPE_MESSAGE: {
                Message* sub = rep ? r->AddMessage(&m, f) : r->MutableMessage(&m, f);
                // A map entry is no nesting level of its own; its message value adds the one
                // level.
                Fill(*sub, f->is_map() ? depth : depth + 1);
                break;
            }
        }
    }

    std::mt19937_64 m_Rng;
};

// Decodes `wire` and encodes the result twice: as decoded and as a plain copy.
const char* kRoundTrip = R"(
    local function plain(v)
        if type(v) ~= 'table' then return v end
        local c = {}
        for k, x in next, v do c[k] = plain(x) end
        return c
    end
    return function(ty, wire)
        local t = pb.decode(ty, wire)
        return pb.encode(ty, t), pb.encode(ty, plain(t))
    end
)";

struct RoundTripCase {
    const char* type;
    const Message* prototype;
    uint64_t seed;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.type << ", seed " << c.seed; }

class RandomRoundTrip : public LuaPb, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RandomRoundTrip, EncodeGivesLibprotobufBytesBack) {
    const RoundTripCase& c = GetParam();
    ASSERT_EQ(luaL_dostring(L, kRoundTrip), LUA_OK) << lua_tostring(L, -1);
    const int fn = lua_gettop(L);
    // One filler serves all 150 messages, so message `i` comes up again only after the ones before
    // it are drawn.
    Filler filler(c.seed);
    for (int i = 0; i < 150; ++i) {
        std::unique_ptr<Message> m(c.prototype->New());
        filler.Fill(*m, 0);
        const std::string want = Deterministic(*m);
        lua_pushvalue(L, fn);
        lua_pushstring(L, c.type);
        lua_pushlstring(L, want.data(), want.size());
        ASSERT_EQ(lua_pcall(L, 2, 2, 0), LUA_OK) << "message " << i << ": " << lua_tostring(L, -1) << "\n"
                                                 << m->DebugString();
        for (int k : {-2, -1}) {
            size_t n;
            const char* s = lua_tolstring(L, k, &n);
            ASSERT_EQ(std::string(s, n), want)
                << "message " << i << (k == -2 ? " as decoded" : " as a plain copy") << ":\n"
                << m->DebugString();
        }
        // Drops both results and keeps the function; otherwise the stack would outgrow the slots
        // Lua guarantees.
        lua_settop(L, fn);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RandomRoundTrip,
                         ::testing::Values(RoundTripCase{"vt.AllTypes", &vt::AllTypes::default_instance(), 1},
                                           RoundTripCase{"game.PlayerState", &game::PlayerState::default_instance(), 2},
                                           RoundTripCase{"vt2.Legacy", &vt2::Legacy::default_instance(), 3},
                                           RoundTripCase{"vt.Tree", &vt::Tree::default_instance(), 4},
                                           RoundTripCase{"vu.Uses", &vu::Uses::default_instance(), 5}),
                         [](const auto& info) {
                             // Test names can't hold dots: vt.AllTypes becomes vt_AllTypes.
                             std::string n;
                             for (const char* p = info.param.type; *p; ++p) n += *p == '.' ? '_' : *p;
                             return n;
                         });

}  // namespace
}  // namespace Vesk::Pb::Test
