#pragma once
// How C++ objects live in Lua: a userdata box per object, tagged with its bound class.
// Ownership: a box made from a std::shared_ptr shares ownership (Lua-created objects, values);
// a box made from a std::weak_ptr (scene objects, components, scoped records) reads as
// destroyed once the object is gone; a raw pointer to an object that is not shared is borrowed.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "lua/runtime/LuaCore.h"

namespace Vesk::LuaDetail {

struct ClassInfo {
    std::string name;  // dotted Lua name, e.g. "Vesk.TimerHelper"
    std::type_index type;
    int metatable = LUA_NOREF;       // metatable of the userdata boxes
    int valueMetatable = LUA_NOREF;  // the same without __gc, for boxes holding their value inline
    int methods = LUA_NOREF;         // name -> function
    int getters = LUA_NOREF;         // name -> function(self)
    int setters = LUA_NOREF;         // name -> function(self, value)
    int statics = LUA_NOREF;         // the class table
    int staticGetters = LUA_NOREF;
    int staticSetters = LUA_NOREF;
    struct Base {
        ClassInfo* info;
        void* (*upcast)(void*);
    };
    std::vector<Base> bases;
    // True when a live object has been destroyed all the same (a scene object or component).
    bool (*isDestroyed)(void*) = nullptr;
    // Overload sets by member name, so a second registration adds to them.
    std::map<std::string, BoundFunction*> functions;
    std::map<std::string, BoundFunction*> staticFunctions;
    BoundFunction* constructor = nullptr;

    explicit ClassInfo(std::type_index t) : type(t) {}
};

struct ObjectBox {
    ClassInfo* cls;
    void* ptr;                    // points to an object of exactly cls's type
    std::shared_ptr<void> owner;  // set when the box shares ownership
    std::weak_ptr<void> life;     // watched when `weak`
    bool weak = false;
    bool inlineValue = false;  // the object is stored in the box itself, right after it

    // The object, or null when it is gone.
    void* Live() const {
        if (weak && life.expired()) return nullptr;
        if (cls->isDestroyed && cls->isDestroyed(ptr)) return nullptr;
        return ptr;
    }
};

// The box at `index`, or null when the value is not one of ours.
ObjectBox* ToBox(lua_State* L, int index);
// Converts a pointer of class `from` to class `to` along the registered bases; null if unrelated.
void* CastTo(const ClassInfo* from, void* p, const ClassInfo* to);
// The class registered for `type` in L's environment, or null.
ClassInfo* FindClass(lua_State* L, std::type_index type);
// Creates (or returns) the class entry with its tables; `name` is its dotted Lua path.
ClassInfo* EnsureClass(lua_State* L, std::type_index type, const std::string& name);

// Pushes a box (or reuses the live box already made for the same object and class).
void PushObject(lua_State* L, ClassInfo* cls, void* ptr, std::shared_ptr<void> owner, std::weak_ptr<void> life,
                bool weak);
// Pushes a new box that holds a trivially copyable value of `size` bytes in the userdata itself
// (no heap object, no finalizer, not in the address cache) and returns where to copy it.
void* PushValueBox(lua_State* L, ClassInfo* cls, size_t size);
// The object at `index` as a pointer to class `want`. Throws LuaTypeError for other values,
// and "attempt to use a destroyed <Type>" for a box whose object is gone. nil gives null
// when `allowNil`.
void* CheckObject(lua_State* L, int index, const ClassInfo* want, bool allowNil);
// Readable name of a C++ type.
std::string TypeName(std::type_index type);
[[noreturn]] void ThrowUnbound(std::type_index type);

// Pushes the table at a dotted path from the globals, creating missing tables.
void PushPath(lua_State* L, std::string_view path);

}  // namespace Vesk::LuaDetail
