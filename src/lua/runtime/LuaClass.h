#pragma once
// Exposing C++ to Lua. Every class lives in a table under the global namespace table `Vesk`
// (framework classes under `Vesk.Framework`); `CS.Vesk` is the same table.
//
//   LuaClass<TimerHelper>(env, "Vesk.TimerHelper")
//       .Constructor<>()                          // Vesk.TimerHelper() or Vesk.TimerHelper.New()
//       .Method("del", &TimerHelper::del)         // obj:del(5)
//       .Method("add", overload1, overload2)      // chosen by argument count, then Lua types
//       .Property("Count", &TimerHelper::Count)   // obj.Count (read-only without a setter)
//       .Field("m_X", &TimerHelper::m_X)          // read-write data member
//       .StaticFunction("Make", &Make)            // Vesk.TimerHelper.Make(...)
//       .StaticProperty("Default", get, set)      // Vesk.TimerHelper.Default
//       .Constant("Max", 4);
//   LuaClass<Derived>(env, "Vesk.Derived").Base<TimerHelper>();   // base members are inherited
//   LuaStatics(env, "Vesk.Constant.Setting").Constant("Language", "...");  // static classes
//   LuaEnum<QualityLevelType>(env, "Vesk.QualityLevelType", {{"Fastest", QualityLevelType::Fastest}});
//
// Registering a class again adds to it (new overloads join the existing sets). Methods take
// the object as self (call with ':'); getters and static members take none.
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/runtime/LuaInvoke.h"

namespace Vesk {

class LuaEnv;

namespace LuaDetail {
// The static-only class entry at `path` (created with its table on first use).
ClassInfo* EnsureStatics(lua_State* L, const std::string& path);
// Adds `fn` under `name` to a member table (by registry reference); reuses an existing set.
BoundFunction* MemberFunction(lua_State* L, ClassInfo* cls, int tableRef, std::map<std::string, BoundFunction*>& sets,
                              const std::string& name, bool method);
void SetConstructor(lua_State* L, ClassInfo* cls);
void SetStaticValue(lua_State* L, ClassInfo* cls, const std::string& name);  // pops the value
lua_State* StateOf(LuaEnv& env);

template <class T, class C, class R, class... A>
auto MemberAsMethod(R (C::*pm)(A...)) {
    return [pm](T& self, A... a) -> R { return (self.*pm)(std::forward<A>(a)...); };
}
template <class T, class C, class R, class... A>
auto MemberAsMethod(R (C::*pm)(A...) const) {
    return [pm](T& self, A... a) -> R { return (self.*pm)(std::forward<A>(a)...); };
}
template <class T, class C, class R, class... A>
auto MemberAsMethod(R (C::*pm)(A...) noexcept) {
    return [pm](T& self, A... a) -> R { return (self.*pm)(std::forward<A>(a)...); };
}
template <class T, class C, class R, class... A>
auto MemberAsMethod(R (C::*pm)(A...) const noexcept) {
    return [pm](T& self, A... a) -> R { return (self.*pm)(std::forward<A>(a)...); };
}

template <class T, class F>
auto AsMethod(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        return MemberAsMethod<T>(f);
    } else {
        return f;
    }
}
template <class T, class G>
auto AsGetter(G g) {
    if constexpr (std::is_member_object_pointer_v<G>) {
        using V = std::remove_cvref_t<decltype(std::declval<T&>().*g)>;
        return [g](T& self) -> V { return self.*g; };
    } else {
        return AsMethod<T>(g);
    }
}
template <class T, class S>
auto AsSetter(S s) {
    if constexpr (std::is_member_object_pointer_v<S>) {
        using V = std::remove_cvref_t<decltype(std::declval<T&>().*s)>;
        return [s](T& self, V v) { self.*s = std::move(v); };
    } else {
        return AsMethod<T>(s);
    }
}
}  // namespace LuaDetail

// Static members of a class table or of a static class.
class LuaStatics {
public:
    LuaStatics(LuaEnv& env, const std::string& path);

    // Adds one or more overloads of a static function.
    template <class... F>
    LuaStatics& StaticFunction(const std::string& name, F... fns) {
        auto* set = LuaDetail::MemberFunction(m_L, m_Info, m_Info->statics, m_Info->staticFunctions, name, false);
        (set->Add(std::move(fns)), ...);
        return *this;
    }
    // A static property read through `getter()` and written through `setter(value)`.
    template <class G>
    LuaStatics& StaticProperty(const std::string& name, G getter) {
        return StaticProperty(name, getter, nullptr);
    }
    template <class G, class S>
    LuaStatics& StaticProperty(const std::string& name, G getter, S setter) {
        std::map<std::string, LuaDetail::BoundFunction*> none;
        LuaDetail::MemberFunction(m_L, m_Info, m_Info->staticGetters, none, name, false)->Add(std::move(getter));
        if constexpr (!std::is_null_pointer_v<S>) {
            std::map<std::string, LuaDetail::BoundFunction*> none2;
            LuaDetail::MemberFunction(m_L, m_Info, m_Info->staticSetters, none2, name, false)->Add(std::move(setter));
        }
        return *this;
    }
    // A fixed value in the class table.
    template <class V>
    LuaStatics& Constant(const std::string& name, const V& value) {
        StackOf<V>::Push(m_L, value);
        LuaDetail::SetStaticValue(m_L, m_Info, name);
        return *this;
    }

protected:
    LuaStatics(lua_State* L, LuaDetail::ClassInfo* info) : m_L(L), m_Info(info) {}
    lua_State* m_L;
    LuaDetail::ClassInfo* m_Info;
};

