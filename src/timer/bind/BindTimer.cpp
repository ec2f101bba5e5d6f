#include "timer/bind/BindTimer.h"

#include <cmath>
#include <limits>

#include "lua/runtime/Lua.h"
#include "timer/TimerComponent.h"
#include "timer/TimerHelper.h"

namespace Vesk {

namespace {

// Milliseconds from Lua: any number, rounded to the nearest whole millisecond (halves away from
// zero) and held to the 32-bit range the wheels count in. Scripts compute intervals
// (`1000 / 60`), and Lua's `/` always gives a float.
int32_t Milliseconds(double ms, const char* what) {
    if (std::isnan(ms)) throw LuaTypeError(std::string(what) + " is not a number (nan)");
    const double rounded = std::round(ms);
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// A Lua handler: called with the serial number; its result is the next interval, rounded as
// above. Nothing or nil ends the timer like 0. A positive result always repeats the timer: one
// that rounds to 0 (0.3) runs again after 1 ms, that is at the next jiffy.
TimerHelper::Handler LuaTimerHandler(LuaFunction fn) {
    return [fn = std::move(fn)](int32_t sn) -> int32_t {
        const LuaRef result = fn.Call<LuaRef>(sn);
        if (result.IsNil()) return 0;
        if (result.Type() != LUA_TNUMBER)
            throw LuaTypeError("timer " + std::to_string(sn) +
                               ": the handler must return the next interval in milliseconds or nothing, got a " +
                               result.TypeName());
        const double ms = result.As<double>();
        const int32_t next = Milliseconds(ms, "the interval a timer handler returned");
        return next == 0 && ms > 0 ? 1 : next;
    };
}

LuaFunction HandlerArg(LuaFunction handler) {
    if (handler.IsNil()) throw LuaTypeError("the timer handler is nil");
    return handler;
}

void BindTimerComponent(LuaEnv& env) {
    using T = TimerComponent;
    LuaClass<T>(env, "Vesk.TimerComponent")
        .Base<Framework::FrameworkComponent>()
        .Method("Add",
                [](T& t, double delay, double cycle, LuaFunction handler) {
                    return t.Add(Milliseconds(delay, "the delay"), Milliseconds(cycle, "the cycle"),
                                 LuaTimerHandler(HandlerArg(std::move(handler))));
                })
        .Method("AddUnscaled",
                [](T& t, double delay, double cycle, LuaFunction handler) {
                    return t.AddUnscaled(Milliseconds(delay, "the delay"), Milliseconds(cycle, "the cycle"),
                                         LuaTimerHandler(HandlerArg(std::move(handler))));
                })
        .Method("Delete", &T::Delete)
        .Method("DeleteUnscaled", &T::DeleteUnscaled)
        .Method("DeleteAll", &T::DeleteAll);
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
