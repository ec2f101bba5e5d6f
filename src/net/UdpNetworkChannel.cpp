#include "net/UdpNetworkChannel.h"

#include <cstring>

#include "framework/Log.h"
#include "framework/NetIo.h"

namespace Vesk {

using namespace Framework;
namespace asio = boost::asio;
using asio::ip::udp;

// One connection's socket and receive stream; completions of a closed one do nothing.
struct UdpNetworkChannel::Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    std::mutex mutex;  // guards socket calls and `closed`
    udp::socket socket;
    bool closed = false;
    MemoryStream receive{MaxDatagramLength};

    bool IsClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
};

UdpNetworkChannel::UdpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper)
    : NetworkChannelBase(std::move(name), std::move(helper)) {
    SetHeartBeatInterval(0.0f);
}

UdpNetworkChannel::~UdpNetworkChannel() = default;

std::shared_ptr<UdpNetworkChannel::Connection> UdpNetworkChannel::Current() const {
    std::lock_guard lock(m_ConnMutex);
    return m_Conn;
}

bool UdpNetworkChannel::SetSocketBufferSizes(int receiveBytes, int sendBytes) {
    auto conn = Current();
    if (!conn) return false;
    std::lock_guard lock(conn->mutex);
    boost::system::error_code ec;
    conn->socket.set_option(asio::socket_base::receive_buffer_size(receiveBytes), ec);
    conn->socket.set_option(asio::socket_base::send_buffer_size(sendBytes), ec);
    return true;
}

std::optional<udp::endpoint> UdpNetworkChannel::LocalEndpoint() const {
    auto conn = Current();
    if (!conn) return std::nullopt;
    std::lock_guard lock(conn->mutex);
    boost::system::error_code ec;
    auto ep = conn->socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return ep;
}

void UdpNetworkChannel::Connect(const std::string& ipAddress, int port, std::any userData) {
    asio::ip::address address;
    if (!BeginSocketConnect(ipAddress, address)) return;
    auto conn = std::make_shared<Connection>(NetIo::Context());
    boost::system::error_code ec;
    conn->socket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
    if (ec) {
        RaiseError(NetworkErrorCode::SocketError, ec.value(), "Initialize network channel failure.");
        return;
    }
    {
        std::lock_guard lock(m_ConnMutex);
        m_Conn = conn;
    }
    m_HasSocket = true;
    m_Active = true;
    m_Sending = false;
    m_sendTo = udp::endpoint(address, static_cast<unsigned short>(port));
    m_Helper->PrepareForConnecting();
    ConnectAsync(conn, std::move(userData));
}

void UdpNetworkChannel::ConnectAsync(const std::shared_ptr<Connection>& conn, std::any userData) {
    auto self = std::static_pointer_cast<UdpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    conn->socket.async_connect(*m_sendTo, [self, conn, userData = std::move(userData)](const boost::system::error_code& ec) {
        self->ConnectCallback(conn, ec, userData);
    });
}

void UdpNetworkChannel::ConnectCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                                        const std::any& userData) {
    if (conn->IsClosed()) return;
    if (ec) {
        m_Active = false;
        RaiseError(NetworkErrorCode::ConnectError, ec.value(), ec.message());
        return;
    }
    ResetForNewConnection();
    m_SocketConnected = true;
    RaiseConnected(userData);
    m_Active = true;
    ReceiveAsync(conn);
}

void UdpNetworkChannel::ReceiveAsync(const std::shared_ptr<Connection>& conn) {
    auto self = std::static_pointer_cast<UdpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    conn->receive.Reset();
    conn->receive.SetLength(MaxDatagramLength);
    // The socket is connected, so only the server's datagrams arrive here.
    conn->socket.async_receive(asio::buffer(conn->receive.Data(), MaxDatagramLength),
                               [self, conn](const boost::system::error_code& ec, size_t n) {
                                   self->ReceiveCallback(conn, ec, n);
                               });
}

