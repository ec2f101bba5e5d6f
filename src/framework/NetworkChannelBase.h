#pragma once
#include <any>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "framework/INetworkChannel.h"
#include "framework/INetworkChannelHelper.h"
#include "framework/MemoryStream.h"
#include "framework/PacketFramer.h"
#include "framework/PacketPool.h"

namespace Vesk::Framework {

// What every channel shares: the send queue, the receive packet pool, the send and receive
// streams, heartbeats, counters and the five notifications. Channels are owned by shared
// pointers (asynchronous completions keep them alive), so create them with std::make_shared.
//
// Threads: Connect, Send, Update, Close and Shutdown run on the main thread; completions of
// socket channels run on the network I/O thread and may decode, fire packets into the receive
// pool, reset the heartbeat and raise notifications. The installed notifications must be safe
// to call from any thread (the network component's queue events).
class NetworkChannelBase : public INetworkChannel, public std::enable_shared_from_this<NetworkChannelBase> {
public:
    static constexpr size_t DefaultBufferLength = 65536;
    static constexpr float DefaultHeartBeatInterval = 30.0f;

    NetworkChannelBase(std::string name, std::shared_ptr<INetworkChannelHelper> helper);
    ~NetworkChannelBase() override;

    const std::string& Name() const override { return m_Name; }
    INetworkChannelHelper* NetworkChannelHelper() const override { return m_Helper.get(); }
    int SentPacketCount() const override { return m_SentPacketCount.load(); }
    int ReceivedPacketCount() const override { return m_ReceivedPacketCount.load(); }
    bool ResetHeartBeatElapseSecondsWhenReceivePacket() const override { return m_ResetHeartBeatOnReceive.load(); }
    void SetResetHeartBeatElapseSecondsWhenReceivePacket(bool value) override { m_ResetHeartBeatOnReceive = value; }
    int MissHeartBeatCount() const override;
    float HeartBeatInterval() const override { return m_HeartBeatInterval.load(); }
    void SetHeartBeatInterval(float seconds) override { m_HeartBeatInterval = seconds; }
    float HeartBeatElapseSeconds() const override;
    bool HasSocket() const override { return false; }
    bool SetSocketBufferSizes(int, int) override { return false; }

    void RegisterHandler(std::shared_ptr<IPacketHandler> handler) override;
    void SetDefaultHandler(std::function<void(const Sender&, Packet&)> handler) override;

    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;
    void ConnectByDomain(const std::string&, int) override {}
    void Close() override;
    void Send(PoolRef<Packet> packet) override;

    // Once per frame on the main thread, with the frame's scaled and real seconds.
    virtual void Update(float elapseSeconds, float realElapseSeconds);
    // Closes the channel, drops the receive pool and lets the helper go; no notification is
    // raised afterwards.
    virtual void Shutdown();
    bool IsShutDown() const { return m_ShutDown.load(); }
    bool Active() const { return m_Active.load(); }
    size_t QueuedSendCount() const;
    size_t QueuedReceiveCount() const { return m_ReceivePacketPool.QueuedCount(); }

    // Installed by the network component. Without an error notification, errors are thrown to
    // the caller as NetworkException.
    std::function<void(NetworkChannelBase&, const std::any& userData)> NetworkChannelConnected;
    std::function<void(NetworkChannelBase&)> NetworkChannelClosed;
    std::function<void(NetworkChannelBase&, int missCount)> NetworkChannelMissHeartBeat;
    std::function<void(NetworkChannelBase&, NetworkErrorCode, int socketErrorCode, const std::string&)>
        NetworkChannelError;
    std::function<void(NetworkChannelBase&, const std::any& customErrorData)> NetworkChannelCustomError;

    // The heartbeat step: counts real time and asks the helper for a heartbeat when one is due.
    void UpdateHeartBteat(float realElapseSeconds);

protected:
    // Called first by every close.
    virtual void DoClose() {}
    // Packets of KCP channels skip the send queue.
    virtual void SendKCP(PoolRef<Packet>) {}
    // Serializes the queued packets into the send stream; true when there is something to send.
    virtual bool ProcessSend();
    virtual void ProcessReceive() {}
    // Sends the unsent bytes of the send stream.
    virtual void SendAsync() {}
    // Socket channels: shut the socket down, close and forget it.
    virtual void CloseSocket() {}
    // True while a send of the send stream is in flight.
    virtual bool Sending() const { return false; }

    // The first steps of a socket channel's connect: closes an existing socket, parses the
    // address and resets the streams. A host name sets `*isName` (when given) for the caller to
    // resolve; anything else that is neither IPv4 nor IPv6 is error 1.
    bool BeginSocketConnect(const std::string& ipAddress, boost::asio::ip::address& address, bool* isName = nullptr);
    // Zeroes the counters, drops the send queue and received packets, resets the heartbeat.
    void ResetForNewConnection();
    // A packet arrived: the miss count goes to 0 (and the elapsed time when the flag is set).
    void ResetHeartBeatOnReceive();
    void ResetHeartBeatState();
    // Decodes one packet body (the whole of `body`) and fires the packet; custom error data of
    // the helper is raised. Returns false when the body could not be decoded.
    bool ProcessPacketBody(MemoryStream& body, PoolRef<IPacketHeader> header);
    // ProcessPacketBody without the heartbeat reset, for channels that reset it on arrival.
    bool FirePacket(MemoryStream& body, PoolRef<IPacketHeader> header);
    void CountSent() { ++m_SentPacketCount; }
    void CountReceived() { ++m_ReceivedPacketCount; }

    void RaiseConnected(const std::any& userData);
    void RaiseClosed();
    void RaiseMissHeartBeat(int missCount);
    void RaiseError(NetworkErrorCode code, int socketErrorCode, const std::string& message);
    void RaiseCustomError(const std::any& data);

    std::string m_Name;
    std::shared_ptr<INetworkChannelHelper> m_Helper;
    PacketPool m_ReceivePacketPool;
    MemoryStream m_SendStream{DefaultBufferLength};
    MemoryStream m_ReceiveStream{DefaultBufferLength};
    std::atomic<bool> m_Active{false};
    std::atomic<bool> mKcpConnected{false};
    std::recursive_mutex m_ChannelMutex;  // the channel's own lock, held while closing
    PacketFramer m_Framer{*this};         // decodes what arrives into packets of this channel

private:
    friend class PacketFramer;

    mutable std::mutex m_SendQueueMutex;
    std::deque<PoolRef<Packet>> m_SendQueue;
    mutable std::mutex m_HeartBeatMutex;
    float m_HeartBeatElapseSeconds = 0.0f;
    int m_MissHeartBeatCount = 0;
    std::atomic<float> m_HeartBeatInterval{DefaultHeartBeatInterval};
    std::atomic<bool> m_ResetHeartBeatOnReceive{false};
    std::atomic<int> m_SentPacketCount{0};
    std::atomic<int> m_ReceivedPacketCount{0};
    std::shared_mutex m_NotifyMutex;  // shared while notifying, exclusive to stop notifications
    std::atomic<bool> m_ShutDown{false};
};

}  // namespace Vesk::Framework
