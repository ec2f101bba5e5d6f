/*
 * Registers one factory per channel kind with the network component, each building a channel from
 * a name and a helper that it takes over.
 */
#include "net/NetworkChannels.h"

#include <mutex>

#include "framework/NetworkComponent.h"
#include "net/KcpNetworkChannel.h"
#include "net/UdpNetworkChannel.h"
#include "net/WssNetworkChannel.h"

namespace Vesk {

using namespace Framework;

// The once_flag makes repeated or concurrent calls harmless: later callers return without
// registering again.
void RegisterNetworkChannelKinds() {
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        NetworkComponent::RegisterChannelKind(
            ServiceType::UDP, [](const std::string& name, std::shared_ptr<INetworkChannelHelper> helper) {
                return std::make_shared<UdpNetworkChannel>(name, std::move(helper));
            });
        NetworkComponent::RegisterChannelKind(
            ServiceType::KCP, [](const std::string& name, std::shared_ptr<INetworkChannelHelper> helper) {
                return std::make_shared<KcpNetworkChannel>(name, std::move(helper));
            });
        // One factory serves both WebSocket kinds. `tls` is captured by value because the factory
        // runs after the loop variable is gone.
        for (bool tls : {false, true}) {
            NetworkComponent::RegisterChannelKind(
                tls ? ServiceType::WSS : ServiceType::WS,
                [tls](const std::string& name, std::shared_ptr<INetworkChannelHelper> helper) {
                    return std::make_shared<WssNetworkChannel>(name, std::move(helper), tls);
                });
        }
    });
}

}  // namespace Vesk
