/*
 * Runs a UDP channel on top of the socket channel base: a receive loop reads one datagram at a
 * time into the connection's stream and gives it to the framer, and sends go to the endpoint
 * stored when the connection was prepared.
 */
#include "net/UdpNetworkChannel.h"

#include <sys/socket.h>

#include <algorithm>

namespace Vesk {

using namespace Framework;
namespace asio = boost::asio;
using asio::ip::udp;

UdpNetworkChannel::UdpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper)
    : SocketNetworkChannel(std::move(name), std::move(helper), ReceiveBufferLength) {
    SetHeartBeatInterval(0.0f);
}

UdpNetworkChannel::~UdpNetworkChannel() = default;

// Empty when there is no connection or the socket cannot report an address; the connection's mutex
// guards the socket access.
std::optional<udp::endpoint> UdpNetworkChannel::LocalEndpoint() const {
    auto conn = Current();
    if (!conn) return std::nullopt;
    std::lock_guard lock(conn->mutex);
    boost::system::error_code ec;
    auto ep = conn->socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

void UdpNetworkChannel::PrepareConnection(Connection&, const Endpoint& server) { m_sendTo = server; }

void UdpNetworkChannel::ReceiveAsync(const ConnectionPtr& conn) {
    // The completion handler holds both the channel and the connection, so the buffer stays alive
    // while the receive is pending.
    auto self = std::static_pointer_cast<UdpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    auto& stream = conn->receive.stream;
    stream.Reset();
    stream.SetLength(ReceiveBufferLength);
    // The socket is connected, so only the server's datagrams arrive here. MSG_TRUNC makes the
    // completion report a datagram's real length even when the buffer took only its start.
    conn->socket.async_receive(
        asio::buffer(stream.Data(), ReceiveBufferLength), MSG_TRUNC,
        [self, conn](const boost::system::error_code& ec, size_t n) { self->ReceiveCallback(conn, ec, n); });
}

void UdpNetworkChannel::ReceiveCallback(const ConnectionPtr& conn, const boost::system::error_code& ec, size_t n) {
    if (ec) return ReceiveFailed(conn, ec);
    if (conn->IsClosed()) return;
    // The next receive reuses the same stream, so it starts only after the framer has finished
    // with this datagram; a false result ends the loop.
    if (m_Framer.TakeDatagram(conn->receive.stream, n, MaxDatagramLength, "udp")) ReceiveAsync(conn);
}

bool UdpNetworkChannel::ReceiveDatagram(std::span<const uint8_t> datagram) {
    m_DatagramStream.Reset();
    // A 12000-byte datagram is stored as 10241 bytes but still reported as 12000, as MSG_TRUNC
    // would.
    m_DatagramStream.Write(datagram.first(std::min(datagram.size(), ReceiveBufferLength)));
    return m_Framer.TakeDatagram(m_DatagramStream, datagram.size(), MaxDatagramLength, "udp");
}

void UdpNetworkChannel::SendAsync() {
    if (!m_sendTo) {
        // Without a destination the bytes waiting to be sent are discarded and an error is raised.
        m_SendStream.Reset();
        RaiseError(NetworkErrorCode::SendError, 0, " send ipEndPoint is null for udp send");
        return;
    }
    SocketNetworkChannel::SendAsync();
}

void UdpNetworkChannel::AsyncSend(Socket& socket, asio::const_buffer bytes, SendHandler done) {
    // Dereferencing is valid because SendAsync has checked m_sendTo.
    socket.async_send_to(bytes, *m_sendTo, std::move(done));
}

}  // namespace Vesk
