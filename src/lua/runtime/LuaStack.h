/*
 * Turns each C++ type into a choice of one Stack specialization at compile time, which the handle
 * templates at the end use to move keys, arguments and results across. Containers recurse into the
 * conversion of their elements, so they rely on Push adding one value and on Get leaving the stack
 * height as it found it, even when it throws. Bound objects go through Resolve, which pairs a
 * class with a matching address, and then into a box that owns, tracks or merely points at the
 * object. Calls into Lua save the stack top first and restore it on every exit, after the result
 * has been converted.
 */
#pragma once
// Conversions between C++ values and the Lua stack: Stack<T>::Push, Stack<T>::Get (throws
// LuaTypeError) and Stack<T>::Is (used to choose among overloads).
//
//   bool                     boolean (nil reads as false)
//   integers, enums          integer (64-bit; a float with an integral value is accepted;
//                            out of range for the C++ type is an error)
//   float, double            number
//   std::string(_view)       string (a number is accepted and converted)
//   std::vector<uint8_t>     string of bytes
//   std::optional<T>         nil <-> nullopt
//   std::vector<T>           sequence table;  std::map / std::unordered_map <-> table
//   std::any                 nil, bool, int64_t, double, std::string, else a LuaRef
//   LuaRef / LuaTable / LuaFunction   handles (nil -> empty handle)
//   LuaValues                nothing -> nil, one -> the value, several -> a sequence table
//   std::function<R(A...)>   a Lua function (nil -> empty); pushed as a Lua function
//   T*, T&, shared_ptr<T>, weak_ptr<T>, T   bound class objects (see LuaObject.h)
#include <any>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/Player.h"
#include "lua/runtime/LuaObject.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

// Enable exists only for the enable_if specializations below. The general definition comes near
// the end and takes whatever no specialization matched.
template <class T, class Enable = void>
struct Stack;

// Strips the reference and outer const so that deduced argument types find their conversion: the
// literal "Bag" deduces as const char[4] and lands on Stack<char[4]>, and const std::string& on
// Stack<std::string>.
template <class T>
using StackOf = Stack<std::remove_cv_t<std::remove_reference_t<T>>>;

