#pragma once
#include <any>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>

#include "framework/NetworkChannelBase.h"

namespace Vesk::Framework {

// The framework's TCP channels: packets of the helper's layout back to back on a stream. Kind
// Tcp receives on the network I/O thread; kind TcpWithSyncReceive polls the socket in the
// channel's update on the main thread. Sends go out from the update in both kinds.
class TcpNetworkChannel : public NetworkChannelBase {
public:
    // A length prefix above this is refused as an invalid header rather than allocated.
    static constexpr int MaxPacketLength = 16 * 1024 * 1024;

    TcpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, bool syncReceive = false);
    ~TcpNetworkChannel() override;

    ServiceType GetServiceType() const override {
        return m_SyncReceive ? ServiceType::TcpWithSyncReceive : ServiceType::Tcp;
    }
    bool Connected() const override { return m_SocketConnected.load(); }
    bool HasSocket() const override { return m_HasSocket.load(); }
    bool SetSocketBufferSizes(int receiveBytes, int sendBytes) override;
    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;

protected:
    bool Sending() const override { return m_Sending.load(); }
    void SendAsync() override;
    void ProcessReceive() override;
    void CloseSocket() override;

private:
    struct Connection;
    void OnConnected(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                     const std::any& userData);
    void ReceiveHeaderAsync(const std::shared_ptr<Connection>& conn);
    void ReceiveBodyAsync(const std::shared_ptr<Connection>& conn);
    // Decodes the header in the connection's stream; false ends receiving.
    bool DecodeHeader(Connection& conn);
    bool DecodeBody(Connection& conn);
    void OnReceiveFailure(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec);
    void SendSome(const std::shared_ptr<Connection>& conn);
    void CloseIfCurrent(const std::shared_ptr<Connection>& conn);
    std::shared_ptr<Connection> Current() const;

    bool m_SyncReceive;
    mutable std::mutex m_ConnMutex;
    std::shared_ptr<Connection> m_Conn;
    std::atomic<bool> m_HasSocket{false};
    std::atomic<bool> m_SocketConnected{false};
    std::atomic<bool> m_Sending{false};
};

}  // namespace Vesk::Framework
