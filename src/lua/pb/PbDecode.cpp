// Decoder from protobuf wire bytes to Lua tables.
// Lua errors unwind these frames with longjmp, so nothing here owns a resource with a destructor:
// everything lives on the Lua stack.

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>

#include "lua/pb/PbInternal.h"

namespace Vesk::Pb {

namespace {

// The message types whose absent message fields are being filled in, innermost first.
struct FillChain {
    // Compared by address with a field's message type, so it relies on one MessageType object per
    // type.
    const MessageType* type;
    // Links live in the C frames of nested FillMessages calls, so a chain must not be kept past
    // the call that made it.
    const FillChain* outer;
};

// State shared by one Decode call and passed by reference through the whole recursion. It holds
// stack indexes and plain pointers and owns nothing, so a longjmp can abandon it.
struct DCtx {
    lua_State* L;
    Options opt;
    State* st;
    // Absolute stack index of the table that turns nameRef and defRef into ready Lua strings. An
    // integer lookup there spares making the key string again for every field.
    int names;
    // Absolute stack index of the hook table, keyed by message type name.
    int hooks;
    const MessageType* root;
    const FillChain* filling = nullptr;
};

// Raises a Lua error that names the message, and the field too when f is given. It leaves by
// longjmp, so callers need no cleanup and no return path.
[[noreturn]] void DecodeError(DCtx& c, const MessageType& t, const Field* f, const char* what) {
    if (f)
        luaL_error(c.L, "pb.decode: %s in field '%s.%s' (%s)", what, t.fullName.c_str(), f->name.c_str(),
                   KindName(f->kind));
    luaL_error(c.L, "pb.decode: %s in message '%s'", what, t.fullName.c_str());
    // Not reached, since luaL_error does not return; it is declared to return int, and the abort
    // lets the compiler accept [[noreturn]].
    std::abort();
}

// v carries the raw 64 bits for both signs. Outside Number mode, values from -2^31 to 2^32-1
// become integers and the rest become text behind a '#': 4294967296 gives "#4294967296", or
// "#0x100000000" in hex mode.
void PushInt64(DCtx& c, uint64_t v, bool isUnsigned) {
    lua_State* L = c.L;
    auto s = static_cast<int64_t>(v);
    // The extra unsigned test matters for high values: the uint64 2^64-1 reads as s = -1, which
    // lies in the signed range, yet must become "#18446744073709551615". In Number mode the same
    // bits come out as -1.
    if (c.opt.int64 == Int64Mode::Number ||
        (s >= INT32_MIN && s <= static_cast<int64_t>(UINT32_MAX) && (isUnsigned ? v <= UINT32_MAX : true))) {
        lua_pushinteger(L, static_cast<lua_Integer>(s));
        return;
    }
    char buf[32];
    if (c.opt.int64 == Int64Mode::HexString)
        std::snprintf(buf, sizeof buf, "#0x%" PRIx64, v);
    else if (isUnsigned)
        std::snprintf(buf, sizeof buf, "#%" PRIu64, v);
    else
        std::snprintf(buf, sizeof buf, "#%" PRId64, s);
    lua_pushstring(L, buf);
}

// A number the enum does not declare is pushed as an integer even when names are wanted, so it
// still reaches the script.
void PushEnum(DCtx& c, const Field& f, int32_t v) {
    if (!c.opt.enumAsValue) {
        if (const EnumValue* ev = f.enumType->Find(v)) {
            lua_rawgeti(c.L, c.names, ev->nameRef);
            return;
        }
    }
    lua_pushinteger(c.L, v);
}

// Pushes a scalar of kind k (f's) decoded from an already-read varint / fixed value.
inline void PushScalar(DCtx& c, const Field& f, Kind k, uint64_t v) {
    lua_State* L = c.L;
    switch (k) {
        case Kind::Int32:
        // A negative int32 arrives as a varint sign-extended to 64 bits. Keeping the low 32
        // restores it: 0xFFFFFFFFFFFFFFFF becomes -1.
        case Kind::Sfixed32: lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(v))); return;
        case Kind::Uint32:
        case Kind::Fixed32: lua_pushinteger(L, static_cast<uint32_t>(v)); return;
        // ZigZag puts the sign in the lowest bit: 1 on the wire is -1, 2 is 1, 3 is -2.
        case Kind::Sint32: lua_pushinteger(L, UnZigZag32(static_cast<uint32_t>(v))); return;
        case Kind::Int64:
        case Kind::Sfixed64: PushInt64(c, v, false); return;
        case Kind::Uint64:
        case Kind::Fixed64: PushInt64(c, v, true); return;
        case Kind::Sint64: PushInt64(c, static_cast<uint64_t>(UnZigZag64(v)), false); return;
        case Kind::Bool: lua_pushboolean(L, v != 0); return;
        case Kind::Enum: PushEnum(c, f, static_cast<int32_t>(static_cast<uint32_t>(v))); return;
        case Kind::Float: {
            float d;
            auto bits = static_cast<uint32_t>(v);
            // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast
            // would.
            std::memcpy(&d, &bits, 4);
            lua_pushnumber(L, d);
            return;
        }
        case Kind::Double: {
            double d;
            std::memcpy(&d, &v, 8);
            lua_pushnumber(L, d);
            return;
        }
        // Still pushes one value, because callers go on to store whatever is on top.
        default: lua_pushnil(L); return;
    }
}

