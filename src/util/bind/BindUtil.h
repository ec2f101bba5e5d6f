#pragma once

namespace Vesk {

class LuaEnv;

// Crypt, Tools.
void BindUtil(LuaEnv& env);

}  // namespace Vesk
