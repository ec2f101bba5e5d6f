// pack/unpack formats and the "pb.buffer" and "pb.slice" modules.

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "lua/pb/PbInternal.h"
#include "lua/pb/PbModule.h"

namespace Vesk::Pb {

namespace {

// Registry names of the two metatables. OpenClass registers them and the luaL_checkudata and
// luaL_testudata calls look them up, so both sides must use the same constant.
const char* const kBufferMeta = "pb.Buffer";
const char* const kSliceMeta = "pb.Slice";
// The levels sit inline in each Slice, so raising this enlarges every slice userdata. Slice_enter
// raises a Lua error at the limit.
constexpr int kMaxLevels = 64;

// Zero-based offsets into Slice::data, with end exclusive and start <= pos <= end. Since pos moves
// within its own level, end - pos is the number of bytes left to read.
struct Level {
    size_t start, pos, end;
};

struct Slice {
    const char* data;  // bytes of the string held in user value 1
    int depth;         // levels in use, at least 1
    Level levels[kMaxLevels];
    // Needs depth >= 1, or it would index before the array. SliceClear and SliceSet set depth to
    // 1, and Slice_leave stops there.
    Level& Cur() { return levels[depth - 1]; }
};

// Both bounds are inclusive and compared as 64-bit integers, so UINT32_MAX works as an upper
// bound: 'u' takes 4294967295 and refuses -1.
lua_Integer CheckRange(lua_State* L, int arg, lua_Integer lo, lua_Integer hi, char fmt) {
    lua_Integer v = luaL_checkinteger(L, arg);
    if (v < lo || v > hi) luaL_error(L, "pb.pack: integer out of range for format '%c': %I", fmt, v);
    return v;
}

}  // namespace

// The returned pointer is borrowed. A buffer's bytes may move when that buffer grows, so a caller
// that appends must copy them first. The type test, rather than lua_isstring, keeps lua_tolstring
// from turning a number argument into a string in place; a number ends in the type error below.
const char* CheckBytes(lua_State* L, int arg, size_t* len) {
    if (lua_type(L, arg) == LUA_TSTRING) return lua_tolstring(L, arg, len);
    if (auto* b = static_cast<Buf*>(luaL_testudata(L, arg, kBufferMeta))) {
        *len = b->len;
        // A buffer without storage has a null data pointer; callers such as memchr and
        // lua_pushlstring get a non-null one instead.
        return b->data ? b->data : "";
    }
    if (auto* s = static_cast<Slice*>(luaL_testudata(L, arg, kSliceMeta))) {
        Level& l = s->Cur();
        *len = l.end - l.pos;
        // A slice gives only what is left of its current level, not the whole string.
        return s->data + l.pos;
    }
    luaL_typeerror(L, arg, "string, pb.Buffer or pb.Slice");
    return nullptr;
}

// Reads the optional range from the two arguments after `arg`, 1-based and inclusive like
// string.sub. With 5 bytes, i = -3 becomes 3 and j = -1 becomes 5, so the result is 3 bytes from
// offset 2.
const char* CheckBytesRange(lua_State* L, int arg, size_t* len) {
    size_t n;
    const char* s = CheckBytes(L, arg, &n);
    lua_Integer i = luaL_optinteger(L, arg + 1, 1), j = luaL_optinteger(L, arg + 2, -1);
    auto size = static_cast<lua_Integer>(n);
    // A start before the first byte is clamped to it: with 5 bytes, -9 becomes 1. After this step
    // i is at least 1, which the subtraction at the end relies on.
    if (i < 0)
        i = i < -size ? 1 : size + i + 1;
    else if (i == 0)
        i = 1;
    // j may stay at zero or below here: with 5 bytes, -9 becomes -3. The i > j test then makes the
    // range empty.
    if (j < 0)
        j = size + j + 1;
    else if (j > size)
        j = size;
    // Also catches a start past the end, such as i = 7 and j = 5, so no pointer beyond the data is
    // formed.
    if (i > j) {
        *len = 0;
        return s;
    }
    *len = static_cast<size_t>(j - i + 1);
    return s + (i - 1);
}

// Returns null for other values instead of raising an error, which lets Buffer_fromhex tell a
// method call from a module call.
Buf* TestBuffer(lua_State* L, int arg) { return static_cast<Buf*>(luaL_testudata(L, arg, kBufferMeta)); }

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Joins hex digits two by two and leaves the bytes as one string on the stack. `hi` holds the
// first digit of a pair, or -1 between pairs. `who` only names the caller in error messages.
void PushFromHex(lua_State* L, int arg, const char* who) {
    size_t n;
    const char* s = luaL_checklstring(L, arg, &n);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int hi = -1;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        // Separators are skipped before pairing, so they may even split a byte: "4 8:69" gives the
        // bytes 0x48 and 0x69.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') continue;
        int d = HexDigit(c);
        // The offset is 1-based and counts the skipped separators too, so it points into the text
        // as the caller wrote it.
        if (d < 0) luaL_error(L, "%s: invalid hex digit '%c' at offset %d", who, c, static_cast<int>(i + 1));
        if (hi < 0) {
            hi = d;
        } else {
            // The first digit is the high half: '4' then '8' gives 4 << 4 | 8 = 0x48.
            luaL_addchar(&b, static_cast<char>(hi << 4 | d));
            hi = -1;
        }
    }
    // A digit still waiting for its partner means the last byte is incomplete.
    if (hi >= 0) luaL_error(L, "%s: odd number of hex digits", who);
    luaL_pushresult(&b);
}