// Reads one non-length-delimited scalar of kind k (f's), whose wire type is `wire`.
inline void ReadScalar(DCtx& c, const MessageType& t, const Field& f, Kind k, uint32_t wire, Reader& r) {
    // Kind and wire type come in separately so that DecodeMessage can pass those of its DecSlot.
    // They must agree: a wire type other than varint or fixed32 is read as eight bytes.
    uint64_t v = 0;
    bool ok;
    switch (wire) {
        case kVarint: ok = r.Varint(v); break;
        case kFixed32: {
            uint32_t u = 0;
            ok = r.Fixed32(u);
            v = u;
            break;
        }
        default: ok = r.Fixed64(v); break;
    }
    if (!ok) DecodeError(c, t, &f, "truncated or malformed value");
    PushScalar(c, f, k, v);
}

void ReadScalar(DCtx& c, const MessageType& t, const Field& f, Reader& r) {
    // Takes the wire type from the field's kind, not from a tag: the elements of a packed run have
    // no tags of their own.
    ReadScalar(c, t, f, f.kind, WireTypeOf(f.kind), r);
}

// Declared ahead because the calls are mutually recursive: DecodeMessage reads nested messages
// through ReadMessage, which ends in FinishMessage, and FinishMessage and FillMessages call each
// other.
uint64_t DecodeMessage(DCtx& c, const MessageType& t, int tidx, Reader& r, int depth, uint32_t group);
void FinishMessage(DCtx& c, const MessageType& t, int tidx, uint64_t seen, bool fresh);
void FillMessages(DCtx& c, const MessageType& t, int tidx);

// Decodes a length-delimited or group message of type `f.message` into the table at tidx (or a
// new one when tidx is 0); leaves the resulting value on the stack top.
void ReadMessage(DCtx& c, const MessageType& t, const Field& f, Reader& r, int tidx, int depth) {
    lua_State* L = c.L;
    const MessageType& mt = *f.message;
    // A table being merged into may already hold fields this pass does not see, so FinishMessage
    // must be told not to trust the seen mask alone.
    bool fresh = tidx == 0;
    if (fresh)
        lua_createtable(L, 0, static_cast<int>(mt.fields.size()));
    else
        lua_pushvalue(L, tidx);
    // Absolute, since the nested decode pushes above it; FinishMessage later puts the final value
    // in this very slot.
    int idx = lua_gettop(L);
    uint64_t seen;
    if (f.kind == Kind::Group) {
        // A group has no length prefix: it reads on in the parent's reader until the end tag
        // carrying its own field number, leaving r just behind that tag.
        seen = DecodeMessage(c, mt, idx, r, depth + 1, f.number);
    } else {
        Reader sub;
        if (!r.Length(sub)) DecodeError(c, t, &f, "truncated or malformed length");
        // The sub-reader ends at the declared length, so the nested message cannot read into its
        // parent's next field. Group 0 means that no end tag is expected.
        seen = DecodeMessage(c, mt, idx, sub, depth + 1, 0);
    }
    FinishMessage(c, mt, idx, seen, fresh);
}

