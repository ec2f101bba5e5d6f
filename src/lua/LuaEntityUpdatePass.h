#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "framework/EntityComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

class LuaEntityLogic;

// The OnUpdate calls of the Lua-table entities of one manager and one Lua environment, made by a
// Lua loop in one protected call per frame instead of one protected call per entity. Members
// are updated in the order they joined (show order); one that leaves during the pass is not
// updated afterwards, one that joins during the pass starts next frame.
//
// A failing OnUpdate ends the protected call; its message handler notes which member failed and
// the pass goes on from the next one. The error text is the one a direct call of that OnUpdate
// from the host gives (message, file, line and traceback, without the loop's own frame).
class LuaEntityUpdatePass final : public Framework::EntityUpdatePass {
public:
    // The pass of `manager` for the environment of `anyHandle`, made on first use.
    static LuaEntityUpdatePass& Of(Framework::EntityComponent& manager, const LuaRef& anyHandle);

    explicit LuaEntityUpdatePass(lua_State* L);
    ~LuaEntityUpdatePass() override;
    LuaEntityUpdatePass(const LuaEntityUpdatePass&) = delete;
    LuaEntityUpdatePass& operator=(const LuaEntityUpdatePass&) = delete;

    void Run(float elapseSeconds, float realElapseSeconds) override;
    // Members now.
    size_t Count() const { return m_Slots.size() - m_Holes; }

private:
    friend class LuaEntityLogic;
    // `fn(table)` every frame for `logic` until Leave.
    void Join(LuaEntityLogic& logic, const LuaTable& table, const LuaFunction& fn);
    void Leave(LuaEntityLogic& logic);
    void Compact(lua_State* L);
    static int OnError(lua_State* L);

    LuaTable m_Tables, m_Functions;  // per slot (1-based); false in a hole
    LuaFunction m_Dispatch, m_Compact, m_Cursor, m_Handler;
    std::vector<LuaEntityLogic*> m_Slots;  // null in a hole
    size_t m_Holes = 0;
    int m_Running = 0;      // passes in progress (a pass may run inside an OnUpdate)
    size_t m_FailedAt = 0;  // slot whose OnUpdate raised, as the message handler found it
    int m_AtUpvalue = 0;    // the loop's upvalue holding the slot being updated
    int m_EntryDepth = 0;   // levels on the stack below the pass's protected call
};

}  // namespace Vesk
