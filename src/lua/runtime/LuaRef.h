#pragma once
// Handles to Lua values held by C++: registry references that keep the value alive. Copyable
// and movable; main thread only, except that a handle may be destroyed on any thread (the
// reference is then released at the environment's next maintenance step). A handle whose
// environment was disposed reads as nil; pushing or calling it throws LuaError. Destroying it
// never touches a dead state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lua/runtime/LuaCore.h"

namespace Vesk {

class LuaRef {
public:
    LuaRef() = default;
    LuaRef(const LuaRef& other);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(const LuaRef& other);
    LuaRef& operator=(LuaRef&& other) noexcept;
    ~LuaRef();

    // A handle to the value at `index` of `L`'s stack (the stack is unchanged).
    static LuaRef FromStack(lua_State* L, int index);

    // True when the handle refers to a value of a live environment (nil included).
    bool IsAlive() const;
    bool IsNil() const { return Type() == LUA_TNIL; }
    explicit operator bool() const { return !IsNil(); }
    // The Lua type (LUA_TNIL for an empty handle or a disposed environment).
    int Type() const;
    std::string TypeName() const;

    // Pushes the value onto `L` (which must belong to the same environment); nil when empty.
    void Push(lua_State* L) const;
    // The live state of the environment, or null.
    lua_State* State() const;
    // Whether the calling thread is the environment's main thread.
    bool OnMainThread() const { return m_Core && m_Core->OnMainThread(); }

    // Converts the value (see LuaStack.h for the conversions); throws LuaTypeError.
    template <class T>
    T As() const;

    // Raw equality of the referenced values; two empty handles are equal.
    bool operator==(const LuaRef& other) const;
    // An address that identifies a table, function, userdata or thread while it lives.
    const void* Identity() const;
    // tostring() of the value.
    std::string ToString() const;

protected:
    LuaRef(std::shared_ptr<LuaDetail::EnvCore> core, int ref) : m_Core(std::move(core)), m_Ref(ref) {}
    // The environment's own state; throws when the handle is empty, disposed or off the main thread.
    lua_State* CheckedState() const;
    // Pushes onto the environment's own state and returns it; throws as CheckedState.
    lua_State* PushSelf() const;
    void Reset();

    std::shared_ptr<LuaDetail::EnvCore> m_Core;
    int m_Ref = LUA_NOREF;
    friend class LuaEnv;
};

// A handle to a table (or nil).
class LuaTable : public LuaRef {
public:
    LuaTable() = default;
    // Throws LuaTypeError unless the value at `index` is a table or nil.
    static LuaTable FromStack(lua_State* L, int index);
    explicit LuaTable(LuaRef ref);

    // t[key] converted to T (a missing field is nil, which converts to an empty handle,
    // nullopt, false or 0 only where the type allows nil).
    template <class T = LuaRef, class K>
    T Get(const K& key) const;
    template <class K, class V>
    void Set(const K& key, const V& value) const;
    // Follows a dotted path of fields ("UIClass.Bag"); nil when a step is missing.
    LuaRef GetPath(std::string_view path) const;
    // The border of the sequence (#t without metamethods).
    int64_t Length() const;
    // Every key/value pair, in next() order.
    std::vector<std::pair<LuaRef, LuaRef>> Pairs() const;
};

class LuaValues;

// A handle to a function (or nil).
class LuaFunction : public LuaRef {
public:
    LuaFunction() = default;
    // Throws LuaTypeError unless the value at `index` is a function or nil.
    static LuaFunction FromStack(lua_State* L, int index);
    explicit LuaFunction(LuaRef ref);

    // Calls the function in protected mode with a traceback handler. R = void ignores the
    // results, R = LuaValues keeps them all, any other R converts the first one (none = nil).
    // A Lua error becomes LuaError with chunk name, line and traceback. Main thread only.
    template <class R = void, class... Args>
    R Call(const Args&... args) const;
};

// The results of a chunk or call: none, one or several values.
class LuaValues {
public:
    std::vector<LuaRef> values;

    size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    const LuaRef& operator[](size_t i) const { return values.at(i); }
    auto begin() const { return values.begin(); }
    auto end() const { return values.end(); }
    template <class T>
    T As(size_t i) const {
        return values.at(i).As<T>();
    }
};

}  // namespace Vesk
