-- The documented pb API, table by table: the pb functions, the options, pb.state, the pack and
-- unpack formats, pb.buffer, pb.slice, pb.conv and pb.io. Returns the list of {name, function}
-- sections; PbConformanceTest.cpp runs each in a fresh Lua state with the globals DESC (the
-- combined descriptor set of tests/fixtures/pb), DESC_DIR (each proto's own set, <name>.desc,
-- without its imports) and TMP (an empty directory).

local pb = require 'pb'
local buffer = require 'pb.buffer'
local slice = require 'pb.slice'
local conv = require 'pb.conv'
local pbio = require 'pb.io'

local sections = {}
local function section(name, fn) sections[#sections + 1] = {name, fn} end

local function eq(got, want, what)
    if got ~= want then error(('%s: got %s, want %s'):format(what, tostring(got), tostring(want)), 2) end
end
local function hex(s) return pb.tohex(s) end
local function raises(pattern, fn, ...)
    local ok, err = pcall(fn, ...)
    if ok then error('expected an error matching ' .. pattern, 2) end
    if not tostring(err):find(pattern, 1, true) then error(('error %q does not contain %q'):format(err, pattern), 2) end
end

section('pb.load, pb.loadfile, pb.clear', function()
    eq(pb.loadfile(DESC), true, 'loadfile')
    local ok, err = pb.load('not a descriptor set')
    assert(ok == false and err:find('pb.load'), err)
    ok, err = pb.loadfile(TMP .. '/missing.pb')
    assert(ok == false and err:find('cannot open'), err)
    assert(pb.type('vt.Inner'), 'a failed load keeps what was loaded')
    pb.clear('vt.Inner')
    assert(pb.type('vt.Inner') == nil and pb.type('vt.AllTypes'))
    pb.clear()
    assert(pb.type('vt.AllTypes') == nil)
    eq(pb.load(assert(pbio.read(DESC))), true, 'load')
end)

section('pb.load in any order', function()
    -- A file whose import is not loaded yet: its own types work at once, the imported ones
    -- once the import arrives.
    assert(pb.loadfile(DESC_DIR .. '/uses.desc'))
    assert(pb.type('vu.Uses') and pb.type('vt.Inner') == nil)
    eq(select(3, pb.field('vu.Uses', 'inner')), '.vt.Inner', 'type of a field whose type is not loaded')
    local early = pb.decode('vu.Uses', pb.encode('vu.Uses', {n = 3, color = 2}))
    assert(early.n == 3 and early.color == 2)
    raises("message type 'vt.Inner' is not loaded", pb.encode, 'vu.Uses', {inner = {id = 1}})
    eq(hex(pb.encode('vu.Uses', {inner = {}})), '12 00', 'an empty message of a type not loaded yet')
    assert(pb.loadfile(DESC_DIR .. '/scalars3.desc'))
    local t = pb.decode('vu.Uses', pb.encode('vu.Uses', {inner = {id = 4}, inners = {{label = 'a'}}, color = 'GREEN',
                                                           by_name = {k = {id = 5}}}))
    assert(t.inner.id == 4 and t.inners[1].label == 'a' and t.color == 'GREEN' and t.by_name.k.id == 5)
    -- an extension that arrives before the message it extends
    assert(pb.loadfile(DESC_DIR .. '/ext_more.desc'))
    assert(pb.type('vy.Holder') and pb.type('vx.Base') == nil)
    assert(pb.loadfile(DESC_DIR .. '/ext2.desc'))
    eq(pb.field('vx.Base', 'more'), 'more', 'extension from the earlier file')
    eq(pb.decode('vy.Holder', pb.encode('vy.Holder', {base = {more = 'x', ext_v = 1}})).base.more, 'x', 'more')
end)

section('pb.encode', function()
    assert(pb.loadfile(DESC))
    eq(hex(pb.encode('vt.Inner', {id = 1, label = 'a'})), '08 01 12 01 61', 'encode')
    local b = buffer.new('x')
    eq(pb.encode('vt.Inner', {id = 1}, b), b, 'encode into a buffer returns it')
    eq(hex(b:result()), '78 08 01', 'encode appends')
    pb.encode('vt.Inner', {id = 2}, b)
    eq(hex(b:result()), '78 08 01 08 02', 'a second encode appends again')
    raises('pb.Buffer expected', pb.encode, 'vt.Inner', {}, 'not a buffer')
    raises("type 'vt.Nope' does not exist", pb.encode, 'vt.Nope', {})
    -- a failed encode leaves the buffer as it was
    assert(not pcall(pb.encode, 'vt.Inner', {id = 'x'}, b))
    eq(#b, 5, 'buffer after a failed encode')
end)

section('pb.decode', function()
    assert(pb.loadfile(DESC))
    local bytes = pb.encode('vt.Inner', {id = 7, values = {1, 2}})
    local t = pb.decode('vt.Inner', bytes)
    assert(t.id == 7 and t.values[2] == 2 and t.label == '')
    -- no data: the default message
    t = pb.decode('vt.Inner')
    assert(t.id == 0 and t.label == '' and t.values == nil)
    assert(next(pb.decode('vt2.Legacy')) == nil, 'proto2 defaults are not filled in by default')
    eq(pb.decode('vt2.Legacy', nil).id, nil, 'nil data')
    -- into a given table, from a buffer or a slice
    local into = {keep = true}
    eq(pb.decode('vt.Inner', bytes, into), into, 'decode into a table returns it')
    assert(into.keep and into.id == 7)
    eq(pb.decode('vt.Inner', buffer.new(bytes)).id, 7, 'from a buffer')
    eq(pb.decode('vt.Inner', slice.new(bytes)).id, 7, 'from a slice')
end)

section('schema queries', function()
    assert(pb.loadfile(DESC))
    local name, base, kind = pb.type('vt.AllTypes')
    assert(name == '.vt.AllTypes' and base == 'AllTypes' and kind == 'message')
    eq(select(3, pb.type('vt.Color')), 'enum', 'enum kind')
    eq(select(3, pb.type('vt.AllTypes.MStrIntEntry')), 'map', 'map kind')
    local seen = {}
    for n in pb.types() do seen[n] = true end
    assert(seen['.vt.Inner'] and seen['.vx.Base'] and seen['.vt.Color'])
    local fname, number, ftype, default, label = pb.field('vt2.Legacy', 'level')
    assert(fname == 'level' and number == 3 and ftype == 'int32' and default == 7 and label == 'optional')
    eq(pb.field('vt2.Legacy', 1), 'id', 'field by number')
    local names = {}
    for n in pb.fields('vt.Inner') do names[#names + 1] = n end
    eq(table.concat(names, ','), 'id,label,values', 'fields')
    eq(pb.enum('vt.Color', 'GREEN'), 2, 'enum by name')
    eq(pb.enum('vt.Color', -3), 'BLUE', 'enum by number')
    eq(pb.typefmt('sint64'), 'J', 'typefmt')
end)

section('pb.defaults, pb.hook, pb.encode_hook', function()
    assert(pb.loadfile(DESC))
    eq(pb.defaults('vt2.Legacy').level, 7, 'defaults')
    local bytes = pb.encode('vt.AllTypes', {f_message = {id = 1}, r_message = {{id = 2}}})
    eq(pb.hook('vt.Inner', function(t) t.seen = true end), nil, 'no previous hook')
    pb.option 'enable_hooks'
    local t = pb.decode('vt.AllTypes', bytes)
    assert(t.f_message.seen and t.r_message[1].seen)
    pb.option 'disable_hooks'
    -- encode hooks: called for each message of the type, their result (unless nil) is encoded
    local double = function(v) return {id = v.id * 2} end
    eq(pb.encode_hook('vt.Inner', double), nil, 'no previous encode hook')
    eq(pb.encode_hook('vt.Inner'), double, 'encode_hook(type) gives the hook')
    eq(hex(pb.encode('vt.Inner', {id = 2})), '08 02', 'hooks are off by default')
    pb.option 'enable_enchooks'
    eq(hex(pb.encode('vt.Inner', {id = 2})), '08 04', 'the hook runs on the message itself')
    t = pb.decode('vt.AllTypes', pb.encode('vt.AllTypes', {f_message = {id = 1}, r_message = {{id = 2}, {id = 3}},
                                                           m_int_msg = {[9] = {id = 4}}, o_msg = {id = 5}}))
    assert(t.f_message.id == 2 and t.r_message[1].id == 4 and t.r_message[2].id == 6)
    assert(t.m_int_msg[9].id == 8 and t.o_msg.id == 10)
    -- a hook may turn any value into the message's table
    pb.encode_hook('vt.Inner', function(v) if type(v) == 'number' then return {id = v} end end)
    eq(hex(pb.encode('vt.Inner', 3)), '08 03', 'a number turned into a message')
    eq(pb.decode('vt.AllTypes', pb.encode('vt.AllTypes', {f_message = 6})).f_message.id, 6, 'nested')
    pb.encode_hook('vt.Inner', function() error('hook failed') end)
    raises('hook failed', pb.encode, 'vt.Inner', {})
    pb.encode_hook('vt.Inner', nil)
    eq(hex(pb.encode('vt.Inner', {id = 2})), '08 02', 'hook removed; encoder usable after the error')
    pb.option 'disable_enchooks'
end)

section('pb.option', function()
    assert(pb.loadfile(DESC))
    for _, name in ipairs{'enum_as_name', 'enum_as_value', 'int64_as_number', 'int64_as_string',
                          'int64_as_hexstring', 'auto_default_values', 'no_default_values', 'use_default_values',
                          'use_default_metatable', 'no_default_metatable', 'enable_hooks', 'disable_hooks',
                          'enable_enchooks', 'disable_enchooks', 'encode_default_values', 'no_encode_default_values',
                          'decode_default_array', 'no_decode_default_array', 'encode_order', 'no_encode_order',
                          'decode_default_message', 'no_decode_default_message'} do
        pb.option(name)
    end
    raises("invalid option 'nope'", pb.option, 'nope')
    pb.option('enum_as_name', 'int64_as_number', 'auto_default_values', 'no_default_metatable',
              'no_encode_default_values', 'no_decode_default_array', 'no_decode_default_message')
    -- encode_order: equal data gives equal bytes, whatever order the table was built in
    pb.option 'encode_order'
    local a, b = {m_str_int = {}}, {m_str_int = {}}
    for i = 1, 30 do a.m_str_int['k' .. i] = i end
    for i = 30, 1, -1 do b.m_str_int['k' .. i] = i end
    eq(pb.encode('vt.AllTypes', a), pb.encode('vt.AllTypes', b), 'encode_order')
    -- decode_default_message: absent message fields decode to their default message
    eq(pb.decode('vt.AllTypes', '').f_message, nil, 'no_decode_default_message')
    pb.option 'decode_default_message'
    local t = pb.decode('vt.AllTypes', '')
    assert(t.f_message and t.f_message.id == 0 and t.f_message.label == '')
    assert(t.o_msg == nil and t.r_message == nil, 'oneof members and repeated fields stay absent')
    eq(pb.decode('vt.Recursive', '').child, nil, 'a type is not filled in inside itself')
    local h = pb.decode('vy.Holder', pb.encode('vy.Holder', {n = 1}))
    assert(type(h.base) == 'table' and h.base.id == nil)
    eq(pb.decode('vt.AllTypes', pb.encode('vt.AllTypes', {f_message = {id = 3}})).f_message.id, 3, 'present stays')
end)

section('pb.state', function()
    assert(pb.loadfile(DESC))
    local first = pb.state()
    assert(tostring(first):find('^pb.State: '))
    eq(pb.state(), first, 'the same handle for the same state')
    pb.option 'enum_as_value'
    pb.hook('vt.Inner', function(t) t.hooked = true end)
    -- pb.state(nil): a fresh, empty state; the old one comes back
    eq(pb.state(nil), first, 'pb.state(nil) returns the old state')
    assert(pb.type('vt.Inner') == nil)
    assert(pb.loadfile(DESC_DIR .. '/game.desc'))
    assert(pb.type('game.PlayerState') and pb.type('vt.Inner') == nil)
    eq(pb.decode('game.PlayerState', pb.encode('game.PlayerState', {faction = 2})).faction, 'FACTION_BLUE',
       'a fresh state has the default options')
    local second = pb.state(first)
    assert(second ~= first and pb.state() == first)
    -- the first state's types, options and hooks are back
    assert(pb.type('vt.Inner'))
    eq(pb.decode('vt.AllTypes', pb.encode('vt.AllTypes', {f_enum = 'GREEN'})).f_enum, 2, 'options came back')
    eq(pb.hook('vt.Inner') ~= nil, true, 'hooks came back')
    eq(pb.state(second), first, 'switching again')
    assert(pb.type('game.PlayerState') and pb.type('vt.Inner') == nil)
    pb.state(first)
    raises('pb.State expected', pb.state, {})
end)

section('pack and unpack formats', function()
    local cases = {  -- format, value, hex
        {'v', 300, 'AC 02'}, {'v', -1, 'FF FF FF FF FF FF FF FF FF 01'}, {'d', 1, '01 00 00 00'},
        {'q', 1, '01 00 00 00 00 00 00 00'}, {'s', 'ab', '02 61 62'}, {'b', true, '01'},
        {'f', 1.0, '00 00 80 3F'}, {'F', -2.0, '00 00 00 00 00 00 00 C0'}, {'i', -1, 'FF FF FF FF FF FF FF FF FF 01'},
        {'j', -1, '01'}, {'u', 4294967295, 'FF FF FF FF 0F'}, {'x', 4294967295, 'FF FF FF FF'},
        {'y', -2, 'FE FF FF FF'}, {'I', -2, 'FE FF FF FF FF FF FF FF FF 01'}, {'J', -2, '03'},
        {'U', 5, '05'}, {'X', 7, '07 00 00 00 00 00 00 00'}, {'Y', -1, 'FF FF FF FF FF FF FF FF'},
    }
    for _, c in ipairs(cases) do
        local bytes = pb.pack(c[1], c[2])
        eq(hex(bytes), c[3], 'pack ' .. c[1])
        eq(pb.unpack(bytes, c[1]), c[2], 'unpack ' .. c[1])
        eq(hex(buffer.new():pack(c[1], c[2]):result()), c[3], 'buffer:pack ' .. c[1])
        eq(slice.new(bytes):unpack(c[1]), c[2], 'slice:unpack ' .. c[1])
    end
    eq(select(2, pb.unpack('abc', 'vc', 2)), 'bc', 'c takes its count')
    -- ( ) wrap what they enclose as a length-delimited value; # gives the bytes since a length
    eq(hex(pb.pack('v(vs)v', 1, 2, 'ab', 3)), '01 04 02 02 61 62 03', '( )')
    eq(hex(pb.pack('((v))', 1)), '02 01 01', 'nested ( )')
    local long = pb.pack('(s)', ('x'):rep(200))
    eq(hex(long:sub(1, 4)), 'CA 01 C8 01', 'a block longer than 127 bytes')
    eq(pb.unpack(pb.unpack(long, 's'), 's'), ('x'):rep(200), 'long block contents')
    local b = buffer.new():pack('v', 10)
    local at = #b
    b:pack('vv', 1, 2):pack('#', at)
    eq(hex(b:result()), '0A 02 01 02', '#')
    eq(hex(pb.pack('v(v#)', 7, 8, 1)), '07 02 01 08', '# inside an open block')
    raises("unmatched '('", pb.pack, '(v', 1)
    raises("unmatched ')'", pb.pack, 'v)', 1)
    raises("position 9 out of range for format '#'", pb.pack, 'v#', 1, 9)
    -- @ gives the position, * sets it, + moves it
    local s3 = pb.pack('vvv', 1, 2, 3)
    local v1, p, v2 = pb.unpack(s3, 'v@v')
    assert(v1 == 1 and p == 2 and v2 == 2)
    eq(pb.unpack(s3, '*v', 3), 3, '*')
    eq(select(2, pb.unpack(s3, 'v+v', 1)), 3, '+')
    eq(select(3, pb.unpack(s3, 'vv+v', -1)), 2, '+ backwards')
    eq(pb.unpack(s3, '*@', 4), 4, '* to the end')
    raises('out of range', pb.unpack, s3, '*', 5)
    raises('out of range', pb.unpack, s3, '+', -1)
    -- reading past the end gives nil
    eq(pb.unpack('', 'v'), nil, 'nothing left')
    local one, none = pb.unpack('\1', 'vv')
    assert(one == 1 and none == nil and select('#', pb.unpack('\1', 'vv')) == 2)
    for _, fmt in ipairs{'v', 'd', 'q', 's', 'z', 'f', 'F'} do
        eq(pb.unpack('\x80', fmt), nil, 'truncated ' .. fmt)
    end
    eq(pb.unpack('ab', 'c', 3), nil, 'c past the end')
    raises("malformed data for format 'v'", pb.unpack, ('\xff'):rep(10) .. '\1', 'v')
end)

section('pb.buffer', function()
    local b = buffer.new('ab', 'c')
    assert(#b == 3 and b:len() == 3 and b:result() == 'abc' and b:result(2, 3) == 'bc')
    assert(buffer('xy'):result() == 'xy', 'the module is callable')
    assert(buffer():result() == '')
    eq(buffer.fromhex('01 0a ff'):result(), '\1\10\255', 'buffer.fromhex')
    eq(b:fromhex('64'), b, 'b:fromhex returns the buffer')
    eq(b:result(), 'abcd', 'b:fromhex appends')
    eq(b:pack('v', 1), b, 'pack returns the buffer')
    eq(b:tohex(), '61 62 63 64 01', 'tohex')
    eq(b:tohex(-1), '01', 'tohex range')
    b:reset('z')
    eq(b:result(), 'z', 'reset')
    assert(tostring(b):find('^pb.Buffer: '))
    b:delete()
    eq(#b, 0, 'delete')
    raises('invalid hex digit', buffer.fromhex, 'zz')
end)

section('pb.slice', function()
    local bytes = pb.pack('vsv', 8, pb.pack('vv', 1, 2), 9)   -- 08 | 02 01 02 | 09
    local s = slice(bytes)
    assert(s:level() == 1 and #s == #bytes and s:len() == #bytes)
    eq(s:unpack('v'), 8, 'unpack')
    s:enter()
    eq(s:level(), 2, 'entered')
    eq(s:unpack('v'), 1, 'inside')
    local pos, i, j = s:level(2)
    assert(pos == 4 and i == 3 and j == 4, ('level(2): %s %s %s'):format(pos, i, j))
    pos, i, j = s:level(1)
    assert(pos == 5 and i == 1 and j == 5, ('level(1): %s %s %s'):format(pos, i, j))
    eq(s:level(-1), select(1, s:level(2)), 'negative levels count from the innermost')
    local _, depth = s:leave()
    eq(depth, 1, 'leave')
    eq(s:unpack('v'), 9, 'after the entered bytes')
    eq(s:unpack('v'), nil, 'at the end')
    -- reading loops end at the end of the data
    local n, sum = 0, 0
    local r = slice.new(pb.pack('vvvv', 1, 2, 3, 4))
    while true do
        local v = r:unpack 'v'
        if not v then break end
        n, sum = n + 1, sum + v
    end
    assert(n == 4 and sum == 10)
    r = slice.new(pb.pack('vvv', 5, 6, 7))
    n = 0
    while r:unpack 'v' do n = n + 1 end
    eq(n, 3, 'while s:unpack"v" do ... end')
    -- constructors and hex
    eq(slice.new('abcdef', 2, 4):result(), 'bcd', 'range')
    local h = slice.fromhex('08 96 01')
    local tag, v = h:unpack('vv')
    assert(tag == 8 and v == 150)
    eq(h:fromhex('05'), h, 's:fromhex returns the slice')
    eq(h:unpack('v'), 5, 's:fromhex resets the slice')
    eq(h:tohex(), '', 'tohex of what is left')
    assert(tostring(h):find('^pb.Slice: '))
end)

section('pb.conv', function()
    assert(conv.encode_int32(-1) == -1 and conv.decode_int32(0xFFFFFFFF) == -1)
    assert(conv.encode_uint32(-1) == 0xFFFFFFFF and conv.decode_uint32(0x1FFFFFFFF) == 0xFFFFFFFF)
    assert(conv.encode_sint32(-1) == 1 and conv.decode_sint32(3) == -2)
    assert(conv.encode_sint64(-2) == 3 and conv.decode_sint64(3) == -2)
    assert(conv.encode_float(1.0) == 0x3F800000 and conv.decode_float(0x3F800000) == 1.0)
    assert(conv.decode_double(conv.encode_double(0.1)) == 0.1)
end)

section('pb.io', function()
    local path = TMP .. '/bytes.bin'
    eq(pbio.dump(path, 'ab', buffer.new('c'), slice.new('d')), true, 'dump')
    eq(pbio.read(path), 'abcd', 'read')
    local none, err = pbio.read(TMP .. '/missing.bin')
    assert(none == nil and err:find('cannot open'))
    eq(pbio.write(), true, 'write of nothing')
end)

section('proto2 extensions', function()
    assert(pb.loadfile(DESC))
    local msg = {id = 1, ext_v = 5, ext_list = {1, 2}, ext_sub = {s = 'x'}, ext_names = {'a', 'b'}, scoped_v = -1,
                 more = 'z'}
    local t = pb.decode('vx.Base', pb.encode('vx.Base', msg))
    assert(t.id == 1 and t.ext_v == 5 and t.ext_list[2] == 2 and t.ext_sub.s == 'x' and t.ext_names[2] == 'b')
    assert(t.scoped_v == -1 and t.more == 'z')
    local name, number, ftype, default = pb.field('vx.Base', 'more')
    assert(name == 'more' and number == 150 and ftype == 'string' and default == 'm')
    eq(pb.field('vx.Base', 110), 'scoped_v', 'an extension declared inside a message')
    pb.option 'use_default_values'
    eq(pb.decode('vx.Base', '').more, 'm', 'extension defaults')
end)

return sections
