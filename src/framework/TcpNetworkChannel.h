#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "framework/SocketNetworkChannel.h"

namespace Vesk::Framework {

// The framework's TCP channels: packets of the helper's layout back to back on a stream. Kind
// Tcp receives on the network I/O thread; kind TcpWithSyncReceive polls the socket in the
// channel's update on the main thread. Sends go out from the update in both kinds.
class TcpNetworkChannel : public SocketNetworkChannel<boost::asio::ip::tcp> {
public:
    // A length prefix above this is refused as an invalid header rather than allocated.
    static constexpr int MaxPacketLength = 16 * 1024 * 1024;

    TcpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, bool syncReceive = false);
    ~TcpNetworkChannel() override;

    ServiceType GetServiceType() const override {
        return m_SyncReceive ? ServiceType::TcpWithSyncReceive : ServiceType::Tcp;
    }

protected:
    void PrepareConnection(Connection& conn, const Endpoint& server) override;
    void ConfigureSocket(Socket& socket) override;
    void StartReceiving(const ConnectionPtr& conn) override;
    void AsyncSend(Socket& socket, boost::asio::const_buffer bytes, SendHandler done) override;
    void ProcessReceive() override;

private:
    // Reads the rest of the header or body the connection waits for.
    void ReceiveAsync(const ConnectionPtr& conn);
    void OnReceiveFailure(const ConnectionPtr& conn, const boost::system::error_code& ec);

    bool m_SyncReceive;
};

}  // namespace Vesk::Framework
