/*
 * Starts effects from Lua through the effect manager, steps the game frame by frame and checks
 * when each effect ends, how its OnStop runs and what happens to its particle systems. System and
 * Effect build JSON templates, Mold stores them as assets, and the Lua helper fx.create starts
 * them and counts stops per key. Results are read back through Eval on the Lua object or straight
 * from the engine components. Order matters: a mold is stored before the create that names it, and
 * gameObject or mDuration is read only after a frame has loaded the effect.
 */
#include "../lua/EntityHost.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "fx/EffectComponent.h"
#include "lua/EntityExtension.h"

namespace Vesk::Test {
namespace {

// One particle system object of an effect template.
std::string System(const std::string& name, const std::string& fields,
                   const std::string& renderer = R"({"type": "ParticleSystemRenderer"})", bool active = true) {
    // The fields argument is a bare list of JSON members without braces. Its separating comma is
    // added only when there is something to separate, so an empty string still gives valid JSON.
    std::string components = R"({"type": "ParticleSystem")" + (fields.empty() ? "" : ", " + fields) + "}";
    // An empty renderer string leaves the component out, which is a different case from kDisabled,
    // where the component exists but is switched off.
    if (!renderer.empty()) components += ", " + renderer;
    return R"({"name": ")" + name + R"(", "active": )" + (active ? "true" : "false") + R"(, "components": [)" +
           components + "]}";
}
// Wraps the systems in a root object without components of its own. An empty vector gives an empty
// children array, which is how the cases without any system are built.
std::string Effect(const std::vector<std::string>& children) {
    std::string s = R"({"name": "fx", "children": [)";
    for (size_t i = 0; i < children.size(); ++i) s += (i ? ", " : "") + children[i];
    return s + "]}";
}
const std::string kDisabled = R"({"type": "ParticleSystemRenderer", "enabled": false})";

class EffectTest : public EntityHost {
protected:
    void SetUp() override {
        EntityHost::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // null manager.
        ASSERT_NE(Game::Effect(), nullptr);
        // Every create resets the counter of its key and captures that key in OnStop, so effects
        // that must be told apart need different keys. Zero is true in Lua, so the "or" defaults
        // apply to a missing argument and not to an explicit 0.
        Script("game_lua/fx", R"(
local M = {}
-- Creates an effect and counts its stops in M.stops[key].
M.stops = {}
function M.create(asset, key, custom, layer)
    local cfg = Vesk.Effect.EffConfig()
    cfg.Asset = asset
    cfg.CustomDuration = custom or 0
    cfg.Layer = layer or 0
    M.stops[key] = 0
    cfg.OnStop = function() M.stops[key] = M.stops[key] + 1 end
    return Vesk.Game.Effect:Create(cfg)
end
return M
)");
        Run("fx = require 'game_lua/fx'");
    }
    void Mold(const std::string& name, const std::string& json) { Asset("Molds/" + name + ".mold", json); }
    int Stops(const std::string& key) { return Eval<int>("return fx.stops['" + key + "']"); }
    // Frames until the effect stored in the Lua global `var` stopped (its OnStop ran); -1 if not
    // within `limit`.
    int FramesUntilStopped(const std::string& key, int limit) {
        // The frame runs before the check, so the result counts from 1. The counter is not reset
        // here: an effect that had already stopped before the call would also give 1.
        for (int i = 1; i <= limit; ++i) {
            Frames(1);
            if (Stops(key) > 0) return i;
        }
        return -1;
    }
};

// Each row gives a template, a custom duration and the expected outcome. The duration is the
// largest upper startDelay plus upper startLifetime among the systems that count: [0, 1] and 3
// give 4, which beats the other system's 1. A custom duration takes over only when it is larger,
// so 5 replaces 2 but 1 does not. The error line is expected in the two rows that end up looping
// with a duration of 0.
TEST_F(EffectTest, DurationFromVisibleEmittingSystems) {
    struct Case {
        const char* what;
        std::string mold;
        float custom;
        float duration;
        bool loop;
        bool errorLine;
    } cases[] = {
        {"no systems", Effect({}), 0, 0, true, true},
        {"no systems with a custom duration", Effect({}), 2, 2, true, false},
        {"delay plus upper lifetime",
         Effect({System("a", R"("loop": false, "startDelay": 0.5, "startLifetime": [1, 2])")}), 0, 2.5f, false, false},
        {"longest system wins",
         Effect({System("a", R"("loop": false, "startLifetime": 1)"),
                 System("b", R"("loop": false, "startDelay": [0, 1], "startLifetime": 3)")}),
         0, 4, false, false},
        {"disabled renderer counts for nothing",
         Effect({System("a", R"("loop": false, "startLifetime": 1)"),
                 System("b", R"("loop": true, "startLifetime": 9)", kDisabled)}),
         0, 1, false, false},
        {"missing renderer counts for nothing",
         Effect({System("a", R"("loop": false, "startLifetime": 1)"),
                 System("b", R"("loop": true, "startLifetime": 9)", "")}),
         0, 1, false, false},
        {"inactive object is not collected",
         Effect({System("a", R"("loop": false, "startLifetime": 1)"),
                 System("b", R"("loop": true, "startLifetime": 9)", R"({"type": "ParticleSystemRenderer"})", false)}),
         0, 1, false, false},
        {"emission off: no duration, still loops",
         Effect({System("a", R"("loop": true, "startLifetime": 4, "emission": false)")}), 0, 0, true, true},
        {"loop with custom duration", Effect({System("a", R"("loop": true, "startLifetime": 1)")}), 3, 3, true, false},
        {"smaller custom duration changes nothing", Effect({System("a", R"("loop": false, "startLifetime": 2)")}), 1, 2,
         false, false},
        {"larger custom duration replaces", Effect({System("a", R"("loop": false, "startLifetime": 2)")}), 5, 5, false,
         false},
        {"system on the root",
         R"({"name": "fx", "components": [{"type": "ParticleSystem", "loop": false, "startLifetime": 1.5}, {"type": "ParticleSystemRenderer"}]})",
         0, 1.5f, false, false},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number makes the name unique, and it serves as both mold name and stop key, so no
        // row sees the template or the stop count of another.
        const std::string name = "case" + std::to_string(n++);
        Mold(name, c.mold);
        // The log keeps growing across the rows, so each row compares the difference and not the
        // total.
        const size_t errorsBefore = log->Count("loop effect need manual varify duration");
        Run(fmt::format("e = fx.create('{}', '{}', {})", name, name, c.custom));
        // The loop flag is still false right after the create, even for looping templates; it is
        // worked out in the frame that loads the effect.
        EXPECT_FALSE(Eval<bool>("return e.mIsLoop"));
        Frames(1);
        ASSERT_TRUE(Eval<bool>("return e:IsLoaded()"));
        EXPECT_FLOAT_EQ(Eval<float>("return e.mDuration"), c.duration);
        EXPECT_EQ(Eval<bool>("return e.mIsLoop"), c.loop);
        EXPECT_EQ(log->Count("loop effect need manual varify duration") - errorsBefore, c.errorLine ? 1u : 0u);
        Run("Vesk.Game.Effect:Delete(e)");
        Frames(1);
        EXPECT_EQ(Stops(name), 1);
    }
    EXPECT_EQ(Game::Effect()->Count(), 0u);
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Only "shown" sets the length, 1 s: "hidden" has a disabled renderer and "quiet" does not emit,
// so their 5 s are ignored. All three still have their emission flag recorded, switched off by the
// deferred delete and put back at the end.
TEST_F(EffectTest, DisabledRendererKeepsAndRestoresItsEmissionFlag) {
    Mold("hit", Effect({System("shown", R"("loop": false, "startLifetime": 1)"),
                        System("hidden", R"("loop": false, "startLifetime": 5)", kDisabled),
                        System("quiet", R"("loop": false, "startLifetime": 5, "emission": false)")}));
    Run("e = fx.create('hit', 'hit')");
    Frames(1);
    auto* root = Eval<Engine::GameObject*>("return e.gameObject");
    ASSERT_NE(root, nullptr);
    // The component pointers are taken now because they are needed after the effect has ended,
    // when its own particle system list is nil.
    auto* shown = root->Find("shown")->GetComponent<Engine::ParticleSystem>();
    auto* hidden = root->Find("hidden")->GetComponent<Engine::ParticleSystem>();
    auto* quiet = root->Find("quiet")->GetComponent<Engine::ParticleSystem>();
    // ipairs stops at nil but not at false, so the flag of the quiet system is listed too.
    EXPECT_EQ(Eval<std::string>("local t = {} for i, v in ipairs(e.mEnableParticleSystems) do t[i] = tostring(v) end "
                                "return table.concat(t, ',')"),
              "true,true,false");
    Run("Vesk.Game.Effect:Delete(e, false)");  // a one-shot: ends at its normal time
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning,
                              "delete noloop effect until particles done. unnecessary operator???"));
    EXPECT_FALSE(shown->emissionEnabled);
    EXPECT_FALSE(hidden->emissionEnabled);
    EXPECT_FALSE(quiet->emissionEnabled);
    EXPECT_EQ(Stops("hit"), 0);
    EXPECT_EQ(FramesUntilStopped("hit", 20), 3);  // 1 s: 4 steps, one of them ran in the show frame
    // Restored as found at show (the instance is back in its group's pool, not destroyed).
    EXPECT_TRUE(shown->emissionEnabled);
    EXPECT_TRUE(hidden->emissionEnabled);
    EXPECT_FALSE(quiet->emissionEnabled);
    EXPECT_TRUE(Eval<bool>("return e.mEffCfg == nil and e.mParticleSystems == nil"));
}

TEST_F(EffectTest, PauseDelaysTheEndByThePausedTime) {
    Mold("burst", Effect({System("a", R"("loop": false, "startLifetime": 2)")}));
    Run("a = fx.create('burst', 'a')");
    // The first effect measures the normal running time, which the paused one is compared with
    // below.
    const int unpaused = FramesUntilStopped("a", 100);
    ASSERT_GT(unpaused, 0);
    Run("b = fx.create('burst', 'b')");
    Frames(2);
    Run("b:Pause()");
    auto* ps = Eval<Engine::GameObject*>("return b.gameObject")->Find("a")->GetComponent<Engine::ParticleSystem>();
    EXPECT_TRUE(ps->isPaused());
    Frames(12);  // 3 s
    // The clock still stands at the two frames that ran before the pause; the twelve paused frames
    // added nothing.
    EXPECT_FLOAT_EQ(Eval<float>("return b.mCurTime"), 2 * kStep);
    Run("b:Resume()");
    EXPECT_TRUE(ps->isPlaying());
    const int rest = FramesUntilStopped("b", 100);
    // The paused frames stand on both sides, so the effect must use up exactly its remaining time:
    // with a normal run of 8 frames, 2 are spent before the pause and 6 are left.
    EXPECT_EQ(2 + 12 + rest, unpaused + 12);
    // PauseAll and ResumeAll reach every effect; pausing before the show only sets the flag.
    Run("c = fx.create('burst', 'c'); Vesk.Game.Effect:PauseAll()");
    EXPECT_TRUE(Eval<bool>("return c.mPause"));
    Frames(20);
    EXPECT_EQ(Stops("c"), 0);
    Run("Vesk.Game.Effect:ResumeAll()");
    // No time passed while it was paused, so the full 2 s remain, which is 8 steps of 0.25 s.
    EXPECT_EQ(FramesUntilStopped("c", 100), 8);
}

// The burst would run for 10 s, or 40 frames, and the loop does not end by itself, so a stop one
// frame after the delete can only come from the delete.
TEST_F(EffectTest, DeleteWithOneArgumentEndsAtTheNextPass) {
    Mold("burst", Effect({System("a", R"("loop": false, "startLifetime": 10)")}));
    Mold("forever", Effect({System("a", R"("loop": true, "startLifetime": 1)")}));
    struct Case {
        const char* what;
        std::string setup;  // runs after the create, with the effect in `e`
        int framesBefore;   // frames between create and delete
    } cases[] = {
        {"not yet loaded", "", 0},
        {"paused", "e:Pause()", 2},
        {"paused before loading", "e:Pause()", 0},
        {"looping", "", 2},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "k" + std::to_string(n++);
        // The label also picks the template, so renaming "looping" would silently change what that
        // row tests. The std::string makes this a comparison of text and not of pointers.
        Run(fmt::format("e = fx.create('{}', '{}', 1)", std::string(c.what) == "looping" ? "forever" : "burst", key));
        Run(c.setup);
        Frames(c.framesBefore);
        Run("Vesk.Game.Effect:Delete(e)");
        // Delete only marks the effect. OnStop and the destruction follow in the next frame, so
        // the count is still 0 here.
        EXPECT_TRUE(Eval<bool>("return e.mIsDelete"));
        EXPECT_EQ(Stops(key), 0);
        Frames(1);
        EXPECT_EQ(Stops(key), 1);
        EXPECT_EQ(Game::Effect()->Count(), 0u);
        EXPECT_TRUE(Eval<bool>("return e:IsDestroyed() and not e:IsLoaded()"));
    }
    // Nothing was left shown or loading.
    Frames(2);
    EXPECT_EQ(Game::Entity()->EntityCount(), 0);
    EXPECT_TRUE(Game::Entity()->GetAllLoadingEntityIds().empty());
}

TEST_F(EffectTest, DeferredDeletionOfALoopFadesForItsDuration) {
    // One looping system makes the whole effect loop, while the non-looping one sets the duration:
    // 0.5 + 1 = 1.5 s against 1 s.
    Mold("aura", Effect({System("a", R"("loop": true, "startLifetime": 1)"),
                         System("b", R"("loop": false, "startDelay": 0.5, "startLifetime": 1)")}));
    Run("e = fx.create('aura', 'aura', 0)");
    Frames(40);
    EXPECT_EQ(Stops("aura"), 0);
    // The clock of a loop stands still, even after 40 frames. It starts with the deferred delete,
    // so the full 1.5 s, or 6 steps, are still to come.
    EXPECT_FLOAT_EQ(Eval<float>("return e.mCurTime"), 0);
    EXPECT_FLOAT_EQ(Eval<float>("return e.mDuration"), 1.5f);
    auto* a = Eval<Engine::GameObject*>("return e.gameObject")->Find("a")->GetComponent<Engine::ParticleSystem>();
    Run("Vesk.Game.Effect:Delete(e, false)");
    EXPECT_TRUE(Eval<bool>("return e.mWaitDelete"));
    EXPECT_FALSE(a->emissionEnabled);               // stops emitting at once
    EXPECT_TRUE(a->isPlaying());                    // but nothing is stopped or cleared
    EXPECT_EQ(FramesUntilStopped("aura", 100), 6);  // 1.5 s of 0.25 s steps
    EXPECT_TRUE(a->emissionEnabled);
}

TEST_F(EffectTest, LayerNameParentAndClear) {
    Mold("glow", Effect({System("lit", R"("loop": false, "startLifetime": 1)"),
                         System("dark", R"("loop": false, "startLifetime": 1)", kDisabled)}));
    Mold("body", R"({"name": "body"})");
    Run(R"(
        local pc = Vesk.CEntity.Config(); pc.Asset = "body"
        owner = Vesk.CEntity(pc)
    )");
    Frames(1);
    // The config is filled by hand because fx.create does not set a name, parent or position.
    Run(R"(
        local cfg = Vesk.Effect.EffConfig(); cfg.Asset = "glow"; cfg.Layer = 4; cfg.Name = "Glow!"; cfg.Parent = owner
        cfg.Pos = Vesk.Engine.Vector3(0, 1, 0)
        stopped = 0
        cfg.OnStop = function() stopped = stopped + 1 end
        e = Vesk.Game.Effect:Create(cfg)
        plain = fx.create('glow', 'plain', 0, 0)
    )");
    EXPECT_EQ(Eval<std::string>("return e:GetGroup()"), "Effect");
    Frames(1);
    auto* go = Eval<Engine::GameObject*>("return e.gameObject");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->name, "Glow!");
    EXPECT_EQ(go->Find("lit")->layer, 4);
    // The layer reaches only the system with an enabled renderer; the other keeps its own.
    EXPECT_EQ(go->Find("dark")->layer, 0);
    EXPECT_EQ(go->parent(), Eval<Engine::GameObject*>("return owner.gameObject"));
    EXPECT_EQ(go->transform.localPosition, (Engine::Vector3{0, 1, 0}));
    auto* plain = Eval<Engine::GameObject*>("return plain.gameObject");
    EXPECT_EQ(plain->Find("lit")->layer, 0);
    Run("Vesk.Game.Effect:Clear()");
    // No frame has run since Clear, so both callbacks were called inside it and not in a later
    // pass.
    EXPECT_EQ(Eval<int>("return stopped"), 1);
    EXPECT_EQ(Stops("plain"), 1);
    EXPECT_EQ(Game::Effect()->Count(), 0u);
    EXPECT_EQ(Game::Entity()->GetChildEntities(Eval<int>("return owner:GetID()")).size(), 0u);
}

