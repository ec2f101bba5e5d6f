#pragma once

namespace Vesk {

// Makes the host's channel kinds (UDP, KCP, WS, WSS) known to the framework's network
// component. Idempotent; every NetworkChannelHelper calls it when created.
void RegisterNetworkChannelKinds();

}  // namespace Vesk