void ReadBytes(DCtx& c, const MessageType& t, const Field& f, Reader& r) {
    Reader sub;
    if (!r.Length(sub)) DecodeError(c, t, &f, "truncated or malformed length");
    // Pushed by length, so zero bytes inside the payload are kept.
    lua_pushlstring(c.L, reinterpret_cast<const char*>(sub.p), static_cast<size_t>(sub.end - sub.p));
}

// Pushes the value a missing field takes: its declared default or zero.
void PushZero(DCtx& c, const Field& f) {
    if (f.message) {
        lua_createtable(c.L, 0, 0);
        return;
    }
    PushDefault(c.L, c.opt, f, c.names);
}

// How many elements of a repeated field start at r (just after the first element's tag), counting
// the elements that follow with the same tag and the values inside a packed run. Presizing the
// Lua table spares its rehashes as it grows.
int CountRun(Reader r, uint64_t tag, const Field& f, bool packed) {
    // r is a copy, so counting does not move the caller's position. The result is a size hint:
    // malformed input ends the count quietly, and the real read after it reports the error.
    if (packed) {
        Reader sub;
        if (!r.Length(sub)) return 0;
        auto n = static_cast<size_t>(sub.end - sub.p);
        switch (WireTypeOf(f.kind)) {
            // The cap bounds what is allocated up front for a huge run. Twelve bytes of fixed32
            // count as 3.
            case kFixed32: return static_cast<int>(std::min<size_t>(n / 4, 1 << 20));
            case kFixed64: return static_cast<int>(std::min<size_t>(n / 8, 1 << 20));
            default: {
                size_t count = 0;
                // A varint ends at the byte whose top bit is clear, so counting those bytes counts
                // values: 96 01 05 (hex) holds two, 150 and 5.
                for (const uint8_t* p = sub.p; p < sub.end && count < (1 << 20); ++p) count += *p < 0x80;
                return static_cast<int>(count);
            }
        }
    }
    auto wire = static_cast<uint32_t>(tag & 7);
    int count = 0;
    // Past 4096 elements the scan stops and the table grows as usual.
    while (count < 4096) {
        ++count;
        uint64_t next;
        // The next tag must equal the first one whole, wire type included. Each round skips one
        // element's payload and then reads the tag behind it.
        if (!r.Skip(wire, static_cast<uint32_t>(tag >> 3)) || r.p >= r.end || !r.Varint(next) || next != tag) break;
    }
    return count;
}

// Gets (creating when absent, sized narr/nrec) the table stored under f in the table at tidx.
int FieldTable(DCtx& c, const Field& f, int tidx, int narr = 0, int nrec = 0) {
    // Leaves the table on the stack top and returns its index. The sizes apply only to a new
    // table; any value there that is not a table is replaced.
    lua_State* L = c.L;
    lua_rawgeti(L, c.names, f.nameRef);
    if (lua_rawget(L, tidx) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, narr, nrec);
        lua_rawgeti(L, c.names, f.nameRef);
        lua_pushvalue(L, -2);
        lua_rawset(L, tidx);
    }
    return lua_gettop(L);
}

// Decodes one key/value entry and stores it in the map at mapIdx. Key and value sit in two
// neighbouring slots, which the final rawset consumes; a key that comes again overwrites the
// earlier value.
void DecodeMapEntry(DCtx& c, const MessageType& t, const Field& f, Reader& r, int mapIdx, int depth) {
    lua_State* L = c.L;
    Reader sub;
    if (!r.Length(sub)) DecodeError(c, t, &f, "truncated or malformed length");
    const MessageType& entry = *f.message;
    // The entry type must list its key, number 1, first and its value, number 2, second.
    const Field& kf = entry.fields[0];
    const Field& vf = entry.fields[1];
    // An entry may leave out its key, which then counts as the key type's default.
    PushZero(c, kf);
    int key = lua_gettop(L);
    bool valueSet = false;
    // Holds the value's slot so that lua_replace has a fixed target whichever of the two fields
    // comes first.
    lua_pushnil(L);
    int val = key + 1;
    while (sub.p < sub.end) {
        uint64_t tag;
        if (!sub.Varint(tag)) DecodeError(c, entry, nullptr, "truncated or malformed tag");
        auto wire = static_cast<uint32_t>(tag & 7);
        uint64_t num = tag >> 3;
        const Field* ef = num == 1 ? &kf : num == 2 ? &vf : nullptr;
        // Unknown fields, and known ones with an unexpected wire type, are skipped as in
        // DecodeMessage.
        if (!ef || wire != WireTypeOf(ef->kind)) {
            if (num == 0 || num > 0x1fffffff || !sub.Skip(wire, static_cast<uint32_t>(num)))
                DecodeError(c, entry, nullptr, "truncated or malformed field");
            continue;
        }
        // A message value that appears twice in one entry merges into the first one's table.
        if (ef->message)
            ReadMessage(c, entry, *ef, sub, valueSet ? val : 0, depth + 1);
        else if (ef->kind == Kind::String || ef->kind == Kind::Bytes)
            ReadBytes(c, entry, *ef, sub);
        else
            ReadScalar(c, entry, *ef, sub);
        lua_replace(L, ef == &kf ? key : val);
        if (ef == &vf) valueSet = true;
    }
    // A missing message value still passes through FinishMessage, so it gets its defaults and hook
    // as a decoded one would.
    if (!valueSet) {
        if (vf.message) {
            lua_createtable(L, 0, 0);
            lua_replace(L, val);
            FinishMessage(c, *vf.message, val, 0, true);
        } else {
            PushZero(c, vf);
            lua_replace(L, val);
        }
    }
    lua_rawset(L, mapIdx);
}

