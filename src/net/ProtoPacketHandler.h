#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Packet.h"

namespace Vesk {

class NetworkChannelHelper;

// The receive hook a helper registers with its channel: hands every ProtoPacket to the helper.
class ProtoPacketHandler : public Framework::IPacketHandler {
public:
    explicit ProtoPacketHandler(NetworkChannelHelper* helper) : mChannelHelper(helper) {}

    int Id() const override;
    void Handle(const Framework::Sender& sender, Framework::Packet& packet) override;

    NetworkChannelHelper* mChannelHelper;
    // For Lua to set and read; the host never calls it.
    std::function<void(int32_t, const std::vector<uint8_t>&)> OnReceivedPackage;
};

}  // namespace Vesk