namespace LuaDetail {

// Being noreturn lets a Get end with this call without a return value on that path.
[[noreturn]] void ThrowExpected(lua_State* L, int index, const char* expected);
// t[key] with metamethods, run protected (a failing __index throws LuaError): pops the key
// from the top and pushes the value.
void GetField(lua_State* L, int t);
// t[key] = value with metamethods, protected: pops key and value from the top.
void SetField(lua_State* L, int t);
std::string TypeNameAt(lua_State* L, int index);

// Looks T up once per thread and environment, and throws when T is not bound. There is one cache
// slot per T and thread, so a thread that alternates between two environments repeats the lookup
// at each switch.
template <class T>
ClassInfo* InfoOf(lua_State* L) {
    // Cached per environment: the lookup sits on every object argument.
    thread_local uint64_t s_Serial = 0;
    thread_local ClassInfo* s_Info = nullptr;
    EnvCore* core = CoreOf(L);
    // The null test covers the first call, when the zero serial does not yet stand for an
    // environment. Both cache fields are written only after the lookup succeeded, so a throw
    // leaves the previous pair intact and consistent.
    if (core->serial != s_Serial || !s_Info) {
        ClassInfo* info = FindClass(L, typeid(T));
        if (!info) ThrowUnbound(typeid(T));
        s_Serial = core->serial;
        s_Info = info;
    }
    return s_Info;
}

// Holds for types with an accessible weak_from_this(), in practice those deriving from
// std::enable_shared_from_this.
template <class T>
concept WeakFromThis = requires(T* t) {
    t->weak_from_this();
};

// The bound class and exact pointer for `p`: its dynamic type when that is bound.
template <class T>
void Resolve(lua_State* L, T* p, ClassInfo*& cls, void*& ptr) {
    using U = std::remove_cv_t<T>;
    // For a non-polymorphic type typeid(*p) is just the static type, so the dynamic lookup would
    // gain nothing and the dynamic_cast to void would not compile.
    if constexpr (std::is_polymorphic_v<U>) {
        if (typeid(*p) != typeid(U)) {
            if (ClassInfo* dyn = FindClass(L, typeid(*p))) {
                cls = dyn;
                // A dynamic_cast to a void pointer yields the start of the most derived object.
                // With multiple inheritance that can differ from p: if the base sits 16 bytes into
                // the object, ptr is p minus 16. cls and ptr must always describe the same type,
                // so they are set together.
                ptr = const_cast<void*>(dynamic_cast<const void*>(p));
                return;
            }
        }
    }
    // Also reached when the dynamic type is not bound: the object then appears as its static
    // class, with the unadjusted address.
    cls = InfoOf<U>(L);
    ptr = const_cast<U*>(p);
}

// Pushes without giving Lua ownership. If the object is already managed by a shared_ptr, the box
// is handed its control block for tracking; otherwise it gets the bare address, and the C++ side
// is responsible for the lifetime.
template <class T>
void PushPointer(lua_State* L, T* p) {
    if (!p) {
        lua_pushnil(L);
        return;
    }
    ClassInfo* cls;
    void* ptr;
    Resolve(L, p, cls, ptr);
    if constexpr (WeakFromThis<std::remove_cv_t<T>>) {
        std::weak_ptr<const void> w = const_cast<std::remove_cv_t<T>*>(p)->weak_from_this();
        // The weak pointer is empty when no shared_ptr owns the object, for example a member or a
        // local variable, and there is then nothing to track.
        if (!w.expired()) {
            PushObject(L, cls, ptr, {}, std::const_pointer_cast<void>(w.lock()), true);
            return;
        }
    }
    PushObject(L, cls, ptr, {}, {}, false);
}

// Passes a shared_ptr as the owner, so the box shares ownership. Going through shared_ptr<const
// void> first lets one expression serve const and non-const T. ptr may differ from sp.get() after
// Resolve; the control block is the same either way.
template <class T>
void PushShared(lua_State* L, const std::shared_ptr<T>& sp) {
    if (!sp) {
        lua_pushnil(L);
        return;
    }
    ClassInfo* cls;
    void* ptr;
    Resolve(L, sp.get(), cls, ptr);
    PushObject(L, cls, ptr, std::const_pointer_cast<void>(std::shared_ptr<const void>(sp)), {}, false);
}

// Values kept inside their Lua box: plain data that needs no destructor.
template <class T>
inline constexpr bool kInlineValue = std::is_trivially_copyable_v<T>&& std::is_trivially_destructible_v<T> &&
                                     !std::is_polymorphic_v<T> && alignof(T) <= alignof(ObjectBox);

// Requires kInlineValue<T>: the bytes are copied with memcpy and no destructor is expected to run.
// An unbound T throws in InfoOf, before any box is requested.
template <class T>
void PushValue(lua_State* L, const T& v) {
    std::memcpy(PushValueBox(L, InfoOf<T>(L), sizeof(T)), &v, sizeof(T));
}

// Uses FindClass rather than InfoOf so that an unbound T answers false instead of throwing, since
// overload selection has to be able to move on to the next candidate.
template <class T>
bool IsObject(lua_State* L, int index) {
    ObjectBox* box = ToBox(L, index);
    if (!box) return false;
    ClassInfo* want = FindClass(L, typeid(T));
    return want && CastTo(box->cls, box->ptr, want) != nullptr;
}

template <class R>
R GetResult(lua_State* L, int index);

template <class R, class... A>
std::function<R(A...)> MakeCallback(LuaFunction f);

template <class F>
void PushCallable(lua_State* L, F f, std::string name);

}  // namespace LuaDetail

// ---- scalars -------------------------------------------------------------------------------

template <>
struct Stack<bool> {
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
    // Does not apply Lua truthiness: a number or string is an error, not true. A missing argument
    // counts as nil and gives false.
    static bool Get(lua_State* L, int i) {
        int t = lua_type(L, i);
        if (t == LUA_TBOOLEAN || t == LUA_TNIL || t == LUA_TNONE) return lua_toboolean(L, i);
        LuaDetail::ThrowExpected(L, i, "boolean");
    }
    // Narrower than Get: nil is not matched here, so it does not select a bool overload.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
};

