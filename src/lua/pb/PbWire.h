#pragma once
// Wire-format primitives shared by the codec, pack/unpack and the buffer/slice types.
// Everything here is trivially destructible: Lua errors may unwind through these frames.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

namespace Vesk::Pb {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// From the bit length b: ceil(b / 7) as (9b + 64) / 64, for b in 1..64.
inline int VarintSize(uint64_t v) { return ((64 - __builtin_clzll(v | 1)) * 9 + 64) / 64; }

// Varints of 5 bytes and more (64-bit ids, timestamps) spread 28 bits into 4 bytes at a time.
__attribute__((noinline)) inline char* PutVarintLong(char* p, uint64_t v) {
    while (v >= (uint64_t{1} << 28)) {
        uint32_t x =
            static_cast<uint32_t>((v & 0x7f) | (v << 1 & 0x7f00) | (v << 2 & 0x7f0000) | (v << 3 & 0x7f000000));
        x |= 0x80808080u;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(x >> (8 * i));
        p += 4;
        v >>= 28;
    }
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

// One and two bytes inline, the common cases.
inline __attribute__((always_inline)) char* PutVarint(char* p, uint64_t v) {
    if (v < 0x80) {
        *p = static_cast<char>(v);
        return p + 1;
    }
    if (v < 0x4000) {
        p[0] = static_cast<char>(v | 0x80);
        p[1] = static_cast<char>(v >> 7);
        return p + 2;
    }
    return PutVarintLong(p, v);
}

// Little-endian fixed-width values; return the end.
inline char* PutFixed32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
    return p + 4;
}
inline char* PutFixed64(char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
    return p + 8;
}

// memcpy for the short strings most fields hold, without a library call.
inline __attribute__((always_inline)) void CopyBytes(char* p, const char* s, size_t n) {
    if (n > 16) {
        std::memcpy(p, s, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(p, &a, 8);
        std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(p, &a, 4);
        std::memcpy(p + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) p[i] = s[i];
    }
}

inline uint64_t ZigZag64(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline uint32_t ZigZag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
inline int64_t UnZigZag64(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1)); }
inline int32_t UnZigZag32(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

// Growable byte buffer with malloc'd storage. Growth failure raises a Lua memory error, so the
// owner must free it from a __gc or reuse it; it never throws.
struct Buf {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;

    void Free() {
        std::free(data);
        data = nullptr;
        len = cap = 0;
    }
    char* Ensure(lua_State* L, size_t extra) {
        if (cap - len < extra) Grow(L, extra);
        return data + len;
    }
    void Grow(lua_State* L, size_t extra) {
        size_t need = len + extra;
        if (need < len) luaL_error(L, "pb: buffer too large");
        size_t ncap = cap ? cap : 64;
        while (ncap < need) ncap = ncap * 2 < ncap ? need : ncap * 2;
        char* p = static_cast<char*>(std::realloc(data, ncap));
        if (!p) luaL_error(L, "pb: out of memory");
        data = p;
        cap = ncap;
    }
    void Varint(lua_State* L, uint64_t v) {
        char* p = Ensure(L, 10);
        len = static_cast<size_t>(PutVarint(p, v) - data);
    }
    void Fixed32(lua_State* L, uint32_t v) {
        PutFixed32(Ensure(L, 4), v);
        len += 4;
    }
    void Fixed64(lua_State* L, uint64_t v) {
        PutFixed64(Ensure(L, 8), v);
        len += 8;
    }
    void Bytes(lua_State* L, const char* s, size_t n) {
        char* p = Ensure(L, n);
        if (n) std::memcpy(p, s, n);
        len += n;
    }
    // Writes the length prefix for the bytes appended since `start`, where one byte was reserved.
    void FixLength(lua_State* L, size_t start) {
        size_t n = len - start - 1;
        if (n < 0x80) {
            data[start] = static_cast<char>(n);
            return;
        }
        int extra = VarintSize(n) - 1;
        Ensure(L, static_cast<size_t>(extra));
        std::memmove(data + start + 1 + extra, data + start + 1, n);
        PutVarint(data + start, n);
        len += static_cast<size_t>(extra);
    }
    // Inserts at `at` the varint length of the bytes after it; returns the varint's size.
    size_t InsertLength(lua_State* L, size_t at) {
        size_t n = len - at;
        auto k = static_cast<size_t>(VarintSize(n));
        Ensure(L, k);
        std::memmove(data + at + k, data + at, n);
        PutVarint(data + at, n);
        len += k;
        return k;
    }
};

// Bounded reader over bytes that outlive it. Returns false on truncation instead of raising, so
// callers choose the error message.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;

    bool Varint(uint64_t& out) {
        if (p < end && *p < 0x80) {
            out = *p++;
            return true;
        }
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p >= end) return false;
            uint8_t b = *p++;
            if (shift == 63 && b > 1) return false;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (b < 0x80) {
                out = v;
                return true;
            }
        }
        return false;
    }
    bool Fixed32(uint32_t& out) {
        if (end - p < 4) return false;
        out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
              static_cast<uint32_t>(p[3]) << 24;
        p += 4;
        return true;
    }
    bool Fixed64(uint64_t& out) {
        if (end - p < 8) return false;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        out = v;
        p += 8;
        return true;
    }
    bool Length(Reader& sub) {
        uint64_t n;
        if (!Varint(n) || n > static_cast<uint64_t>(end - p)) return false;
        sub.p = p;
        sub.end = p + n;
        p += n;
        return true;
    }
    // Skips one value of the given wire type (groups recursively, bounded by depth).
    bool Skip(uint32_t wire, uint32_t number, int depth = 0) {
        uint64_t v;
        uint32_t u;
        Reader sub;
        switch (wire) {
            case kVarint: return Varint(v);
            case kFixed64: return Fixed64(v);
            case kFixed32: return Fixed32(u);
            case kBytes: return Length(sub);
            case kStartGroup:
                if (depth > 100) return false;
                for (;;) {
                    uint64_t tag;
                    if (!Varint(tag)) return false;
                    uint32_t w = static_cast<uint32_t>(tag & 7);
                    uint64_t num = tag >> 3;
                    if (w == kEndGroup) return num == number;
                    if (num == 0 || num > 0x1fffffff || !Skip(w, static_cast<uint32_t>(num), depth + 1)) return false;
                }
            default: return false;
        }
    }
};

}  // namespace Vesk::Pb
