#pragma once
#include <any>

#include "framework/MemoryStream.h"
#include "framework/Packet.h"

namespace Vesk::Framework {

class INetworkChannel;

// What a channel needs from the game: framing of packets, heartbeats and the bridge to its
// receivers. The channel calls Initialize once, PrepareForConnecting before each connection,
// Serialize per packet sent, the two Deserialize operations per packet received, SendHeartBeat
// per heartbeat tick and Shutdown once when it is destroyed.
class INetworkChannelHelper {
public:
    virtual ~INetworkChannelHelper() = default;

    virtual int PacketHeaderLength() const = 0;
    virtual void Initialize(INetworkChannel& channel) = 0;
    virtual void Shutdown() = 0;
    virtual void PrepareForConnecting() = 0;
    virtual bool SendHeartBeat() = 0;
    // Appends the packet to `destination` and gives the packet back to its pool.
    virtual bool Serialize(PoolRef<Packet> packet, MemoryStream& destination) = 0;
    virtual PoolRef<IPacketHeader> DeserializePacketHeader(MemoryStream& source, std::any& customErrorData) = 0;
    // `source` holds exactly one packet body, positioned at its start.
    virtual PoolRef<Packet> DeserializePacket(PoolRef<IPacketHeader> header, MemoryStream& source,
                                              std::any& customErrorData) = 0;
};

}  // namespace Vesk::Framework
