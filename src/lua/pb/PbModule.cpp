// The "pb" module table: loading descriptors, type queries, options, hooks, defaults, and the
// registration of all five modules.

#include "lua/pb/PbModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "lua/pb/PbInternal.h"

namespace Vesk::Pb {

namespace {

// Implements the functions of the "pb" table around one State userdata, kept in the registry and
// bound to each of them as upvalue 1. The State's user values hold the loaded type set, the hooks,
// the user defaults and the caches derived from them. Loading builds a new set inside its own
// userdata, adds Lua-side lookup tables and only then installs it with empty caches. Queries push
// the current set and its table of names, find a type and push what they found. pb.state swaps all
// of these contents in and out without replacing the State itself.
const char* const kStateKey = "vesk.pb.state";
const char* const kSetMeta = "vesk.pb.set";

// Works only in functions whose upvalue 1 is the State. TypesNext keeps its SetBox there instead
// and must not call this.
State* Self(lua_State* L) { return static_cast<State*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Lua releases the userdata block itself, so the destructor is called by hand and nothing is
// deleted.
int StateGc(lua_State* L) {
    StackGuard guard(L);
    auto* st = static_cast<State*>(lua_touserdata(L, 1));
    st->buf.Free();
    st->scratch.Free();
    st->~State();
    return 0;
}

// The set is null when a load failed, and deleting null does nothing.
int SetGc(lua_State* L) {
    StackGuard guard(L);
    auto* box = static_cast<SetBox*>(lua_touserdata(L, 1));
    delete box->set;
    box->set = nullptr;
    return 0;
}

// Fresh caches: defaults and metatables depend on options and on the loaded set.
void ResetCaches(lua_State* L, int stIdx) {
    // stIdx must be an absolute index or an upvalue index: the new table is on the stack when the
    // slot is set, so a relative index would point elsewhere.
    lua_newtable(L);
    lua_setiuservalue(L, stIdx, kDefaultsSlot);
    lua_newtable(L);
    lua_setiuservalue(L, stIdx, kMetaSlot);
}

// Builds the new set outside any Lua call, so no C++ object is live when Lua may raise.
SchemaSet* BuildSet(const SchemaSet* prev, const char* data, size_t len, char* err, size_t errLen) {
    // A C++ exception must not travel through Lua's C frames, so each one ends here as text in err
    // and a null result.
    try {
        std::string error;
        auto set = SchemaSet::Build(prev, std::string_view(data, len), error);
        // The message is copied because the std::string dies with this scope; text longer than the
        // buffer is cut.
        if (!set) std::snprintf(err, errLen, "%s", error.c_str());
        // Ownership passes to the caller, which stores the pointer in a SetBox for SetGc to
        // delete.
        return set.release();
    } catch (const std::exception& e) {
        std::snprintf(err, errLen, "%s", e.what());
    } catch (...) {
        std::snprintf(err, errLen, "unknown error");
    }
    return nullptr;
}

// Pushes true, or false and a message, and returns how many values that is. On failure the state
// keeps the set it had.
int LoadBytes(lua_State* L, const char* data, size_t len) {
    State* st = Self(L);
    const SchemaSet* prev = PushSet(L, st);
    // PushSet pushes two values even when nothing is loaded. The old set survives the pop because
    // the state's slot still refers to it.
    lua_pop(L, 2);
    // The box exists before the set is built, so if a later Lua call runs out of memory, the
    // collector still frees the set.
    auto* box = static_cast<SetBox*>(lua_newuserdatauv(L, sizeof(SetBox), 3));
    // Must be null before the metatable is attached, since from then on SetGc may delete whatever
    // it finds here.
    box->set = nullptr;
    std::memset(box->types, 0, sizeof box->types);
    luaL_setmetatable(L, kSetMeta);
    char err[512];
    box->set = BuildSet(prev, data, len, err, sizeof err);
    if (!box->set) {
        lua_pop(L, 1);
        lua_pushboolean(L, 0);
        lua_pushfstring(L, "pb.load: %s", err);
        return 2;
    }
    const auto& strings = box->set->strings;
    // String i goes to index i + 1, and the nameRef fields index this table. It also keeps the
    // strings alive, so their addresses can serve as hash keys below.
    lua_createtable(L, static_cast<int>(strings.size()), 0);
    for (size_t i = 0; i < strings.size(); ++i) {
        lua_pushlstring(L, strings[i].data(), strings[i].size());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    for (auto& e : box->set->enums) {
        // Masking replaces a modulo, which needs the table size to be a power of two.
        const size_t mask = e->byPointer.size() - 1;
        for (const auto& v : e->values) {
            lua_rawgeti(L, -1, v.nameRef);
            const void* p = lua_topointer(L, -1);
            lua_pop(L, 1);
            // Linear probing from the hashed slot, wrapping at the end: with 8 slots and a hash of
            // 15 the search starts at slot 7 and goes on at slot 0. It stops at a free slot or at
            // the same name, whose entry is then overwritten.
            size_t i = EnumType::PtrHash(p) & mask;
            while (e->byPointer[i].name && e->byPointer[i].name != p) i = (i + 1) & mask;
            e->byPointer[i] = {p, v.number};
        }
    }
    // User value 1 of the box is the names table that PushSet hands out as its second value.
    lua_setiuservalue(L, -2, 1);
    // Message readers at index + 1, filled with false so they stay in the array part: a
    // lookup there is an index, in the hash part a modulo.
    const auto messages = static_cast<lua_Integer>(box->set->messages.size());
    lua_createtable(L, static_cast<int>(messages), 0);
    for (lua_Integer i = 1; i <= messages; ++i) {
        lua_pushboolean(L, 0);
        lua_rawseti(L, -2, i);
    }
    lua_setiuservalue(L, -2, 2);
    // Holds the name strings behind the type cache, so that CheckTypeCached can compare addresses.
    lua_createtable(L, static_cast<int>(SetBox::kTypeCache), 0);
    lua_setiuservalue(L, -2, 3);
    // Installed last, once the box is complete: an error raised earlier leaves the old set in use.
    // The caches go next because they belong to the old set.
    lua_setiuservalue(L, lua_upvalueindex(1), kSetSlot);
    ResetCaches(L, lua_upvalueindex(1));
    lua_pushboolean(L, 1);
    return 1;
}

int L_load(lua_State* L) {
    StackGuard guard(L);
    size_t len;
    const char* data = CheckBytes(L, 1, &len);
    return guard.Results(LoadBytes(L, data, len));
}

int L_loadfile(lua_State* L) {
    StackGuard guard(L);
    const char* path = luaL_checkstring(L, 1);
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        lua_pushboolean(L, 0);
        lua_pushfstring(L, "pb.loadfile: cannot open '%s': %s", path, std::strerror(errno));
        return guard.Results(2);
    }
    bool read = PushFileBytes(L, f);
    std::fclose(f);
    if (!read) {
        lua_pushboolean(L, 0);
        lua_pushfstring(L, "pb.loadfile: cannot read '%s'", path);
        return guard.Results(2);
    }
    size_t len;
    // The pointer leads into the Lua string on the stack, so that string has to stay there until
    // LoadBytes is done.
    const char* data = lua_tolstring(L, -1, &len);
    const int results = LoadBytes(L, data, len);
    // The string lies just below the results: at -2 after one result, at -3 after two.
    lua_remove(L, -results - 1);  // the file's bytes
    return guard.Results(results);
}

int L_clear(lua_State* L) {
    lua_settop(L, 1);
    StackGuard guard(L);
    State* st = Self(L);
    int up = lua_upvalueindex(1);
    // A nil or absent name drops the types, hooks, user defaults and caches, but leaves the
    // options as they are.
    if (lua_isnil(L, 1)) {
        lua_pushnil(L);
        lua_setiuservalue(L, up, kSetSlot);
        lua_newtable(L);
        lua_setiuservalue(L, up, kHooksSlot);
        lua_newtable(L);
        lua_setiuservalue(L, up, kUserDefaultsSlot);
        lua_newtable(L);
        lua_setiuservalue(L, up, kEncHooksSlot);
        ResetCaches(L, up);
        return 0;
    }
    const SchemaSet* set = PushSet(L, st);
    size_t n;
    const char* name = luaL_checklstring(L, 1, &n);
    if (!set) return KeepResults(L, 1, 0);
    std::string_view sv(name, n);
    const MessageType* t = set->FindMessage(sv);
    if (t) {
        // These tables are keyed by the type's name string. Each round pops its table again, so
        // the names table is back on top for the next one.
        for (int slot : {kHooksSlot, kDefaultsSlot, kMetaSlot, kUserDefaultsSlot, kEncHooksSlot}) {
            lua_getiuservalue(L, up, slot);
            lua_rawgeti(L, -2, t->nameRef);
            lua_pushnil(L);
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
    }
    // Also reached when the name is not a message, so an enum name gets here too.
    const_cast<SchemaSet*>(set)->Remove(sv);
    auto* box = static_cast<SetBox*>(lua_touserdata(L, -2));
    // Otherwise CheckTypeCached could still answer for the removed name with the old type pointer.
    std::memset(box->types, 0, sizeof box->types);
    return KeepResults(L, 1, 0);
}

// Fixing the stack at three slots makes absent optional arguments read as nil and gives Encode a
// known layout.
int L_encode(lua_State* L) {
    lua_settop(L, 3);
    StackGuard guard(L, 1);
    return Encode(L, Self(L));
}
int L_decode(lua_State* L) {
    lua_settop(L, 3);
    StackGuard guard(L, 1);
    return Decode(L, Self(L));
}

// Returns a pointer into full, so it is valid only as long as that string. For "a.b.Color" the
// last dot is at 3 and the result starts at 4, "Color"; without a dot it is the whole name.
const char* BaseName(const std::string& full) {
    size_t dot = full.rfind('.');
    return full.c_str() + (dot == std::string::npos ? 0 : dot + 1);
}

// Needs one of m and e to be non-null; m wins if both are. Pushes three values: the full name with
// a leading dot, the short name and the kind.
int PushTypeInfo(lua_State* L, const MessageType* m, const EnumType* e) {
    if (m) {
        lua_pushfstring(L, ".%s", m->fullName.c_str());
        lua_pushstring(L, m->name.c_str());
        lua_pushstring(L, m->mapEntry ? "map" : "message");
    } else {
        lua_pushfstring(L, ".%s", e->fullName.c_str());
        lua_pushstring(L, BaseName(e->fullName));
        lua_pushstring(L, "enum");
    }
    return 3;
}

int L_type(lua_State* L) {
    lua_settop(L, 1);
    StackGuard guard(L);
    const SchemaSet* set = PushSet(L, Self(L));
    size_t n;
    const char* name = luaL_checklstring(L, 1, &n);
    int results = 0;
    if (set) {
        // Messages are tried before enums. An unknown name, or no loaded set, gives no results
        // rather than an error.
        if (const MessageType* m = set->FindMessage({name, n}))
            results = PushTypeInfo(L, m, nullptr);
        else if (const EnumType* e = set->FindEnum({name, n}))
            results = PushTypeInfo(L, nullptr, e);
    }
    return guard.Results(KeepResults(L, 1, results));
}

// Iterator state: upvalue 1 the SetBox, upvalue 2 the next index (messages, then enums).
int TypesNext(lua_State* L) {
    StackGuard guard(L);
    auto* box = static_cast<SetBox*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto i = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(2)));
    // The closure holds the box, so the set being walked stays alive even if a script loads
    // another one during the loop.
    const SchemaSet* set = box->set;
    for (;; ++i) {
        if (i < set->messages.size()) {
            const MessageType* m = set->messages[i].get();
            // Skips an entry when its full name now leads to another object or to none.
            if (set->FindMessage(m->fullName) != m) continue;
            // The next index is stored before returning, so the next call resumes after this
            // entry.
            lua_pushinteger(L, static_cast<lua_Integer>(i + 1));
            lua_replace(L, lua_upvalueindex(2));
            return guard.Results(PushTypeInfo(L, m, nullptr));
        }
        // One index runs over both lists: with 3 messages, index 3 is enum 0. Past the last enum,
        // returning nothing ends the Lua loop.
        size_t j = i - set->messages.size();
        if (j >= set->enums.size()) return guard.Results(0);
        const EnumType* e = set->enums[j].get();
        if (set->FindEnum(e->fullName) != e) continue;
        lua_pushinteger(L, static_cast<lua_Integer>(i + 1));
        lua_replace(L, lua_upvalueindex(2));
        return guard.Results(PushTypeInfo(L, nullptr, e));
    }
}

int EmptyIter(lua_State* L) {
    StackGuard guard(L);
    return 0;
}

int L_types(lua_State* L) {
    StackGuard guard(L, 1);
    const SchemaSet* set = PushSet(L, Self(L));
    if (!set) {
        // With no set loaded, PushSet left two nils; an iterator that returns nothing lets a for
        // loop run zero times.
        lua_pop(L, 2);
        lua_pushcfunction(L, EmptyIter);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushinteger(L, 0);
    // Takes the box and the starting index 0 off the stack as upvalues 1 and 2, the order
    // TypesNext reads.
    lua_pushcclosure(L, TypesNext, 2);
    return 1;
}

// Pushes six values: name, number, type name, declared default or nil, label, and oneof name or
// nil. As it pushes while reading, names must be an absolute or an upvalue index.
int PushFieldInfo(lua_State* L, State* st, const MessageType& t, const Field& f, int names) {
    lua_rawgeti(L, names, f.nameRef);
    lua_pushinteger(L, f.number);
    if (f.message)
        lua_rawgeti(L, names, f.message->nameRef);
    else if (f.enumType)
        lua_rawgeti(L, names, f.enumType->nameRef);
    else
        lua_pushstring(L, KindName(f.kind));
    if (f.hasDeclaredDefault)
        PushDefault(L, st->opt, f, names);
    else
        lua_pushnil(L);
    // The order of the tests decides the label: a map reports "repeated" whatever its other flags,
    // and "packed" wins over "repeated".
    lua_pushstring(L, f.map        ? "repeated"
                      : f.packed   ? "packed"
                      : f.repeated ? "repeated"
                      : f.required ? "required"
                                   : "optional");
    if (f.oneof >= 0)
        lua_rawgeti(L, names, t.oneofRefs[static_cast<size_t>(f.oneof)]);
    else
        lua_pushnil(L);
    return 6;
}

int L_field(lua_State* L) {
    lua_settop(L, 2);
    StackGuard guard(L);
    State* st = Self(L);
    const SchemaSet* set = PushSet(L, st);
    // PushSet leaves the names table on top, so this is its absolute index and stays right as more
    // is pushed.
    int names = lua_gettop(L);
    const MessageType* t = CheckType(L, set, 1);
    const Field* f = nullptr;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        lua_Integer n = luaL_checkinteger(L, 2);
        // The bound is the largest field number protobuf allows. Checking before the cast matters:
        // 4294967297 would otherwise be cut to 1 and find field 1.
        if (n > 0 && n <= 0x1fffffff) f = t->Find(static_cast<uint32_t>(n));
    } else {
        size_t n;
        const char* name = luaL_checklstring(L, 2, &n);
        auto it = t->byName.find(std::string_view(name, n));
        if (it != t->byName.end()) f = &t->fields[static_cast<size_t>(it->second)];
    }
    return guard.Results(KeepResults(L, 2, f ? PushFieldInfo(L, st, *t, *f, names) : 0));
}

// Upvalues: state, SetBox, names table, type pointer (light userdata), next index.
int FieldsNext(lua_State* L) {
    StackGuard guard(L);
    // A bare pointer is enough here because the SetBox in upvalue 2 keeps the type's set alive.
    auto* t = static_cast<const MessageType*>(lua_touserdata(L, lua_upvalueindex(4)));
    auto i = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(5)));
    if (i >= t->fields.size()) return guard.Results(0);
    lua_pushinteger(L, static_cast<lua_Integer>(i + 1));
    lua_replace(L, lua_upvalueindex(5));
    return guard.Results(PushFieldInfo(L, Self(L), *t, t->fields[i], lua_upvalueindex(3)));
}

