// Encoder from Lua tables to protobuf wire bytes.
// Lua errors unwind these frames with longjmp, so nothing here owns a resource with a destructor:
// output goes to a buffer owned by the module state, everything else lives on the Lua stack.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "lua/pb/PbInternal.h"

namespace Vesk::Pb {

namespace {

struct MapRec {
    size_t start, end;  // entry bytes in the output buffer
    // Sort key compared as unsigned: integer keys mapped to that order, or the first 8 bytes of
    // a string key big-endian; only string keys that tie on it compare further.
    uint64_t order;
    size_t skeyOff, skeyLen;  // string keys: offset of the key bytes in the buffer
};

struct ECtx {
    lua_State* L;
    State* st;
    Buf* buf;
    const Options* opt;
    int names;
    int readers;
    bool ownBuf;
    int reserved;  // stack slots up to this index are known to be available
    int encHooks;  // index of the encode hooks table, 0 when they are off or none is set
};

[[noreturn]] void Raise(lua_State* L) {
    lua_error(L);
    std::abort();  // lua_error does not return
}

[[noreturn]] void FieldError(ECtx& c, const Field& f, const char* fmt, ...) {
    lua_State* L = c.L;
    if (!c.ownBuf) c.st->encoding = false;
    va_list ap;
    va_start(ap, fmt);
    const char* what = lua_pushvfstring(L, fmt, ap);
    va_end(ap);
    luaL_where(L, 1);
    lua_pushfstring(L, "pb.encode: field '%s.%s' (%s): %s", f.owner->fullName.c_str(), f.name.c_str(), KindName(f.kind),
                    what);
    lua_concat(L, 2);
    Raise(L);
}

// Integer text: optional '#' (the 64-bit string form), optional '-', decimal or 0x hex.
bool ParseInteger(const char* s, size_t n, uint64_t& mag, bool& neg, bool& hex) {
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (i < n && s[i] == '#') ++i;
    neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    hex = false;
    if (n - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        hex = true;
        i += 2;
    }
    if (i >= n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
        char ch = s[i];
        unsigned d;
        if (ch >= '0' && ch <= '9')
            d = static_cast<unsigned>(ch - '0');
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = static_cast<unsigned>(ch - 'a' + 10);
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = static_cast<unsigned>(ch - 'A' + 10);
        else
            return false;
        if (v > (UINT64_MAX - d) / static_cast<unsigned>(base)) return false;
        v = v * static_cast<unsigned>(base) + d;
    }
    mag = v;
    return true;
}

bool IsUnsigned64(Kind k) { return k == Kind::Uint64 || k == Kind::Fixed64; }

// An integer for kind `k` from the value at idx: Lua integers, integral floats and integer text.
// Unsigned 64-bit kinds take the two's complement bit pattern of negative Lua integers.
int64_t CheckInteger(ECtx& c, const Field& f, Kind k, int idx) {
    lua_State* L = c.L;
    int64_t v = 0;
    bool big = false;  // above INT64_MAX (only meaningful for unsigned 64-bit kinds)
    int isInt;
    v = lua_tointegerx(L, idx, &isInt);  // the common case in one call
    switch (isInt ? LUA_TNONE : lua_type(L, idx)) {
        case LUA_TNONE: break;
        case LUA_TNUMBER: {
            if (lua_isinteger(L, idx)) {
                v = lua_tointeger(L, idx);
                break;
            }
            double d = lua_tonumber(L, idx);
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::floor(d) == d) {
                v = static_cast<int64_t>(d);
            } else if (IsUnsigned64(k) && d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) {
                v = static_cast<int64_t>(static_cast<uint64_t>(d));
                big = true;
            } else {
                FieldError(c, f, "number %s has no integer representation", lua_tostring(L, idx));
            }
            break;
        }
        case LUA_TSTRING: {
            size_t n;
            const char* s = lua_tolstring(L, idx, &n);
            uint64_t mag;
            bool neg, hex;
            if (ParseInteger(s, n, mag, neg, hex)) {
                if (neg) {
                    if (mag > 0x8000000000000000ull) FieldError(c, f, "integer out of range: %s", s);
                    v = static_cast<int64_t>(0 - mag);
                    if (IsUnsigned64(k) && v < 0) FieldError(c, f, "integer out of range: %s", s);
                } else {
                    // Hex text is a 64-bit pattern, as int64_as_hexstring prints it.
                    v = static_cast<int64_t>(mag);
                    big = !hex && mag > static_cast<uint64_t>(INT64_MAX);
                }
                break;
            }
            lua_pushvalue(L, idx);
            if (lua_stringtonumber(L, s) == n + 1) {
                int64_t r = CheckInteger(c, f, k, lua_gettop(L));
                lua_pop(L, 1);
                return r;
            }
            FieldError(c, f, "integer expected, got string '%s'", s);
        }
        default: FieldError(c, f, "integer expected, got %s", luaL_typename(L, idx));
    }
    bool ok = true;
    switch (k) {
        case Kind::Int32:
        case Kind::Sint32:
        case Kind::Sfixed32:
        case Kind::Enum: ok = !big && v >= INT32_MIN && v <= INT32_MAX; break;
        case Kind::Uint32:
        case Kind::Fixed32: ok = !big && v >= 0 && v <= static_cast<int64_t>(UINT32_MAX); break;
        case Kind::Int64:
        case Kind::Sint64:
        case Kind::Sfixed64: ok = !big; break;
        default: break;
    }
    if (!ok) {
        if (big) FieldError(c, f, "integer out of range: %s", lua_tostring(L, idx));
        FieldError(c, f, "integer out of range: %I", static_cast<lua_Integer>(v));
    }
    return v;
}

double CheckNumber(ECtx& c, const Field& f, int idx) {
    int ok;
    double d = lua_tonumberx(c.L, idx, &ok);
    if (!ok) FieldError(c, f, "number expected, got %s", luaL_typename(c.L, idx));
    return d;
}

// With encode hooks on, the hook of t sees each value about to be encoded as a t; what it
// returns (unless nil) is encoded instead. Returns the type of the value now at idx.
int EncodeHook(ECtx& c, const MessageType& t, int idx) {
    lua_State* L = c.L;
    if (!lua_checkstack(L, 4)) {
        if (!c.ownBuf) c.st->encoding = false;
        luaL_error(L, "pb.encode: stack overflow");
    }
    lua_rawgeti(L, c.names, t.nameRef);
    if (lua_rawget(L, c.encHooks) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return lua_type(L, idx);
    }
    lua_pushvalue(L, idx);
    // Protected, so that an error in the hook also gives the shared output buffer back.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        if (!c.ownBuf) c.st->encoding = false;
        Raise(L);
    }
    if (lua_isnil(L, -1))
        lua_pop(L, 1);
    else
        lua_replace(L, idx);
    return lua_type(L, idx);
}

