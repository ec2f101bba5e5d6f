#pragma once

namespace Vesk {

class LuaEnv;

// The KCP channel's own settings, on top of the framework's channel.
void BindKcpNetworkChannel(LuaEnv& env);

}  // namespace Vesk