TEST_F(EffectTest, FailedLoadEndsTheEffect) {
    Run("e = fx.create('no_such_effect', 'gone')");
    // Any result above 0 will do: the test asks that OnStop runs within five frames, not in which
    // one.
    EXPECT_GT(FramesUntilStopped("gone", 5), 0);
    EXPECT_EQ(Game::Effect()->Count(), 0u);
}

// The failing effect lasts a single step, while "keep" has a custom duration of 2 s and must
// survive. A count of 1 therefore shows that the error removed neither too little nor too much.
TEST_F(EffectTest, StopCallbackErrorStillDestroys) {
    Mold("burst", Effect({System("a", R"("loop": false, "startLifetime": 0.25)")}));
    Run(R"(
        local cfg = Vesk.Effect.EffConfig(); cfg.Asset = "burst"
        cfg.OnStop = function() error("stop failed") end
        e = Vesk.Game.Effect:Create(cfg)
        keep = fx.create('burst', 'keep', 2)
    )");
    Frames(2);
    // This check is fatal because the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("stop failed"), std::string::npos);
    EXPECT_EQ(Game::Effect()->Count(), 1u);
    EXPECT_TRUE(Eval<bool>("return e:IsDestroyed()"));
}

TEST_F(EffectTest, NothingAfterQuit) {
    Mold("burst", Effect({System("a", R"("loop": false, "startLifetime": 0.25)")}));
    Run("e = fx.create('burst', 'e')");
    Game::Effect()->OnApplicationQuit();
    EXPECT_EQ(Game::Effect()->Count(), 0u);
    EXPECT_TRUE(Eval<bool>("return Vesk.Game.Effect:Create(Vesk.Effect.EffConfig()) == nil"));
    // Four frames are 1 s, well past the effect's 0.25 s, so a stop that was merely late would
    // show up in the count.
    Frames(4);
    EXPECT_EQ(Stops("e"), 0);  // released, not destroyed
}

}  // namespace
}  // namespace Vesk::Test
