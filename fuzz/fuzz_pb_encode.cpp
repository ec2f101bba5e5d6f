// pb.encode of Lua tables built from arbitrary bytes against a rich schema: mostly well-typed
// values with wrong ones mixed in. The encoder reads plain tables through its Lua field readers
// and tables with a metatable through raw lookups; the same table both ways must succeed or fail
// together and give the same bytes. A successful encoding must be a fixed point of decode+encode.

#include "PbFuzzState.h"

namespace {

// The script treats the input as a stream of choices. Byte 1 picks the root type (8 % 7 + 1 = 2,
// game.PlayerState) and byte() hands out the rest in order, so a new read shifts what saved inputs
// mean. For a plain int32 field, 1, 21, 7 means present (1 % 3 is not 0), fitting (21 is not below
// 16) and negated (21 % 5 is 1): -7. Past the end byte() gives 0, which skips fields and empties
// lists, and nesting stops once depth passes 4, so building ends. check then encodes the table and
// its sealed copy.
const char* kScript = R"(
    local pb = require 'pb'
    local types = {'vt.AllTypes', 'game.PlayerState', 'vt2.Legacy', 'vt.Tree', 'vt.Recursive', 'vx.Base', 'vy.Holder'}
    local src, pos
    local function byte() pos = pos + 1 return src:byte(pos) or 0 end

    local ints = {'int32', 'int64', 'uint32', 'uint64', 'sint32', 'sint64', 'fixed32', 'fixed64',
                  'sfixed32', 'sfixed64'}
    local isInt = {} for _, k in ipairs(ints) do isInt[k] = true end

    local message
    -- A value for a field of type `ty`: usually fitting, sometimes not.
    local function value(ty, depth)
        local b = byte()
        if b < 16 then  -- anything at all
            local k = b % 8
            if k == 0 then return 'x' .. byte() elseif k == 1 then return byte() * 0.5
            elseif k == 2 then return {} elseif k == 3 then return b % 2 == 0
            elseif k == 4 then return tostring(byte()) elseif k == 5 then return -byte() * 65537
            elseif k == 6 then return math.mininteger + byte() else return byte() end
        end
        if isInt[ty] then
            local k = b % 5
            if k == 0 then return byte() elseif k == 1 then return -byte()
            elseif k == 2 then return byte() * 16777259 * 1031 elseif k == 3 then return 0
            else return math.maxinteger - byte() end
        elseif ty == 'bool' then return b % 2 == 0
        elseif ty == 'float' or ty == 'double' then return (byte() - 128) / 4
        elseif ty == 'string' or ty == 'bytes' then return ('ab\0'):rep(byte() % 9)
        end
        local _, _, kind = pb.type(ty)
        if kind == 'enum' then
            if b % 2 == 0 then return pb.enum(ty, byte() % 4) or byte() % 4 end
            return byte() % 4
        end
        if depth > 4 then return nil end
        return message(ty, depth + 1)
    end

    message = function(ty, depth)
        local t, oneofs = {}, {}
        for name, _, fty, _, label, oneof in pb.fields(ty) do
            local b = byte()
            -- At most one member of a oneof: with two, both are written and a decoder keeps the
            -- last, so the encoding could not be stable.
            if b % 3 ~= 0 and not (oneof and oneofs[oneof]) then
                if oneof then oneofs[oneof] = true end
                local _, _, kind = pb.type(fty)
                if kind == 'map' then
                    local _, _, kty = pb.field(fty, 'key')
                    local _, _, vty = pb.field(fty, 'value')
                    local m = {}
                    -- Keys of their own Lua type only: 0 and '0' are two Lua keys but one map key,
                    -- which a decoder would merge.
                    local keyType = isInt[kty] and 'number' or kty == 'bool' and 'boolean' or 'string'
                    for _ = 1, byte() % 5 do
                        local k = value(kty, depth)
                        if type(k) == keyType then m[k] = value(vty, depth) end
                    end
                    t[name] = m
                elseif label == 'repeated' or label == 'packed' then
                    local a = {}
                    for i = 1, byte() % 24 do a[i] = value(fty, depth) end
                    t[name] = a
                else
                    t[name] = value(fty, depth)
                end
            end
        end
        return t
    end

    -- The same tree with an empty metatable on every table.
    local function sealed(t, seen)
        if type(t) ~= 'table' then return t end
        local c = setmetatable({}, {})
        for k, v in pairs(t) do c[k] = sealed(v) end
        return c
    end

    function check(data)
        src, pos = data, 1
        local ty = types[data:byte(1) % #types + 1]
        local t = message(ty, 0)
        local ok, once = pcall(pb.encode, ty, t)
        local ok2, raw = pcall(pb.encode, ty, sealed(t))
        assert(ok == ok2, 'readers and raw lookups disagree: ' .. tostring(once) .. ' / ' .. tostring(raw))
        if not ok then
            assert(type(once) == 'string' and once:find('pb.encode'), once)
            return
        end
        assert(once == raw, 'readers and raw lookups give different bytes')
        local twice = pb.encode(ty, pb.decode(ty, once))
        assert(once == twice, 'encoding is not stable: ' .. ty .. '\n' .. pb.tohex(once) .. '\n' .. pb.tohex(twice))
    end
)";

}  // namespace

// Hands the whole input to check as one Lua string. Nothing is parsed on this side, so the meaning
// of a byte is set by the script alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty string has no byte 1: data:byte(1) would give nil, and the remainder in check's
    // type choice would raise an error before anything is encoded.
    if (size < 1) return 0;
    // Built at the first non-empty input and kept for later ones. Script variables survive between
    // runs, which is why check sets src and pos afresh; without that, a result would depend on the
    // inputs before it.
    static lua_State* L = Vesk::Pb::Fuzz::NewState(kScript);
    Vesk::Pb::Fuzz::Check(L, [&](lua_State* s) {
        // The explicit length matters: the input may contain zero bytes and has no terminator, so
        // lua_pushstring could cut it short or read past its end.
        lua_pushlstring(s, reinterpret_cast<const char*>(data), size);
        // The number of values pushed above, matching check's single parameter; it has to change
        // along with the pushes.
        return 1;
    });
    return 0;
}
