#pragma once
// Calling C++ from Lua: every bound function is a BoundFunction (an overload set) behind one
// trampoline that runs the C++ call inside a guard. A C++ exception becomes a Lua error only
// after the call's C++ frames are gone, so no longjmp crosses a live C++ object.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lua/runtime/LuaStack.h"

namespace Vesk::LuaDetail {

// Signature of callables: free functions, function pointers, lambdas and std::function.
template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// Pushes a C++ result: a reference to a bound class object as that object (not a copy),
// everything else through Stack.
template <class R>
void PushResult(lua_State* L, R&& r) {
    using U = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_lvalue_reference_v<R> && requires { Stack<U>::kBoundClass; })
        PushPointer(L, &r);
    else
        Stack<U>::Push(L, std::forward<R>(r));
}

template <class A>
decltype(auto) GetArg(lua_State* L, int index) {
    try {
        return StackOf<A>::Get(L, index);
    } catch (const LuaArgError&) {
        throw;
    } catch (const LuaTypeError& e) {
        throw LuaArgError(index, e.what());
    }
}

template <class A>
using ArgValue = decltype(StackOf<A>::Get(std::declval<lua_State*>(), 0));

// A std::tuple result is several Lua results (what C# calls out parameters come back this way).
template <class T>
struct IsResultTuple : std::false_type {};
template <class... T>
struct IsResultTuple<std::tuple<T...>> : std::true_type {};

// Calls `f` with Lua arguments first..first+n-1 and pushes its result; returns the count.
template <class F, class R, class... A, size_t... I>
int CallWith([[maybe_unused]] lua_State* L, F& f, [[maybe_unused]] int first, std::tuple<A...>*,
             std::index_sequence<I...>) {
    // Braced initialisation converts the arguments left to right.
    std::tuple<ArgValue<A>...> args{GetArg<A>(L, first + static_cast<int>(I))...};
    if constexpr (std::is_void_v<R>) {
        std::apply(f, std::move(args));
        return 0;
    } else if constexpr (IsResultTuple<std::remove_cvref_t<R>>::value) {
        auto results = std::apply(f, std::move(args));
        // Each by value: the tuple dies with this call.
        std::apply([L](auto&... v) { (PushResult<std::remove_cvref_t<decltype(v)>>(L, std::move(v)), ...); }, results);
        return static_cast<int>(std::tuple_size_v<std::remove_cvref_t<R>>);
    } else {
        PushResult<R>(L, std::apply(f, std::move(args)));
        return 1;
    }
}

template <class... A, size_t... I>
bool MatchWith([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::tuple<A...>*,
               std::index_sequence<I...>) {
    return (StackOf<A>::Is(L, first + static_cast<int>(I)) && ...);
}

// One overload set, called by name from Lua.
class BoundFunction {
public:
    struct Overload {
        int nargs;                         // Lua arguments it takes, self included
        bool (*matches)(lua_State*, int);  // do the argument types fit?
        std::function<int(lua_State*)> call;
    };

    std::string name;     // for messages: "Vesk.TimerHelper.del"
    bool method = false;  // argument 1 is self
    std::vector<Overload> overloads;

    // Picks the overload (by count, then by types) and calls it; throws on a bad call.
    int Invoke(lua_State* L);

    template <class F>
    void Add(F f, int first = 1) {
        using Tr = FnTraits<std::decay_t<F>>;
        using Args = typename Tr::Args;
        constexpr size_t N = std::tuple_size_v<Args>;
        Overload o;
        o.nargs = static_cast<int>(N) + first - 1;
        o.matches = [](lua_State* L, int from) {
            return MatchWith(L, from, static_cast<Args*>(nullptr), std::make_index_sequence<N>());
        };
        o.call = [f = std::move(f), first](lua_State* L) mutable {
            return CallWith<F, typename Tr::Ret>(L, f, first, static_cast<Args*>(nullptr),
                                                 std::make_index_sequence<N>());
        };
        overloads.push_back(std::move(o));
    }
};

// Pushes the Lua error message for `error`, thrown by a call of `fn`, as every bound function
// reports it (for hand-written C functions that stand in for one).
void PushCallError(lua_State* L, const BoundFunction& fn, std::exception_ptr error) noexcept;

// Pushes a Lua function backed by a new overload set and returns the set.
BoundFunction* PushBoundFunction(lua_State* L, std::string name, bool method);
// The same for a class member: the set is owned by the environment and lives as long as it.
BoundFunction* PushMemberFunction(lua_State* L, std::string name, bool method);

template <class F>
void PushCallable(lua_State* L, F f, std::string name) {
    PushBoundFunction(L, std::move(name), false)->Add(std::move(f));
}

}  // namespace Vesk::LuaDetail
