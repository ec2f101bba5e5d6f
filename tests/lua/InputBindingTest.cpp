// Vesk.Input from Lua: injected samples wait for the next frame's input step; bad pointer ids
// and touch indices are errors at the script's line.
#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "engine/Input.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {
namespace {

// The bindings go into a bare LuaEnv, so no component or scene is involved. Input state is static
// and outlives the environment, which is why the test resets it on entry and again on exit.
TEST(InputBinding, InjectsSamplesAndReadsThePointers) {
    Engine::Input::Reset();
    LuaEnv env;
    RegisterHostBindings(env);
    env.DoString("Vesk.Input.Press(2, 10, 20) Vesk.Input.Move(-1, 5, 6) Vesk.Input.Release(-3, 7, 8)", "test");
    EXPECT_EQ(env.DoString("return Vesk.Input.touchCount", "test").As<int>(0), 0) << "queued, not yet delivered";
    // Taking the frame's samples drains the queue in call order and also updates the pointer
    // state, so the reads below depend on this call.
    const auto samples = Engine::Input::TakeFrameSamples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].phase, Engine::PointerPhase::Press);
    EXPECT_EQ(samples[0].pointerId, 2);
    EXPECT_EQ(samples[2].phase, Engine::PointerPhase::Release);
    EXPECT_EQ(samples[2].pointerId, -3);
    // Results count from zero, so index 1 is t.position.y, the 20 from Press(2, 10, 20). Pointer 2
    // was not released and stays held as touch 0.
    EXPECT_EQ(env.DoString("local t = Vesk.Input.GetTouch(0) return t.fingerId, t.position.y, "
                           "Vesk.Input.mousePosition.x",
                           "test")
                  .As<float>(1),
              20.0f);
    // The mouse position follows the last mouse sample: Release(-3, 7, 8) replaces the 5 set by
    // Move(-1, 5, 6).
    EXPECT_EQ(env.DoString("return Vesk.Input.mousePosition.x", "test").As<float>(0), 7.0f);

    EXPECT_NE(Vesk::Test::ErrorOf(env, "Vesk.Input.Press(-4, 0, 0)").find("test:1:"), std::string::npos);
    EXPECT_NE(Vesk::Test::ErrorOf(env, "Vesk.Input.Press(-4, 0, 0)").find("pointer id -4 does not exist"),
              std::string::npos);
    EXPECT_NE(Vesk::Test::ErrorOf(env, "\nVesk.Input.GetTouch(1)").find("test:2:"), std::string::npos);
    EXPECT_NE(Vesk::Test::ErrorOf(env, "Vesk.Input.GetTouch(1)").find("touch index 1 out of range (1 held)"),
              std::string::npos);
    Engine::Input::Reset();
}

}  // namespace
}  // namespace Vesk