template <class T>
struct Stack<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
    static T Get(lua_State* L, int i) {
        int isnum = 0;
        // The type is tested first because lua_tointegerx would also convert a string such as
        // "10". With a number, 3.0 gives 3, while 3.5 leaves isnum at 0 and gets its own message
        // below.
        lua_Integer v = lua_type(L, i) == LUA_TNUMBER ? lua_tointegerx(L, i, &isnum) : 0;
        if (!isnum) {
            if (lua_type(L, i) == LUA_TNUMBER) throw LuaTypeError("number has no integer representation");
            LuaDetail::ThrowExpected(L, i, "integer");
        }
        if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(v);
        } else if constexpr (sizeof(T) < sizeof(lua_Integer) ||
                             (std::is_unsigned_v<T> && sizeof(T) == sizeof(lua_Integer))) {
            if constexpr (std::is_unsigned_v<T>) {
                // The sign is tested before the cast, because -1 becomes 2^64-1 as uint64_t and
                // would pass the upper bound of a 64-bit type. For uint8_t, 255 passes while 256
                // and -1 throw. A signed 64-bit T skips the whole block, having the same range as
                // lua_Integer.
                if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    throw LuaTypeError("integer out of range");
            } else if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
                throw LuaTypeError("integer out of range");
            }
        }
        return static_cast<T>(v);
    }
    // Matches any number, so 3.5 passes here and is refused only by Get.
    static bool Is(lua_State* L, int i) { return lua_isinteger(L, i) || (lua_type(L, i) == LUA_TNUMBER); }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static T Get(lua_State* L, int i) {
        // Strings that look like numbers are refused too, since the test is on the actual type and
        // not on convertibility.
        if (lua_type(L, i) != LUA_TNUMBER) LuaDetail::ThrowExpected(L, i, "number");
        return static_cast<T>(lua_tonumber(L, i));
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
};

template <>
struct Stack<std::string_view> {
    static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
    // Valid while the value stays on the stack (the arguments of a bound call do).
    static std::string_view Get(lua_State* L, int i) {
        int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER) LuaDetail::ThrowExpected(L, i, "string");
        size_t n = 0;
        // For a number this replaces the stack slot itself with the string. That is harmless for
        // an argument but would confuse lua_next, which is why the map conversion works on a copy
        // of the key.
        const char* s = lua_tolstring(L, i, &n);
        return {s, n};
    }
    // Numbers are left out although Get accepts them, so a number does not select a string
    // overload ahead of a numeric one.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

template <>
struct Stack<std::string> {
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static std::string Get(lua_State* L, int i) { return std::string(Stack<std::string_view>::Get(L, i)); }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

// Can only be pushed: without Get or Is it cannot serve as a parameter or result type. A null
// pointer becomes nil.
template <>
struct Stack<const char*> {
    static void Push(lua_State* L, const char* v) {
        if (v)
            lua_pushstring(L, v);
        else
            lua_pushnil(L);
    }
};
// Serves string literals used as keys or arguments. The length comes from the first zero byte and
// not from N, which counts the terminator.
template <size_t N>
struct Stack<char[N]> {
    static void Push(lua_State* L, const char* v) { lua_pushstring(L, v); }
};

// As a full specialization this wins over the std::vector<T> one, so bytes travel as one string
// and not as a table of integers. A number is accepted through the string conversion: 12 yields
// the two characters "1" and "2".
template <>
struct Stack<std::vector<uint8_t>> {
    static void Push(lua_State* L, const std::vector<uint8_t>& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
    static std::vector<uint8_t> Get(lua_State* L, int i) {
        auto s = Stack<std::string_view>::Get(L, i);
        return {reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data()) + s.size()};
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

template <>
struct Stack<std::nullptr_t> {
    static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
};

// ---- containers ----------------------------------------------------------------------------

template <class T>
struct Stack<std::optional<T>> {
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v)
            Stack<T>::Push(L, *v);
        else
            lua_pushnil(L);
    }
    static std::optional<T> Get(lua_State* L, int i) {
        // Nil is caught before T sees it, which matters for types that accept nil themselves:
        // optional<bool> gives nullopt here, not false.
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Stack<T>::Get(L, i);
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
};

template <class T>
struct Stack<std::vector<T>> {
    static void Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t k = 0; k < v.size(); ++k) {
            Stack<T>::Push(L, v[k]);
            // Lua sequences start at 1, so v[0] goes to t[1]. An element that pushes nil leaves a
            // hole, and the length read back may then stop at it.
            lua_rawseti(L, -2, static_cast<lua_Integer>(k + 1));
        }
    }
    static std::vector<T> Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE) LuaDetail::ThrowExpected(L, i, "table");
        // A relative index would shift once an element is pushed: -1 would then name the element
        // instead of the table.
        i = lua_absindex(L, i);
        std::vector<T> out;
        lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, i));
        out.reserve(static_cast<size_t>(n));
        for (lua_Integer k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, k);
            // The element is still on the stack when its conversion throws. Popping it keeps the
            // height unchanged for callers that catch the error.
            try {
                out.push_back(Stack<T>::Get(L, -1));
            } catch (...) {
                lua_pop(L, 1);
                throw;
            }
            lua_pop(L, 1);
        }
        return out;
    }
    // Looks only at the container; a wrong element type shows up later, as an exception from Get.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
};