template <class T>
class LuaClass : public LuaStatics {
public:
    LuaClass(LuaEnv& env, const std::string& path) : LuaStatics(LuaDetail::StateOf(env), nullptr) {
        m_Info = LuaDetail::EnsureClass(m_L, typeid(T), path);
        if constexpr (std::is_base_of_v<Engine::Component, T> || std::is_base_of_v<Engine::GameObject, T>)
            m_Info->isDestroyed = [](void* p) { return static_cast<T*>(p)->IsDestroyed(); };
        RegisterAnyType<T*>(m_L);
        RegisterAnyType<std::shared_ptr<T>>(m_L);
        RegisterAnyType<std::weak_ptr<T>>(m_L);
    }

    // Declares a bound base class: its members are reachable from T's objects, and T's
    // objects are accepted where a B is expected.
    template <class B>
    LuaClass& Base() {
        static_assert(std::is_base_of_v<B, T>);
        LuaDetail::ClassInfo* base = LuaDetail::InfoOf<B>(m_L);
        for (auto& b : m_Info->bases)
            if (b.info == base) return *this;
        m_Info->bases.push_back({base, [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); }});
        return *this;
    }

    // A constructor overload: T(A...) made into a Lua-owned object.
    template <class... A>
    LuaClass& Constructor() {
        return Factory([](A... a) { return std::make_shared<T>(std::forward<A>(a)...); });
    }
    // A constructor overload from any callable returning the new object.
    template <class F>
    LuaClass& Factory(F f) {
        if (!m_Info->constructor) LuaDetail::SetConstructor(m_L, m_Info);
        m_Info->constructor->Add(std::move(f));
        return *this;
    }

    template <class... F>
    LuaClass& Method(const std::string& name, F... fns) {
        auto* set = LuaDetail::MemberFunction(m_L, m_Info, m_Info->methods, m_Info->functions, name, true);
        (set->Add(LuaDetail::AsMethod<T>(std::move(fns))), ...);
        return *this;
    }

    // A property: getter is a data member, a const member function or a callable (T&);
    // setter (optional) a data member, a member function or a callable (T&, V).
    template <class G, class S = std::nullptr_t>
    LuaClass& Property(const std::string& name, G getter, S setter = nullptr) {
        std::map<std::string, LuaDetail::BoundFunction*> none;
        LuaDetail::MemberFunction(m_L, m_Info, m_Info->getters, none, name, true)
            ->Add(LuaDetail::AsGetter<T>(std::move(getter)));
        if constexpr (!std::is_null_pointer_v<S>) {
            std::map<std::string, LuaDetail::BoundFunction*> none2;
            LuaDetail::MemberFunction(m_L, m_Info, m_Info->setters, none2, name, true)
                ->Add(LuaDetail::AsSetter<T>(std::move(setter)));
        }
        return *this;
    }
    // A read-write data member.
    template <class M>
    LuaClass& Field(const std::string& name, M T::*member) {
        return Property(name, member, member);
    }

    template <class... F>
    LuaClass& StaticFunction(const std::string& name, F... fns) {
        LuaStatics::StaticFunction(name, std::move(fns)...);
        return *this;
    }
    template <class G>
    LuaClass& StaticProperty(const std::string& name, G getter) {
        LuaStatics::StaticProperty(name, std::move(getter));
        return *this;
    }
    template <class G, class S>
    LuaClass& StaticProperty(const std::string& name, G getter, S setter) {
        LuaStatics::StaticProperty(name, std::move(getter), std::move(setter));
        return *this;
    }
    template <class V>
    LuaClass& Constant(const std::string& name, const V& value) {
        LuaStatics::Constant(name, value);
        return *this;
    }
};

// A bind folder's entry: its registration functions, run in order (bases before derived classes).
using LuaRegistration = void (*)(LuaEnv&);
inline void RegisterAll(LuaEnv& env, std::initializer_list<LuaRegistration> registrations) {
    for (LuaRegistration r : registrations) r(env);
}

// An enumeration as a table of integers at `path`.
template <class E>
void LuaEnum(LuaEnv& env, const std::string& path, std::initializer_list<std::pair<const char*, E>> values) {
    LuaStatics statics(env, path);
    for (auto& [name, value] : values) statics.Constant(name, static_cast<int64_t>(value));
}

}  // namespace Vesk
