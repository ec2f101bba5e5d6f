#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/GameEventArgs.h"
#include "framework/INetworkChannel.h"
#include "framework/INetworkChannelHelper.h"
#include "framework/NetworkEvents.h"
#include "net/ProtoPacket.h"

namespace Vesk {

class ProtoPacketHandler;

// Frames game packets for one channel (big-endian: 4-byte length L = 6 + N, client sync id,
// server sync id, protocol id, N payload bytes), sends Lua's heartbeats and turns the channel's
// events and packets into calls of Lua's callbacks. Every callback is invoked only when set.
//
// Decoding uses the two scratch buffers, so a helper serves one channel and that channel
// decodes one packet at a time; everything else runs on the main thread.
class NetworkChannelHelper : public Framework::INetworkChannelHelper {
public:
    using SendHeartBeatCallback = std::function<bool()>;
    template <class E>
    using EventCallback = std::function<void(E&)>;

    static constexpr int HeaderLength = 4;
    static constexpr int BodyPrefixLength = 6;

    NetworkChannelHelper();
    ~NetworkChannelHelper() override;

    SendHeartBeatCallback DoSendHeartBeat;
    EventCallback<Framework::NetworkConnectedEventArgs> OnNetConnected;
    EventCallback<Framework::NetworkClosedEventArgs> OnNetClose;
    EventCallback<Framework::NetworkErrorEventArgs> OnNetError;
    EventCallback<Framework::NetworkMissHeartBeatEventArgs> OnMissHeartBeat;
    EventCallback<Framework::NetworkCustomErrorEventArgs> OnNetCustomError;
    std::function<void(uint16_t cliSyncId, uint16_t svrSyncId, int16_t protoId, const std::vector<uint8_t>& data)>
        OnReceiveMessage;

    Framework::INetworkChannel* mNetworkChannel = nullptr;
    uint8_t mHeaderLengthBytes[4] = {};
    uint8_t mDecodeBytes[2] = {};

    int PacketHeaderLength() const override { return HeaderLength; }
    void Initialize(Framework::INetworkChannel& channel) override;
    void Shutdown() override;
    void PrepareForConnecting() override;
    bool SendHeartBeat() override;
    bool Serialize(Framework::PoolRef<Framework::Packet> packet, Framework::MemoryStream& destination) override;
    Framework::PoolRef<Framework::IPacketHeader> DeserializePacketHeader(Framework::MemoryStream& source,
                                                                         std::any& customErrorData) override;
    Framework::PoolRef<Framework::Packet> DeserializePacket(Framework::PoolRef<Framework::IPacketHeader> header,
                                                            Framework::MemoryStream& source,
                                                            std::any& customErrorData) override;

    // Lua's send entry: a ProtoPacket handed to the channel.
    void SendMessage(uint16_t clisyncID, uint16_t svrsyncID, int16_t protoID, std::vector<uint8_t> data);
    // Delivers a received packet to OnReceiveMessage.
    void Handle(const Framework::Sender& sender, Framework::Packet& packet);

    void OnNetworkConnected(const Framework::Sender& sender, Framework::GameEventArgs& e);
    void OnNetworkClosed(const Framework::Sender& sender, Framework::GameEventArgs& e);
    void OnNetworkMissHeartBeat(const Framework::Sender& sender, Framework::GameEventArgs& e);
    void OnNetworkError(const Framework::Sender& sender, Framework::GameEventArgs& e);
    void OnNetworkCustomError(const Framework::Sender& sender, Framework::GameEventArgs& e);

    const std::shared_ptr<ProtoPacketHandler>& PacketHandler() const { return m_Handler; }

    static constexpr const char* HeaderErrorText = "DeserializePacketHeader error";
    static constexpr const char* PacketErrorText = "DeserializePacket error";

private:
    void SubscribeEvents(bool subscribe);

    std::shared_ptr<ProtoPacketHandler> m_Handler;
    bool m_Subscribed = false;
    char m_HandlerKeys[5] = {};  // distinct addresses: one event-handler identity per event
};

}  // namespace Vesk