int L_fields(lua_State* L) {
    lua_settop(L, 1);
    StackGuard guard(L, 1);
    const SchemaSet* set = PushSet(L, Self(L));
    const MessageType* t = CheckType(L, set, 1);
    // The stack must match the upvalue order of FieldsNext. Box and names are on top already, so
    // the state is moved beneath them, then the type pointer and index 0 follow.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, -3);
    lua_pushlightuserdata(L, const_cast<MessageType*>(t));
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, FieldsNext, 5);
    return 1;
}

// The name of an enum value given its number, or its number given its name.
int PushEnumValue(lua_State* L, const EnumType& e, int names) {
    if (lua_type(L, 2) == LUA_TNUMBER) {
        lua_Integer v = luaL_checkinteger(L, 2);
        // The range is checked before narrowing, or 4294967296 would be cut to 0 and name the
        // wrong value.
        const EnumValue* ev = v >= INT32_MIN && v <= INT32_MAX ? e.Find(static_cast<int32_t>(v)) : nullptr;
        if (!ev) return 0;
        lua_rawgeti(L, names, ev->nameRef);
        return 1;
    }
    size_t vn;
    const char* vname = luaL_checklstring(L, 2, &vn);
    auto it = e.byName.find(std::string_view(vname, vn));
    if (it == e.byName.end()) return 0;
    lua_pushinteger(L, it->second);
    return 1;
}