// Writes uppercase pairs with one space between them, a form PushFromHex reads back: the bytes 10
// and 255 become "0A FF". No bytes give an empty string.
int PushHex(lua_State* L, const char* s, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more could be negative where char is signed
        // and would index before `digits`.
        auto c = static_cast<unsigned char>(s[i]);
        if (i) luaL_addchar(&b, ' ');
        luaL_addchar(&b, digits[c >> 4]);
        luaL_addchar(&b, digits[c & 15]);
    }
    luaL_pushresult(&b);
    return 1;
}

namespace {

// '(' opens a length-delimited block that its ')' closes; they must pair up within one format.
void CheckBlocks(lua_State* L, const char* fmt, size_t n) {
    // PackInto runs this before it writes anything, which is why its ')' case can pop `open`
    // without a test. Counting alone is not enough: ")(" balances, but its ')' comes first and
    // drops the count below zero.
    int open = 0;
    for (size_t k = 0; k < n; ++k) {
        if (fmt[k] == '(') ++open;
        if (fmt[k] == ')' && --open < 0) luaL_error(L, "pb.pack: unmatched ')' in format");
    }
    if (open) luaL_error(L, "pb.pack: unmatched '(' in format");
}

}  // namespace

// Appends to `out` the values from argument `arg` on, as the format at `fmtArg` directs. A Lua
// error partway leaves the values already packed in `out`. Copies of non-string values stay on the
// Lua stack, so the caller has to cut it back.
void PackInto(lua_State* L, Buf& out, int fmtArg, int arg) {
    size_t fmtLen;
    const char* fmt = luaL_checklstring(L, fmtArg, &fmtLen);
    CheckBlocks(L, fmt, fmtLen);
    // Where each open block's length goes: one byte is kept for it, widened when it closes.
    constexpr int kMaxOpen = 64;
    // Offsets rather than pointers, because the storage may move while the block fills.
    size_t open[kMaxOpen];
    int opened = 0;
    for (size_t k = 0; k < fmtLen; ++k) {
        char c = fmt[k];
        switch (c) {
            case ' ': continue;
            case 'v':
            case 'I':
            case 'U': out.Varint(L, static_cast<uint64_t>(luaL_checkinteger(L, arg++))); break;
            case 'i':
            // A negative value is sign-extended to 64 bits before it is written, as protobuf does
            // for int32 and enum, so -1 takes ten bytes.
            case 'e': out.Varint(L, static_cast<uint64_t>(CheckRange(L, arg++, INT32_MIN, INT32_MAX, c))); break;
            case 'u': out.Varint(L, static_cast<uint64_t>(CheckRange(L, arg++, 0, UINT32_MAX, c))); break;
            case 'j':
                // ZigZag keeps small negative numbers short: -1 becomes 1 and 1 becomes 2, one
                // byte each.
                out.Varint(L, ZigZag32(static_cast<int32_t>(CheckRange(L, arg++, INT32_MIN, INT32_MAX, c))));
                break;
            case 'J': out.Varint(L, ZigZag64(luaL_checkinteger(L, arg++))); break;
            case 'b': out.Varint(L, lua_toboolean(L, arg++) ? 1 : 0); break;
            // Takes the signed and the unsigned range alike: -1 and 4294967295 both pack as four
            // FF bytes.
            case 'd': out.Fixed32(L, static_cast<uint32_t>(CheckRange(L, arg++, INT32_MIN, UINT32_MAX, c))); break;
            case 'x': out.Fixed32(L, static_cast<uint32_t>(CheckRange(L, arg++, 0, UINT32_MAX, c))); break;
            case 'y': out.Fixed32(L, static_cast<uint32_t>(CheckRange(L, arg++, INT32_MIN, INT32_MAX, c))); break;
            case 'q':
            case 'X':
            case 'Y': out.Fixed64(L, static_cast<uint64_t>(luaL_checkinteger(L, arg++))); break;
            // The Lua number is narrowed to float first, so digits beyond float precision are
            // lost.
            case 'f': out.Fixed32(L, std::bit_cast<uint32_t>(static_cast<float>(luaL_checknumber(L, arg++)))); break;
            case 'F': out.Fixed64(L, std::bit_cast<uint64_t>(luaL_checknumber(L, arg++))); break;
            case 's':
            case 'c':
            case 'z': {
                size_t n;
                const char* s = CheckBytes(L, arg, &n);
                // A buffer packed into itself would move under us: copy it first.
                if (lua_type(L, arg) != LUA_TSTRING) {
                    // One stack slot per copied value; a long format could otherwise outgrow the
                    // slots Lua guarantees a C function.
                    luaL_checkstack(L, 1, "pb.pack");
                    s = lua_pushlstring(L, s, n);
                }
                ++arg;
                if (c == 's') out.Varint(L, n);
                // UnpackValue ends a 'z' value at its first zero, so an embedded one would cut the
                // value short and shift everything after it.
                if (c == 'z' && std::memchr(s, 0, n)) luaL_error(L, "pb.pack: string contains zeros for format 'z'");
                out.Bytes(L, s, n);
                if (c == 'z') out.Bytes(L, "", 1);
                break;
            }
            case '(':
                if (opened == kMaxOpen) luaL_error(L, "pb.pack: more than %d nested '(' in format", kMaxOpen);
                // Remembers where the length byte goes, then reserves that byte; FixLength uses
                // the offset when the block closes.
                open[opened++] = out.len;
                out.Ensure(L, 1);
                ++out.len;
                break;
            // Widening a length moves only bytes after that block's start, so the offsets of the
            // blocks around it stay right. A body of 200 bytes needs a two-byte length and shifts
            // by one.
            case ')': out.FixLength(L, open[--opened]); break;
            case '#': {
                // The bytes packed since the buffer was this long get their length in front.
                lua_Integer at = luaL_checkinteger(L, arg++);
                // A position equal to out.len is accepted and gives an empty value with length 0.
                if (at < 0 || static_cast<uint64_t>(at) > out.len)
                    luaL_error(L, "pb.pack: position %I out of range for format '#'", at);
                size_t moved = out.InsertLength(L, static_cast<size_t>(at));
                // A block opened at or after the insertion point moves along with the bytes. With
                // `at` 10, a block at 12 and a one-byte length, its offset becomes 13; blocks that
                // start before 10 stay put.
                for (int i = 0; i < opened; ++i)
                    if (open[i] >= static_cast<size_t>(at)) open[i] += moved;
                break;
            }
            default: luaL_error(L, "pb.pack: invalid format character '%c'", c);
        }
    }
}

