/*
 * Runs entities through their life from Lua and from C++, inside the whole entry scene stepped by
 * hand. A show gives its id at once but loads in a later frame, so cases step the frames between a
 * request and the checks on it. Lua tables made by Probe note each callback in their calls list,
 * and Calls joins that list so that a case can compare the exact order. Exceptions that reach the
 * frame loop gather in errors. Script-side ids come from a static counter that SetUp resets, so
 * the negative ids in the checks depend on how many shows came before.
 */
#include "EntityHost.h"
#include "engine/GameObject.h"
#include "framework/EntityEvents.h"
#include "lua/CEntity.h"
#include "lua/EntityExtension.h"
#include "lua/LuaEntityLogic.h"

namespace Vesk::Test {
namespace {

class EntityTest : public EntityHost {
protected:
    // The base runs first, as it makes the script directory and the Lua environment used below.
    // Probe's OnShow notes whether the logic it is given is the table's own _c, so "OnShow:true"
    // means that _c was set before the callback.
    void SetUp() override {
        EntityHost::SetUp();
        EntityExtension::s_SerialId = 0;  // ids are per process; each case starts afresh
        EmptyMold("hero");
        EmptyMold("sword");
        // A product class for script-side entities.
        Script("game_lua/probe", R"(
local Probe = {}
Probe.__index = Probe
function Probe.new(calls) return setmetatable({calls = calls or {}}, Probe) end
local function note(self, what) self.calls[#self.calls + 1] = what end
function Probe:OnShow(logic) note(self, "OnShow:" .. tostring(logic == self._c)) end
function Probe:AfterShow() note(self, "AfterShow") end
function Probe:OnHide() note(self, "OnHide") end
function Probe:OnAttached() note(self, "OnAttached") end
function Probe:OnDetached() note(self, "OnDetached") end
function Probe:OnAttachTo() note(self, "OnAttachTo") end
function Probe:OnDetachFrom() note(self, "OnDetachFrom") end
function Probe:OnUpdate() note(self, "OnUpdate") end
function Probe:OnRecycle() note(self, "OnRecycle") end
return Probe
)");
        Run("Probe = require 'game_lua/probe'");
    }
    // Takes a Lua expression for the table, usually the name of a global, and joins its notes with
    // spaces in the order they came.
    std::string Calls(const std::string& table) {
        return Eval<std::string>("return table.concat(" + table + ".calls, ' ')");
    }
};

TEST_F(EntityTest, IdsCountDownAcrossBothFamilies) {
    // Four ways to ask for an entity, by a table alone, a CEntity, a group with a priority, and a
    // priority alone, all draw from the same counter.
    Run(R"(
        local mold = Vesk.AssetUtility.GetMoldPath("hero")
        ids = {}
        ids[1] = Vesk.EntityExtension.ShowEntity(mold, {})
        local cfg = Vesk.CEntity.Config(); cfg.Asset = "hero"
        ids[2] = Vesk.CEntity(cfg):GetID()
        ids[3] = Vesk.EntityExtension.ShowEntity(mold, "LuaEntity", 7, {})
        ids[4] = Vesk.EntityExtension.ShowEntity(mold, 3, {})
    )");
    EXPECT_EQ(Eval<std::string>("return table.concat(ids, ',')"), "-1,-2,-3,-4");
    EXPECT_EQ(EntityExtension::s_SerialId, -4);
    Frames(2);
    // A show with a table alone gets priority 100, while a CEntity whose config names none gets 0.
    struct Shown {
        int id;
        const char* group;
        int priority;
    } shown[] = {{-1, "LuaEntity", 100}, {-2, "LuaEntity", 0}, {-3, "LuaEntity", 7}, {-4, "LuaEntity", 3}};
    for (auto& s : shown) {
        auto* e = Game::Entity()->GetEntity(s.id);
        ASSERT_NE(e, nullptr) << s.id;
        EXPECT_EQ(e->GetEntityGroup()->Name(), s.group) << s.id;
        EXPECT_EQ(e->Priority(), s.priority) << s.id;
    }
    // A failed show still uses up its id: ids are never reused.
    EXPECT_THROW(Run("Vesk.EntityExtension.ShowEntity('x', 'NoSuchGroup', {})"), LuaError);
    // The call that threw took -5, hence -6.
    EXPECT_EQ(Eval<int>("return Vesk.EntityExtension.ShowEntity('Molds/hero.mold', {})"), -6);
}

TEST_F(EntityTest, CEntityGroupAndPriority) {
    Game::Entity()->AddEntityGroup({"Monster"});
    // The rows fix how the two settings interact: the named group is used when the priority is 0.
    // With 5 or -2 the entity goes to LuaEntity and keeps that priority.
    struct Case {
        const char* group;
        int priority;
        const char* shownGroup;
        int shownPriority;
    } cases[] = {
        {"", 0, "LuaEntity", 0},      {"Monster", 5, "LuaEntity", 5},   {"", 5, "LuaEntity", 5},
        {"Monster", 0, "Monster", 0}, {"Monster", -2, "LuaEntity", -2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + std::to_string(c.priority));
        // Replaces the global e, which is why each row destroys its entity before the next one
        // starts.
        Run(fmt::format(R"(
            local cfg = Vesk.CEntity.Config(); cfg.Asset = "hero"; cfg.Group = "{}"; cfg.Priority = {}
            e = Vesk.CEntity(cfg)
        )",
                        c.group, c.priority));
        Frames(2);
        ASSERT_TRUE(Eval<bool>("return e:IsLoaded()"));
        auto* entity = Game::Entity()->GetEntity(Eval<int>("return e:GetID()"));
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->GetEntityGroup()->Name(), c.shownGroup);
        EXPECT_EQ(entity->Priority(), c.shownPriority);
        EXPECT_EQ(Eval<std::string>("return e:GetGroup()"), c.group);  // the record keeps what was asked
        Run("e:Destroy()");
    }
}

TEST_F(EntityTest, PlacementBufferedUntilShownIsLocal) {
    // The group's root is away from the origin, so world and local placements differ.
    Game::Entity()->GetEntityGroup("LuaEntity")->Root()->transform.localPosition = {100, 0, 0};
    // Everything here happens before the entity has loaded, so the placement is stored for later.
    // Reading the position back in that time gives 0,0,0 and not the stored value, and the name is
    // that of the asset.
    Run(R"(
        local V = Vesk.Engine.Vector3
        local cfg = Vesk.CEntity.Config(); cfg.Asset = "hero"
        created = 0
        cfg.OnCreate = function() created = created + 1 end
        e = Vesk.CEntity(cfg)
        e:SetPosition(V(1, 2, 3), true)
        e:SetEuler(V(0, 90, 0), true)
        e:SetScale(V(2, 2, 2))
        before = e:GetName()
        local p = e:GetPosition(true)
        beforePos = string.format("%g,%g,%g", p.x, p.y, p.z)
    )");
    EXPECT_EQ(Eval<std::string>("return before"), "hero");
    EXPECT_EQ(Eval<std::string>("return beforePos"), "0,0,0");
    EXPECT_FALSE(Eval<bool>("return e:IsLoaded()"));
    Frames(2);
    ASSERT_TRUE(Eval<bool>("return e:IsLoaded()"));
    EXPECT_EQ(Eval<int>("return created"), 1);
    auto* go = Eval<Engine::GameObject*>("return e.gameObject");
    ASSERT_NE(go, nullptr);
    // The position was asked for as a world one, yet it is applied as local because it was stored
    // before the show. With the root at x = 100, the world x becomes 101.
    EXPECT_EQ(go->transform.localPosition, (Engine::Vector3{1, 2, 3}));
    EXPECT_EQ(go->transform.position(), (Engine::Vector3{101, 2, 3}));
    EXPECT_EQ(go->transform.localScale, (Engine::Vector3{2, 2, 2}));
    EXPECT_TRUE(go->activeSelf());
    // Once shown, placement acts on the object, world or local as asked.
    Run("e:SetPosition(Vesk.Engine.Vector3(5, 0, 0), true); e:SetName('Bob')");
    // Now the world flag counts: world x 5 under a root at 100 is local -95.
    EXPECT_EQ(go->transform.localPosition, (Engine::Vector3{-95, 0, 0}));
    EXPECT_EQ(Eval<std::string>("return e:GetName()"), "Bob");
    Run("e:SetActive(false)");
    EXPECT_FALSE(Eval<bool>("return e:IsActive()"));
    Run("e:Destroy()");
    EXPECT_FALSE(Eval<bool>("return e:IsLoaded()"));
    // The one entity of this case has the first id, -1.
    EXPECT_FALSE(Game::Entity()->HasEntity(-1));
    Run("e:Destroy()");  // a second destroy does nothing
}

TEST_F(EntityTest, LuaTableLifeCycle) {
    // full has all the callbacks and only has just OnUpdate, so the callbacks a table lacks must
    // be skipped without an error.
    Run(R"(
        full = Probe.new()
        fullId = Vesk.EntityExtension.ShowEntity("Molds/hero.mold", full)
        only = {n = 0}
        function only:OnUpdate() self.n = self.n + 1 end
        onlyId = Vesk.EntityExtension.ShowEntity("Molds/hero.mold", only)
    )");
    Frames(1);  // loaded in the frame after the request, updated from the next one
    EXPECT_EQ(Calls("full"), "OnShow:true AfterShow");
    Frames(3);
    // Four frames have run, and the first did the loading, which leaves three updates.
    EXPECT_EQ(Eval<int>("return only.n"), 3);
    EXPECT_TRUE(Eval<bool>("return only._c ~= nil and only._c.Id == onlyId"));
    Run("Vesk.Game.Entity:HideEntity(fullId); Vesk.Game.Entity:HideEntity(onlyId)");
    // Hiding takes effect inside the call: OnHide and OnRecycle are noted with no frame in
    // between.
    EXPECT_EQ(Calls("full"), "OnShow:true AfterShow OnUpdate OnUpdate OnUpdate OnHide OnRecycle");
    Frames(2);
    EXPECT_EQ(Eval<int>("return only.n"), 3);
    // gtest builds the message just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The instance went back to the pool and is reused by the next show of that asset.
    auto* group = Game::Entity()->GetEntityGroup("LuaEntity");
    // Two, because both entities were shown at the same time and could not share an instance.
    EXPECT_EQ(group->InstanceCount(), 2);
    Run("again = Probe.new(); againId = Vesk.EntityExtension.ShowEntity('Molds/hero.mold', again)");
    Frames(1);
    EXPECT_EQ(Calls("again"), "OnShow:true AfterShow");
    // Still two, so the show took a pooled instance instead of making a third.
    EXPECT_EQ(group->InstanceCount(), 2);
}

// Counts the updates that reach a C++ logic, the counterpart of Probe's notes for a Lua table.
struct CountingLogic : Framework::EntityLogic {
    int updates = 0;
    void OnUpdate(float elapse, float realElapse) override {
        EntityLogic::OnUpdate(elapse, realElapse);
        ++updates;
    }
};

// Game code may destroy an entity's logic component while the entity is shown. The manager then
// leaves it alone: no update, hide or attach callback reaches it, and the pooled instance gets a
// new logic at its next show.
TEST_F(EntityTest, LogicDestroyedWhileShown) {
    auto* entities = Game::Entity();
    const auto counting = Framework::EntityLogicType::Of<CountingLogic>();
    // Ids given by hand are positive here, so they cannot meet the negative ones counted down for
    // scripts.
    entities->ShowEntity(1, counting, "Molds/hero.mold", "LuaEntity");
    entities->ShowEntity(2, counting, "Molds/sword.mold", "LuaEntity");
    Run("probe = Probe.new(); probeId = Vesk.EntityExtension.ShowEntity('Molds/hero.mold', probe)");
    Frames(2);
    auto* first = static_cast<CountingLogic*>(entities->GetEntity(1)->Logic());
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->updates, 0);
    const int probeId = Eval<int>("return probeId");
    // One entity with a C++ logic and one whose logic forwards to a Lua table, so both kinds are
    // covered.
    for (int id : {1, probeId}) {
        Framework::Entity* e = entities->GetEntity(id);
        // Destroys the component alone: the entity and its object stay, and the entity must answer
        // with a null logic rather than a dangling pointer. The pointer first must not be used
        // after this.
        e->gameObject()->DestroyComponentNow(e->Logic());
        EXPECT_EQ(e->Logic(), nullptr);
    }
    // Drops the notes made up to now, so whatever appears later was sent after the logic was gone.
    Run("probe.calls = {}");
    Frames(3);
    EXPECT_EQ(Calls("probe"), "");
    // The parent has no logic and the child still has one; attaching, detaching and hiding must
    // succeed all the same.
    EXPECT_TRUE(entities->AttachEntity(2, 1));
    EXPECT_TRUE(entities->DetachEntity(2));
    EXPECT_TRUE(entities->HideEntity(1));
    Run("Vesk.Game.Entity:HideEntity(probeId)");
    EXPECT_EQ(Calls("probe"), "");
    // The instances went back to their pool; their next show makes new logics.
    entities->ShowEntity(3, counting, "Molds/hero.mold", "LuaEntity");
    Run("again = Probe.new(); againId = Vesk.EntityExtension.ShowEntity('Molds/hero.mold', again)");
    Frames(3);
    // Asked for anew, since this is another component than the destroyed one.
    auto* reused = static_cast<CountingLogic*>(entities->GetEntity(3)->Logic());
    ASSERT_NE(reused, nullptr);
    EXPECT_GT(reused->updates, 0);
    // Three frames: one to load and show, then two updates.
    EXPECT_EQ(Calls("again"), "OnShow:true AfterShow OnUpdate OnUpdate");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EntityTest, AttachAndDetachCallBothSides) {
    Run(R"(
        parent = Probe.new(); child = Probe.new()
        parentId = Vesk.EntityExtension.ShowEntity("Molds/hero.mold", parent)
        childId = Vesk.EntityExtension.ShowEntity("Molds/sword.mold", child)
    )");
    // Adds the Hand child after the show was requested. This is still in time, because the asset
    // is read when the load runs in the next frame.
    Asset("Molds/hero.mold", R"({"name": "hero", "children": [{"name": "Hand"}]})");
    Frames(1);
    // Clears the notes from the show, leaving those of the attachment.
    Run("parent.calls = {}; child.calls = {}");
    // The third argument names the child object of the parent to hang under. Both tables are told
    // within the call, the child by OnAttachTo and the parent by OnAttached.
    EXPECT_TRUE(Eval<bool>("return Vesk.Game.Entity:AttachEntity(childId, parentId, 'Hand')"));
    EXPECT_EQ(Calls("child"), "OnAttachTo");
    EXPECT_EQ(Calls("parent"), "OnAttached");
    auto* sword = Game::Entity()->GetEntity(Eval<int>("return childId"))->gameObject();
    EXPECT_EQ(sword->parent()->name, "Hand");
    EXPECT_EQ(Game::Entity()->GetParentEntity(Eval<int>("return childId"))->Id(), Eval<int>("return parentId"));
    // Attaching a parent under its own child is refused.
    EXPECT_FALSE(Eval<bool>("return Vesk.Game.Entity:AttachEntity(parentId, childId)"));
    EXPECT_TRUE(Eval<bool>("return Vesk.Game.Entity:DetachEntity(childId)"));
    // The notes were not cleared in between, so the attach callbacks still lead the list.
    EXPECT_EQ(Calls("child"), "OnAttachTo OnDetachFrom");
    EXPECT_EQ(Calls("parent"), "OnAttached OnDetached");
    // Hiding a parent hides its attached children first (each leaves its parent, then hides).
    Run("Vesk.Game.Entity:AttachEntity(childId, parentId); parent.calls = {}; child.calls = {}");
    Run("Vesk.Game.Entity:HideEntity(parentId)");
    // The child is told that it leaves its parent before it is hidden, and the parent has lost the
    // child before its own OnHide.
    EXPECT_EQ(Calls("child"), "OnDetachFrom OnHide OnRecycle");
    EXPECT_EQ(Calls("parent"), "OnDetached OnHide OnRecycle");
    EXPECT_FALSE(Game::Entity()->HasEntity(Eval<int>("return childId")));
}

