/*
 * Keeps C++ objects in Lua as userdata boxes and answers a script's reads, writes, comparisons and
 * calls on them. EnsureClass builds a class's registry tables and metatable once, PushObject and
 * PushValueBox make boxes that carry a metatable of that class, and CheckObject turns a box back
 * into a pointer of the wanted class. Access through a box searches the class first and then its
 * bases, while the class table has separate handlers for static members. Boxes and handlers hold
 * raw ClassInfo pointers, so the class entries must outlive the Lua state.
 */
#include "lua/runtime/LuaObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "lua/runtime/LuaClass.h"
#include "lua/runtime/LuaEnv.h"

namespace Vesk::LuaDetail {
namespace {

// Registry keys (their addresses are unique).
const char kBoxTag = 0;
const char kObjectCache = 0;
const char kCommonMethods = 0;

void PushRef(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

int NewTableRef(lua_State* L) {
    lua_newtable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Pushes the cache of boxes by object address (weak values: a box lives only while Lua uses it).
void PushCache(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCache) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjectCache);
}

int ObjIsNull(lua_State* L) {
    ObjectBox* box = ToBox(L, 1);
    // A missing argument or nil counts as null, and so does a box whose object is gone. A value
    // that is neither nil nor a box gives false.
    lua_pushboolean(L, lua_isnoneornil(L, 1) || (box && !box->Live()));
    return 1;
}

void PushCommonMethods(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCommonMethods) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, ObjIsNull);
    lua_setfield(L, -2, "IsNull");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCommonMethods);
}

// Looks `key` (at index 2) up in cls and its bases; pushes the value and returns true if found.
bool LookupMember(lua_State* L, const ClassInfo* cls) {
    // Methods win over getters, and the class's own members win over those of its bases, which are
    // searched depth first in registration order. Raw reads keep metamethods out of the search.
    PushRef(L, cls->methods);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return true;
    }
    lua_pop(L, 2);
    PushRef(L, cls->getters);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) == LUA_TFUNCTION) {
        lua_remove(L, -2);
        // The getter receives the original box even when it was found in a base class. A getter
        // that returns nil still counts as found, so the search ends there.
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return true;
    }
    lua_pop(L, 2);
    for (auto& b : cls->bases)
        if (LookupMember(L, b.info)) return true;
    return false;
}

// Finds the setter for key (index 2): 1 = pushed setter, 0 = read-only property, -1 = no member.
int LookupSetter(lua_State* L, const ClassInfo* cls) {
    PushRef(L, cls->setters);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) == LUA_TFUNCTION) {
        lua_remove(L, -2);
        return 1;
    }
    lua_pop(L, 2);
    PushRef(L, cls->getters);
    lua_pushvalue(L, 2);
    bool getter = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 2);
    // A getter without a setter does not end the search: if this class has only the getter but a
    // base has a setter for the same key, the base's setter is used and the property is writable.
    int best = getter ? 0 : -1;
    for (auto& b : cls->bases) {
        int r = LookupSetter(L, b.info);
        if (r == 1) return 1;
        if (r == 0) best = 0;
    }
    return best;
}

// A script can hand a bound class's metatable to a plain table (setmetatable): its fields then
// reach these handlers with no box behind them.
int NotABox(lua_State* L) {
    return luaL_error(L, "a %s with a bound object's metatable is not a bound object", luaL_typename(L, 1));
}