int L_enum(lua_State* L) {
    lua_settop(L, 2);
    StackGuard guard(L);
    const SchemaSet* set = PushSet(L, Self(L));
    int names = lua_gettop(L);
    size_t n;
    const char* name = luaL_checklstring(L, 1, &n);
    // An unknown enum yields no results, while the message queries that go through CheckType raise
    // an error.
    const EnumType* e = set ? set->FindEnum({name, n}) : nullptr;
    return guard.Results(KeepResults(L, 2, e ? PushEnumValue(L, *e, names) : 0));
}

int L_defaults(lua_State* L) {
    // Counted before settop pads the stack: one argument reads the defaults, while an explicit nil
    // as the second removes the user's table.
    int nargs = lua_gettop(L);
    lua_settop(L, 2);
    StackGuard guard(L, 1);
    State* st = Self(L);
    const SchemaSet* set = PushSet(L, st);
    int names = lua_gettop(L);
    const MessageType* t = CheckType(L, set, 1);
    if (nargs >= 2) {
        if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
        int up = lua_upvalueindex(1);
        lua_getiuservalue(L, up, kUserDefaultsSlot);
        lua_rawgeti(L, names, t->nameRef);
        lua_pushvalue(L, 2);
        lua_rawset(L, -3);
        lua_getiuservalue(L, up, kMetaSlot);  // the metatable caches the old table
        lua_rawgeti(L, names, t->nameRef);
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua_settop(L, 2);
        lua_pushvalue(L, 2);
        return 1;
    }
    PushDefaults(L, st, *t, names);
    return KeepResults(L, 2, 1);
}