TEST_F(EntityTest, CEntityAttachParentForwardsToTheHandle) {
    Run(R"(
        local c1 = Vesk.CEntity.Config(); c1.Asset = "hero"
        local c2 = Vesk.CEntity.Config(); c2.Asset = "sword"
        p = Vesk.CEntity(c1); c = Vesk.CEntity(c2)
    )");
    Frames(2);
    // An empty path attaches to the parent's own object instead of one of its children.
    EXPECT_TRUE(Eval<bool>("return c:AttachParent(p, '')"));
    EXPECT_EQ(Eval<Engine::GameObject*>("return c.gameObject")->parent(),
              Eval<Engine::GameObject*>("return p.gameObject"));
    EXPECT_TRUE(Eval<bool>("return c:DetachParent()"));
    // Passes if the call raises no error; the resulting rotation is not looked at.
    Run("c:LookAt(Vesk.Engine.Vector3(0, 0, 10))");
}

TEST_F(EntityTest, LoadFailureKeepsBuffering) {
    // The asset has no file, so the load fails. The handler collects the ids of failed shows, to
    // prove that the event comes once and for the right entity.
    Run(R"(
        failed = {}
        Vesk.LuaCallStatic.AddEvent(Vesk.Framework.ShowEntityFailureEventArgs.EventId, function(sender, e)
            failed[#failed + 1] = e.EntityId
        end)
        local cfg = Vesk.CEntity.Config(); cfg.Asset = "missing"
        e = Vesk.CEntity(cfg)
        e:SetPosition(Vesk.Engine.Vector3(4, 5, 6), false)
    )");
    Frames(3);
    EXPECT_FALSE(Eval<bool>("return e:IsLoaded()"));
    EXPECT_EQ(Eval<int>("return #failed"), 1);
    EXPECT_EQ(Eval<int>("return failed[1]"), -1);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Show entity failure, entity id '-1'"));
    // With no object to place, the position stays in the record.
    EXPECT_EQ(Eval<float>("return e.mCfg.Pos.y"), 5.0f);
    Run("e:Destroy()");  // hiding an entity that never came is only a warning
    // A failed load is reported by the log and the event, not as an exception in the frame loop.
    EXPECT_TRUE(errors.empty());
}

TEST_F(EntityTest, BadTemplateAndHideWhileLoading) {
    // The template can be read but names a component type that does not exist, so the failure
    // comes while the object is being built.
    Asset("Molds/broken.mold", R"({"name": "broken", "components": [{"type": "NoSuchType"}]})");
    // The second entity is hidden in the same chunk, before a frame could load it. It was never
    // shown, so it gets neither OnShow nor OnHide.
    Run(R"(
        t = Probe.new()
        id = Vesk.EntityExtension.ShowEntity("Molds/broken.mold", t)
        gone = Probe.new()
        goneId = Vesk.EntityExtension.ShowEntity("Molds/hero.mold", gone)
        Vesk.Game.Entity:HideEntity(goneId)
    )");
    Frames(3);
    EXPECT_EQ(Calls("t"), "");
    EXPECT_EQ(Calls("gone"), "");
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "NoSuchType"));
    // Neither the failed show nor the cancelled one may leave an entity behind.
    EXPECT_EQ(Game::Entity()->EntityCount(), 0);
}