// Removes the other members of f's oneof, so the last member on the wire wins. Call it for oneof
// members only: fields outside any oneof could compare equal here and be wiped.
void ClearOneof(DCtx& c, const MessageType& t, const Field& f, int tidx) {
    for (const Field& o : t.fields) {
        if (o.oneof != f.oneof || &o == &f) continue;
        lua_rawgeti(c.L, c.names, o.nameRef);
        lua_pushnil(c.L);
        lua_rawset(c.L, tidx);
    }
}

// Decodes fields into the table at tidx until r ends or, when group is non-zero, until that
// group's end tag. It returns a mask of the first 64 fields (by index in t.fields) that were seen
// and leaves the stack as it found it. Defaults and hooks are left to FinishMessage.
uint64_t DecodeMessage(DCtx& c, const MessageType& t, int tidx, Reader& r, int depth, uint32_t group) {
    lua_State* L = c.L;
    // Bounds the C recursion that nested input can cause.
    if (depth > kMaxDepth) DecodeError(c, t, nullptr, "nesting too deep");
    // Every nesting level keeps several slots in use, and the C API does not grow the stack by
    // itself.
    if (!lua_checkstack(L, 10)) luaL_error(L, "pb.decode: stack overflow");
    uint64_t seen = 0;
    // The table of the last repeated or map field stays on the stack: consecutive elements of
    // one field (the usual layout) skip the lookup.
    int base = lua_gettop(L);
    const Field* listField = nullptr;
    // Where FieldTable's table lands, as the stack is cut to base just before. The slot is valid
    // once listField is set, and singular fields work above it without disturbing it.
    int list = base + 1;
    lua_Integer listLen = 0;
    // Kept in registers: the Lua calls in the loop would make the compiler reload them from t.
    const DecSlot* const direct = t.direct.data();
    const size_t directSize = t.direct.size();
    const Field* const fields = t.fields.data();
    while (r.p < r.end) {
        uint64_t tag;
        if (!r.Varint(tag)) DecodeError(c, t, nullptr, "truncated or malformed tag");
        auto wire = static_cast<uint32_t>(tag & 7);
        uint64_t num = tag >> 3;
        if (num == 0 || num > 0x1fffffff) DecodeError(c, t, nullptr, "invalid field number");
        if (wire == kEndGroup) {
            // An end tag counts only inside a group and with that group's number; any other is an
            // error.
            if (group && num == group) {
                lua_settop(L, base);
                return seen;
            }
            DecodeError(c, t, nullptr, "unexpected end of group");
        }
        const Field* f;
        const DecSlot* d;
        DecSlot far;  // numbers past the direct table
        if (num < directSize) {
            // The slot's index is stored plus one, so 0 marks a number with no field and 3 means
            // fields[2].
            d = &direct[num];
            f = d->index ? &fields[d->index - 1u] : nullptr;
        } else {
            // A type with a direct table has all its fields in it, so a larger number is unknown.
            // Only a type without one needs the search.
            f = directSize ? nullptr : t.FindSlow(static_cast<uint32_t>(num));
            if (f) far = MessageType::SlotOf(t, *f);
            d = &far;
        }
        const uint8_t flags = d->flags;
        // A length-delimited run is accepted for a packable field, while single elements with the
        // field's own wire type take the normal path. Both forms may be mixed in one message.
        bool packed = f && (flags & DecSlot::kPackable) && wire == kBytes;
        if (!f || (wire != d->wire() && !packed)) {
            if (!r.Skip(wire, static_cast<uint32_t>(num))) DecodeError(c, t, nullptr, "truncated or malformed field");
            continue;
        }
        auto fi = static_cast<size_t>(f - fields);
        // Fields from index 64 on have no bit; FinishMessage looks those up in the table.
        if (fi < 64) seen |= uint64_t{1} << fi;
        if (flags & DecSlot::kRepeated) {
            if (f != listField) {
                // Drops the previous field's table before the new one takes its slot.
                lua_settop(L, base);
                int n = CountRun(r, tag, *f, packed);
                FieldTable(c, *f, tidx, f->map ? 0 : n, f->map ? n : 0);
                listField = f;
                // Appends behind what the table already holds. For elements in the order a, b, a,
                // the second a finds length 1 and goes to index 2; a list in a table passed by the
                // caller is extended likewise.
                listLen = f->map ? 0 : static_cast<lua_Integer>(lua_rawlen(L, list));
            }
            if (f->map) {
                DecodeMapEntry(c, t, *f, r, list, depth);
            } else if (packed) {
                Reader sub;
                if (!r.Length(sub)) DecodeError(c, t, f, "truncated or malformed length");
                while (sub.p < sub.end) {
                    ReadScalar(c, t, *f, sub);
                    lua_rawseti(L, list, ++listLen);
                }
            } else {
                if (f->message)
                    ReadMessage(c, t, *f, r, 0, depth);
                else if (f->kind == Kind::String || f->kind == Kind::Bytes)
                    ReadBytes(c, t, *f, r);
                else
                    ReadScalar(c, t, *f, r);
                lua_rawseti(L, list, ++listLen);
            }
            continue;
        }
        if (flags & DecSlot::kOneof) ClearOneof(c, t, *f, tidx);
        // The key goes below the value now, so the rawset at the end of the loop finds both in
        // place.
        lua_rawgeti(L, c.names, d->nameRef);
        if (flags & DecSlot::kMessage) {
            // A message field seen twice merges, as in libprotobuf.
            lua_pushvalue(L, -1);
            // If the stored value is not a table, as when a hook replaced it, there is nothing to
            // merge into and a new message is made.
            int existing = lua_rawget(L, tidx) == LUA_TTABLE ? lua_gettop(L) : 0;
            ReadMessage(c, t, *f, r, existing, depth);
            // Takes out the looked-up value between key and result, leaving the pair rawset
            // expects.
            lua_remove(L, -2);
        } else if (d->kind == Kind::String || d->kind == Kind::Bytes) {
            ReadBytes(c, t, *f, r);
        } else {
            ReadScalar(c, t, *f, d->kind, d->wire(), r);
        }
        lua_rawset(L, tidx);
    }
    // The bytes ran out before the group's end tag.
    if (group) DecodeError(c, t, nullptr, "unterminated group");
    lua_settop(L, base);
    return seen;
}

