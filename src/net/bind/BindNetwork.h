#pragma once

namespace Vesk {

class LuaEnv;

// The channel helper and its packet handler.
void BindNetwork(LuaEnv& env);

}  // namespace Vesk