namespace {

// How a read at the current position went: read, the data ended first, or malformed.
enum class Got { Value, End, Malformed };

Got ReadVarint(Reader& r, uint64_t& v) {
    // Kept so that the bytes can be looked at again from the start of the value after a failed
    // read.
    const Reader at = r;
    if (r.Varint(v)) return Got::Value;
    // Data that stops before a varint's last byte has ended; ten bytes without one are malformed.
    auto avail = static_cast<size_t>(at.end - at.p);
    // A byte below 0x80 is a varint's last. If one is there and the read still failed, the data
    // was complete but refused. A lone 0x96 has no last byte and counts as End.
    for (size_t i = 0; i < avail && i < 10; ++i)
        if (at.p[i] < 0x80) return Got::Malformed;
    return avail < 10 ? Got::End : Got::Malformed;
}

// Reads one value of format `c` at r and pushes it; `arg` is the next extra argument.
Got UnpackValue(lua_State* L, char c, Reader& r, int& arg) {
    uint64_t v = 0;
    uint32_t u = 0;
    auto avail = [&] { return static_cast<size_t>(r.end - r.p); };
    switch (c) {
        case 'v':
        case 'I':
        case 'U':
        case 'i':
        case 'e':
        case 'u':
        case 'j':
        case 'J':
        case 'b': {
            Got got = ReadVarint(r, v);
            if (got != Got::Value) return got;
            // The 32-bit formats keep the low 32 bits, so the ten-byte form of -1 reads as -1 with
            // 'i' and as 4294967295 with 'u'. 'v', 'I' and 'U' push all 64 bits as a Lua integer,
            // so values from 2^63 up come out negative.
            if (c == 'i' || c == 'e')
                lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(v)));
            else if (c == 'u')
                lua_pushinteger(L, static_cast<uint32_t>(v));
            else if (c == 'j')
                lua_pushinteger(L, UnZigZag32(static_cast<uint32_t>(v)));
            else if (c == 'J')
                lua_pushinteger(L, UnZigZag64(v));
            else if (c == 'b')
                lua_pushboolean(L, v != 0);
            else
                lua_pushinteger(L, static_cast<lua_Integer>(v));
            return Got::Value;
        }
        case 'd':
        case 'x':
        case 'y':
        case 'f':
            if (!r.Fixed32(u)) return Got::End;
            // Only 'y' is signed here: four FF bytes give -1 with 'y' but 4294967295 with 'd' and
            // 'x'.
            if (c == 'f')
                lua_pushnumber(L, std::bit_cast<float>(u));
            else
                lua_pushinteger(L, c == 'y' ? lua_Integer{static_cast<int32_t>(u)} : lua_Integer{u});
            return Got::Value;
        case 'q':
        case 'X':
        case 'Y':
        case 'F':
            if (!r.Fixed64(v)) return Got::End;
            if (c == 'F')
                lua_pushnumber(L, std::bit_cast<double>(v));
            else
                lua_pushinteger(L, static_cast<lua_Integer>(v));
            return Got::Value;
        case 's': {
            Got got = ReadVarint(r, v);
            if (got != Got::Value) return got;
            // Compared as 64-bit before any narrowing or pointer arithmetic, so a huge length
            // reads as End instead of wrapping around.
            if (v > avail()) return Got::End;
            lua_pushlstring(L, reinterpret_cast<const char*>(r.p), static_cast<size_t>(v));
            r.p += v;
            return Got::Value;
        }
        case 'c': {
            // The length of a 'c' value is not in the data; it comes from the next extra argument.
            lua_Integer n = luaL_checkinteger(L, arg++);
            if (n < 0) luaL_error(L, "pb.unpack: negative count %I for format 'c'", n);
            if (static_cast<uint64_t>(n) > avail()) return Got::End;
            lua_pushlstring(L, reinterpret_cast<const char*>(r.p), static_cast<size_t>(n));
            r.p += n;
            return Got::Value;
        }
        case 'z': {
            // The zero ends the value but is not part of it: for the bytes "ab", 0, "c", n is 2
            // and r moves by 3.
            const void* z = std::memchr(r.p, 0, avail());
            if (!z) return Got::End;
            auto n = static_cast<size_t>(static_cast<const uint8_t*>(z) - r.p);
            lua_pushlstring(L, reinterpret_cast<const char*>(r.p), n);
            r.p += n + 1;
            return Got::Value;
        }
        default: luaL_error(L, "pb.unpack: invalid format character '%c'", c); return Got::Malformed;
    }
}

