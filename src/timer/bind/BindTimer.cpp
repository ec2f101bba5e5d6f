#include "timer/bind/BindTimer.h"

#include "lua/runtime/Lua.h"
#include "timer/TimerComponent.h"
#include "timer/TimerHelper.h"

namespace Vesk {

// Lua timer handlers arrive as TimerHelper::Handler: the Lua function is called with the
// serial number and its integer result is the next interval (nil or nothing: 0, the end).
namespace {

void BindTimerComponent(LuaEnv& env) {
    LuaClass<TimerComponent>(env, "Vesk.TimerComponent")
        .Base<Framework::FrameworkComponent>()
        .Method("Add", &TimerComponent::Add)
        .Method("AddUnscaled", &TimerComponent::AddUnscaled)
        .Method("Delete", &TimerComponent::Delete)
        .Method("DeleteUnscaled", &TimerComponent::DeleteUnscaled)
        .Method("DeleteAll", &TimerComponent::DeleteAll);
}

void BindTimerHelper(LuaEnv& env) {
    LuaClass<TimerHelper>(env, "Vesk.TimerHelper")
        .Constructor<>()
        .Method("init", &TimerHelper::init)
        .Method("del", &TimerHelper::del)
        .Method("release", &TimerHelper::release)
        .Property("Count", &TimerHelper::Count);
}

}  // namespace

void BindTimer(LuaEnv& env) { RegisterAll(env, {BindTimerComponent, BindTimerHelper}); }

}  // namespace Vesk