// pb.hook and pb.encode_hook: the hooks of one direction live in `slot`.
template <int slot>
int L_hook(lua_State* L) {
    // The count tells a missing hook, which only reads the current one, from an explicit nil,
    // which removes it.
    int nargs = lua_gettop(L);
    lua_settop(L, 2);
    StackGuard guard(L, 1);
    const SchemaSet* set = PushSet(L, Self(L));
    int names = lua_gettop(L);
    const MessageType* t = CheckType(L, set, 1);
    lua_getiuservalue(L, lua_upvalueindex(1), slot);
    int hooks = lua_gettop(L);
    lua_rawgeti(L, names, t->nameRef);
    lua_rawget(L, hooks);  // previous hook is the result
    if (nargs >= 2) {
        if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        // rawset pops the name and the new hook, so the previous one, fetched before it is
        // overwritten, is on top again as the result.
        lua_rawgeti(L, names, t->nameRef);
        lua_pushvalue(L, 2);
        lua_rawset(L, hooks);
    }
    return KeepResults(L, 2, 1);
}

struct OptionDef {
    const char* name;
    void (*apply)(Options&);
};
// Options that exclude each other write the same field, so the later one wins: "enum_as_name"
// followed by "enum_as_value" leaves values.
const OptionDef kOptions[] = {
    {"int64_as_number", [](Options& o) { o.int64 = Int64Mode::Number; }},
    {"int64_as_string", [](Options& o) { o.int64 = Int64Mode::String; }},
    {"int64_as_hexstring", [](Options& o) { o.int64 = Int64Mode::HexString; }},
    {"enum_as_name", [](Options& o) { o.enumAsValue = false; }},
    {"enum_as_value", [](Options& o) { o.enumAsValue = true; }},
    {"use_default_values", [](Options& o) { o.defaults = DefaultsMode::Use; }},
    {"no_default_values", [](Options& o) { o.defaults = DefaultsMode::None; }},
    {"auto_default_values", [](Options& o) { o.defaults = DefaultsMode::Auto; }},
    {"use_default_metatable", [](Options& o) { o.defaultMetatable = true; }},
    {"no_default_metatable", [](Options& o) { o.defaultMetatable = false; }},
    {"enable_hooks", [](Options& o) { o.hooks = true; }},
    {"disable_hooks", [](Options& o) { o.hooks = false; }},
    {"encode_default_values", [](Options& o) { o.encodeDefaults = true; }},
    {"no_encode_default_values", [](Options& o) { o.encodeDefaults = false; }},
    {"decode_default_array", [](Options& o) { o.defaultArray = true; }},
    {"no_decode_default_array", [](Options& o) { o.defaultArray = false; }},
    {"decode_default_message", [](Options& o) { o.defaultMessage = true; }},
    {"no_decode_default_message", [](Options& o) { o.defaultMessage = false; }},
    {"enable_enchooks", [](Options& o) { o.encodeHooks = true; }},
    {"disable_enchooks", [](Options& o) { o.encodeHooks = false; }},
    // The encoder always writes fields in number order and map entries sorted by key, so equal
    // data always gives equal bytes: both settings hold already.
    {"encode_order", [](Options&) {}},
    {"no_encode_order", [](Options&) {}},
};