// A new 1-based position for '*' (absolute) or '+' (relative), checked against the data.
size_t MoveTo(lua_State* L, char c, lua_Integer v, size_t pos, size_t len) {
    lua_Integer to = c == '*' ? v - 1 : static_cast<lua_Integer>(pos) + v;
    if (to < 0 || static_cast<uint64_t>(to) > len)
        luaL_error(L, "pb.unpack: position %I out of range for format '%c'", to + 1, c);
    return static_cast<size_t>(to);
}

}  // namespace

// Returns how many values it pushed and moves `pos`, a zero-based offset, past each one read. For
// the format "vd" over the bytes 05 01 it pushes 5, finds one byte where 'd' needs four, pushes
// nil and returns 2 with pos at 1.
int UnpackFrom(lua_State* L, const char* data, size_t len, size_t& pos, int fmtArg, int arg) {
    size_t fmtLen;
    const char* fmt = luaL_checklstring(L, fmtArg, &fmtLen);
    int results = 0;
    for (size_t k = 0; k < fmtLen; ++k) {
        char c = fmt[k];
        if (c == ' ') continue;
        // A format character pushes at most one value, so one free slot per turn is enough however
        // long the format is.
        luaL_checkstack(L, 1, "pb.unpack: too many results");
        if (c == '@') {
            lua_pushinteger(L, static_cast<lua_Integer>(pos + 1));
            ++results;
            continue;
        }
        if (c == '*' || c == '+') {
            pos = MoveTo(L, c, luaL_checkinteger(L, arg++), pos, len);
            continue;
        }
        auto* base = reinterpret_cast<const uint8_t*>(data);
        // Built anew for each value, because '*' and '+' may have moved pos in between.
        Reader r{base + pos, base + len};
        switch (UnpackValue(L, c, r, arg)) {
            case Got::Value: break;
            case Got::End:  // no value there: nil, and nothing further is read
                lua_pushnil(L);
                return results + 1;
            case Got::Malformed:
                return luaL_error(L, "pb.unpack: malformed data for format '%c' at offset %d", c,
                                  static_cast<int>(pos + 1));
        }
        // Reached only after a full read, so on End pos still marks the start of the value that
        // was cut off.
        pos = static_cast<size_t>(r.p - base);
        ++results;
    }
    return results;
}