void UdpNetworkChannel::ReceiveCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                                        size_t n) {
    if (conn->IsClosed() || ec == asio::error::operation_aborted) return;
    if (ec) {
        m_Active = false;
        RaiseError(NetworkErrorCode::ReceiveError, ec.value(), ec.message());
        return;
    }
    if (DecodeDatagram(conn->receive, n)) ReceiveAsync(conn);
}

bool UdpNetworkChannel::ReceiveDatagram(std::span<const uint8_t> datagram) {
    m_DatagramStream.Reset();
    m_DatagramStream.Write(datagram);
    return DecodeDatagram(m_DatagramStream, datagram.size());
}

bool UdpNetworkChannel::DecodeDatagram(MemoryStream& stream, size_t n) {
    // An empty datagram carries nothing; receiving goes on.
    if (n == 0) return true;
    const size_t headerLength = static_cast<size_t>(m_Helper->PacketHeaderLength());
    try {
        CountReceived();
        stream.SetLength(n);
        stream.SetPosition(0);
        std::any customErrorData;
        auto header = m_Helper->DeserializePacketHeader(stream, customErrorData);
        if (customErrorData.has_value()) RaiseCustomError(customErrorData);
        if (!header) {
            RaiseError(NetworkErrorCode::DeserializePacketHeaderError, 0, "Packet header is invalid.");
            return false;
        }
        try {
            // The body is everything after the length prefix.
            size_t bodyLength = n - headerLength;
            std::memmove(stream.Data(), stream.Data() + headerLength, bodyLength);
            stream.SetLength(bodyLength);
            stream.SetPosition(0);
            ProcessPacketBody(stream, std::move(header));
        } catch (const NetworkException&) {
            throw;
        } catch (const std::exception& e) {
            m_Active = false;
            RaiseError(NetworkErrorCode::DeserializePacketError, 0, e.what());
            return false;
        }
        stream.Reset();
        stream.SetLength(headerLength);
        return true;
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        m_Active = false;
        RaiseError(NetworkErrorCode::DeserializePacketHeaderError, 0, e.what());
        return false;
    }
}

void UdpNetworkChannel::SendAsync() {
    if (!m_sendTo) {
        m_SendStream.Reset();
        RaiseError(NetworkErrorCode::SendError, 0, " send ipEndPoint is null for udp send");
        return;
    }
    auto conn = Current();
    if (!conn) return;
    m_Sending = true;
    SendSome(conn);
}

void UdpNetworkChannel::SendSome(const std::shared_ptr<Connection>& conn) {
    auto self = std::static_pointer_cast<UdpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    auto unread = m_SendStream.Unread();
    conn->socket.async_send_to(asio::buffer(unread.data(), unread.size()), *m_sendTo,
                               [self, conn](const boost::system::error_code& ec, size_t sent) {
                                   self->SendCallback(conn, ec, sent);
                               });
}

void UdpNetworkChannel::SendCallback(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                                     size_t sent) {
    std::unique_lock lock(conn->mutex);
    if (conn->closed) return;
    if (ec) {
        m_SendStream.Reset();
        m_Sending = false;
        lock.unlock();
        m_Active = false;
        RaiseError(NetworkErrorCode::SendError, ec.value(), ec.message());
        return;
    }
    m_SendStream.SetPosition(m_SendStream.Position() + sent);
    if (m_SendStream.Remaining() > 0) {
        lock.unlock();
        SendSome(conn);
        return;
    }
    CountSent();
    m_SendStream.Reset();
    m_Sending = false;
}

void UdpNetworkChannel::CloseSocket() {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(m_ConnMutex);
        conn.swap(m_Conn);
    }
    m_SocketConnected = false;
    m_HasSocket = false;
    if (!conn) return;
    std::lock_guard lock(conn->mutex);
    conn->closed = true;
    boost::system::error_code ignored;
    conn->socket.shutdown(udp::socket::shutdown_both, ignored);
    conn->socket.close(ignored);
}

}  // namespace Vesk
