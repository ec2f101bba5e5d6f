// The per-frame OnUpdate of Lua-table entities: order, errors, and shows and hides from inside
// an OnUpdate.
#include <fmt/format.h>
#include <functional>

#include "EntityHost.h"
#include "lua/EntityExtension.h"
#include "lua/LuaEntityLogic.h"

namespace Vesk::Test {
namespace {

class EntityUpdatePassTest : public EntityHost {
protected:
    void SetUp() override {
        EntityHost::SetUp();
        EntityExtension::s_SerialId = 0;
        EmptyMold("mob");
        Asset("Molds/holder.mold", R"({"name": "holder", "children": [{"name": "Hand"}]})");
        // Mob.new(name): its OnUpdate appends the name to `order` and runs its `step`, if any.
        Script("game_lua/mob", R"(
local Mob = {}
Mob.__index = Mob
Mob.order = {}
function Mob.new(name, step) return setmetatable({name = name, n = 0, step = step}, Mob) end
function Mob:OnUpdate(...)
    self.n = self.n + 1
    self.args = select("#", ...)
    local order = Mob.order
    order[#order + 1] = self.name
    if self.step then self.step(self) end
end
function Mob:OnHide() self.hidden = (self.hidden or 0) + 1 end
function Mob:Show(group) self.id = Vesk.EntityExtension.ShowEntity("Molds/mob.mold", group or "LuaEntity", self); return self end
function Mob:Hide() Vesk.Game.Entity:HideEntity(self.id) end
return Mob
)");
        Run("Mob = require 'game_lua/mob'");
    }
    // The names updated in the next frame.
    std::string NextFrameOrder() {
        Run("Mob.order = {}");
        Frames(1);
        return Eval<std::string>("return table.concat(Mob.order, ' ')");
    }
};

TEST_F(EntityUpdatePassTest, ShowOrderWithSelfAsTheOnlyArgument) {
    Run("for _, name in ipairs({'a', 'b', 'c', 'd'}) do _G[name] = Mob.new(name):Show() end");
    Frames(1);  // shown
    EXPECT_EQ(NextFrameOrder(), "a b c d");
    EXPECT_EQ(Eval<int>("return a.args"), 0);
    // Holes left by hides keep the others in order, also once they are closed up.
    Run("b:Hide(); c:Hide()");
    EXPECT_EQ(NextFrameOrder(), "a d");
    EXPECT_EQ(NextFrameOrder(), "a d");
    // A table shown again goes to the end; so does a new one.
    Run("b:Show(); e = Mob.new('e'):Show()");
    EXPECT_EQ(NextFrameOrder(), "a d");  // the shows complete in this frame
    EXPECT_EQ(NextFrameOrder(), "a d b e");
    // The last ones hidden, then more shown.
    Run("b:Hide(); e:Hide(); f = Mob.new('f'):Show()");
    Frames(1);
    EXPECT_EQ(NextFrameOrder(), "a d f");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EntityUpdatePassTest, ManyEntitiesAcrossGroupsAndHoles) {
    Game::Entity()->AddEntityGroup({"Monster"});
    Game::Entity()->AddEntityGroup({"Npc"});
    // 90 entities in three groups, mixed with CEntity handles (no OnUpdate) and tables without one.
    Run(R"(
        mobs = {}
        local groups = {"LuaEntity", "Monster", "Npc"}
        for i = 1, 90 do
            mobs[i] = Mob.new(tostring(i)):Show(groups[i % 3 + 1])
            if i % 10 == 0 then
                local cfg = Vesk.CEntity.Config(); cfg.Asset = "mob"
                Vesk.CEntity(cfg)
                Vesk.EntityExtension.ShowEntity("Molds/mob.mold", {})
            end
        end
    )");
    Frames(4);
    EXPECT_EQ(Game::Entity()->EntityCount(), 90 + 18);
    EXPECT_EQ(Eval<int>("local s = 0; for i = 1, 90 do s = s + mobs[i].n end; return s"), 90 * 3);
    // Hide every Monster and half the rest; the others go on in show order.
    Run(R"(
        expected = {}
        for i = 1, 90 do
            if i % 3 == 1 or i % 2 == 0 then mobs[i]:Hide() else expected[#expected + 1] = tostring(i) end
        end
        expected = table.concat(expected, " ")
    )");
    EXPECT_EQ(NextFrameOrder(), Eval<std::string>("return expected"));
    EXPECT_EQ(NextFrameOrder(), Eval<std::string>("return expected"));
    EXPECT_EQ(Eval<int>("return mobs[1].n"), 3);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EntityUpdatePassTest, ShowsAndHidesFromInsideAnOnUpdate) {
    struct Case {
        const char* name;
        const char* step;   // the OnUpdate step of entity b, in its second update frame
        const char* frame;  // names updated in that frame
        const char* after;  // and in the next ones
    } cases[] = {
        {"hides a later one", "c:Hide()", "a b d", "a b d"},
        {"hides an earlier one", "a:Hide()", "a b c d", "b c d"},
        {"hides itself", "b:Hide()", "a b c d", "a c d"},
        {"hides all", "Vesk.Game.Entity:HideAllLoadedEntities()", "a b", ""},
        {"hides and shows again a later one", "c:Hide(); c:Show()", "a b d", "a b d c"},
        {"shows a new one", "x = Mob.new('x'):Show()", "a b c d", "a b c d x"},
        {"hides a parent with its child", "Vesk.Game.Entity:AttachEntity(d.id, c.id); c:Hide()", "a b", "a b"},
        {"attaches", "Vesk.Game.Entity:AttachEntity(c.id, a.id)", "a b c d", "a b c d"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run(fmt::format(R"(
            for _, name in ipairs({{'a', 'b', 'c', 'd'}}) do _G[name] = Mob.new(name):Show() end
            function b:step() if self.n == 2 then {} end end
        )",
                        c.step));
        Frames(2);
        EXPECT_EQ(NextFrameOrder(), c.frame);
        Frames(1);  // a show asked for in that frame completes
        EXPECT_EQ(NextFrameOrder(), c.after);
        EXPECT_TRUE(errors.empty()) << errors.front();
        Run("Vesk.Game.Entity:HideAllLoadedEntities(); x = nil");
        Frames(1);
    }
    // The hidden table's OnHide ran once, and the pass no longer holds it.
    Run("for _, name in ipairs({'a', 'b', 'c', 'd'}) do _G[name] = Mob.new(name):Show() end");
    Run("function a:step() c:Hide() end");
    Frames(2);
    EXPECT_EQ(Eval<int>("return c.hidden"), 1);
    EXPECT_EQ(Eval<int>("return c.n"), 0);
}

TEST_F(EntityUpdatePassTest, OnUpdateIsTakenAtShow) {
    Run(R"(
        late = {n = 0}
        lateId = Vesk.EntityExtension.ShowEntity("Molds/mob.mold", late)
        early = {n = 0}
        function early:OnUpdate() self.n = self.n + 1 end
        earlyId = Vesk.EntityExtension.ShowEntity("Molds/mob.mold", early)
    )");
    Frames(2);
    // Gaining or losing OnUpdate after the show changes nothing until the next show.
    Run("function late:OnUpdate() self.n = self.n + 1 end; early.OnUpdate = nil");
    Frames(2);
    EXPECT_EQ(Eval<int>("return late.n"), 0);
    EXPECT_EQ(Eval<int>("return early.n"), 3);
    Run(R"(
        Vesk.Game.Entity:HideEntity(lateId); Vesk.Game.Entity:HideEntity(earlyId)
        Vesk.EntityExtension.ShowEntity("Molds/mob.mold", late)
        Vesk.EntityExtension.ShowEntity("Molds/mob.mold", early)
    )");
    Frames(3);
    EXPECT_EQ(Eval<int>("return late.n"), 2);
    EXPECT_EQ(Eval<int>("return early.n"), 3);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EntityUpdatePassTest, ErrorTextIsTheOneOfADirectCall) {
    Script("game_lua/failing", R"(
local F = {}
local function deep(n) if n == 0 then error("deep end") end return 1 + deep(n - 1) end
function F.plain(self) error("plain boom") end
function F.runtime(self) return self.missing.field end
function F.nested(self)
    local function inner() local function innermost() error("nested boom") end innermost() end
    inner()
end
function F.helper() error("tail boom") end
function F.tail(self) return F.helper() end
function F.object(self) error(setmetatable({}, {__tostring = function() return "object boom" end})) end
function F.table(self) error({}) end
function F.deep(self) deep(40) end
function F.cfunction(self) string.rep() end
function F.level2(self) error("the caller's fault", 2) end
function F.hidesThenFails(self) Vesk.Game.Entity:HideEntity(self.id); error("after hide") end
function GlobalOnUpdate(self) error("global boom") end
-- Functions no loaded module holds: named by where they are defined.
local function hidden(self) error("hidden boom") end
local function hiddenDeep(self) local function down(n) if n == 0 then error("hidden deep") end down(n - 1) end down(30) end
function F.unnamed(which) return which == "deep" and hiddenDeep or hidden end
return F
)");
    Run("F = require 'game_lua/failing'");
    const char* cases[] = {"F.plain",
                           "F.runtime",
                           "F.nested",
                           "F.tail",
                           "F.object",
                           "F.table",
                           "F.deep",
                           "F.cfunction",
                           "F.level2",
                           "F.hidesThenFails",
                           "GlobalOnUpdate",
                           "F.unnamed()",
                           "F.unnamed('deep')",
                           "function(self) error('inline boom') end"};
    for (const std::string fn : cases) {
        SCOPED_TRACE(fn);
        // Before the table is shown: the text of a call straight from the host.
        Run("t = {OnUpdate = " + fn + ", id = -999}");
        std::string direct;
        try {
            LuaTable t(env().Global("t"));
            LuaFunction(t.Get<LuaRef>("OnUpdate")).Call(t);
        } catch (const LuaError& e) {
            direct = e.what();
        }
        ASSERT_FALSE(direct.empty());
        // The same function failing in the frame, between two entities that still get updated.
        Run(R"(
            before = Mob.new("before"):Show()
            t.id = Vesk.EntityExtension.ShowEntity("Molds/mob.mold", t)
            after = Mob.new("after"):Show()
        )");
        errors.clear();
        Frames(2);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], direct);
        EXPECT_EQ(Eval<int>("return before.n + after.n"), 2);
        Run("Vesk.Game.Entity:HideAllLoadedEntities()");
        Frames(1);
    }
    // error(msg, 2) names no position: the caller is the host.
    Run("t = {OnUpdate = F.level2}; Vesk.EntityExtension.ShowEntity('Molds/mob.mold', t)");
    errors.clear();
    Frames(2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("the caller's fault\nstack traceback:", 0), 0u) << errors[0];
}

TEST_F(EntityUpdatePassTest, SeveralFailuresInOneFrame) {
    // Each failing entity is skipped past; the frame reports its first failure.
    Run(R"(
        local function fail(self) error("fail " .. self.name) end
        for i, name in ipairs({"a", "b", "c", "d", "e"}) do
            _G[name] = Mob.new(name, (name == "b" or name == "d" or name == "e") and fail or nil):Show()
        end
    )");
    Frames(1);
    errors.clear();
    EXPECT_EQ(NextFrameOrder(), "a b c d e");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(": fail b\nstack traceback:"), std::string::npos) << errors[0];
    EXPECT_EQ(Eval<int>("return a.n + b.n + c.n + d.n + e.n"), 5);
}

TEST_F(EntityUpdatePassTest, PassInsideAnOnUpdate) {
    // Host code run from an OnUpdate may run the entity manager's frame work itself.
    env().SetGlobal("EntityPass", std::function<void()>([] { Game::Entity()->Update(); }));
    Run(R"(
        a = Mob.new("a"):Show()
        b = Mob.new("b", function(self)
            if self.n == 2 and not nesting then
                nesting = true; EntityPass(); nesting = false
                error("after the inner pass")
            end
        end):Show()
        c = Mob.new("c"):Show()
    )");
    Frames(2);
    errors.clear();
    // The outer pass goes on after b, whose failure came after the inner pass ended.
    EXPECT_EQ(NextFrameOrder(), "a b a b c c");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(": after the inner pass\nstack traceback:"), std::string::npos) << errors[0];
    EXPECT_EQ(NextFrameOrder(), "a b c");
}

TEST_F(EntityUpdatePassTest, StackOverflowInOneOnUpdate) {
    Run(R"(
        local function forever(n) return 1 + forever(n + 1) end
        bad = Mob.new("bad", function() forever(1) end):Show()
        good = Mob.new("good"):Show()
    )");
    Frames(3);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("stack overflow"), std::string::npos) << errors[0].substr(0, 200);
    EXPECT_NE(errors[0].find("levels)"), std::string::npos);
    EXPECT_EQ(Eval<int>("return good.n"), 2);
}

TEST_F(EntityUpdatePassTest, OnUpdateCalledDirectlyStillWorks) {
    Run("m = Mob.new('m'):Show()");
    Frames(1);
    auto* logic = dynamic_cast<LuaEntityLogic*>(Game::Entity()->GetEntity(Eval<int>("return m.id"))->Logic());
    ASSERT_NE(logic, nullptr);
    logic->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Eval<int>("return m.n"), 1);
    Frames(1);
    EXPECT_EQ(Eval<int>("return m.n"), 2);
}

}  // namespace
}  // namespace Vesk::Test
