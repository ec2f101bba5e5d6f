// pb.unpack, slice:unpack, slice:enter and pb.pack on arbitrary bytes and formats: every letter,
// positions moved anywhere, lengths that run past the end. Each call returns values (nil where
// the data ends) or raises a pb error; the slice's levels stay within their data.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>

#include "lua/pb/PbModule.h"

namespace {

// The script carves one input into overlapping parts: byte 1 sets the format length n, the next n
// bytes pick letters and the rest is the body. With byte 1 equal to 2, n is 3, bytes 2 to 4 give
// the format and the body starts at byte 5. The last eight bytes also become arguments from -4 to
// 11, so positions can be negative or too large. The pack format reuses the body's first bytes.
const char* kScript = R"(
    local pb = require 'pb'
    local slice = require 'pb.slice'
    local letters = 'vdqscbfFijuxyIJUXYze@*+'
    local packLetters = 'vdqsbijuJ()#'

    local function format(data, from, n, set)
        local f = {}
        for i = 1, n do
            local b = (data:byte(from + i) or 0) % #set + 1
            f[i] = set:sub(b, b)
        end
        return table.concat(f)
    end

    local function expect(pattern, ok, err)
        if not ok then assert(type(err) == 'string' and err:find(pattern, 1, true), err) end
    end

    function check(data)
        if #data == 0 then return end
        local n = data:byte(1) % 8 + 1
        local fmt = format(data, 1, n, letters)
        local body = data:sub(n + 2)
        local args = {}
        for i = 1, 8 do args[i] = (data:byte(#data - i + 1) or 0) % 16 - 4 end
        expect('pb.unpack', pcall(pb.unpack, body, fmt, table.unpack(args)))
        local s = slice.new(body)
        for _ = 1, 4 do
            local ok, err = pcall(s.enter, s)
            if not ok then
                expect('pb.slice', ok, err)
                break
            end
            expect('pb.unpack', pcall(s.unpack, s, fmt, table.unpack(args)))
        end
        for level = 1, s:level() do
            local pos, i, j = s:level(level)
            assert(i <= pos and pos <= j + 1, 'level out of its data')
        end
        local pfmt = format(data, n + 1, data:byte(2) and data:byte(2) % 12 or 0, packLetters)
        local values = {}
        for i = 1, 12 do values[i] = (data:byte(i + 2) or 0) - 64 end
        local ok, out = pcall(pb.pack, pfmt, table.unpack(values))
        if ok then assert(type(out) == 'string') else expect('pb.pack', ok, out) end
    end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        // Has to precede the script, which requires pb and pb.slice as it loads.
        Vesk::Pb::RegisterBuiltins(s);
        if (luaL_dostring(s, kScript) != LUA_OK) std::abort();
        return s;
    }();
    // The function goes on the stack before its argument, as lua_pcall expects. Empty input needs
    // no guard here, since check returns at once.
    lua_getglobal(L, "check");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    // No results are requested, so a successful call leaves the stack as it was and repeated runs
    // do not grow it.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    // The state lives as long as the process, so garbage is collected a step at a time between
    // inputs.
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