inline void PutTag(ECtx& c, const uint8_t* tag, uint8_t n) {
    char* p = c.buf->Ensure(c.L, n);
    std::memcpy(p, tag, n);
    c.buf->len += n;
}

void EncodeMessage(ECtx& c, const MessageType& t, int idx, int top, int depth);

// A scalar converted for the wire: a varint payload or fixed-width bits in `u`, or bytes.
struct Scalar {
    uint64_t u = 0;
    const char* s = nullptr;
    size_t n = 0;
};

// The wire payload of integer v as kind k (an integer kind or an enum), or false when out of
// range.
inline bool IntegerPayload(Kind k, lua_Integer v, uint64_t& u) {
    switch (k) {
        case Kind::Int32:
        case Kind::Enum: u = static_cast<uint64_t>(v); return v >= INT32_MIN && v <= INT32_MAX;
        case Kind::Uint32: u = static_cast<uint64_t>(v); return v >= 0 && v <= static_cast<lua_Integer>(UINT32_MAX);
        case Kind::Sint32: u = ZigZag32(static_cast<int32_t>(v)); return v >= INT32_MIN && v <= INT32_MAX;
        case Kind::Sint64: u = ZigZag64(v); return true;
        default:  // int64, uint64 (negative values are their two's complement)
            u = static_cast<uint64_t>(v);
            return true;
    }
}

// IntegerPayload decided once for a field instead of per value: v is in range when v - lo <= span
// (unsigned), and sint32's zigzag is sint64's for every value in its range.
struct IntConv {
    uint64_t lo = 0;
    uint64_t span = UINT64_MAX;
    bool zigzag = false;
    explicit IntConv(Kind k) {
        if (k == Kind::Int32 || k == Kind::Enum || k == Kind::Sint32) {
            lo = static_cast<uint64_t>(int64_t{INT32_MIN});
            span = UINT32_MAX;
        } else if (k == Kind::Uint32) {
            span = UINT32_MAX;
        }
        zigzag = k == Kind::Sint32 || k == Kind::Sint64;
    }
    bool operator()(lua_Integer v, uint64_t& u) const {
        u = zigzag ? ZigZag64(v) : static_cast<uint64_t>(v);
        return static_cast<uint64_t>(v) - lo <= span;
    }
};

// The common case without the general path's checks: a scalar that converts directly. Returns
// false to leave anything unusual (integer text, out-of-range values, wrong types, fixed-width
// kinds) to EncodeValue, which also owns every error message. Strings are taken only as they
// are, never converted, so `s` stays valid as long as the value does.
inline bool ConvertScalar(lua_State* L, const Field& f, int idx, int type, Scalar& out) {
    switch (f.kind) {
        case Kind::Int32:
        case Kind::Int64:
        case Kind::Uint32:
        case Kind::Uint64:
        case Kind::Sint32:
        case Kind::Sint64:
        case Kind::Enum: {
            if (type != LUA_TNUMBER) {
                if (f.kind != Kind::Enum || type != LUA_TSTRING) return false;
                if (const int32_t* num = f.enumType->FindByPointer(lua_topointer(L, idx))) {
                    out.u = static_cast<uint64_t>(static_cast<int64_t>(*num));
                    return true;
                }
                size_t n;
                const char* s = lua_tolstring(L, idx, &n);
                auto it = f.enumType->byName.find(std::string_view(s, n));
                if (it == f.enumType->byName.end()) return false;
                out.u = static_cast<uint64_t>(static_cast<int64_t>(it->second));
                return true;
            }
            int isInt;
            lua_Integer v = lua_tointegerx(L, idx, &isInt);
            return isInt && IntegerPayload(f.kind, v, out.u);
        }
        case Kind::Bool:
            if (type != LUA_TBOOLEAN) return false;
            out.u = lua_toboolean(L, idx) ? 1 : 0;
            return true;
        case Kind::Float: {
            if (type != LUA_TNUMBER) return false;
            float v = static_cast<float>(lua_tonumber(L, idx));
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            out.u = bits;
            return true;
        }
        case Kind::Double: {
            if (type != LUA_TNUMBER) return false;
            double v = lua_tonumber(L, idx);
            std::memcpy(&out.u, &v, 8);
            return true;
        }
        case Kind::String:
        case Kind::Bytes:
            if (type != LUA_TSTRING) return false;
            out.s = lua_tolstring(L, idx, &out.n);
            return true;
        default: return false;
    }
}

inline bool IsZero(const Field& f, const Scalar& v) {
    return f.kind == Kind::String || f.kind == Kind::Bytes ? v.n == 0 : v.u == 0;
}

// Bytes PutScalar writes at most, without its tag.
inline size_t ScalarRoom(const Scalar& v) { return v.s ? v.n + 10 : 10; }

inline size_t ScalarSize(const Field& f, const Scalar& v) {
    switch (f.kind) {
        case Kind::Float: return 4;
        case Kind::Double: return 8;
        case Kind::String:
        case Kind::Bytes: return static_cast<size_t>(VarintSize(v.n)) + v.n;
        default: return static_cast<size_t>(VarintSize(v.u));
    }
}

// Writes a converted scalar (room checked by the caller: 5 + ScalarRoom).
inline char* PutScalar(char* p, const Field& f, const Scalar& v, bool tagged) {
    if (tagged) {
        std::memcpy(p, f.tag, 5);
        p += f.tagLen;
    }
    switch (f.kind) {
        case Kind::Float: return PutFixed32(p, static_cast<uint32_t>(v.u));
        case Kind::Double: return PutFixed64(p, v.u);
        case Kind::String:
        case Kind::Bytes:
            p = PutVarint(p, v.n);
            CopyBytes(p, v.s, v.n);
            return p + v.n;
        default: return PutVarint(p, v.u);
    }
}

inline bool FastScalar(ECtx& c, const Field& f, int idx, int type, bool tagged, bool skipZero) {
    Scalar v;
    if (!ConvertScalar(c.L, f, idx, type, v)) return false;
    if (skipZero && IsZero(f, v)) return true;
    Buf& b = *c.buf;
    char* p = b.Ensure(c.L, 5 + ScalarRoom(v));
    b.len = static_cast<size_t>(PutScalar(p, f, v, tagged) - b.data);
    return true;
}

// lua_checkstack only when the known reserve runs out: nested messages would call it each time.
// The spare slots taken with each check cover a typical message's nested work in one call.
void Reserve(ECtx& c, int top, int n) {
    constexpr int kSpare = 128;
    if (top + n <= c.reserved) return;
    if (!lua_checkstack(c.L, n + kSpare)) {
        if (!c.ownBuf) c.st->encoding = false;
        luaL_error(c.L, "pb.encode: stack overflow");
    }
    c.reserved = top + n + kSpare;
}