// Shared by the ordered and unordered maps, which differ only in their type M. Reads and writes
// are raw, so metamethods of the table do not run.
template <class M>
struct MapStack {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    static void Push(lua_State* L, const M& m) {
        lua_createtable(L, 0, static_cast<int>(m.size()));
        for (auto& [k, v] : m) {
            Stack<K>::Push(L, k);
            Stack<V>::Push(L, v);
            lua_rawset(L, -3);
        }
    }
    static M Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE) LuaDetail::ThrowExpected(L, i, "table");
        i = lua_absindex(L, i);
        M out;
        // A nil key tells lua_next to start from the first entry. Each round pops the previous key
        // and pushes the next key and value; at the end it pushes nothing.
        lua_pushnil(L);
        while (lua_next(L, i)) {
            try {
                // Copy the key so a number key is not turned into a string in place (next() needs it).
                lua_pushvalue(L, -2);
                // The stack now holds key, value and key copy, so the copy is at -1 and the value
                // at -2.
                K k = Stack<K>::Get(L, -1);
                V v = Stack<V>::Get(L, -2);
                // emplace keeps the existing entry when two Lua keys convert to the same K. With
                // string keys, 1 and "1" both become "1", and whichever next() visits first stays.
                out.emplace(std::move(k), std::move(v));
            } catch (...) {
                // Removes key, value and key copy, since the traversal is abandoned. The normal
                // path below pops only two and leaves the original key for lua_next.
                lua_pop(L, 3);
                throw;
            }
            lua_pop(L, 2);
        }
        return out;
    }
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
};
template <class K, class V, class C, class A>
struct Stack<std::map<K, V, C, A>> : MapStack<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Stack<std::unordered_map<K, V, H, E, A>> : MapStack<std::unordered_map<K, V, H, E, A>> {};

// ---- handles and dynamic values -------------------------------------------------------------

template <>
struct Stack<LuaRef> {
    static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
    static LuaRef Get(lua_State* L, int i) { return LuaRef::FromStack(L, i); }
    static bool Is(lua_State*, int) { return true; }
};
template <>
struct Stack<LuaTable> {
    static void Push(lua_State* L, const LuaTable& v) { v.Push(L); }
    static LuaTable Get(lua_State* L, int i) { return LuaTable::FromStack(L, i); }
    static bool Is(lua_State* L, int i) { return lua_istable(L, i) || lua_isnoneornil(L, i); }
};
template <>
struct Stack<LuaFunction> {
    static void Push(lua_State* L, const LuaFunction& v) { v.Push(L); }
    static LuaFunction Get(lua_State* L, int i) { return LuaFunction::FromStack(L, i); }
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
};
template <>
struct Stack<LuaValues> {
    static void Push(lua_State* L, const LuaValues& v);
    // Wraps the single value at i. A table is kept as one handle and is not split into its
    // elements.
    static LuaValues Get(lua_State* L, int i) { return LuaValues{{LuaRef::FromStack(L, i)}}; }
    static bool Is(lua_State*, int) { return true; }
};