int L_option(lua_State* L) {
    StackGuard guard(L);
    Options& o = Self(L)->opt;
    int top = lua_gettop(L);
    for (int i = 1; i <= top; ++i) {
        const char* name = luaL_checkstring(L, i);
        const OptionDef* def = std::find_if(std::begin(kOptions), std::end(kOptions),
                                            [&](const OptionDef& d) { return std::strcmp(name, d.name) == 0; });
        if (def == std::end(kOptions)) return luaL_argerror(L, i, lua_pushfstring(L, "invalid option '%s'", name));
        def->apply(o);
    }
    ResetCaches(L, lua_upvalueindex(1));
    return 0;
}

int L_tohex(lua_State* L) {
    StackGuard guard(L, 1);
    size_t len;
    const char* s = CheckBytesRange(L, 1, &len);
    return PushHex(L, s, len);
}

int L_result(lua_State* L) {
    StackGuard guard(L, 1);
    size_t len;
    const char* s = CheckBytesRange(L, 1, &len);
    // The length is passed along, so zero bytes in the data survive.
    lua_pushlstring(L, s, len);
    return 1;
}

int L_fromhex(lua_State* L) {
    StackGuard guard(L, 1);
    PushFromHex(L, 1, "pb.fromhex");
    return 1;
}

struct TypeFmt {
    const char* name;
    char fmt;
};
// Several types share 's', and a search by letter takes the first match, so 's' gives "string".
const TypeFmt kTypeFmts[] = {{"int32", 'i'},   {"uint32", 'u'}, {"fixed32", 'x'}, {"sfixed32", 'y'}, {"sint32", 'j'},
                             {"int64", 'I'},   {"uint64", 'U'}, {"fixed64", 'X'}, {"sfixed64", 'Y'}, {"sint64", 'J'},
                             {"bool", 'b'},    {"float", 'f'},  {"double", 'F'},  {"string", 's'},   {"bytes", 's'},
                             {"message", 's'}, {"enum", 'e'},   {"varint", 'v'},  {"group", 'g'}};