void EncodeSubMessage(ECtx& c, const Field& f, int idx, int top, int type, int depth) {
    if (c.encHooks) type = EncodeHook(c, *f.message, idx);
    if (type != LUA_TTABLE) FieldError(c, f, "table expected, got %s", luaL_typename(c.L, idx));
    if (f.kind == Kind::Group) {
        EncodeMessage(c, *f.message, idx, top, depth + 1);
        c.buf->Varint(c.L, (static_cast<uint64_t>(f.number) << 3) | kEndGroup);
        return;
    }
    size_t start = c.buf->len;
    c.buf->Ensure(c.L, 1);
    c.buf->len++;
    EncodeMessage(c, *f.message, idx, top, depth + 1);
    c.buf->FixLength(c.L, start);
}

// Writes one value of field f (with its tag when `tag`), skipping it when `skipZero` and it is
// the type's zero value.
void EncodeValue(ECtx& c, const Field& f, int idx, int top, int type, bool tag, bool skipZero, int depth) {
    lua_State* L = c.L;
    Buf& b = *c.buf;
    uint64_t u = 0;
    switch (f.kind) {
        case Kind::Int32:
        case Kind::Int64:
        case Kind::Uint32:
        case Kind::Uint64:
            u = static_cast<uint64_t>(CheckInteger(c, f, f.kind, idx));
            if (skipZero && u == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Varint(L, u);
            return;
        case Kind::Sint32:
            u = ZigZag32(static_cast<int32_t>(CheckInteger(c, f, f.kind, idx)));
            if (skipZero && u == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Varint(L, u);
            return;
        case Kind::Sint64:
            u = ZigZag64(CheckInteger(c, f, f.kind, idx));
            if (skipZero && u == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Varint(L, u);
            return;
        case Kind::Enum: {
            int64_t v;
            if (type == LUA_TSTRING) {
                size_t n;
                const char* s = lua_tolstring(L, idx, &n);
                auto it = f.enumType->byName.find(std::string_view(s, n));
                if (it == f.enumType->byName.end())
                    FieldError(c, f, "unknown value '%s' of enum '%s'", s, f.enumType->fullName.c_str());
                v = it->second;
            } else {
                v = CheckInteger(c, f, Kind::Enum, idx);
            }
            if (skipZero && v == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Varint(L, static_cast<uint64_t>(v));
            return;
        }
        case Kind::Bool: {
            bool v;
            if (type == LUA_TBOOLEAN)
                v = lua_toboolean(L, idx);
            else if (type == LUA_TNUMBER)
                v = lua_tonumber(L, idx) != 0;
            else
                FieldError(c, f, "boolean expected, got %s", luaL_typename(L, idx));
            if (skipZero && !v) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            char* p = b.Ensure(L, 1);
            *p = v ? 1 : 0;
            b.len++;
            return;
        }
        case Kind::Fixed32:
        case Kind::Sfixed32:
            u = static_cast<uint32_t>(CheckInteger(c, f, f.kind, idx));
            if (skipZero && u == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Fixed32(L, static_cast<uint32_t>(u));
            return;
        case Kind::Fixed64:
        case Kind::Sfixed64:
            u = static_cast<uint64_t>(CheckInteger(c, f, f.kind, idx));
            if (skipZero && u == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Fixed64(L, u);
            return;
        case Kind::Float: {
            float v = static_cast<float>(CheckNumber(c, f, idx));
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            if (skipZero && bits == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Fixed32(L, bits);
            return;
        }
        case Kind::Double: {
            double v = CheckNumber(c, f, idx);
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            if (skipZero && bits == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Fixed64(L, bits);
            return;
        }
        case Kind::String:
        case Kind::Bytes: {
            size_t n;
            const char* s = lua_tolstring(L, idx, &n);  // strings, and numbers as Lua prints them
            if (!s) FieldError(c, f, "string expected, got %s", luaL_typename(L, idx));
            if (skipZero && n == 0) return;
            if (tag) PutTag(c, f.tag, f.tagLen);
            b.Varint(L, n);
            b.Bytes(L, s, n);
            return;
        }
        case Kind::Message:
        case Kind::Group:
            if (tag) PutTag(c, f.tag, f.tagLen);
            EncodeSubMessage(c, f, idx, top, type, depth);
            return;
    }
}

// The first 8 bytes big-endian, zero padded; 4 to 7 bytes as two overlapping loads.
inline __attribute__((always_inline)) uint64_t StringOrder(const char* s, size_t n) {
    if (n >= 8) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        return __builtin_bswap64(v);
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        return static_cast<uint64_t>(__builtin_bswap32(a)) << 32 | static_cast<uint64_t>(__builtin_bswap32(b))
                                                                       << (64 - 8 * n);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (56 - 8 * i);
    return v;
}

uint64_t IntegerOrder(Kind k, int64_t v) {
    bool isUnsigned =
        k == Kind::Uint32 || k == Kind::Uint64 || k == Kind::Fixed32 || k == Kind::Fixed64 || k == Kind::Bool;
    return isUnsigned ? static_cast<uint64_t>(v) : static_cast<uint64_t>(v) ^ 0x8000000000000000ull;
}

// Map key order from the sort keys, then, for string keys that tie on them, from the bytes.
// Strings equal in their first 8 bytes (zero padded) share a prefix up to the shorter length.
inline bool KeyLess(bool stringKey, uint64_t xo, const char* xs, size_t xn, uint64_t yo, const char* ys, size_t yn) {
    if (xo != yo) return xo < yo;
    if (!stringKey) return false;
    size_t n = std::min(xn, yn);
    if (n > 8) {
        int r = std::memcmp(xs + 8, ys + 8, n - 8);
        if (r) return r < 0;
    }
    return xn < yn;
}

// Map entries are few as a rule: insertion sort below this many, std::sort above.
constexpr size_t kFewEntries = 24;

template <class T, class Less>
void SortEntries(T* a, size_t n, Less less) {
    if (n > kFewEntries) {
        std::sort(a, a + n, less);
        return;
    }
    for (size_t i = 1; i < n; ++i) {
        T r = a[i];
        size_t j = i;
        for (; j > 0 && less(r, a[j - 1]); --j) a[j] = a[j - 1];
        a[j] = r;
    }
}

void SortMapRecs(const char* data, bool stringKey, MapRec* recs, size_t count) {
    SortEntries(recs, count, [&](const MapRec& x, const MapRec& y) {
        return KeyLess(stringKey, x.order, data + x.skeyOff, x.skeyLen, y.order, data + y.skeyOff, y.skeyLen);
    });
}

// A map entry converted for the wire, with its sort key.
struct MapItem {
    uint64_t order;
    Scalar key, value;
};

inline bool MapItemLess(bool stringKey, const MapItem& x, const MapItem& y) {
    return KeyLess(stringKey, x.order, x.key.s, x.key.n, y.order, y.key.s, y.key.n);
}

// How a map's key or value, or an array's element, converts: text (strings only, as they are), a
// plain integer kind (lua_tointegerx alone, which takes what the general path takes and never
// changes the value on the stack), or any other scalar through ConvertScalar. Each map's pair
// of classes gets its own loop, so the common maps (string or integer keys to integers) pay no
// per-entry switch on the kind.
enum class ScalarClass { Text, Integer, Other };

ScalarClass ClassOf(Kind k) {
    switch (k) {
        case Kind::String:
        case Kind::Bytes: return ScalarClass::Text;
        case Kind::Int32:
        case Kind::Int64:
        case Kind::Uint32:
        case Kind::Uint64:
        case Kind::Sint32:
        case Kind::Sint64: return ScalarClass::Integer;
        default:  // enums too: their strings are names
            return ScalarClass::Other;
    }
}

// `ic` is the field's IntConv (integer kinds only); integers also leave their value in `raw`.
template <ScalarClass P>
inline bool ConvertAs(lua_State* L, const Field& f, const IntConv& ic, int idx, Scalar& out, lua_Integer& raw) {
    if constexpr (P == ScalarClass::Text) {
        if (lua_type(L, idx) != LUA_TSTRING) return false;  // lua_next's key must stay as it is
        out.s = lua_tolstring(L, idx, &out.n);
        return true;
    } else if constexpr (P == ScalarClass::Integer) {
        int isInt;
        raw = lua_tointegerx(L, idx, &isInt);
        return isInt && ic(raw, out.u);
    } else {
        return ConvertScalar(L, f, idx, lua_type(L, idx), out);
    }
}

// Bytes PutAs writes at most, without its tag.
template <ScalarClass P>
inline size_t RoomAs(const Scalar& v) {
    if constexpr (P == ScalarClass::Text)
        return v.n + 10;
    else if constexpr (P == ScalarClass::Integer)
        return 10;
    else
        return ScalarRoom(v);
}

template <ScalarClass P>
inline size_t SizeAs(const Field& f, const Scalar& v) {
    if constexpr (P == ScalarClass::Text)
        return static_cast<size_t>(VarintSize(v.n)) + v.n;
    else if constexpr (P == ScalarClass::Integer)
        return static_cast<size_t>(VarintSize(v.u));
    else
        return ScalarSize(f, v);
}

template <ScalarClass P>
inline __attribute__((always_inline)) char* PutAs(char* p, const Field& f, uint64_t tag, const Scalar& v) {
    if constexpr (P == ScalarClass::Other) return PutScalar(p, f, v, true);
    std::memcpy(p, &tag, 8);  // the tag's 5 bytes and 3 the value overwrites
    p += f.tagLen;
    if constexpr (P == ScalarClass::Text) {
        p = PutVarint(p, v.n);
        CopyBytes(p, v.s, v.n);
        return p + v.n;
    } else {
        return PutVarint(p, v.u);
    }
}

template <ScalarClass K, ScalarClass V>
bool EncodeScalarMapOf(ECtx& c, const Field& f, int idx, int top) {
    lua_State* L = c.L;
    const Field& kf = f.message->fields[0];
    const Field& vf = f.message->fields[1];
    constexpr bool stringKey = K == ScalarClass::Text;
    const IntConv kc(kf.kind), vc(vf.kind);
    Buf& scratch = c.st->scratch;
    const size_t base = scratch.len;
    size_t count = 0, room = 0;
    const int key = top + 1, val = top + 2;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Built in place: copying a just-written record stalls on store forwarding.
        MapItem& item = *new (scratch.Ensure(L, sizeof(MapItem))) MapItem();
        lua_Integer k = 0, unused;
        if (!ConvertAs<K>(L, kf, kc, key, item.key, k) || !ConvertAs<V>(L, vf, vc, val, item.value, unused)) {
            lua_settop(L, top);
            scratch.len = base;
            return false;
        }
        item.order = stringKey ? StringOrder(item.key.s, item.key.n) : IntegerOrder(kf.kind, k);
        room += 32 + RoomAs<K>(item.key) + RoomAs<V>(item.value);
        scratch.len += sizeof(MapItem);
        ++count;
        lua_settop(L, key);
    }
    auto* items = reinterpret_cast<MapItem*>(scratch.data + base);
    // Few entries sort as (order, record) pairs, cheap to move and compared without a load
    // through the record; many sort the records themselves.
    struct Sorted {
        uint64_t order;
        const MapItem* item;
    } order[kFewEntries];
    if (count > kFewEntries) {
        SortEntries(items, count, [&](const MapItem& x, const MapItem& y) { return MapItemLess(stringKey, x, y); });
    } else {
        for (size_t i = 0; i < count; ++i) order[i] = {items[i].order, &items[i]};
        SortEntries(order, count, [&](const Sorted& x, const Sorted& y) {
            return x.order != y.order ? x.order < y.order : MapItemLess(stringKey, *x.item, *y.item);
        });
    }
    Buf& b = *c.buf;
    char* p = b.Ensure(L, room);  // 32 spare bytes an entry: tags are stored 8 bytes at once
    const size_t tagsLen = kf.tagLen + vf.tagLen;
    uint64_t entryTag = 0, keyTag = 0, valueTag = 0;
    std::memcpy(&entryTag, f.tag, 5);
    std::memcpy(&keyTag, kf.tag, 5);
    std::memcpy(&valueTag, vf.tag, 5);
    for (size_t i = 0; i < count; ++i) {
        const MapItem& it = count > kFewEntries ? items[i] : *order[i].item;
        std::memcpy(p, &entryTag, 8);
        p = PutVarint(p + f.tagLen, tagsLen + SizeAs<K>(kf, it.key) + SizeAs<V>(vf, it.value));
        p = PutAs<K>(p, kf, keyTag, it.key);
        p = PutAs<V>(p, vf, valueTag, it.value);
    }
    b.len = static_cast<size_t>(p - b.data);
    scratch.len = base;
    return true;
}

// Scalar keys and values, the common map: entries are converted and collected, sorted, then
// written in one pass, with nothing written until every entry converted. Returns false, with
// nothing written, when an entry needs the general path.
bool EncodeScalarMap(ECtx& c, const Field& f, int idx, int top) {
    const ScalarClass k = ClassOf(f.message->fields[0].kind), v = ClassOf(f.message->fields[1].kind);
    if (k == ScalarClass::Text) {
        if (v == ScalarClass::Integer)
            return EncodeScalarMapOf<ScalarClass::Text, ScalarClass::Integer>(c, f, idx, top);
        if (v == ScalarClass::Text) return EncodeScalarMapOf<ScalarClass::Text, ScalarClass::Text>(c, f, idx, top);
        return EncodeScalarMapOf<ScalarClass::Text, ScalarClass::Other>(c, f, idx, top);
    }
    if (k == ScalarClass::Integer) {
        if (v == ScalarClass::Integer)
            return EncodeScalarMapOf<ScalarClass::Integer, ScalarClass::Integer>(c, f, idx, top);
        if (v == ScalarClass::Text) return EncodeScalarMapOf<ScalarClass::Integer, ScalarClass::Text>(c, f, idx, top);
        return EncodeScalarMapOf<ScalarClass::Integer, ScalarClass::Other>(c, f, idx, top);
    }
    return false;  // fixed-width keys: the general path
}

// Map entries go out sorted by key, as libprotobuf's deterministic serialization orders them.
void EncodeMap(ECtx& c, const Field& f, int idx, int top, int type, int depth) {
    lua_State* L = c.L;
    if (type != LUA_TTABLE) FieldError(c, f, "table expected, got %s", luaL_typename(L, idx));
    const MessageType& entry = *f.message;
    const Field& kf = entry.fields[0];
    const Field& vf = entry.fields[1];
    Buf& scratch = c.st->scratch;
    size_t base = scratch.len;
    size_t count = 0;
    bool stringKey = kf.kind == Kind::String || kf.kind == Kind::Bytes;
    Reserve(c, top, 10);
    const int nextKey = top + 1, val = top + 2, key = val + 1;
    const bool intKey = !stringKey && kf.kind != Kind::Bool;
    if (vf.kind != Kind::Message && vf.kind != Kind::Group && kf.kind != Kind::Bool && EncodeScalarMap(c, f, idx, top))
        return;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        MapRec rec{};
        rec.start = c.buf->len;
        char* p = c.buf->Ensure(L, 6);
        std::memcpy(p, f.tag, 5);
        size_t lenPos = rec.start + f.tagLen;
        c.buf->len = lenPos + 1;
        int keyType = lua_type(L, nextKey);
        bool copied = false;
        // Keys of the right type are written straight from lua_next's key, which they leave
        // intact; anything else is converted from a copy.
        if (stringKey && keyType == LUA_TSTRING) {
            size_t n;
            const char* s = lua_tolstring(L, nextKey, &n);
            p = c.buf->Ensure(L, n + 15);
            std::memcpy(p, kf.tag, 5);
            p = PutVarint(p + kf.tagLen, n);
            std::memcpy(p, s, n);
            c.buf->len = static_cast<size_t>(p + n - c.buf->data);
            rec.skeyLen = n;
        } else if (intKey && keyType == LUA_TNUMBER && FastScalar(c, kf, nextKey, keyType, true, false)) {
            rec.order = IntegerOrder(kf.kind, lua_tointeger(L, nextKey));
        } else {
            lua_pushvalue(L, nextKey);
            copied = true;
            if (stringKey) {
                size_t before = c.buf->len;
                EncodeValue(c, kf, key, key, LUA_TNUMBER, true, false, depth);
                // Key bytes are what follows the one-byte tag and the length varint.
                size_t total = c.buf->len - before - 1;
                int vs = 1;
                while (VarintSize(total - static_cast<size_t>(vs)) != vs) ++vs;
                rec.skeyLen = total - static_cast<size_t>(vs);
            } else if (kf.kind == Kind::Bool) {
                EncodeValue(c, kf, key, key, keyType, true, false, depth);
                rec.order = lua_toboolean(L, key) ? 1 : 0;
            } else {
                rec.order = IntegerOrder(kf.kind, CheckInteger(c, kf, kf.kind, key));
                EncodeValue(c, kf, key, key, LUA_TNUMBER, true, false, depth);
            }
        }
        int valType = lua_type(L, val);
        int valTop = copied ? key : val;
        if (!FastScalar(c, vf, val, valType, true, false)) EncodeValue(c, vf, val, valTop, valType, true, false, depth);
        size_t entryLen = c.buf->len - lenPos - 1;
        c.buf->FixLength(L, lenPos);
        rec.end = c.buf->len;
        if (stringKey) {
            rec.skeyOff = lenPos + static_cast<size_t>(VarintSize(entryLen) + 1 + VarintSize(rec.skeyLen));
            rec.order = StringOrder(c.buf->data + rec.skeyOff, rec.skeyLen);
        }
        // Field by field: a memcpy of the just-built record stalls on store forwarding.
        auto* out = reinterpret_cast<MapRec*>(scratch.Ensure(L, sizeof(MapRec)));
        out->start = rec.start;
        out->end = rec.end;
        out->order = rec.order;
        out->skeyOff = rec.skeyOff;
        out->skeyLen = rec.skeyLen;
        scratch.len += sizeof(MapRec);
        ++count;
        lua_settop(L, nextKey);
    }
    if (count > 1) {
        auto* recs = reinterpret_cast<MapRec*>(scratch.data + base);
        SortMapRecs(c.buf->data, stringKey, recs, count);
        size_t lo = SIZE_MAX, hi = 0;
        for (size_t i = 0; i < count; ++i) {
            lo = std::min(lo, recs[i].start);
            hi = std::max(hi, recs[i].end);
        }
        size_t total = hi - lo;
        c.buf->Ensure(L, total);
        recs = reinterpret_cast<MapRec*>(scratch.data + base);
        char* tmp = c.buf->data + c.buf->len;
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(tmp + at, c.buf->data + recs[i].start, recs[i].end - recs[i].start);
            at += recs[i].end - recs[i].start;
        }
        std::memcpy(c.buf->data + lo, tmp, total);
    }
    scratch.len = base;
}

void EncodeRepeatedMessages(ECtx& c, const Field& f, int idx, int top, lua_Integer n, int depth);

void EncodeField(ECtx& c, const Field& f, int idx, int top, int type, int depth) {
    lua_State* L = c.L;
    if (f.map) return EncodeMap(c, f, idx, top, type, depth);
    if (!f.repeated) {
        bool skipZero = !f.presence && !c.opt->encodeDefaults;
        return EncodeValue(c, f, idx, top, type, true, skipZero, depth);
    }
    if (type != LUA_TTABLE) FieldError(c, f, "table expected, got %s", luaL_typename(L, idx));
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    if (n == 0) return;
    if (f.kind == Kind::Message) return EncodeRepeatedMessages(c, f, idx, top, n, depth);
    size_t start = 0;
    if (f.packed) {
        PutTag(c, f.packedTag, f.packedTagLen);
        start = c.buf->len;
        c.buf->Ensure(L, 1);
        c.buf->len++;
    }
    // Elements are popped in batches: one settop per kBatch elements.
    constexpr int kBatch = 32;
    Reserve(c, top, kBatch + 10);
    int base = top;
    const bool integers = ClassOf(f.kind) == ScalarClass::Integer;
    const IntConv ic(f.kind);
    for (lua_Integer i = 1; i <= n; ++i) {
        int et = lua_rawgeti(L, idx, i);
        int at = base + static_cast<int>((i - 1) % kBatch) + 1;
        Scalar v;
        lua_Integer raw;
        if (integers && ConvertAs<ScalarClass::Integer>(L, f, ic, at, v, raw)) {
            char* p = c.buf->Ensure(L, 15);
            if (!f.packed) {
                std::memcpy(p, f.tag, 5);
                p += f.tagLen;
            }
            c.buf->len = static_cast<size_t>(PutVarint(p, v.u) - c.buf->data);
        } else if (!FastScalar(c, f, at, et, !f.packed, false)) {
            EncodeValue(c, f, at, at, et, !f.packed, false, depth);
        }
        if (i % kBatch == 0) lua_settop(L, base);
    }
    lua_settop(L, base);
    if (f.packed) c.buf->FixLength(L, start);
}

// Field readers: Lua functions that return a message table's fields in field order. The VM
// reads constant keys far cheaper than a C API lookup per field. Used only for tables without a
// metatable, where they read exactly what raw lookups would.
//   message reader (key index+1):      function(t) return t["a"], t["b"], ... end
//   array reader for k elements        function(e1, ..., ek) returning the fields of e1, then
//   (key -((index+1) * 32 + k)):       those of e2, ..., for k up to ArrayChunk(t)
constexpr size_t kMaxReaderFields = 200;  // a return list lives in the function's registers
constexpr int kArrayValues = 64;          // values one array-reader call returns at most
constexpr int kMaxChunk = 16;

bool HasReader(const MessageType& t) {
    return !t.fields.empty() && t.fields.size() <= kMaxReaderFields && t.plainFieldNames;
}

int ArrayChunk(const MessageType& t) {
    return std::clamp(kArrayValues / static_cast<int>(t.fields.size()), 1, kMaxChunk);
}

void AddFields(luaL_Buffer& b, const MessageType& t, const char* var) {
    for (size_t i = 0; i < t.fields.size(); ++i) {
        if (i) luaL_addchar(&b, ',');
        luaL_addstring(&b, var);
        luaL_addstring(&b, "[\"");
        luaL_addlstring(&b, t.fields[i].name.data(), t.fields[i].name.size());  // checked: plainFieldNames
        luaL_addstring(&b, "\"]");
    }
}

// Compiles, keeps under `key` and pushes the reader PushReader did not find.
void CompileReader(ECtx& c, const MessageType& t, int elements, lua_Integer key) {
    lua_State* L = c.L;
    lua_pop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (!elements) {
        luaL_addstring(&b, "return function(t) return ");
        AddFields(b, t, "t");
    } else {
        // No Lua values may be pushed between buffer operations: numbers go through snprintf.
        char tmp[48];
        luaL_addstring(&b, "return function(e1");
        for (int e = 2; e <= elements; ++e) {
            std::snprintf(tmp, sizeof tmp, ", e%d", e);
            luaL_addstring(&b, tmp);
        }
        luaL_addstring(&b, ") return ");
        for (int e = 1; e <= elements; ++e) {
            if (e > 1) luaL_addchar(&b, ',');
            std::snprintf(tmp, sizeof tmp, "e%d", e);
            AddFields(b, t, tmp);
        }
    }
    luaL_addstring(&b, " end");
    luaL_pushresult(&b);
    size_t n;
    const char* src = lua_tolstring(L, -1, &n);
    if (luaL_loadbuffer(L, src, n, "=pb.encode") != LUA_OK) lua_error(L);
    lua_call(L, 0, 1);
    lua_remove(L, -2);
    lua_pushvalue(L, -1);
    lua_rawseti(L, c.readers, key);
}

// Pushes the message reader (elements == 0) or the array reader for that many elements.
inline void PushReader(ECtx& c, const MessageType& t, int elements) {
    lua_Integer key = elements ? -((t.index + 1) * lua_Integer{32} + elements) : t.index + 1;
    if (lua_rawgeti(c.L, c.readers, key) != LUA_TFUNCTION) CompileReader(c, t, elements, key);
}

// Writes a slot's tag: its first 8 bytes in one store (the bytes after the tag are overwritten by
// what follows), so the caller needs room for 8.
inline uint64_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}
inline uint64_t DoubleBits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

inline char* PutSlotTag(char* p, const EncSlot* e) {
    uint64_t w;
    std::memcpy(&w, e, 8);
    std::memcpy(p, &w, 8);
    return p + e->tagLen;
}

// Encodes the fields of t from the values of its fields at first, first+1, ... (nil: absent).
// `end` is the stack top, above which nested work pushes. With `element`, encodes `count`
// messages laid out one after the other, each as an element of that repeated field (tag and
// length first). Each op's code ends in its own jump to the next field's (threaded code): one
// well-predicted indirect jump per value, no loop bound test (the slots end in End), and the
// integer kinds keep their range checks apart. The loop stays one function: moving its cases
// into helpers, even forced inline ones, made pb.encode 3-6% slower.
void EncodeFields(ECtx& c, const MessageType& t, int first, int end, int depth, int count = 1,
                  const Field* element = nullptr) {
    lua_State* const L = c.L;
    const bool zeroSkips = !c.opt->encodeDefaults;
    const bool hooks = c.encHooks != 0;  // kept local: the loop's Lua calls would force reloads
    Buf& b = *c.buf;
    // Room for every remaining value is reserved up front, so the loop writes through a local
    // pointer; anything that may grow the buffer (long strings, nested work) syncs it back first.
    // Per value: a tag (8-byte store) and a varint (<= 10), a fixed64, or a short string's length
    // byte and bytes, plus an element's tag and length.
    constexpr size_t kRoom = 32;
    constexpr size_t kShortString = kRoom - 12;
    const int last = first + count * static_cast<int>(t.slots.size() - 1);
    int slot = first;
    char* data = b.Ensure(L, kRoom * static_cast<size_t>(last - first + 1)) - b.len;
    char* p = data + b.len;
    // The helpers stay inline: outlined, each call would spill the loop's registers.
    auto sync = [&]() __attribute__((always_inline)) { b.len = static_cast<size_t>(p - data); };
    auto resync = [&](size_t extra) __attribute__((always_inline)) {
        data = b.Ensure(L, extra + kRoom * static_cast<size_t>(last - slot + 1)) - b.len;
        p = data + b.len;
    };
    const EncSlot* const slots = t.slots.data();
    const EncSlot* e = slots;
    size_t start = 0;  // an element's length byte
    uint64_t elementTag = 0;
    if (element) std::memcpy(&elementTag, element->tag, 5);
    auto open = [&]() __attribute__((always_inline)) {
        std::memcpy(p, &elementTag, 8);
        p += element->tagLen;
        start = static_cast<size_t>(p - data);
        ++p;
    };
    auto skipsZero = [&]() __attribute__((always_inline)) { return zeroSkips && e->implicit; };
    // In EncOp order.
    static const void* const kOps[] = {&&general, &&int32,   &&uint32,  &&int64,  &&sint32,  &&sint64,   &&enumName,
                                       &&boolean, &&float32, &&float64, &&string, &&message, &&fieldsEnd};
    static_assert(std::size(kOps) == static_cast<size_t>(EncOp::End) + 1);
#define VESK_PB_NEXT()                           \
    do {                                         \
        ++e;                                     \
        ++slot;                                  \
        goto* kOps[static_cast<uint8_t>(e->op)]; \
    } while (0)
    // Shared by the ops below, which are labels in one scope.
    int ok;  // the conversion flag of lua_tointegerx and lua_tonumberx
    lua_Integer v;
    uint64_t bits;
    int type;
    size_t len;
    const char* s;
    if (element) open();
    goto* kOps[static_cast<uint8_t>(e->op)];
// The integer kinds differ in their range and payload only.
#define VESK_PB_INTEGER(inRange, payload)       \
    v = lua_tointegerx(L, slot, &ok);           \
    if (!ok || !(inRange)) goto general;        \
    if (v == 0 && skipsZero()) VESK_PB_NEXT();  \
    p = PutVarint(PutSlotTag(p, e), (payload)); \
    VESK_PB_NEXT()
int32:
    VESK_PB_INTEGER(static_cast<int32_t>(v) == v, static_cast<uint64_t>(v));
uint32:
    VESK_PB_INTEGER(static_cast<uint32_t>(v) == v, static_cast<uint64_t>(v));
int64:  // and uint64: negative values are their two's complement
    VESK_PB_INTEGER(true, static_cast<uint64_t>(v));
sint32:
    VESK_PB_INTEGER(static_cast<int32_t>(v) == v, ZigZag32(static_cast<int32_t>(v)));
sint64:
    VESK_PB_INTEGER(true, ZigZag64(v));
#undef VESK_PB_INTEGER
enumName:  // numbers as int32; strings are names, even when they look like numbers
    type = lua_type(L, slot);
    if (type == LUA_TSTRING) {
        const int32_t* num = e->field->enumType->FindByPointer(lua_topointer(L, slot));
        if (!num) goto general;  // a name not interned (long) or unknown
        v = *num;
    } else {
        if (type != LUA_TNUMBER) goto general;
        v = lua_tointegerx(L, slot, &ok);
        if (!ok || static_cast<int32_t>(v) != v) goto general;
    }
    if (v == 0 && skipsZero()) VESK_PB_NEXT();
    p = PutVarint(PutSlotTag(p, e), static_cast<uint64_t>(v));
    VESK_PB_NEXT();
boolean:
    // nil and false are both skipped where zero is: one call for either.
    v = lua_toboolean(L, slot);
    if (!v && skipsZero()) VESK_PB_NEXT();
    type = lua_type(L, slot);
    if (type == LUA_TNIL) VESK_PB_NEXT();
    if (type != LUA_TBOOLEAN) goto general;
    p = PutSlotTag(p, e);
    *p++ = v ? 1 : 0;
    VESK_PB_NEXT();
float32:
    bits = FloatBits(static_cast<float>(lua_tonumberx(L, slot, &ok)));
    if (!ok) goto general;
    if (bits == 0 && skipsZero()) VESK_PB_NEXT();
    p = PutFixed32(PutSlotTag(p, e), static_cast<uint32_t>(bits));
    VESK_PB_NEXT();
float64:
    bits = DoubleBits(lua_tonumberx(L, slot, &ok));
    if (!ok) goto general;
    if (bits == 0 && skipsZero()) VESK_PB_NEXT();
    p = PutFixed64(PutSlotTag(p, e), bits);
    VESK_PB_NEXT();
string:                                // and bytes
    s = lua_tolstring(L, slot, &len);  // numbers become text, as elsewhere
    if (!s) goto general;
    if (len == 0 && skipsZero()) VESK_PB_NEXT();
    if (len <= kShortString) {
        p = PutSlotTag(p, e);
        *p++ = static_cast<char>(len);
    } else {
        sync();
        resync(len);
        p = PutVarint(PutSlotTag(p, e), len);
    }
    CopyBytes(p, s, len);
    p += len;
    VESK_PB_NEXT();
message:
    type = lua_type(L, slot);
    if (type == LUA_TNIL) VESK_PB_NEXT();
    if (type != LUA_TTABLE || hooks) goto general;
    p = PutSlotTag(p, e);
    len = static_cast<size_t>(p - data);  // where the length goes
    b.len = len + 1;
    EncodeMessage(c, *e->field->message, slot, end, depth + 1);
    b.FixLength(L, len);
    resync(0);
    VESK_PB_NEXT();
general:  // nil, the unusual values and every error
    type = lua_type(L, slot);
    if (type == LUA_TNIL) VESK_PB_NEXT();
    sync();
    if (e->op == EncOp::General || !FastScalar(c, *e->field, slot, type, true, skipsZero()))
        EncodeField(c, *e->field, slot, end, type, depth);
    resync(0);
    VESK_PB_NEXT();
fieldsEnd:
    if (element) {
        len = static_cast<size_t>(p - data) - start - 1;
        if (len < 0x80) {
            data[start] = static_cast<char>(len);
        } else {
            sync();
            b.FixLength(L, start);
            resync(0);
        }
        if (slot < last) {
            open();
            e = slots;
            goto* kOps[static_cast<uint8_t>(e->op)];
        }
    }
#undef VESK_PB_NEXT
    sync();
}

// A type whose file is not loaded has no fields to put the values in: refused, not dropped.
[[noreturn]] void NotLoaded(ECtx& c, const MessageType& t) {
    if (!c.ownBuf) c.st->encoding = false;
    luaL_error(c.L, "pb.encode: message type '%s' is not loaded (its file's import has not arrived)",
               t.fullName.c_str());
    std::abort();
}

void EncodeMessage(ECtx& c, const MessageType& t, int idx, int top, int depth) {
    lua_State* L = c.L;
    if (depth > kMaxDepth) {
        if (!c.ownBuf) c.st->encoding = false;
        luaL_error(L, "pb.encode: message '%s' nested too deeply (cyclic table?)", t.fullName.c_str());
    }
    // Field values stay on the stack until the end: one settop instead of a pop per field.
    int n = static_cast<int>(t.fields.size());
    Reserve(c, top, n + 10);
    int base = top;
    bool raw = lua_getmetatable(L, idx);
    if (raw) lua_pop(L, 1);
    // A plain table's fields are all read, then encoded. A few are read directly: cheaper
    // than a call into the reader, which pays off from about ten fields on.
    constexpr int kDirectFields = 8;
    const bool direct = n <= kDirectFields;
    if (!raw && n > 0 && (direct || HasReader(t))) {
        if (direct) {
            for (int i = 0; i < n; ++i) {
                lua_rawgeti(L, c.names, t.fields[static_cast<size_t>(i)].nameRef);
                lua_rawget(L, idx);
            }
        } else {
            PushReader(c, t, 0);
            lua_pushvalue(L, idx);
            lua_call(L, 1, n);
        }
        EncodeFields(c, t, base + 1, base + n, depth);
        lua_settop(L, base);
        return;
    }
    if (t.placeholder) {  // no fields, so never read through a reader
        lua_pushnil(L);
        if (lua_next(L, idx)) NotLoaded(c, t);
        return;
    }
    const bool zeroSkips = !c.opt->encodeDefaults;
    for (int i = 0; i < n; ++i) {
        const EncSlot& e = t.slots[static_cast<size_t>(i)];
        const Field& f = *e.field;
        const int slot = base + 1 + i;
        lua_rawgeti(L, c.names, f.nameRef);
        int type = lua_rawget(L, idx);
        if (type == LUA_TNIL) continue;
        if (e.op != EncOp::General && FastScalar(c, f, slot, type, true, zeroSkips && e.implicit)) continue;
        EncodeField(c, f, slot, slot, type, depth);
    }
    lua_settop(L, base);
}

void EncodeElement(ECtx& c, const Field& f, int at, int top, int type, int depth) {
    if (c.encHooks) type = EncodeHook(c, *f.message, at);
    if (type != LUA_TTABLE) FieldError(c, f, "table expected, got %s", luaL_typename(c.L, at));
    Buf& b = *c.buf;
    char* p = b.Ensure(c.L, 6);
    std::memcpy(p, f.tag, 5);
    size_t start = b.len + f.tagLen;
    b.len = start + 1;
    EncodeMessage(c, *f.message, at, top, depth + 1);
    b.FixLength(c.L, start);
}

// Repeated messages go through an array reader a chunk at a time: one call into Lua per chunk
// instead of one per element. The chunk's elements are pushed as its arguments after checking
// that each is a plain table; anything else (a wrong type, a metatable) sends the chunk element
// by element, which also raises the errors.
void EncodeRepeatedMessages(ECtx& c, const Field& f, int idx, int top, lua_Integer n, int depth) {
    lua_State* L = c.L;
    const MessageType& t = *f.message;
    if (depth + 1 > kMaxDepth) {
        if (!c.ownBuf) c.st->encoding = false;
        luaL_error(L, "pb.encode: message '%s' nested too deeply (cyclic table?)", t.fullName.c_str());
    }
    const int nf = static_cast<int>(t.fields.size());
    const bool arrays = HasReader(t) && !c.encHooks;  // a hook sees each element
    const int chunk = arrays ? ArrayChunk(t) : 1;
    constexpr int kBatch = 32;  // element by element: one settop per kBatch elements
    Reserve(c, top, std::max(chunk * nf + chunk, kBatch) + 12);
    for (lua_Integer i = 1; i <= n; i += chunk) {
        const int count = static_cast<int>(std::min<lua_Integer>(n - i + 1, chunk));
        if (arrays) {
            PushReader(c, t, count);
            bool plain = true;
            for (int k = 0; k < count && plain; ++k) {
                plain = lua_rawgeti(L, idx, i + k) == LUA_TTABLE;
                if (plain && lua_getmetatable(L, -1)) {
                    lua_pop(L, 1);
                    plain = false;
                }
            }
            if (plain) {
                lua_call(L, count, count * nf);
                EncodeFields(c, t, top + 1, top + count * nf, depth + 1, count, &f);
                lua_settop(L, top);
                continue;
            }
            lua_settop(L, top);
        }
        for (int k = 0; k < count; ++k) {
            int et = lua_rawgeti(L, idx, i + k);
            int at = top + k % kBatch + 1;
            EncodeElement(c, f, at, at, et, depth);
            if ((k + 1) % kBatch == 0) lua_settop(L, top);
        }
        lua_settop(L, top);
    }
}

int BufGc(lua_State* L) {
    StackGuard guard(L);
    static_cast<Buf*>(lua_touserdata(L, 1))->Free();
    return 0;
}

}  // namespace

int Encode(lua_State* L, State* st) {
    const SchemaSet* set = PushSet(L, st);
    int names = lua_gettop(L);
    const MessageType* t = CheckTypeCached(L, set, 1, names - 1);
    Buf* out = nullptr;
    if (!lua_isnil(L, 3) && !(out = TestBuffer(L, 3))) luaL_typeerror(L, 3, "pb.Buffer");
    if (!st->opt.encodeHooks) luaL_checktype(L, 2, LUA_TTABLE);  // with hooks, once the hook ran
    lua_getiuservalue(L, names - 1, 2);
    ECtx c{L, st, &st->buf, &st->opt, names, lua_gettop(L), false, 0, 0};
    if (st->opt.encodeHooks) {
        lua_getiuservalue(L, lua_upvalueindex(1), kEncHooksSlot);
        lua_pushnil(L);
        if (lua_next(L, -2)) {
            lua_pop(L, 2);
            c.encHooks = lua_gettop(L);  // none set: the codec runs as without hooks
        }
    }
    if (st->encoding) {
        // Re-entered (a finalizer ran pb.encode): this call takes its own buffer.
        auto* own = static_cast<Buf*>(lua_newuserdatauv(L, sizeof(Buf), 0));
        new (own) Buf();
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, BufGc);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        c.buf = own;
        c.ownBuf = true;
    } else {
        st->encoding = true;
        st->buf.len = 0;
        st->scratch.len = 0;
    }
    if (st->opt.encodeHooks && (c.encHooks ? EncodeHook(c, *t, 2) : lua_type(L, 2)) != LUA_TTABLE) {
        if (!c.ownBuf) st->encoding = false;
        luaL_typeerror(L, 2, "table");
    }
    int top = lua_gettop(L);
    EncodeMessage(c, *t, 2, top, 0);
    assert(lua_gettop(L) == top && "encoder left the Lua stack unbalanced");
    // The result goes right above the arguments: the working slots go first.
    if (c.ownBuf && !out) {
        lua_pushlstring(L, c.buf->data ? c.buf->data : "", c.buf->len);
        return KeepResults(L, 3, 1);  // the buffer's userdata lives until its bytes are copied
    }
    if (out) {
        if (!c.ownBuf) st->encoding = false;  // the copy runs no Lua code: nothing re-enters before it is done
        out->Bytes(L, c.buf->data, c.buf->len);
        lua_settop(L, 3);
        lua_pushvalue(L, 3);
    } else {
        lua_settop(L, 3);
        lua_pushlstring(L, st->buf.data ? st->buf.data : "", st->buf.len);
        st->encoding = false;  // only now: a finalizer run by that allocation may encode
    }
    if (!c.ownBuf && st->buf.cap > (1u << 20)) st->buf.Free();  // do not pin one huge message's memory
    return 1;
}

}  // namespace Vesk::Pb