template <>
struct Stack<std::any> {
    // Values of C++ types that have no registered conversion are pushed as nil.
    static void Push(lua_State* L, const std::any& v);
    static std::any Get(lua_State* L, int i);
    static bool Is(lua_State*, int) { return true; }
};

// Makes std::any values of type T convertible to Lua in L's environment.
template <class T>
void RegisterAnyType(lua_State* L) {
    // Keyed by the exact type, so the any_cast succeeds only for an any holding T itself, not a
    // related type. Registering T again replaces the earlier entry of this environment.
    LuaDetail::CoreOf(L)->anyPushers[typeid(T)] = [](lua_State* S, const std::any& a) {
        Stack<T>::Push(S, *std::any_cast<T>(&a));
    };
}

template <class R, class... A>
struct Stack<std::function<R(A...)>> {
    using Fn = std::function<R(A...)>;
    static void Push(lua_State* L, const Fn& f) {
        // An empty function becomes nil so that Lua can test for it; wrapped as a callable, it
        // would fail only when invoked.
        if (!f)
            lua_pushnil(L);
        else
            LuaDetail::PushCallable(L, f, "callback");
    }
    static Fn Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_isfunction(L, i)) LuaDetail::ThrowExpected(L, i, "function");
        return LuaDetail::MakeCallback<R, A...>(LuaFunction::FromStack(L, i));
    }
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
};

// ---- bound objects -------------------------------------------------------------------------

template <class T>
struct Stack<T*> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, T* p) { LuaDetail::PushPointer(L, p); }
    static T* Get(lua_State* L, int i) {
        // The static_cast from a void pointer does no adjustment, so the address must already be
        // that of a U, which is why the ClassInfo of U is passed along.
        return static_cast<U*>(LuaDetail::CheckObject(L, i, LuaDetail::InfoOf<U>(L), true));
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || LuaDetail::IsObject<U>(L, i); }
};

template <class T>
struct Stack<std::shared_ptr<T>> {
    using U = std::remove_cv_t<T>;
    static void Push(lua_State* L, const std::shared_ptr<T>& p) { LuaDetail::PushShared(L, p); }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        auto* p = static_cast<U*>(LuaDetail::CheckObject(L, i, LuaDetail::InfoOf<U>(L), true));
        if (!p) return nullptr;
        LuaDetail::ObjectBox* box = LuaDetail::ToBox(L, i);
        // An inline value dies with its box, which C++ may outlive: share a copy instead.
        if constexpr (std::is_copy_constructible_v<U>)
            if (box->inlineValue) return std::make_shared<U>(*p);
        // A tracking box is locked here, while an owning box lends its owner. The aliasing
        // constructor then shares that control block but points at p, which may be a base part of
        // the boxed object.
        std::shared_ptr<void> keep = box->weak ? box->life.lock() : box->owner;
        return std::shared_ptr<T>(keep, p);
    }
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || LuaDetail::IsObject<U>(L, i); }
};

template <class T>
struct Stack<std::weak_ptr<T>> {
    static void Push(lua_State* L, const std::weak_ptr<T>& w) {
        // The lock keeps the object alive while Resolve reads its dynamic type and the box is
        // made. The push then passes no owner, only something to track, so the Lua value does not
        // prolong the object's life.
        auto sp = w.lock();
        if (!sp) {
            lua_pushnil(L);
            return;
        }
        LuaDetail::ClassInfo* cls;
        void* ptr;
        LuaDetail::Resolve(L, sp.get(), cls, ptr);
        LuaDetail::PushObject(L, cls, ptr, {}, std::const_pointer_cast<void>(std::shared_ptr<const void>(sp)), true);
    }
    static std::weak_ptr<T> Get(lua_State* L, int i) { return Stack<std::shared_ptr<T>>::Get(L, i); }
    static bool Is(lua_State* L, int i) { return Stack<std::shared_ptr<T>>::Is(L, i); }
};

// A bound object lent to Lua for the length of one call (an event record, a pooled packet):
// once `token` is gone the Lua value reads as destroyed.
template <class T>
struct LuaScoped {
    // Must stay valid for as long as the token has an owner.
    T* object;
    // Need not own the object: any shared_ptr will do, and the lender ends the loan by dropping
    // the last reference to it.
    std::shared_ptr<void> token;
};
template <class T>
struct Stack<LuaScoped<T>> {
    static void Push(lua_State* L, const LuaScoped<T>& s) {
        if (!s.object) {
            lua_pushnil(L);
            return;
        }
        LuaDetail::ClassInfo* cls;
        void* ptr;
        LuaDetail::Resolve(L, s.object, cls, ptr);
        LuaDetail::PushObject(L, cls, ptr, {}, s.token, true);
    }
};