int L_typefmt(lua_State* L) {
    StackGuard guard(L);
    size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    // A single character is looked up as a format letter; anything longer falls through to the
    // search by type name.
    if (n == 1) {
        for (const auto& tf : kTypeFmts)
            if (tf.fmt == s[0]) {
                lua_pushstring(L, tf.name);
                return guard.Results(1);
            }
    }
    for (const auto& tf : kTypeFmts)
        if (std::strcmp(tf.name, s) == 0) {
            // fmt is a lone char without a terminator, so the length has to be given.
            lua_pushlstring(L, &tf.fmt, 1);
            return guard.Results(1);
        }
    return guard.Results(0);
}

int L_pack(lua_State* L) {
    StackGuard guard(L, 1);
    const int args = lua_gettop(L);
    // The output goes to a userdata-owned buffer so an argument error leaks nothing.
    auto* b = static_cast<Buf*>(lua_newuserdatauv(L, sizeof(Buf), 0));
    // Constructed before the metatable is attached, because its finalizer calls Free on this
    // object.
    new (b) Buf();
    luaL_setmetatable(L, "vesk.pb.tmpbuf");
    PackInto(L, *b, 1, 2);
    lua_pushlstring(L, b->data ? b->data : "", b->len);
    // Frees the memory now instead of waiting for the collector. TmpBufGc calls Free again later,
    // so Free must stand a second call.
    b->Free();
    return KeepResults(L, args, 1);
}

int L_unpack(lua_State* L) {
    StackGuard guard(L);
    size_t len;
    const char* s = CheckBytes(L, 1, &len);
    size_t pos = 0;
    return guard.Results(UnpackFrom(L, s, len, pos, 2, 3));
}

int TmpBufGc(lua_State* L) {
    StackGuard guard(L);
    static_cast<Buf*>(lua_touserdata(L, 1))->Free();
    return 0;
}

