// Encoder from Lua tables to protobuf wire bytes.
// Lua errors unwind these frames with longjmp, so nothing here owns a resource with a destructor:
// output goes to a buffer owned by the module state, everything else lives on the Lua stack.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <new>

#include "lua/pb/PbInternal.h"

namespace Vesk::Pb {

namespace {

constexpr int kMaxDepth = 100;

struct MapRec {
    size_t start, end;  // entry bytes in the output buffer
    int64_t ikey;
    size_t skeyOff, skeyLen;  // string keys: offset of the key bytes in the buffer
};

struct ECtx {
    lua_State* L;
    State* st;
    Buf* buf;
    const Options* opt;
    int names;
    bool ownBuf;
    int reserved;  // stack slots up to this index are known to be available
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
    lua_pushfstring(L, "pb.encode: field '%s.%s' (%s): %s", f.owner->fullName.c_str(), f.name.c_str(),
                    KindName(f.kind), what);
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

bool IsUnsigned64(Kind k) {
    return k == Kind::Uint64 || k == Kind::Fixed64;
}

// An integer for kind `k` from the value at idx: Lua integers, integral floats and integer text.
// Unsigned 64-bit kinds take the two's complement bit pattern of negative Lua integers.
int64_t CheckInteger(ECtx& c, const Field& f, Kind k, int idx) {
    lua_State* L = c.L;
    int64_t v = 0;
    bool big = false;  // above INT64_MAX (only meaningful for unsigned 64-bit kinds)
    int isInt;
    v = lua_tointegerx(L, idx, &isInt);  // the common case in one call
    switch (isInt ? LUA_TNONE : lua_type(L, idx)) {
        case LUA_TNONE:
            break;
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
        default:
            FieldError(c, f, "integer expected, got %s", luaL_typename(L, idx));
    }
    bool ok = true;
    switch (k) {
        case Kind::Int32:
        case Kind::Sint32:
        case Kind::Sfixed32:
        case Kind::Enum:
            ok = !big && v >= INT32_MIN && v <= INT32_MAX;
            break;
        case Kind::Uint32:
        case Kind::Fixed32:
            ok = !big && v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
            break;
        case Kind::Int64:
        case Kind::Sint64:
        case Kind::Sfixed64:
            ok = !big;
            break;
        default:
            break;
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

inline void PutTag(ECtx& c, const uint8_t* tag, uint8_t n) {
    char* p = c.buf->Ensure(c.L, n);
    std::memcpy(p, tag, n);
    c.buf->len += n;
}

void EncodeMessage(ECtx& c, const MessageType& t, int idx, int top, int depth);

// lua_checkstack only when the known reserve runs out: nested messages would call it each time.
void Reserve(ECtx& c, int top, int n) {
    if (top + n <= c.reserved) return;
    if (!lua_checkstack(c.L, n + 64)) {
        if (!c.ownBuf) c.st->encoding = false;
        luaL_error(c.L, "pb.encode: stack overflow");
    }
    c.reserved = top + n + 64;
}

void EncodeSubMessage(ECtx& c, const Field& f, int idx, int top, int type, int depth) {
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

int CompareMapKeys(const Buf& b, Kind k, const MapRec& x, const MapRec& y) {
    if (k == Kind::String || k == Kind::Bytes) {
        size_t n = std::min(x.skeyLen, y.skeyLen);
        int r = n ? std::memcmp(b.data + x.skeyOff, b.data + y.skeyOff, n) : 0;
        if (r) return r;
        return x.skeyLen < y.skeyLen ? -1 : x.skeyLen > y.skeyLen;
    }
    if (k == Kind::Uint32 || k == Kind::Uint64 || k == Kind::Fixed32 || k == Kind::Fixed64 ||
        k == Kind::Bool) {
        auto a = static_cast<uint64_t>(x.ikey), z = static_cast<uint64_t>(y.ikey);
        return a < z ? -1 : a > z;
    }
    return x.ikey < y.ikey ? -1 : x.ikey > y.ikey;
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
    int val = top + 2, key = val + 1;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pushvalue(L, -2);  // converting a copy keeps lua_next's key intact
        int keyType = kf.kind == Kind::Bool ? lua_type(L, key) : LUA_TNUMBER;
        int valType = lua_type(L, val);
        MapRec rec{};
        rec.start = c.buf->len;
        PutTag(c, f.tag, f.tagLen);
        size_t lenPos = c.buf->len;
        c.buf->Ensure(L, 1);
        c.buf->len++;
        if (stringKey) {
            size_t before = c.buf->len;
            EncodeValue(c, kf, key, key, keyType, true, false, depth);
            // Key bytes are what follows the one-byte tag and the length varint.
            size_t total = c.buf->len - before - 1;
            int vs = 1;
            while (VarintSize(total - static_cast<size_t>(vs)) != vs) ++vs;
            rec.skeyLen = total - static_cast<size_t>(vs);
        } else if (kf.kind == Kind::Bool) {
            EncodeValue(c, kf, key, key, keyType, true, false, depth);
            rec.ikey = lua_toboolean(L, key);
        } else {
            rec.ikey = CheckInteger(c, kf, kf.kind, key);
            EncodeValue(c, kf, key, key, keyType, true, false, depth);
        }
        EncodeValue(c, vf, val, key, valType, true, false, depth);
        size_t entryLen = c.buf->len - lenPos - 1;
        c.buf->FixLength(L, lenPos);
        rec.end = c.buf->len;
        if (stringKey)
            rec.skeyOff = lenPos + static_cast<size_t>(VarintSize(entryLen) + 1 + VarintSize(rec.skeyLen));
        std::memcpy(scratch.Ensure(L, sizeof(MapRec)), &rec, sizeof(MapRec));
        scratch.len += sizeof(MapRec);
        ++count;
        lua_pop(L, 2);
    }
    if (count > 1) {
        auto* recs = reinterpret_cast<MapRec*>(scratch.data + base);
        Kind k = kf.kind;
        const Buf& out = *c.buf;
        std::sort(recs, recs + count,
                  [&](const MapRec& x, const MapRec& y) { return CompareMapKeys(out, k, x, y) < 0; });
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
    for (lua_Integer i = 1; i <= n; ++i) {
        int et = lua_rawgeti(L, idx, i);
        int at = base + static_cast<int>((i - 1) % kBatch) + 1;
        EncodeValue(c, f, at, at, et, !f.packed, false, depth);
        if (i % kBatch == 0) lua_settop(L, base);
    }
    lua_settop(L, base);
    if (f.packed) c.buf->FixLength(L, start);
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
    int base = top, slot = base;
    for (const Field& f : t.fields) {
        ++slot;
        lua_rawgeti(L, c.names, f.nameRef);
        int type = lua_rawget(L, idx);
        if (type != LUA_TNIL) EncodeField(c, f, slot, slot, type, depth);
    }
    lua_settop(L, base);
}

int BufGc(lua_State* L) {
    static_cast<Buf*>(lua_touserdata(L, 1))->Free();
    return 0;
}

}  // namespace

int Encode(lua_State* L, State* st) {
    lua_settop(L, 2);
    const SchemaSet* set = PushSet(L, st);
    int names = lua_gettop(L);
    const MessageType* t = CheckType(L, set, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    ECtx c{L, st, &st->buf, &st->opt, names, false, 0};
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
    int top = lua_gettop(L);
    EncodeMessage(c, *t, 2, top, 0);
    assert(lua_gettop(L) == top && "encoder left the Lua stack unbalanced");
    lua_pushlstring(L, c.buf->data ? c.buf->data : "", c.buf->len);
    if (!c.ownBuf) {
        st->encoding = false;
        if (st->buf.cap > (1u << 20)) st->buf.Free();  // do not pin one huge message's memory
    }
    return 1;
}

}  // namespace Vesk::Pb