namespace {

// ---------------------------------------------------------------- pb.buffer

Buf* CheckBuffer(lua_State* L, int arg) { return static_cast<Buf*>(luaL_checkudata(L, arg, kBufferMeta)); }

// Appends the bytes of arguments from..to.
void AppendArgs(lua_State* L, Buf& b, int from, int to) {
    for (int i = from; i <= to; ++i) {
        size_t n;
        const char* s = CheckBytes(L, i, &n);
        // Bytes may move the storage that s points into when a buffer is appended to itself. The
        // copies pile up on the stack until the caller resets its top.
        if (lua_type(L, i) != LUA_TSTRING) s = lua_pushlstring(L, s, n);
        b.Bytes(L, s, n);
    }
}

Buf* PushNewBuffer(lua_State* L) {
    auto* b = static_cast<Buf*>(lua_newuserdatauv(L, sizeof(Buf), 0));
    // The Buf must be constructed before the metatable is set; once __gc is attached, a collection
    // may call Free on it.
    new (b) Buf();
    luaL_setmetatable(L, kBufferMeta);
    return b;
}

int Buffer_new(lua_State* L) {
    StackGuard guard(L, 1);
    int top = lua_gettop(L);
    Buf* b = PushNewBuffer(L);
    AppendArgs(L, *b, 1, top);
    // The new buffer sits at top + 1, so this drops the copies AppendArgs left and keeps the
    // buffer on top.
    lua_settop(L, top + 1);
    return 1;
}

// b:fromhex(hex) appends the bytes the hex text spells; buffer.fromhex(hex) makes a buffer of them.
int Buffer_fromhex(lua_State* L) {
    StackGuard guard(L, 1);
    Buf* b = TestBuffer(L, 1);
    // All of the text is decoded before the buffer is touched, so bad hex leaves it unchanged.
    PushFromHex(L, b ? 2 : 1, "pb.buffer.fromhex");
    size_t n;
    const char* s = lua_tolstring(L, -1, &n);
    if (b)
        lua_pushvalue(L, 1);
    else
        b = PushNewBuffer(L);
    b->Bytes(L, s, n);
    // The decoded string can go only now, since s points into it until the bytes are appended.
    lua_remove(L, -2);
    return 1;
}

int Buffer_gc(lua_State* L) {
    StackGuard guard(L);
    // This also runs after an explicit delete, so Free has to bear being called twice.
    CheckBuffer(L, 1)->Free();
    return 0;
}

int Buffer_tostring(lua_State* L) {
    StackGuard guard(L, 1);
    lua_pushfstring(L, "pb.Buffer: %p", lua_touserdata(L, 1));
    return 1;
}

int Buffer_len(lua_State* L) {
    StackGuard guard(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1)->len));
    return 1;
}

// Methods that return the buffer itself, for chaining.
int Buffer_pack(lua_State* L) {
    StackGuard guard(L, 1);
    int top = lua_gettop(L);
    PackInto(L, *CheckBuffer(L, 1), 2, 3);
    // Drops the copies PackInto left above the arguments.
    lua_settop(L, top);
    lua_pushvalue(L, 1);
    return 1;
}

