#pragma once

namespace Vesk {

class LuaEnv;

// Fills package.preload of a new environment with the modules every host offers. Another
// built-in module is one more line in BuiltinModules.cpp: env.AddBuiltinModule(name, opener).
void RegisterBuiltinModules(LuaEnv& env);

}  // namespace Vesk