// ---------------------------------------------------------------- pb.state
// The live State stays the one every pb function holds; a pb.State handle stands for a set of
// contents (types, hooks, defaults, options). Switching moves the contents between the live
// State and the handles, so the handle of the live contents is the one pb.state returns again.

const char* const kHandleMeta = "pb.State";

// While its contents are live, a handle's opt is out of date; L_state fills it when it switches
// those contents out.
struct Handle {
    Options opt;  // user values 1-6 hold the other contents while the handle is not live
};

// Clears each source slot, so contents belong to one side only. Both indices must be absolute or
// upvalue indices, since a value is on the stack between the calls.
void MoveContents(lua_State* L, int from, int to) {
    for (int i = 1; i <= kContentSlots; ++i) {
        lua_getiuservalue(L, from, i);
        lua_setiuservalue(L, to, i);
        lua_pushnil(L);
        lua_setiuservalue(L, from, i);
    }
}

// Pushes the handle of the live contents, making one on first use.
void PushLiveHandle(lua_State* L, int up) {
    if (lua_getiuservalue(L, up, kHandleSlot) == LUA_TUSERDATA) return;
    lua_pop(L, 1);
    new (lua_newuserdatauv(L, sizeof(Handle), kContentSlots)) Handle();
    luaL_setmetatable(L, kHandleMeta);
    // Setting the user value pops its argument, so a copy is stored and the handle itself stays on
    // the stack.
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, up, kHandleSlot);
}

int L_state(lua_State* L) {
    // pb.state() only returns the live handle, whereas pb.state(nil) also switches to fresh, empty
    // contents.
    const bool set = lua_gettop(L) >= 1;
    lua_settop(L, 1);
    StackGuard guard(L, 1);
    // Checked before anything moves, so a wrong argument leaves the state untouched.
    auto* next = lua_isnil(L, 1) ? nullptr : static_cast<Handle*>(luaL_checkudata(L, 1, kHandleMeta));
    const int up = lua_upvalueindex(1);
    State* st = Self(L);
    PushLiveHandle(L, up);
    // The live handle is at index 2, as the stack was cut to one slot. Switching to contents that
    // are already live does nothing.
    if (!set || lua_rawequal(L, 1, 2)) return 1;
    static_cast<Handle*>(lua_touserdata(L, 2))->opt = st->opt;
    MoveContents(L, up, 2);
    if (next) {
        st->opt = next->opt;
        MoveContents(L, 1, up);
        lua_pushvalue(L, 1);
    } else {
        st->opt = Options();
        // MoveContents left these slots nil, but L_hook and L_defaults index them as tables. The
        // set slot stays nil, which means no types are loaded.
        for (int slot : {kHooksSlot, kUserDefaultsSlot, kEncHooksSlot}) {
            lua_newtable(L);
            lua_setiuservalue(L, up, slot);
        }
        ResetCaches(L, up);
        // A nil handle slot makes PushLiveHandle create a handle for the new contents when it is
        // next asked.
        lua_pushnil(L);
    }
    lua_setiuservalue(L, up, kHandleSlot);
    // The old handle is on top again, so the script can pass it back to restore what it had.
    return 1;
}

int HandleToString(lua_State* L) {
    StackGuard guard(L, 1);
    lua_pushfstring(L, "pb.State: %p", lua_touserdata(L, 1));
    return 1;
}

const luaL_Reg kFuncs[] = {
    {"load", L_load},
    {"loadfile", L_loadfile},
    {"clear", L_clear},
    {"encode", L_encode},
    {"decode", L_decode},
    {"type", L_type},
    {"types", L_types},
    {"field", L_field},
    {"fields", L_fields},
    {"enum", L_enum},
    {"defaults", L_defaults},
    {"hook", L_hook<kHooksSlot>},
    {"encode_hook", L_hook<kEncHooksSlot>},
    {"option", L_option},
    {"state", L_state},
    {"tohex", L_tohex},
    {"fromhex", L_fromhex},
    {"result", L_result},
    {"typefmt", L_typefmt},
    {"pack", L_pack},
    {"unpack", L_unpack},
    {nullptr, nullptr},
};

