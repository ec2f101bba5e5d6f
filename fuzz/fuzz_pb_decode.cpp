// pb.decode of arbitrary bytes against a rich schema (every field kind, maps, oneofs, groups,
// recursion, extensions), under varying options and encode hooks. A successful decode must encode again, and that
// encoding must be a fixed point of decode+encode.

#include "PbFuzzState.h"

namespace {

const char* kScript = R"(
    local pb = require 'pb'
    local types = {'vt.AllTypes', 'vt2.Legacy', 'game.PlayerState', 'vt.Recursive', 'vt.Inner', 'vx.Base', 'vy.Holder'}
    local int64 = {'int64_as_number', 'int64_as_string', 'int64_as_hexstring', 'int64_as_number'}
    local defaults = {'auto_default_values', 'use_default_values', 'no_default_values', 'auto_default_values'}
    pb.hook('vt.Inner', function(t) t.hooked = nil; return t end)
    pb.encode_hook('vt.Inner', function(t) return t end)
    function check(mode, data)
        local ty = types[mode % #types + 1]
        pb.option(int64[(mode >> 3) % 4 + 1], defaults[(mode >> 5) % 4 + 1],
                  mode & 0x80 ~= 0 and 'enum_as_value' or 'enum_as_name',
                  mode & 0x100 ~= 0 and 'enable_hooks' or 'disable_hooks',
                  mode & 0x200 ~= 0 and 'decode_default_array' or 'no_decode_default_array',
                  mode & 0x400 ~= 0 and 'decode_default_message' or 'no_decode_default_message',
                  mode & 0x800 ~= 0 and 'enable_enchooks' or 'disable_enchooks')
        local ok, t = pcall(pb.decode, ty, data)
        if not ok then
            assert(type(t) == 'string' and t:find('pb.decode'), t)
            return
        end
        local once = pb.encode(ty, t)
        local twice = pb.encode(ty, pb.decode(ty, once))
        assert(once == twice, 'encoding is not stable')
    end
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static lua_State* L = Vesk::Pb::Fuzz::NewState(kScript);
    Vesk::Pb::Fuzz::Check(L, [&](lua_State* s) {
        lua_pushinteger(s, data[0] | data[1] << 8);
        lua_pushlstring(s, reinterpret_cast<const char*>(data + 2), size - 2);
        return 2;
    });
    return 0;
}
