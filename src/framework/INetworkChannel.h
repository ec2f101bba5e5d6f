#pragma once
#include <any>
#include <functional>
#include <memory>
#include <string>

#include "framework/NetworkTypes.h"
#include "framework/Packet.h"

namespace Vesk::Framework {

class INetworkChannelHelper;

// One connection to a server, created by name and kind through the network component.
class INetworkChannel {
public:
    virtual ~INetworkChannel() = default;

    virtual const std::string& Name() const = 0;
    virtual ServiceType GetServiceType() const = 0;
    virtual bool Connected() const = 0;
    virtual INetworkChannelHelper* NetworkChannelHelper() const = 0;

    virtual int SentPacketCount() const = 0;
    virtual int ReceivedPacketCount() const = 0;
    virtual bool ResetHeartBeatElapseSecondsWhenReceivePacket() const = 0;
    virtual void SetResetHeartBeatElapseSecondsWhenReceivePacket(bool value) = 0;
    virtual int MissHeartBeatCount() const = 0;
    virtual float HeartBeatInterval() const = 0;
    virtual void SetHeartBeatInterval(float seconds) = 0;
    virtual float HeartBeatElapseSeconds() const = 0;

    // An operating-system socket exists (datagram and stream channels).
    virtual bool HasSocket() const = 0;
    // Sets the socket's buffer sizes; false when there is no socket.
    virtual bool SetSocketBufferSizes(int receiveBytes, int sendBytes) = 0;

    // One handler per packet-type id; a second one for the same id is refused with a log line.
    virtual void RegisterHandler(std::shared_ptr<IPacketHandler> handler) = 0;
    virtual void SetDefaultHandler(std::function<void(const Sender&, Packet&)> handler) = 0;

    // `ipAddress` is numeric IPv4 or IPv6 text.
    virtual void Connect(const std::string& ipAddress, int port, std::any userData = {}) = 0;
    virtual void ConnectByDomain(const std::string& domain, int port) = 0;
    virtual void Close() = 0;
    virtual void Send(PoolRef<Packet> packet) = 0;
};

}  // namespace Vesk::Framework