// decode_default_message: each absent singular message field (oneof members aside) gets the
// default message of its type, made as decoding no bytes makes it. A type is not filled in
// inside itself, so recursive types end.
void FillMessages(DCtx& c, const MessageType& t, int tidx) {
    lua_State* L = c.L;
    if (!lua_checkstack(L, 6)) luaL_error(L, "pb.decode: stack overflow");
    // The chain starts with t itself. If A holds a B and B holds an A, filling A creates B; there
    // the chain is B, A, so B's own A field stays absent.
    const FillChain link{&t, c.filling};
    c.filling = &link;
    for (const Field& f : t.fields) {
        if (!f.message || f.repeated || f.oneof >= 0) continue;
        bool inside = false;
        for (const FillChain* p = &link; p && !inside; p = p->outer) inside = p->type == f.message;
        if (inside) continue;
        lua_rawgeti(L, c.names, f.nameRef);
        // A raw read ignores the default metatable, so a value reachable through __index still
        // counts as absent.
        bool absent = lua_rawget(L, tidx) == LUA_TNIL;
        lua_pop(L, 1);
        if (!absent) continue;
        lua_rawgeti(L, c.names, f.nameRef);
        lua_createtable(L, 0, 0);
        // With nothing seen, the new message takes all its defaults and runs its hook; rawset then
        // stores whatever value results.
        FinishMessage(c, *f.message, lua_gettop(L), 0, true);
        lua_rawset(L, tidx);
    }
    c.filling = link.outer;
}