int InstanceIndex(lua_State* L) {
    ObjectBox* box = ToBox(L, 1);
    if (!box) return NotABox(L);
    if (LookupMember(L, box->cls)) return 1;
    // Tried last, so a bound member named IsNull hides the common one. A key found nowhere reads
    // as nil, whereas writing an unknown key raises an error.
    PushCommonMethods(L);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

int InstanceNewIndex(lua_State* L) {
    ObjectBox* box = ToBox(L, 1);
    if (!box) return NotABox(L);
    int r = LookupSetter(L, box->cls);
    if (r == 1) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    const char* key = lua_tostring(L, 2);
    if (r == 0) return luaL_error(L, "property '%s' of %s is read-only", key ? key : "?", box->cls->name.c_str());
    return luaL_error(L, "%s has no member '%s'", box->cls->name.c_str(), key ? key : "?");
}

int InstanceEq(lua_State* L) {
    ObjectBox* a = ToBox(L, 1);
    ObjectBox* b = ToBox(L, 2);
    // Compares object addresses, so two boxes made for one address under different classes are
    // equal. Boxes whose objects are both gone are equal too, since each gives null.
    lua_pushboolean(L, a && b && a->Live() == b->Live());
    return 1;
}

int InstanceToString(lua_State* L) {
    std::string s = ToDisplayString(L, 1);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int InstanceGc(lua_State* L) {
    // Lua frees the userdata block but knows nothing of C++ members, so the destructor is run by
    // hand to drop the shared and weak pointers.
    if (ObjectBox* box = ToBox(L, 1)) box->~ObjectBox();
    return 0;
}

int StaticIndex(lua_State* L) {
    auto* cls = static_cast<ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Runs only for keys absent from the class table itself. Each round tries static getters, then
    // methods, then the raw class table of the first base, and moves on to that base, whose
    // getters and methods are tried in the next round. Further bases are not followed here, unlike
    // in LookupMember.
    for (const ClassInfo* c = cls; c;) {
        PushRef(L, c->staticGetters);
        lua_pushvalue(L, 2);
        if (lua_rawget(L, -2) == LUA_TFUNCTION) {
            lua_call(L, 0, 1);
            return 1;
        }
        lua_pop(L, 2);
        // Methods are reachable from the class table too: Class.Method(obj, ...).
        if (c->methods != LUA_NOREF) {
            PushRef(L, c->methods);
            lua_pushvalue(L, 2);
            if (lua_rawget(L, -2) != LUA_TNIL) return 1;
            lua_pop(L, 2);
        }
        // Static members of bases are reachable through the derived class table too.
        if (c->bases.empty()) break;
        PushRef(L, c->bases.front().info->statics);
        lua_pushvalue(L, 2);
        if (lua_rawget(L, -2) != LUA_TNIL) return 1;
        lua_pop(L, 2);
        c = c->bases.front().info;
    }
    lua_pushnil(L);
    return 1;
}

int StaticNewIndex(lua_State* L) {
    auto* cls = static_cast<ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Lua calls __newindex only for keys absent from the class table, so a value already stored
    // there is overwritten without coming here. Only this class's own setters and getters are
    // consulted, not those of its bases.
    PushRef(L, cls->staticSetters);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_pop(L, 2);
    PushRef(L, cls->staticGetters);
    lua_pushvalue(L, 2);
    bool getter = lua_rawget(L, -2) != LUA_TNIL;
    const char* key = lua_tostring(L, 2);
    if (getter) return luaL_error(L, "static property '%s' of %s is read-only", key ? key : "?", cls->name.c_str());
    return luaL_error(L, "%s has no static member '%s'", cls->name.c_str(), key ? key : "?");
}

int StaticCall(lua_State* L) {
    auto* cls = static_cast<ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Argument 1 is the class table being called, which New must not see. For Class(a, b) the
    // stack goes from Class, a, b to a, b, then a, b, New, and finally New, a, b, so New is called
    // with 2 arguments.
    lua_remove(L, 1);
    PushRef(L, cls->statics);
    if (lua_getfield(L, -1, "New") != LUA_TFUNCTION) return luaL_error(L, "%s has no constructor", cls->name.c_str());
    lua_remove(L, -2);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Gives the class table at cls->name its metatable for static members.
void InitStatics(lua_State* L, ClassInfo* cls) {
    PushPath(L, cls->name);
    // luaL_ref pops what it stores, so a copy is referenced and the table stays on the stack to
    // receive its metatable.
    lua_pushvalue(L, -1);
    cls->statics = luaL_ref(L, LUA_REGISTRYINDEX);
    // Accessors live in tables of their own, which keeps their names absent from the class table;
    // otherwise __index and __newindex would not fire for them.
    cls->staticGetters = NewTableRef(L);
    cls->staticSetters = NewTableRef(L);
    lua_createtable(L, 0, 4);
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, StaticIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, StaticNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, StaticCall, 1);
    lua_setfield(L, -2, "__call");
    lua_pushstring(L, cls->name.c_str());
    lua_setfield(L, -2, "__name");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

}  // namespace

ObjectBox* ToBox(lua_State* L, int index) {
    void* p = lua_touserdata(L, index);
    // Light userdata is refused because its pointer is not a block holding an ObjectBox. Other
    // libraries' full userdata fails the tag test below, as the tag is keyed by the address of a
    // constant in this program.
    if (!p || lua_islightuserdata(L, index) || !lua_getmetatable(L, index)) return nullptr;
    bool ours = lua_rawgetp(L, -1, &kBoxTag) == LUA_TBOOLEAN;
    lua_pop(L, 2);
    return ours ? static_cast<ObjectBox*>(p) : nullptr;
}

void* CastTo(const ClassInfo* from, void* p, const ClassInfo* to) {
    if (from == to) return p;
    // Each step applies its own upcast, because a base subobject can sit at another address than
    // the derived object. Conversion goes only from derived to base; asking for a more derived
    // class gives null.
    for (auto& b : from->bases)
        if (void* r = CastTo(b.info, b.upcast(p), to)) return r;
    return nullptr;
}

ClassInfo* FindClass(lua_State* L, std::type_index type) {
    auto& classes = CoreOf(L)->classes;
    auto it = classes.find(type);
    return it == classes.end() ? nullptr : it->second.get();
}

ClassInfo* EnsureClass(lua_State* L, std::type_index type, const std::string& name) {
    StackGuard guard(L);
    // The map holds unique_ptrs, so a ClassInfo keeps its address when entries are added, which
    // the pointers stored in boxes and closures depend on. A type already registered keeps its
    // first name.
    auto& slot = CoreOf(L)->classes[type];
    if (slot) return slot.get();
    slot = std::make_unique<ClassInfo>(type);
    ClassInfo* cls = slot.get();
    cls->name = name;
    cls->methods = NewTableRef(L);
    cls->getters = NewTableRef(L);
    cls->setters = NewTableRef(L);
    lua_createtable(L, 0, 8);
    lua_pushboolean(L, 1);
    lua_rawsetp(L, -2, &kBoxTag);
    const luaL_Reg metamethods[] = {{"__index", InstanceIndex}, {"__newindex", InstanceNewIndex},
                                    {"__eq", InstanceEq},       {"__tostring", InstanceToString},
                                    {"__gc", InstanceGc},       {nullptr, nullptr}};
    luaL_setfuncs(L, metamethods, 0);
    lua_pushstring(L, name.c_str());
    lua_setfield(L, -2, "__name");
    cls->metatable = luaL_ref(L, LUA_REGISTRYINDEX);
    InitStatics(L, cls);
    return cls;
}

ClassInfo* EnsureStatics(lua_State* L, const std::string& path) {
    StackGuard guard(L);
    auto& slot = CoreOf(L)->staticClasses[path];
    if (slot) return slot.get();
    // No C++ type stands behind a purely static path, so void fills the field and the entry is
    // found by path instead.
    slot = std::make_unique<ClassInfo>(typeid(void));
    slot->name = path;
    InitStatics(L, slot.get());
    return slot.get();
}

void PushObject(lua_State* L, ClassInfo* cls, void* ptr, std::shared_ptr<void> owner, std::weak_ptr<void> life,
                bool weak) {
    PushCache(L);
    if (lua_rawgetp(L, -1, ptr) == LUA_TUSERDATA) {
        auto* box = static_cast<ObjectBox*>(lua_touserdata(L, -1));
        // An address alone does not identify an object: a base or first member can share it under
        // another class, and a destroyed object's memory can be reused. On a mismatch a new box
        // takes over the cache entry, while scripts may still hold the old one.
        if (box->cls == cls && box->ptr == ptr && box->Live()) {
            // A box that was borrowed or weak becomes an owner when a shared owner arrives later;
            // from then on it keeps the object alive, so there is no need to watch its lifetime.
            if (owner && !box->owner) {
                box->owner = std::move(owner);
                box->weak = false;
            }
            lua_remove(L, -2);
            return;
        }
    }
    lua_pop(L, 1);
    void* mem = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
    // Constructed before the metatable is set, so that __gc cannot run on raw memory.
    new (mem) ObjectBox{cls, ptr, std::move(owner), std::move(life), weak};
    PushRef(L, cls->metatable);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, ptr);
    lua_remove(L, -2);
}

void* PushValueBox(lua_State* L, ClassInfo* cls, size_t size) {
    // Both sizes are multiples of the box's alignment, which the userdata block meets.
    void* mem = lua_newuserdatauv(L, sizeof(ObjectBox) + size, 0);
    void* value = static_cast<char*>(mem) + sizeof(ObjectBox);
    auto* box = new (mem) ObjectBox{cls, value, {}, {}, false};
    box->inlineValue = true;
    if (cls->valueMetatable == LUA_NOREF) {
        // A copy of the class metatable without __gc: the box owns nothing to release, and a
        // finalizer would keep every box alive for an extra collection cycle.
        lua_newtable(L);
        PushRef(L, cls->metatable);
        lua_pushnil(L);
        // The key is duplicated because lua_rawset consumes one and lua_next needs the other. With
        // new table, source, key, key, value on the stack, index -5 is the new table. The box tag
        // is copied along, so ToBox accepts these boxes too.
        while (lua_next(L, -2)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -5);
        }
        lua_pop(L, 1);
        // Must happen before any box gets this metatable, since Lua marks an object for
        // finalization at the moment a metatable with __gc is set.
        lua_pushnil(L);
        lua_setfield(L, -2, "__gc");
        cls->valueMetatable = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    PushRef(L, cls->valueMetatable);
    lua_setmetatable(L, -2);
    return value;
}

void* CheckObject(lua_State* L, int index, const ClassInfo* want, bool allowNil) {
    if (allowNil && lua_isnoneornil(L, index)) return nullptr;
    ObjectBox* box = ToBox(L, index);
    if (!box) throw LuaTypeError(want->name + " expected, got " + TypeNameAt(L, index));
    void* live = box->Live();
    // Checked before the class, so a destroyed object is reported as such even where another class
    // was wanted. Being a plain LuaError, the message passes through GetArg without an argument
    // number.
    if (!live) throw LuaError("attempt to use a destroyed " + box->cls->name);
    void* p = CastTo(box->cls, live, want);
    if (!p) throw LuaTypeError(want->name + " expected, got " + box->cls->name);
    return p;
}

std::string TypeName(std::type_index type) {
    int status = 0;
    char* d = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string s = status == 0 && d ? d : type.name();
    // The demangled name is allocated with malloc. On failure the pointer is null, which free
    // accepts, and the raw type name is returned.
    std::free(d);
    return s;
}

void ThrowUnbound(std::type_index type) { throw LuaError("C++ type " + TypeName(type) + " is not bound to Lua"); }

void PushPath(lua_State* L, std::string_view path) {
    // Walks one name at a time, keeping only the current table on the stack: "Vesk.TimerHelper"
    // goes from the globals to Vesk to TimerHelper. Access is raw because a class table may lie on
    // the path, and its __newindex would refuse a new nested table. An empty path yields the
    // globals table.
    lua_pushglobaltable(L);
    size_t start = 0;
    while (start < path.size()) {
        size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) dot = path.size();
        lua_pushlstring(L, path.data() + start, dot - start);
        lua_pushvalue(L, -1);
        int t = lua_rawget(L, -3);
        if (t == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_rawset(L, -5);
        } else if (t != LUA_TTABLE) {
            // Drops the current table, the key and the value, leaving the stack as it was on
            // entry.
            lua_pop(L, 3);
            throw LuaError("cannot bind '" + std::string(path) + "': a step of the path is not a table");
        }
        lua_remove(L, -2);
        lua_remove(L, -2);
        start = dot + 1;
    }
}

