#pragma once
// Every binding of the host, registered when an environment is created for the game. Each
// <folder>/bind/ declares its entry in its own header; a new one adds a line to HostBindings.cpp.
namespace Vesk {

class LuaEnv;

void RegisterHostBindings(LuaEnv& env);

}  // namespace Vesk
