#pragma once

namespace Vesk {

class LuaEnv;

// Effect, its config and EffectComponent.
void BindFx(LuaEnv& env);

}  // namespace Vesk