std::string TypeNameAt(lua_State* L, int index) {
    if (ObjectBox* box = ToBox(L, index)) return box->cls->name;
    if (lua_type(L, index) == LUA_TNONE) return "no value";
    return luaL_typename(L, index);
}

void ThrowExpected(lua_State* L, int index, const char* expected) {
    throw LuaTypeError(std::string(expected) + " expected, got " + TypeNameAt(L, index));
}

BoundFunction* MemberFunction(lua_State* L, ClassInfo* cls, int tableRef, std::map<std::string, BoundFunction*>& sets,
                              const std::string& name, bool method) {
    // A repeated registration gets the same set back, so its overload joins the earlier ones
    // rather than replacing the Lua function.
    if (auto it = sets.find(name); it != sets.end()) return it->second;
    StackGuard guard(L);
    PushRef(L, tableRef);
    lua_pushlstring(L, name.data(), name.size());
    BoundFunction* fn = PushMemberFunction(L, cls->name + (method ? ":" : ".") + name, method);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    sets[name] = fn;
    return fn;
}

void SetConstructor(lua_State* L, ClassInfo* cls) {
    StackGuard guard(L);
    PushRef(L, cls->statics);
    lua_pushliteral(L, "New");
    cls->constructor = PushMemberFunction(L, cls->name + ".New", false);
    // A raw write is needed, as a normal one would reach StaticNewIndex and be refused while New
    // is absent.
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void SetStaticValue(lua_State* L, ClassInfo* cls, const std::string& name) {
    // Expects the value on top of the stack and consumes it. The inserts reorder the stack to
    // class table, name, value, as lua_rawset requires.
    PushRef(L, cls->statics);
    lua_insert(L, -2);
    lua_pushlstring(L, name.data(), name.size());
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

lua_State* StateOf(LuaEnv& env) {
    lua_State* L = env.State();
    if (!L) throw LuaError("the Lua environment is disposed");
    return L;
}

}  // namespace Vesk::LuaDetail

namespace Vesk {
// EnsureStatics uses m_L, so m_L has to be initialised first; StateOf throws before that if the
// environment is disposed.
LuaStatics::LuaStatics(LuaEnv& env, const std::string& path)
    : m_L(LuaDetail::StateOf(env)), m_Info(LuaDetail::EnsureStatics(m_L, path)) {}
}  // namespace Vesk
