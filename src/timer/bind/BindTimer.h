#pragma once

namespace Vesk {

class LuaEnv;

// TimerComponent and TimerHelper.
void BindTimer(LuaEnv& env);

}  // namespace Vesk
