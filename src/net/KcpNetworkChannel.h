#pragma once
#include <any>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/NetworkChannelBase.h"
#include "net/ByteBuf.h"
#include "net/KcpChannel.h"

namespace Vesk {

// KCP over UDP: one KCP message holds exactly one packet; each packet is sent as one message at
// once (no send queue). Messages arrive on the session thread and are decoded and delivered on
// the main thread by the channel's update. Closing raises no closed notification; it ends the
// session and prepares a fresh one for the next connect.
class KcpNetworkChannel : public Framework::NetworkChannelBase {
public:
    static constexpr int32_t MinRto = 10;

    KcpNetworkChannel(std::string name, std::shared_ptr<Framework::INetworkChannelHelper> helper);
    ~KcpNetworkChannel() override;

    Framework::ServiceType GetServiceType() const override { return Framework::ServiceType::KCP; }
    bool Connected() const override { return mKcpConnected.load(); }
    // `userData` is the conversation id: nothing (0), an integer or numeric text; anything else
    // throws std::invalid_argument.
    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;
    void Update(float elapseSeconds, float realElapseSeconds) override;
    void Shutdown() override;

    // Settings of the channel (main thread), off by default:
    // FlushOnSend sends each packet at once instead of at the session's next flush point (at most
    // 10 ms later): lower latency for more, smaller datagrams. It holds at once.
    bool FlushOnSend() const { return m_FlushOnSend; }
    void SetFlushOnSend(bool on);
    // SharedScheduler runs the session on the process's one KCP scheduler thread instead of two
    // threads of its own: for a process with many connections (bots, load tests). It holds from
    // the next connect.
    bool SharedScheduler() const { return m_SharedScheduler; }
    void SetSharedScheduler(bool on) { m_SharedScheduler = on; }

    // A message as the session delivers it (the session's receive event; also for tests).
    void OnReceive(Framework::PoolRef<ByteBuf>& bb);
    // The conversation id of the last connect.
    uint32_t Conv() const { return m_Conv; }
    // The session's local UDP port (0 before one is bound).
    uint16_t LocalPort() const;
    static uint32_t ToConv(const std::any& userData);

    std::optional<std::string> mIpAddr;
    int mPort = 0;
    std::deque<Framework::PoolRef<ByteBuf>> m_ReceivePool;
    std::mutex RECEIVE_LOCK;
    std::unique_ptr<KcpChannel> kcp;

protected:
    void DoClose() override;
    void SendKCP(Framework::PoolRef<Framework::Packet> packet) override;
    void ProcessReceive() override;

private:
    void ConnectAddress(const boost::asio::ip::address& address, const std::string& host, int port, uint32_t conv);
    // A connect whose host name resolved on the I/O thread, taken up by the next update.
    struct Resolved {
        uint64_t generation = 0;
        boost::asio::ip::address address;
        std::string host, error;
        int port = 0;
        uint32_t conv = 0;
    };
    void TakeResolved();

    void createKcp();
    void destroyKcp();
    void OnConnected();
    void OnError(int code, int socketErrorCode, const std::string& message);

    KcpEvent<>::Token m_ConnectedToken = 0, m_ClosedToken = 0;
    KcpEvent<Framework::PoolRef<ByteBuf>&>::Token m_ReceiveToken = 0;
    KcpEvent<int, int, const std::string&>::Token m_ErrorToken = 0;
    bool m_SessionUsed = false;  // a session is connected once; the next connect needs a fresh one
    bool m_FlushOnSend = false;
    bool m_SharedScheduler = false;
    uint32_t m_Conv = 0;
    std::deque<Framework::PoolRef<ByteBuf>> m_Processing;  // main thread; keeps its capacity
    std::mutex m_ResolveMutex;
    std::optional<Resolved> m_Resolved;
    uint64_t m_Generation = 0;  // main thread: bumped by every connect and close
};

}  // namespace Vesk
