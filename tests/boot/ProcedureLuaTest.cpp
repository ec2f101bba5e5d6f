/*
 * Runs a ProcedureLua in an owner of its own and checks how it passes enter, update, leave and
 * destroy on to global Lua functions. The scripts append a line to the Lua table calls for each
 * callback, and Calls() copies that table back so a test can compare the order. The owner drives
 * the procedure; proc is a borrowed pointer, used to look at its flag and cached handles.
 */
#include <gtest/gtest.h>

#include "BootFixture.h"
#include "boot/Procedures.h"
#include "lua/LuaComponent.h"

using namespace Vesk;

namespace {

// ProcedureLua alone in a procedure owner, against the scene's Lua environment.
struct ProcedureLuaTest : Test::BootFixture {
    // The script runs before owner.Start, because entering the procedure looks up the global
    // functions.
    void Start(const std::string& script) {
        Game::Lua()->Env()->DoString(script, "game");
        std::vector<std::unique_ptr<Framework::ProcedureBase>> list;
        list.push_back(std::make_unique<ProcedureLua>());
        owner.Initialize(std::move(list));
        proc = static_cast<ProcedureLua*>(owner.GetProcedure("ProcedureLua"));
        owner.Start("ProcedureLua");
    }
    std::vector<std::string> Calls() {
        auto t = Game::Lua()->Env()->Global("calls");
        std::vector<std::string> out;
        // Without a table named calls the result is empty. Lua arrays start at 1, so the loop
        // includes Length().
        if (t.Type() == LUA_TTABLE)
            for (int64_t i = 1; i <= LuaTable(t).Length(); ++i) out.push_back(LuaTable(t).Get<std::string>(i));
        return out;
    }
    Framework::ProcedureOwner owner;
    ProcedureLua* proc = nullptr;
};

TEST_F(ProcedureLuaTest, WithoutLuaFunctionsEnteredFollowsEnterAndLeave) {
    Start("x = 1");
    EXPECT_TRUE(proc->isEntered);
    EXPECT_TRUE(proc->luaOnEnter.IsNil());
    owner.Update(0.02f, 0.02f);
    owner.Shutdown();
    EXPECT_FALSE(proc->isEntered);
}

TEST_F(ProcedureLuaTest, ReenterUsesTheCachedHandlesAndShutdownEmptiesThem) {
    Start(R"(
calls = {}
function ClientEnter(p, owner) calls[#calls + 1] = "enter:" .. owner.CurrentProcedureName end
function ClientUpdate(owner, dt, rdt) calls[#calls + 1] = string.format("update:%.2f:%.2f", dt, rdt) end
function ClientLeave(owner, isShutdown) calls[#calls + 1] = "leave:" .. tostring(isShutdown) end
function ClientDestroy(...) calls[#calls + 1] = "destroy:" .. select("#", ...) end
)");
    owner.Update(0.5f, 0.25f);
    // Lua replaces its globals: the handles found at the first enter stay in use.
    Game::Lua()->Env()->DoString("function ClientEnter() calls[#calls + 1] = 'new enter' end", "game");
    // Leaves and enters again, which gives "leave:false" and a second "enter:ProcedureLua".
    proc->ChangeLuaState(owner);
    EXPECT_TRUE(proc->isEntered);
    // Shutdown leaves with isShutdown true before it destroys; "destroy:0" means ClientDestroy got
    // no arguments.
    owner.Shutdown();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"enter:ProcedureLua", "update:0.50:0.25", "leave:false",
                                                 "enter:ProcedureLua", "leave:true", "destroy:0"}));
    EXPECT_FALSE(proc->isEntered);
    EXPECT_TRUE(proc->luaOnEnter.IsNil());
    EXPECT_TRUE(proc->luaOnUpdate.IsNil());
    EXPECT_TRUE(proc->luaOnLeave.IsNil());
    EXPECT_TRUE(proc->luaonDestroy.IsNil());
}

TEST_F(ProcedureLuaTest, AnErrorInClientLeaveStillLeaves) {
    Start("function ClientEnter() end\nfunction ClientLeave() error('leave failed') end");
    // Called directly, so that the Lua error reaches the test.
    EXPECT_THROW(proc->OnLeave(owner, false), LuaError);
    EXPECT_FALSE(proc->isEntered);
}

}  // namespace