int Buffer_reset(lua_State* L) {
    StackGuard guard(L, 1);
    int top = lua_gettop(L);
    Buf* b = CheckBuffer(L, 1);
    // Clears only the length; the storage is not freed and can be filled again.
    b->len = 0;
    AppendArgs(L, *b, 2, top);
    lua_settop(L, top);
    lua_pushvalue(L, 1);
    return 1;
}

int Buffer_delete(lua_State* L) {
    StackGuard guard(L);
    CheckBuffer(L, 1)->Free();
    return 0;
}

// Bytes a tohex or result method reads: a buffer's, cut to the range of arguments 2 and 3, or
// the rest of a slice's current level.
const char* BufferBytes(lua_State* L, size_t* n) {
    // CheckBytesRange also takes strings and slices, so the type is pinned down here first.
    CheckBuffer(L, 1);
    return CheckBytesRange(L, 1, n);
}

// The byte source is a template argument rather than a runtime one, so each instance is a plain
// lua_CFunction that buffers and slices can register.
template <const char* (*Bytes)(lua_State*, size_t*)>
int ToHexMethod(lua_State* L) {
    StackGuard guard(L, 1);
    size_t n;
    const char* s = Bytes(L, &n);
    return PushHex(L, s, n);
}

template <const char* (*Bytes)(lua_State*, size_t*)>
int ResultMethod(lua_State* L) {
    StackGuard guard(L, 1);
    size_t n;
    const char* s = Bytes(L, &n);
    lua_pushlstring(L, s, n);
    return 1;
}

constexpr lua_CFunction Buffer_tohex = ToHexMethod<BufferBytes>, Buffer_result = ResultMethod<BufferBytes>;

const luaL_Reg kBufferFuncs[] = {{"new", Buffer_new},         {"pack", Buffer_pack},     {"reset", Buffer_reset},
                                 {"len", Buffer_len},         {"tohex", Buffer_tohex},   {"result", Buffer_result},
                                 {"fromhex", Buffer_fromhex}, {"delete", Buffer_delete}, {"tostring", Buffer_tostring},
                                 {nullptr, nullptr}};

// ---------------------------------------------------------------- pb.slice

Slice* CheckSlice(lua_State* L, int arg) { return static_cast<Slice*>(luaL_checkudata(L, arg, kSliceMeta)); }

// Points the slice at a copy of n bytes at d, which it keeps alive.
void SliceSet(lua_State* L, Slice* s, int self, const char* d, size_t n) {
    lua_pushlstring(L, d, n);
    s->data = lua_tostring(L, -1);
    // Pops the string, yet s->data stays valid: the user value keeps the string alive, and Lua
    // does not move it.
    lua_setiuservalue(L, self, 1);
    s->depth = 1;
    s->levels[0] = {0, 0, n};
}

// Points the slice at the bytes of argument `arg` (range [i, j] as string.sub).
void SliceInit(lua_State* L, Slice* s, int self, int arg) {
    size_t n;
    const char* d = CheckBytesRange(L, arg, &n);
    SliceSet(L, s, self, d, n);
}

// Points the slice at no bytes.
void SliceClear(lua_State* L, Slice* s, int self) {
    lua_pushliteral(L, "");
    s->data = lua_tostring(L, -1);
    lua_setiuservalue(L, self, 1);
    s->depth = 1;
    s->levels[0] = {0, 0, 0};
}

Slice* PushNewSlice(lua_State* L) {
    auto* s = static_cast<Slice*>(lua_newuserdatauv(L, sizeof(Slice), 1));
    // Raw userdata has no constructor, so this sets the fields before anything reads them. Levels
    // above depth stay unset until Slice_enter fills them.
    SliceClear(L, s, lua_gettop(L));
    luaL_setmetatable(L, kSliceMeta);
    return s;
}

int Slice_new(lua_State* L) {
    // Pads the arguments to three so that the new slice lands at index 4. Otherwise
    // slice.new("abc") would have the slice at index 2, where CheckBytesRange looks for the
    // range's start.
    lua_settop(L, 3);
    StackGuard guard(L, 1);
    Slice* s = PushNewSlice(L);
    if (!lua_isnoneornil(L, 1)) SliceInit(L, s, lua_gettop(L), 1);
    return 1;
}

