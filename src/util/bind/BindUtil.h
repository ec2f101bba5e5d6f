#pragma once

namespace Vesk {

class LuaEnv;

// Crypt.
void BindUtil(LuaEnv& env);

}  // namespace Vesk
