#pragma once
// Shared runtime of the Lua binding layer: the error type, the state every handle shares with
// its environment, and the stack discipline guard.
#include <any>
#include <atomic>
#include <exception>
#include <functional>
#include <lua.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "lua/pb/LuaStackGuard.h"

namespace Vesk {

// A failure of Lua code or of a call into Lua. The message of a Lua runtime error carries the
// chunk name, the line and the Lua traceback.
class LuaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Lua value that does not fit the C++ type asked for (argument, result or table field).
class LuaTypeError : public LuaError {
public:
    using LuaError::LuaError;
};

// A bad argument of a bound call; `index` is its Lua stack slot.
class LuaArgError : public LuaTypeError {
public:
    LuaArgError(int index, const std::string& message) : LuaTypeError(message), index(index) {}
    int index;
};

namespace LuaDetail {

struct ClassInfo;
class BoundFunction;
using AnyPusher = void (*)(lua_State*, const std::any&);

// State shared by an environment and every handle into it. It outlives the environment as
// long as a handle exists, so a handle can tell that its environment is gone.
struct EnvCore : std::enable_shared_from_this<EnvCore> {
    std::atomic<lua_State*> L{nullptr};  // null once the environment is disposed
    lua_State* state = nullptr;          // the real state until it is closed
    uint64_t serial = 0;                 // unique per environment in the process
    std::thread::id mainThread;
    int depth = 0;                       // nesting of host -> Lua calls in progress
    bool closePending = false;           // disposed while Lua was running: close at depth 0
    std::shared_ptr<EnvCore> keepAlive;  // holds the core until a deferred close has run

    std::mutex releaseMutex;
    std::vector<int> pendingRelease;  // references dropped off the main thread

    std::unordered_map<std::type_index, std::unique_ptr<ClassInfo>> classes;
    std::unordered_map<std::string, std::unique_ptr<ClassInfo>> staticClasses;  // by Lua path
    std::unordered_map<std::type_index, AnyPusher> anyPushers;
    // The overload sets of bound members: they live as long as the state, so they are owned
    // here rather than by Lua userdata (no finalizer to run for each at close).
    std::vector<std::unique_ptr<BoundFunction>> members;
    // Module loaders asked by require after package.preload.
    std::vector<std::function<std::optional<std::vector<uint8_t>>(const std::string&)>> loaders;
    uint64_t ticks = 0;

    ~EnvCore();
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }
    // Drops a registry reference now (main thread) or at the next maintenance step.
    void Release(int ref);
    void CloseNow();
};

// The core of the environment that owns `L` (or any of its coroutines).
inline EnvCore* CoreOf(lua_State* L) { return *static_cast<EnvCore**>(lua_getextraspace(L)); }

// Counts a host -> Lua entry; closes a state disposed meanwhile once the outermost entry ends.
// A dispose during the call makes the core keep itself alive until then, so the entry can
// outlive the handle that started the call.
class EnvEntry {
public:
    explicit EnvEntry(EnvCore* core) : m_Core(core) { ++m_Core->depth; }
    ~EnvEntry() {
        if (--m_Core->depth == 0 && m_Core->closePending) m_Core->CloseNow();
    }
    EnvEntry(const EnvEntry&) = delete;
    EnvEntry& operator=(const EnvEntry&) = delete;

private:
    EnvCore* m_Core;
};

// Calls the function below `nargs` arguments with a traceback handler. On failure pops the
// message and throws LuaError; on success leaves the results on the stack and returns their count.
int ProtectedCall(lua_State* L, int nargs, int nresults);
// The traceback handler itself, for callers that push it below the function (cheaper than
// ProtectedCall's insert and remove).
int MessageHandler(lua_State* L);
// Throws LuaError with the message on top of the stack (popped).
[[noreturn]] void ThrowCallError(lua_State* L);

// Text of any Lua value, as tostring() would give it, without raising.
std::string ToDisplayString(lua_State* L, int index);

}  // namespace LuaDetail
}  // namespace Vesk
