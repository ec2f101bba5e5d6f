#pragma once

namespace Vesk {

class LuaEnv;

// Exposes the network classes to Lua: NetworkChannelHelper with its callbacks, the channels,
// the network component, the five network event records, the channel kinds and error codes.
void BindNetwork(LuaEnv& env);

}  // namespace Vesk