// Any other class type: a bound class. Values are copied into shared ownership (plain data
// straight into the box); Get gives a reference to the object inside the box.
template <class T, class Enable>
struct Stack {
    static_assert(std::is_class_v<T>, "no Lua conversion for this type");
    // Present only in this general template, so its existence distinguishes bound classes from
    // types with a conversion of their own.
    static constexpr bool kBoundClass = true;
    // Tries three ways in order: bytes into the box, a shared copy, and for a type that cannot be
    // copied a pointer to v itself, which Lua then does not own.
    static void Push(lua_State* L, const T& v) {
        if constexpr (LuaDetail::kInlineValue<T>)
            LuaDetail::PushValue(L, v);
        else if constexpr (std::is_copy_constructible_v<T>)
            LuaDetail::PushShared(L, std::make_shared<T>(v));
        else
            LuaDetail::PushPointer(L, &v);
    }
    // Chosen for temporaries. Moving spares a copy and lets a move-only type be owned by its box
    // instead of being pushed as a pointer to an object about to vanish.
    static void Push(lua_State* L, T&& v) requires std::is_move_constructible_v<T> {
        if constexpr (LuaDetail::kInlineValue<T>)
            LuaDetail::PushValue(L, v);
        else
            LuaDetail::PushShared(L, std::make_shared<T>(std::move(v)));
    }
    // The result is dereferenced at once, so unlike the pointer forms this passes false as the
    // last argument. The reference is to the object itself, so changes made through it are visible
    // to Lua.
    static T& Get(lua_State* L, int i) {
        return *static_cast<T*>(LuaDetail::CheckObject(L, i, LuaDetail::InfoOf<T>(L), false));
    }
    static bool Is(lua_State* L, int i) { return LuaDetail::IsObject<T>(L, i); }
};

// ---- handle templates ----------------------------------------------------------------------

namespace LuaDetail {

// A call result: nil (or nothing) reads as 0, false or an empty value where T allows.
template <class R>
R GetResult(lua_State* L, int index) {
    using U = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<U, bool>) {
        // Here Lua truthiness does apply, unlike in Stack<bool>: a callback returning 0 or an
        // empty string counts as true, and only nil, false or no value gives false.
        return lua_toboolean(L, index);
    } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        // Lets a callback without a return statement satisfy a numeric result: it yields 0, where
        // the plain conversion would throw.
        if (lua_isnoneornil(L, index)) return U{};
        return Stack<U>::Get(L, index);
    } else {
        return Stack<U>::Get(L, index);
    }
}

// Restores the stack top when a host -> Lua call ends, whichever way.
struct TopRestore {
    lua_State* L;
    int top;
    // Runs after the return value has been built, so a result may still be read from the stack in
    // the return statement. It also runs when a conversion throws.
    ~TopRestore() { lua_settop(L, top); }
};

// Off the main thread a void callback is queued on the current player, and its caller continues
// before the function has run. On the main thread it is called directly.
template <class R, class... A>
std::function<R(A...)> MakeCallback(LuaFunction f) {
    // Shared so that a call from another thread can queue the function without touching Lua.
    auto fn = std::make_shared<LuaFunction>(std::move(f));
    return [fn](A... args) -> R {
        if (!fn->OnMainThread()) {
            if constexpr (std::is_void_v<R>) {
                Engine::Player* player = Engine::Player::Current();
                if (!player) throw LuaError("a Lua function was called off the main thread and no player runs");
                // The arguments are copied by value because the queued call runs after this one
                // has returned and references would dangle. A pointer is copied only as a pointer,
                // so its target must live until then.
                player->Post([fn, tup = std::make_tuple(std::decay_t<A>(args)...)]() {
                    std::apply([&](const auto&... a) { fn->template Call<void>(a...); }, tup);
                });
                return;
            } else {
                // The caller needs the value now, while a posted call would deliver it only later.
                throw LuaError("a Lua function that returns a value was called off the main thread");
            }
        }
        return fn->template Call<R>(args...);
    };
}

}  // namespace LuaDetail