TEST_F(EntityTest, HiddenFromInsideItsOwnShow) {
    // The callbacks run in a later frame, when the globals e and tId are already set, so they can
    // name the entity that is just being shown.
    Run(R"(
        local cfg = Vesk.CEntity.Config(); cfg.Asset = "hero"
        cfg.OnCreate = function() e:Destroy() end
        e = Vesk.CEntity(cfg)
        t = Probe.new()
        function t:OnShow() Vesk.Game.Entity:HideEntity(tId) end
        tId = Vesk.EntityExtension.ShowEntity("Molds/sword.mold", t)
    )");
    Frames(2);
    EXPECT_EQ(Game::Entity()->EntityCount(), 0);
    // The OnShow defined on t replaces Probe's and notes nothing. AfterShow is missing because the
    // entity was already hidden when OnShow returned.
    EXPECT_EQ(Calls("t"), "OnHide OnRecycle");
    // Both instances went back to the pool inactive: nothing of them is left in the frame.
    for (auto* e : {"hero", "sword"}) {
        auto* root = Game::Entity()->GetEntityGroup("LuaEntity")->Root();
        ASSERT_NE(root->Find(e), nullptr) << e;
        EXPECT_FALSE(root->Find(e)->activeSelf()) << e;
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(EntityTest, LuaErrorsReachTheFrameLoopWithTheirLine) {
    Run(R"(
        bad = {}
        function bad:OnUpdate() error("boom in update") end
        Vesk.EntityExtension.ShowEntity("Molds/hero.mold", bad)
        good = {n = 0}
        function good:OnUpdate() self.n = self.n + 1 end
        Vesk.EntityExtension.ShowEntity("Molds/hero.mold", good)
    )");
    Frames(3);
    // One frame loads and two update. The failing table raises in both, so an error does not stop
    // its later updates, and good.n reaches 2 in the same frames.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors.front().find("test:3: boom in update"), std::string::npos) << errors.front();
    // The entity after the failing one is still updated.
    EXPECT_EQ(Eval<int>("return good.n"), 2);
    // Not a table: refused at the call.
    EXPECT_THROW(Run("Vesk.EntityExtension.ShowEntity('Molds/hero.mold', 5)"), LuaError);
}

}  // namespace
}  // namespace Vesk::Test
