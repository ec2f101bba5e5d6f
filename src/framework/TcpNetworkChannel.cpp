#include "framework/TcpNetworkChannel.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "framework/Log.h"
#include "framework/NetIo.h"

namespace Vesk::Framework {

namespace asio = boost::asio;
using asio::ip::tcp;

// One connection's socket and receive state. Completions of an old connection find it closed
// and leave the channel alone.
struct TcpNetworkChannel::Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    std::mutex mutex;  // guards socket calls and `closed`
    tcp::socket socket;
    bool closed = false;
    MemoryStream receive{DefaultBufferLength};
    PoolRef<IPacketHeader> header;
    bool wantBody = false;

    bool IsClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
};

TcpNetworkChannel::TcpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, bool syncReceive)
    : NetworkChannelBase(std::move(name), std::move(helper)), m_SyncReceive(syncReceive) {}

TcpNetworkChannel::~TcpNetworkChannel() = default;

std::shared_ptr<TcpNetworkChannel::Connection> TcpNetworkChannel::Current() const {
    std::lock_guard lock(m_ConnMutex);
    return m_Conn;
}

bool TcpNetworkChannel::SetSocketBufferSizes(int receiveBytes, int sendBytes) {
    auto conn = Current();
    if (!conn) return false;
    std::lock_guard lock(conn->mutex);
    boost::system::error_code ec;
    conn->socket.set_option(asio::socket_base::receive_buffer_size(receiveBytes), ec);
    conn->socket.set_option(asio::socket_base::send_buffer_size(sendBytes), ec);
    return true;
}

void TcpNetworkChannel::Connect(const std::string& ipAddress, int port, std::any userData) {
    asio::ip::address address;
    if (!BeginSocketConnect(ipAddress, address)) return;
    auto conn = std::make_shared<Connection>(NetIo::Context());
    boost::system::error_code ec;
    conn->socket.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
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
    m_Helper->PrepareForConnecting();
    conn->receive.SetLength(static_cast<size_t>(m_Helper->PacketHeaderLength()));
    auto self = std::static_pointer_cast<TcpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    conn->socket.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                               [self, conn, userData = std::move(userData)](const boost::system::error_code& e) {
                                   self->OnConnected(conn, e, userData);
                               });
}

void TcpNetworkChannel::OnConnected(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec,
                                    const std::any& userData) {
    if (conn->IsClosed()) return;
    if (ec) {
        m_Active = false;
        RaiseError(NetworkErrorCode::ConnectError, ec.value(), ec.message());
        return;
    }
    {
        std::lock_guard lock(conn->mutex);
        boost::system::error_code ignored;
        conn->socket.set_option(tcp::no_delay(true), ignored);
        if (m_SyncReceive) conn->socket.non_blocking(true, ignored);
    }
    ResetForNewConnection();
    m_SocketConnected = true;
    RaiseConnected(userData);
    m_Active = true;
    if (!m_SyncReceive) ReceiveHeaderAsync(conn);
}

bool TcpNetworkChannel::DecodeHeader(Connection& conn) {
    conn.receive.SetPosition(0);
    std::any customErrorData;
    auto header = m_Helper->DeserializePacketHeader(conn.receive, customErrorData);
    if (customErrorData.has_value()) RaiseCustomError(customErrorData);
    if (!header || header->GetPacketLength() < 0 || header->GetPacketLength() > MaxPacketLength) {
        m_Active = false;
        RaiseError(NetworkErrorCode::DeserializePacketHeaderError, 0, "Packet header is invalid.");
        return false;
    }
    conn.receive.Reset();
    conn.receive.SetLength(static_cast<size_t>(header->GetPacketLength()));
    conn.header = std::move(header);
    conn.wantBody = true;
    return true;
}

bool TcpNetworkChannel::DecodeBody(Connection& conn) {
    CountReceived();
    conn.receive.SetPosition(0);
    conn.wantBody = false;
    try {
        ProcessPacketBody(conn.receive, std::move(conn.header));
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        m_Active = false;
        RaiseError(NetworkErrorCode::DeserializePacketError, 0, e.what());
        return false;
    }
    conn.receive.Reset();
    conn.receive.SetLength(static_cast<size_t>(m_Helper->PacketHeaderLength()));
    return true;
}