template <class T>
T LuaRef::As() const {
    lua_State* L = PushSelf();
    // PushSelf has already added one value, so the height to return to is one less: a top of 5
    // becomes 6 and is restored to 5.
    LuaDetail::TopRestore restore{L, lua_gettop(L) - 1};
    return Stack<std::remove_cv_t<std::remove_reference_t<T>>>::Get(L, -1);
}

template <class T, class K>
T LuaTable::Get(const K& key) const {
    lua_State* L = PushSelf();
    LuaDetail::TopRestore restore{L, lua_gettop(L) - 1};
    // A LuaTable may also hold nil, so the type is checked on every access.
    if (!lua_istable(L, -1)) throw LuaTypeError("attempt to index a " + std::string(luaL_typename(L, -1)) + " handle");
    StackOf<K>::Push(L, key);
    // The key is on top and the table directly below it. The call swaps the key for the value,
    // which the conversion then reads at -1.
    LuaDetail::GetField(L, -2);
    if constexpr (std::is_same_v<T, LuaRef>)
        return LuaRef::FromStack(L, -1);
    else
        return StackOf<T>::Get(L, -1);
}

template <class K, class V>
void LuaTable::Set(const K& key, const V& value) const {
    lua_State* L = PushSelf();
    LuaDetail::TopRestore restore{L, lua_gettop(L) - 1};
    if (!lua_istable(L, -1)) throw LuaTypeError("attempt to index a " + std::string(luaL_typename(L, -1)) + " handle");
    StackOf<K>::Push(L, key);
    StackOf<V>::Push(L, value);
    // With the key at -2 and the value at -1, the table is at -3.
    LuaDetail::SetField(L, -3);
}

template <class R, class... Args>
R LuaFunction::Call(const Args&... args) const {
    lua_State* L = State();
    if (!L || !m_Core->OnMainThread()) PushSelf();  // throws the reason
    // Declared before the stack guard, so it is destroyed after it: the stack is already restored
    // when the entry ends.
    LuaDetail::EnvEntry entry(m_Core.get());
    const int base = lua_gettop(L);
    // In place before the first push, so an argument whose conversion throws halfway leaves
    // neither the handler nor the function behind.
    LuaDetail::TopRestore restore{L, base};
    // The traceback handler sits below the function, so nothing has to be moved around it.
    lua_pushcfunction(L, LuaDetail::MessageHandler);
    // A nil reference is pushed and called like anything else, so the failure arises inside
    // lua_pcall and takes the same error path as other Lua errors.
    if (m_Ref == LUA_NOREF || m_Ref == LUA_REFNIL)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_Ref);
    (StackOf<Args>::Push(L, args), ...);
    constexpr int nargs = static_cast<int>(sizeof...(Args));
    if constexpr (std::is_void_v<R>) {
        if (lua_pcall(L, nargs, 0, base + 1) != LUA_OK) LuaDetail::ThrowCallError(L);
    } else if constexpr (std::is_same_v<R, LuaValues>) {
        if (lua_pcall(L, nargs, LUA_MULTRET, base + 1) != LUA_OK) LuaDetail::ThrowCallError(L);
        // The handler stays at base + 1 and the results follow it. With base 3 and two results the
        // top is 6, so n is 6 - 3 - 1 = 2, and the loop reads slots 5 and 6.
        const int n = lua_gettop(L) - base - 1;
        LuaValues out;
        out.values.reserve(static_cast<size_t>(n));
        for (int k = 1; k <= n; ++k) out.values.push_back(LuaRef::FromStack(L, base + 1 + k));
        return out;
    } else {
        // Asking for exactly one result makes Lua pad with nil or drop extras, so index -1 is
        // valid even when the function returns nothing.
        if (lua_pcall(L, nargs, 1, base + 1) != LUA_OK) LuaDetail::ThrowCallError(L);
        return LuaDetail::GetResult<R>(L, -1);
    }
}

}  // namespace Vesk

#include "lua/runtime/LuaInvoke.h"