// s:fromhex(hex) resets the slice to the bytes the hex text spells; slice.fromhex(hex) makes a
// slice of them.
int Slice_fromhex(lua_State* L) {
    StackGuard guard(L, 1);
    auto* s = static_cast<Slice*>(luaL_testudata(L, 1, kSliceMeta));
    PushFromHex(L, s ? 2 : 1, "pb.slice.fromhex");
    if (s)
        lua_pushvalue(L, 1);
    else
        s = PushNewSlice(L);
    size_t n;
    const char* d = lua_tolstring(L, -2, &n);
    // d points into the string below the slice on the stack, so that string is removed only after
    // this copy.
    SliceSet(L, s, lua_gettop(L), d, n);
    lua_remove(L, -2);
    return 1;
}

int Slice_reset(lua_State* L) {
    StackGuard guard(L, 1);
    Slice* s = CheckSlice(L, 1);
    if (lua_isnoneornil(L, 2))
        SliceClear(L, s, 1);
    else
        SliceInit(L, s, 1, 2);
    lua_pushvalue(L, 1);
    return 1;
}

int Slice_unpack(lua_State* L) {
    StackGuard guard(L);
    Slice* s = CheckSlice(L, 1);
    Level& l = s->Cur();
    // Positions in the format count from the level's start: with start 10 and pos 12, '@' gives 3
    // and '*' with 1 returns to offset 10.
    size_t pos = l.pos - l.start;
    int n = UnpackFrom(L, s->data + l.start, l.end - l.start, pos, 2, 3);
    // Reached only when UnpackFrom returns, so a Lua error leaves the slice where it was.
    l.pos = l.start + pos;
    return guard.Results(n);
}