void TcpNetworkChannel::ReceiveHeaderAsync(const std::shared_ptr<Connection>& conn) {
    auto self = std::static_pointer_cast<TcpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    asio::async_read(conn->socket, asio::buffer(conn->receive.Data(), conn->receive.Length()),
                     [self, conn](const boost::system::error_code& ec, size_t) {
                         if (ec) return self->OnReceiveFailure(conn, ec);
                         if (conn->IsClosed()) return;
                         if (!self->DecodeHeader(*conn)) return;
                         if (conn->receive.Length() == 0) {
                             if (self->DecodeBody(*conn)) self->ReceiveHeaderAsync(conn);
                             return;
                         }
                         self->ReceiveBodyAsync(conn);
                     });
}

void TcpNetworkChannel::ReceiveBodyAsync(const std::shared_ptr<Connection>& conn) {
    auto self = std::static_pointer_cast<TcpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    asio::async_read(conn->socket, asio::buffer(conn->receive.Data(), conn->receive.Length()),
                     [self, conn](const boost::system::error_code& ec, size_t) {
                         if (ec) return self->OnReceiveFailure(conn, ec);
                         if (conn->IsClosed()) return;
                         if (self->DecodeBody(*conn)) self->ReceiveHeaderAsync(conn);
                     });
}

void TcpNetworkChannel::OnReceiveFailure(const std::shared_ptr<Connection>& conn, const boost::system::error_code& ec) {
    if (conn->IsClosed() || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
        // The server went away: an ordinary close with its closed notification.
        CloseIfCurrent(conn);
        return;
    }
    m_Active = false;
    RaiseError(NetworkErrorCode::ReceiveError, ec.value(), ec.message());
}

void TcpNetworkChannel::ProcessReceive() {
    if (!m_SyncReceive) return;
    auto conn = Current();
    if (!conn) return;
    // Reads what the socket holds without blocking, one header or body at a time.
    for (;;) {
        boost::system::error_code ec;
        size_t want = conn->receive.Length();
        size_t n = 0;
        if (conn->receive.Position() < want) {
            std::lock_guard lock(conn->mutex);
            if (conn->closed) return;
            n = conn->socket.read_some(
                asio::buffer(conn->receive.Data() + conn->receive.Position(), want - conn->receive.Position()), ec);
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) return;
        if (ec) {
            OnReceiveFailure(conn, ec);
            return;
        }
        conn->receive.SetPosition(conn->receive.Position() + n);
        if (conn->receive.Position() < want) continue;
        if (!conn->wantBody) {
            if (!DecodeHeader(*conn)) return;
            if (conn->receive.Length() > 0) continue;
        }
        if (!DecodeBody(*conn)) return;
    }
}

void TcpNetworkChannel::SendAsync() {
    auto conn = Current();
    if (!conn) return;
    m_Sending = true;
    SendSome(conn);
}

void TcpNetworkChannel::SendSome(const std::shared_ptr<Connection>& conn) {
    auto self = std::static_pointer_cast<TcpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    asio::async_write(conn->socket, asio::buffer(m_SendStream.Unread().data(), m_SendStream.Unread().size()),
                      [self, conn](const boost::system::error_code& ec, size_t sent) {
                          std::unique_lock lock(conn->mutex);
                          if (conn->closed) return;
                          if (ec) {
                              self->m_SendStream.Reset();
                              self->m_Sending = false;
                              lock.unlock();
                              self->m_Active = false;
                              self->RaiseError(NetworkErrorCode::SendError, ec.value(), ec.message());
                              return;
                          }
                          self->m_SendStream.SetPosition(self->m_SendStream.Position() + sent);
                          self->CountSent();
                          self->m_SendStream.Reset();
                          self->m_Sending = false;
                      });
}

void TcpNetworkChannel::CloseSocket() {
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
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn->socket.close(ignored);
}

void TcpNetworkChannel::CloseIfCurrent(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(m_ChannelMutex);
    if (Current() != conn) return;
    Close();
}

}  // namespace Vesk::Framework