// The per-lua_State module state, created on first use.
void PushState(lua_State* L) {
    StackGuard guard(L, 1);
    // The registry entry makes later calls in the same Lua state share one State.
    if (lua_getfield(L, LUA_REGISTRYINDEX, kStateKey) == LUA_TUSERDATA) return;
    lua_pop(L, 1);
    auto* st = static_cast<State*>(lua_newuserdatauv(L, sizeof(State), kHandleSlot));
    new (st) State();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, StateGc);
    lua_setfield(L, -2, "__gc");
    // The finalizer is attached only after the State is constructed, as StateGc runs its
    // destructor.
    lua_setmetatable(L, -2);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kHooksSlot);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kDefaultsSlot);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kMetaSlot);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kUserDefaultsSlot);
    lua_newtable(L);
    lua_setiuservalue(L, -2, kEncHooksSlot);
    // luaL_newmetatable pushes the table whether or not it is new, so the pop below is
    // unconditional.
    if (luaL_newmetatable(L, kSetMeta)) {
        lua_pushcfunction(L, SetGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    if (luaL_newmetatable(L, kHandleMeta)) {
        lua_pushcfunction(L, HandleToString);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
    if (luaL_newmetatable(L, "vesk.pb.tmpbuf")) {
        lua_pushcfunction(L, TmpBufGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kStateKey);
}

}  // namespace

// Pushes two values in both cases: the box and its names table, or two nils when nothing is
// loaded. Callers count on that when they pop or use relative indices. It reads the State from
// upvalue 1, so it works only in functions bound to it.
const SchemaSet* PushSet(lua_State* L, State*) {
    lua_getiuservalue(L, lua_upvalueindex(1), kSetSlot);
    if (lua_isnil(L, -1)) {
        lua_pushnil(L);
        return nullptr;
    }
    auto* box = static_cast<SetBox*>(lua_touserdata(L, -1));
    lua_getiuservalue(L, -1, 1);
    return box->set;
}

// Never returns null, because luaL_error does not return; a null set counts as an unknown type. On
// success the stack is unchanged.
const MessageType* CheckType(lua_State* L, const SchemaSet* set, int arg) {
    size_t n;
    const char* name = luaL_checklstring(L, arg, &n);
    const MessageType* t = set ? set->FindMessage({name, n}) : nullptr;
    if (!t) luaL_error(L, "pb: type '%s' does not exist", name);
    return t;
}

// A one-entry-per-slot cache in front of CheckType, keyed by the address of the name string. A hit
// skips the lookup by name; a miss replaces whatever the slot held, and an unknown type raises
// before anything is stored.
const MessageType* CheckTypeCached(lua_State* L, const SchemaSet* set, int arg, int boxIdx) {
    if (!set || lua_type(L, arg) != LUA_TSTRING) return CheckType(L, set, arg);
    auto* box = static_cast<SetBox*>(lua_touserdata(L, boxIdx));
    const void* key = lua_topointer(L, arg);
    size_t slot = (reinterpret_cast<uintptr_t>(key) >> 4) % SetBox::kTypeCache;
    if (box->types[slot].name == key) return box->types[slot].type;
    const MessageType* t = CheckType(L, set, arg);
    // Keeps the name string alive while its address is in the cache. Were it collected, another
    // string could get the same address and match the wrong type.
    lua_getiuservalue(L, boxIdx, 3);
    lua_pushvalue(L, arg);
    lua_rawseti(L, -2, static_cast<lua_Integer>(slot + 1));
    lua_pop(L, 1);
    box->types[slot].name = key;
    box->types[slot].type = t;
    return t;
}

void RegisterBuiltins(lua_State* L) {
    StackGuard guard(L);
    // Creates the preload table if it is missing. A module is opened only when a script first
    // requires it.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    const luaL_Reg mods[] = {{"pb", luaopen_pb},
                             {"pb.io", luaopen_pb_io},
                             {"pb.buffer", luaopen_pb_buffer},
                             {"pb.slice", luaopen_pb_slice},
                             {"pb.conv", luaopen_pb_conv}};
    for (const auto& m : mods) {
        lua_pushcfunction(L, m.func);
        lua_setfield(L, -2, m.name);
    }
    lua_pop(L, 1);
}

}  // namespace Vesk::Pb

extern "C" int luaopen_pb(lua_State* L) {
    Vesk::Pb::StackGuard guard(L, 1);
    luaL_checkversion(L);
    lua_createtable(L, 0, static_cast<int>(sizeof(Vesk::Pb::kFuncs) / sizeof(Vesk::Pb::kFuncs[0])));
    Vesk::Pb::PushState(L);
    // Binds the State as the shared upvalue 1 of all the functions and pops it, leaving the module
    // table as the result.
    luaL_setfuncs(L, Vesk::Pb::kFuncs, 1);
    return 1;
}
