#pragma once
#include <any>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "framework/NetworkChannelBase.h"

namespace Vesk {

// Plain UDP: one datagram from the server holds exactly one packet (at most 10240 bytes); the
// packets queued since the last update go out concatenated in one datagram.
//
// Connect creates the socket and connects it to the server (a local operation for UDP that
// also makes the kernel drop datagrams from anyone else); its completion raises the connected
// notification and starts receiving. Datagrams are decoded on the network I/O thread and
// delivered on the main thread by the channel's update.
class UdpNetworkChannel : public Framework::NetworkChannelBase {
public:
    static constexpr size_t MaxDatagramLength = 10240;

    UdpNetworkChannel(std::string name, std::shared_ptr<Framework::INetworkChannelHelper> helper);
    ~UdpNetworkChannel() override;

    Framework::ServiceType GetServiceType() const override { return Framework::ServiceType::UDP; }
    bool Connected() const override { return m_SocketConnected.load(); }
    bool HasSocket() const override { return m_HasSocket.load(); }
    bool SetSocketBufferSizes(int receiveBytes, int sendBytes) override;
    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;

    // Decodes one datagram exactly as a receive completion does; false where receiving would
    // end. Not for use while the channel is receiving from its socket.
    bool ReceiveDatagram(std::span<const uint8_t> datagram);
    // The socket's local address, once it is connected.
    std::optional<boost::asio::ip::udp::endpoint> LocalEndpoint() const;

    std::optional<boost::asio::ip::udp::endpoint> m_sendTo;

protected:
    bool Sending() const override { return m_Sending.load(); }
    void SendAsync() override;
    void CloseSocket() override;

private:
    struct Connection;
    void ConnectAsync(const std::shared_ptr<Connection>& conn, std::any userData);
    void ConnectCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                         const std::any& userData);
    void ReceiveAsync(const std::shared_ptr<Connection>& conn);
    void ReceiveCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec, size_t n);
    void SendCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec, size_t sent);
    void SendSome(const std::shared_ptr<Connection>& conn);
    // The datagram is the first n bytes of `stream`.
    bool DecodeDatagram(Framework::MemoryStream& stream, size_t n);
    std::shared_ptr<Connection> Current() const;

    mutable std::mutex m_ConnMutex;
    std::shared_ptr<Connection> m_Conn;
    std::atomic<bool> m_HasSocket{false};
    std::atomic<bool> m_SocketConnected{false};
    std::atomic<bool> m_Sending{false};
    Framework::MemoryStream m_DatagramStream{MaxDatagramLength};
};

}  // namespace Vesk
