#pragma once
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <optional>
#include <span>

#include "framework/SocketNetworkChannel.h"

namespace Vesk {

// Plain UDP: one datagram from the server holds one packet (at most 10240 bytes), or several
// back to back as this channel sends them: the packets queued since the last update go out
// concatenated in one datagram. A datagram whose lengths do not account for it exactly, or one
// longer than 10240 bytes (which the kernel may have cut), is refused with the custom error
// "udp receive want size:L not equal actual size N"; receiving goes on.
//
// Connect creates the socket and connects it to the server (a local operation for UDP that
// also makes the kernel drop datagrams from anyone else); its completion raises the connected
// notification and starts receiving. Datagrams are decoded on the network I/O thread and
// delivered on the main thread by the channel's update.
class UdpNetworkChannel : public Framework::SocketNetworkChannel<boost::asio::ip::udp> {
public:
    static constexpr size_t MaxDatagramLength = 10240;

    UdpNetworkChannel(std::string name, std::shared_ptr<Framework::INetworkChannelHelper> helper);
    ~UdpNetworkChannel() override;

    Framework::ServiceType GetServiceType() const override { return Framework::ServiceType::UDP; }

    // Decodes one datagram exactly as a receive completion does (a longer one as the kernel
    // would have cut it); false where receiving would end. Not for use while the channel is
    // receiving from its socket.
    bool ReceiveDatagram(std::span<const uint8_t> datagram);
    // The socket's local address, once it is connected.
    std::optional<boost::asio::ip::udp::endpoint> LocalEndpoint() const;

    std::optional<boost::asio::ip::udp::endpoint> m_sendTo;

protected:
    void PrepareConnection(Connection& conn, const Endpoint& server) override;
    void StartReceiving(const ConnectionPtr& conn) override { ReceiveAsync(conn); }
    void AsyncSend(Socket& socket, boost::asio::const_buffer bytes, SendHandler done) override;
    void SendAsync() override;

private:
    void ReceiveAsync(const ConnectionPtr& conn);
    void ReceiveCallback(const ConnectionPtr& conn, const boost::system::error_code& ec, size_t n);

    // One byte more than the longest datagram taken, so a longer one shows even where the
    // kernel does not report the datagram's real length.
    static constexpr size_t ReceiveBufferLength = MaxDatagramLength + 1;

    Framework::MemoryStream m_DatagramStream{ReceiveBufferLength};
};

}  // namespace Vesk
