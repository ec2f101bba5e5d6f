#pragma once

namespace Vesk {

// Makes the host's channel kinds (UDP, KCP, WS, WSS) known to the framework's network
// component. Idempotent; the host calls it when it builds its entry scene.
void RegisterNetworkChannelKinds();

}  // namespace Vesk