// Default values, default metatable and the decode hook; leaves the final value on the stack top
// (the table at tidx, or what the hook returned).
void FinishMessage(DCtx& c, const MessageType& t, int tidx, uint64_t seen, bool fresh) {
    // Runs after the fields are read, with the message on the stack top at tidx. The hook comes
    // last so that it sees defaults, empty arrays and default messages in place; nested messages
    // finish before the one that holds them.
    lua_State* L = c.L;
    const Options& o = c.opt;
    if (o.defaultMetatable) {
        // Metatables are kept per type name in a user value of upvalue 1, so this must run inside
        // a C closure that carries that userdata.
        lua_getiuservalue(L, lua_upvalueindex(1), kMetaSlot);
        lua_rawgeti(L, c.names, t.nameRef);
        if (lua_rawget(L, -2) != LUA_TTABLE) {
            lua_pop(L, 1);
            lua_createtable(L, 0, 1);
            PushDefaults(L, c.st, t, c.names);
            // Messages of one type share this defaults table: absent fields read through it and
            // are not copied into the message.
            lua_setfield(L, -2, "__index");
            lua_rawgeti(L, c.names, t.nameRef);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        lua_setmetatable(L, tidx);
        lua_pop(L, 1);
    } else if (o.defaults == DefaultsMode::Use || (o.defaults == DefaultsMode::Auto && t.proto3)) {
        auto fill = [&](size_t i) {
            const Field& f = t.fields[i];
            // For a new table a clear bit among the first 64 proves the field absent. Otherwise
            // the table itself is asked, so values the caller put there are kept.
            if (!fresh || i >= 64) {
                lua_rawgeti(L, c.names, f.nameRef);
                bool absent = lua_rawget(L, tidx) == LUA_TNIL;
                lua_pop(L, 1);
                if (!absent) return;
            }
            lua_rawgeti(L, c.names, f.nameRef);
            PushDefault(L, o, f, c.names);
            lua_rawset(L, tidx);
        };
        // The first 64 fields go by mask: only those that take a default and were not seen.
        for (uint64_t todo = t.defaultedMask & ~seen; todo; todo &= todo - 1)
            fill(static_cast<size_t>(__builtin_ctzll(todo)));
        // Indexes past the mask are tested one by one. Below 64, the loop above takes the lowest
        // set bit each round: with mask 1011 and seen 0010 it fills fields 0 and 3.
        for (size_t i = 64; i < t.fields.size(); ++i)
            if (t.fields[i].defaulted) fill(i);
    }
    if (o.defaultArray) {
        for (const Field& f : t.fields) {
            if (!f.repeated) continue;
            lua_rawgeti(L, c.names, f.nameRef);
            if (lua_rawget(L, tidx) == LUA_TNIL) {
                lua_rawgeti(L, c.names, f.nameRef);
                lua_createtable(L, 0, 0);
                lua_rawset(L, tidx);
            }
            lua_pop(L, 1);
        }
    }
    if (o.defaultMessage) FillMessages(c, t, tidx);
    if (!o.hooks) return;
    // This copy is the result unless the hook returns something else.
    lua_pushvalue(L, tidx);
    {
        lua_rawgeti(L, c.names, t.nameRef);
        if (lua_rawget(L, c.hooks) == LUA_TFUNCTION) {
            lua_pushvalue(L, tidx);
            lua_call(L, 1, 1);
            // A hook that returns nil keeps the table, which it may have changed in place; any
            // other value, false included, takes the message's place.
            if (!lua_isnil(L, -1))
                lua_replace(L, -2);
            else
                lua_pop(L, 1);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_replace(L, tidx);
    lua_settop(L, tidx);
}

}  // namespace

// Pushes exactly one value. For a message that is nil, so storing the result leaves the field
// absent.
void PushDefault(lua_State* L, const Options& opt, const Field& f, int names) {
    switch (f.kind) {
        case Kind::Bool: lua_pushboolean(L, f.defInt != 0); return;
        case Kind::Float:
        case Kind::Double: lua_pushnumber(L, f.defFloat); return;
        case Kind::String:
        case Kind::Bytes: lua_rawgeti(L, names, f.defRef); return;
        case Kind::Enum:
            // Without a name reference the enum default falls back to its number.
            if (!opt.enumAsValue && f.defRef)
                lua_rawgeti(L, names, f.defRef);
            else
                lua_pushinteger(L, f.defInt);
            return;
        case Kind::Message:
        case Kind::Group: lua_pushnil(L); return;
        case Kind::Uint64:
        case Kind::Fixed64:
        case Kind::Int64:
        case Kind::Sint64:
        case Kind::Sfixed64: {
            // PushInt64 reads just L and the options, so the rest of this context can stay empty.
            DCtx c{L, opt, nullptr, names, 0, nullptr, nullptr};
            PushInt64(c, static_cast<uint64_t>(f.defInt), f.kind == Kind::Uint64 || f.kind == Kind::Fixed64);
            return;
        }
        default: lua_pushinteger(L, f.defInt); return;
    }
}

// Leaves one defaults table on the stack: the user's own for this type if there is one, else the
// cached one, else a new one that is then cached. The cached table is handed out itself, not
// copied, so a write to it shows in every later use.
void PushDefaults(lua_State* L, State* st, const MessageType& t, int names) {
    lua_getiuservalue(L, lua_upvalueindex(1), kUserDefaultsSlot);
    lua_rawgeti(L, names, t.nameRef);
    if (lua_rawget(L, -2) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 2);
    lua_getiuservalue(L, lua_upvalueindex(1), kDefaultsSlot);
    lua_rawgeti(L, names, t.nameRef);
    if (lua_rawget(L, -2) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    // Removes just the failed lookup; the cache table stays below for the store at the end.
    lua_pop(L, 1);
    lua_createtable(L, 0, static_cast<int>(t.fields.size()));
    for (const Field& f : t.fields) {
        if (!f.defaulted) continue;
        lua_rawgeti(L, names, f.nameRef);
        // The options in force at this moment shape the cached values, such as enum names or
        // numbers.
        PushDefault(L, st->opt, f, names);
        lua_rawset(L, -3);
    }
    lua_rawgeti(L, names, t.nameRef);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// Reads the type from argument 1, the bytes from argument 2 and an optional target table from
// argument 3, and returns the message or what its hook made of it.
int Decode(lua_State* L, State* st) {
    const SchemaSet* set = PushSet(L, st);
    int names = lua_gettop(L);
    const MessageType* t = CheckTypeCached(L, set, 1, names - 1);
    size_t len = 0;
    const char* data = "";  // no bytes: the type's default message
    if (lua_type(L, 2) == LUA_TSTRING) {
        // Used in place: strings are immutable, and the argument slot keeps this one alive during
        // the decode.
        data = lua_tolstring(L, 2, &len);
    } else if (!lua_isnil(L, 2)) {
        // A hook could change a buffer or slice while we read it: decode from a copy.
        data = CheckBytes(L, 2, &len);
        // The copy stays on the stack until the end, which keeps data valid through collections
        // that decoding may trigger.
        data = lua_pushlstring(L, data, len);
    }
    lua_getiuservalue(L, lua_upvalueindex(1), kHooksSlot);
    int hooks = lua_gettop(L);
    // A table given by the caller may already have fields, so defaults must not overwrite them.
    bool fresh = lua_isnoneornil(L, 3);
    if (fresh) {
        lua_createtable(L, 0, static_cast<int>(t->fields.size()));
    } else {
        luaL_checktype(L, 3, LUA_TTABLE);
        lua_pushvalue(L, 3);
    }
    int tidx = lua_gettop(L);
    DCtx c{L, st->opt, st, names, hooks, t, nullptr};
    Reader r{reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len};
    uint64_t seen = DecodeMessage(c, *t, tidx, r, 0, 0);
    assert(lua_gettop(L) == tidx && "decoder left the Lua stack unbalanced");
    FinishMessage(c, *t, tidx, seen, fresh);
    assert(lua_gettop(L) == tidx);
    // Drops the set, names, hooks and any copied bytes from under the result.
    return KeepResults(L, 3, 1);
}

}  // namespace Vesk::Pb