int Slice_level(lua_State* L) {
    StackGuard guard(L);
    Slice* s = CheckSlice(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushinteger(L, s->depth);
        return guard.Results(1);
    }
    lua_Integer n = luaL_checkinteger(L, 2);
    // Negative numbers count from the innermost level: at depth 3, -1 becomes 3 and -3 becomes 1.
    // Whatever is still out of range gives no results.
    if (n < 0) n += s->depth + 1;
    if (n < 1 || n > s->depth) return guard.Results(0);
    const Level& l = s->levels[n - 1];
    // Unlike in unpack, these positions refer to the whole string. An exclusive zero-based end
    // equals an inclusive 1-based one, so start 10 and end 15 are reported as 11 and 15.
    lua_pushinteger(L, static_cast<lua_Integer>(l.pos + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(l.start + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(l.end));
    return guard.Results(3);
}

int Slice_enter(lua_State* L) {
    StackGuard guard(L, 1);
    Slice* s = CheckSlice(L, 1);
    if (s->depth >= kMaxLevels) return luaL_error(L, "pb.slice: too many levels");
    Level& l = s->Cur();
    Level next;
    if (lua_isnoneornil(L, 2)) {
        // The reader stops at the current level's end, so a length prefix cannot open a level that
        // reaches beyond its parent.
        Reader r{reinterpret_cast<const uint8_t*>(s->data) + l.pos, reinterpret_cast<const uint8_t*>(s->data) + l.end};
        Reader sub{};
        if (!r.Length(sub))
            return luaL_error(L, "pb.slice: truncated or malformed length at offset %d", static_cast<int>(l.pos + 1));
        auto* base = reinterpret_cast<const uint8_t*>(s->data);
        next = {static_cast<size_t>(sub.p - base), static_cast<size_t>(sub.p - base),
                static_cast<size_t>(sub.end - base)};
        // The parent moves past the block on entry, so leaving resumes behind it. For 03 61 62 63
        // 08 at offset 0, the new level covers offsets 1 to 4 and the parent continues at 4.
        l.pos = next.end;
    } else {
        // Positions relative to the current level, 1-based and inclusive.
        auto n = static_cast<lua_Integer>(l.end - l.start);
        lua_Integer i = luaL_checkinteger(L, 2), j = luaL_optinteger(L, 3, n);
        // i = j + 1 is allowed and opens an empty level. With start 10, the range 2..4 becomes
        // offsets 11 to 14; here the parent's position does not change.
        if (i < 1 || j > n || i > j + 1) return luaL_error(L, "pb.slice: range %I..%I out of bounds", i, j);
        next = {l.start + static_cast<size_t>(i - 1), l.start + static_cast<size_t>(i - 1),
                l.start + static_cast<size_t>(j)};
    }
    s->levels[s->depth++] = next;
    lua_pushvalue(L, 1);
    return 1;
}

int Slice_leave(lua_State* L) {
    StackGuard guard(L, 2);
    Slice* s = CheckSlice(L, 1);
    // A count larger than the depth stops at the outermost level, and zero or less leaves nothing;
    // the depth returned tells the caller where it ended up.
    lua_Integer n = luaL_optinteger(L, 2, 1);
    while (n-- > 0 && s->depth > 1) --s->depth;
    lua_pushvalue(L, 1);
    lua_pushinteger(L, s->depth);
    return 2;
}

int Slice_len(lua_State* L) {
    StackGuard guard(L, 2);
    Slice* s = CheckSlice(L, 1);
    const Level& l = s->Cur();
    lua_pushinteger(L, static_cast<lua_Integer>(l.end - l.pos));
    // The second result is the 1-based position within the level, the same number '@' would give.
    lua_pushinteger(L, static_cast<lua_Integer>(l.pos - l.start + 1));
    return 2;
}

int Slice_lenmeta(lua_State* L) {
    StackGuard guard(L, 1);
    Slice* s = CheckSlice(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(s->Cur().end - s->Cur().pos));
    return 1;
}

int Slice_tostring(lua_State* L) {
    StackGuard guard(L, 1);
    lua_pushfstring(L, "pb.Slice: %p", lua_touserdata(L, 1));
    return 1;
}

int Slice_delete(lua_State* L) {
    StackGuard guard(L);
    // Lets go of the string so that it can be collected; the slice remains usable as an empty one.
    SliceClear(L, CheckSlice(L, 1), 1);
    return 0;
}

const char* SliceBytes(lua_State* L, size_t* n) {
    CheckSlice(L, 1);
    return CheckBytes(L, 1, n);
}

constexpr lua_CFunction Slice_tohex = ToHexMethod<SliceBytes>, Slice_result = ResultMethod<SliceBytes>;

const luaL_Reg kSliceFuncs[] = {{"new", Slice_new},         {"reset", Slice_reset},   {"unpack", Slice_unpack},
                                {"level", Slice_level},     {"enter", Slice_enter},   {"leave", Slice_leave},
                                {"len", Slice_len},         {"tohex", Slice_tohex},   {"result", Slice_result},
                                {"fromhex", Slice_fromhex}, {"delete", Slice_delete}, {"tostring", Slice_tostring},
                                {nullptr, nullptr}};

// The module tables are callable: buffer(...) is buffer.new(...), slice(...) is slice.new(...).
template <lua_CFunction New>
int CallNew(lua_State* L) {
    // Lua passes the called table itself as the first argument of __call; removing it puts the
    // caller's arguments where New expects them.
    lua_remove(L, 1);
    return New(L);
}

// Creates the module table and its metatable (methods via __index on the module table).
int OpenClass(lua_State* L, const char* meta, const luaL_Reg* funcs, const luaL_Reg* metamethods, lua_CFunction call) {
    StackGuard guard(L, 1);
    // Only sizes the table in advance. The macro takes sizeof of a real array, which `funcs`, a
    // pointer, is not; the entries come from the next call.
    luaL_newlibtable(L, kBufferFuncs);
    luaL_setfuncs(L, funcs, 0);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, call);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    // False when the name is already registered, as on a second open in the same state; the
    // existing metatable then stays as it is. It is on the stack either way, hence the pop.
    if (luaL_newmetatable(L, meta)) {
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, "__index");
        luaL_setfuncs(L, metamethods, 0);
    }
    lua_pop(L, 1);
    return 1;
}

}  // namespace

}  // namespace Vesk::Pb

extern "C" int luaopen_pb_buffer(lua_State* L) {
    using namespace Vesk::Pb;
    const luaL_Reg meta[] = {
        {"__gc", Buffer_gc}, {"__tostring", Buffer_tostring}, {"__len", Buffer_len}, {nullptr, nullptr}};
    return OpenClass(L, kBufferMeta, kBufferFuncs, meta, CallNew<Buffer_new>);
}

extern "C" int luaopen_pb_slice(lua_State* L) {
    using namespace Vesk::Pb;
    // No __gc here: a slice's string and levels are memory that Lua itself manages.
    const luaL_Reg meta[] = {{"__tostring", Slice_tostring}, {"__len", Slice_lenmeta}, {nullptr, nullptr}};
    return OpenClass(L, kSliceMeta, kSliceFuncs, meta, CallNew<Slice_new>);
}
