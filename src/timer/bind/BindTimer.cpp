#include "lua/Lua.h"
#include "timer/TimerComponent.h"

namespace Vesk {

// Game.Timer:Add(delay, cycle, handler) and friends (docs/timers.md).
void BindTimer(LuaEnv& env) {
    LuaClass<TimerComponent>(env, "Vesk.TimerComponent")
        .Base<Framework::FrameworkComponent>()
        .Method("Add", &TimerComponent::Add)
        .Method("AddUnscaled", &TimerComponent::AddUnscaled)
        .Method("Delete", &TimerComponent::Delete)
        .Method("DeleteUnscaled", &TimerComponent::DeleteUnscaled)
        .Method("DeleteAll", &TimerComponent::DeleteAll)
        .Field("mTimerCount", &TimerComponent::mTimerCount);
}

}  // namespace Vesk
