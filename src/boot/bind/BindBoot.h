#pragma once

namespace Vesk {

class LuaEnv;

// Game, the boot forms and components, the update procedures' records, Constant.Setting and
// QualityLevelType.
void BindBoot(LuaEnv& env);

}  // namespace Vesk
