#include "net/NetworkChannels.h"

#include <mutex>

#include "framework/NetworkComponent.h"
#include "net/UdpNetworkChannel.h"

namespace Vesk {

using namespace Framework;

void RegisterNetworkChannelKinds() {
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        NetworkComponent::RegisterChannelKind(
            ServiceType::UDP, [](const std::string& name, std::shared_ptr<INetworkChannelHelper> helper) {
                return std::make_shared<UdpNetworkChannel>(name, std::move(helper));
            });
    });
}

}  // namespace Vesk
