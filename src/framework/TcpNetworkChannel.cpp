/*
 * Receives a TCP stream in one of two ways chosen at construction: a chain of asynchronous reads,
 * or non-blocking reads made from ProcessReceive. Both ask m_Framer for the buffer to fill and
 * hand it the byte count, and both stop once it refuses, since later bytes could no longer be
 * split into packets. Read errors from either path meet in OnReceiveFailure.
 */
#include "framework/TcpNetworkChannel.h"

#include <boost/asio/write.hpp>

namespace Vesk::Framework {

namespace asio = boost::asio;
using asio::ip::tcp;

TcpNetworkChannel::TcpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, bool syncReceive)
    : SocketNetworkChannel(std::move(name), std::move(helper), DefaultBufferLength), m_SyncReceive(syncReceive) {}

TcpNetworkChannel::~TcpNetworkChannel() = default;

void TcpNetworkChannel::PrepareConnection(Connection& conn, const Endpoint&) { m_Framer.ExpectHeader(conn.receive); }

void TcpNetworkChannel::ConfigureSocket(Socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Without this, read_some in ProcessReceive would block its caller until data arrived.
    if (m_SyncReceive) socket.non_blocking(true, ignored);
}

void TcpNetworkChannel::StartReceiving(const ConnectionPtr& conn) {
    if (!m_SyncReceive) ReceiveAsync(conn);
}

void TcpNetworkChannel::AsyncSend(Socket& socket, asio::const_buffer bytes, SendHandler done) {
    // async_write goes on until the whole buffer is sent, where a single write on a stream may
    // send just part of it.
    asio::async_write(socket, bytes, std::move(done));
}

void TcpNetworkChannel::ReceiveAsync(const ConnectionPtr& conn) {
    // The handler holds both the channel and the connection, so neither can be freed while a read
    // is pending.
    auto self = std::static_pointer_cast<TcpNetworkChannel>(shared_from_this());
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    auto buffer = m_Framer.ReadBuffer(conn->receive);
    if (buffer.empty()) return;
    conn->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                 [self, conn](const boost::system::error_code& ec, size_t n) {
                                     if (ec) return self->OnReceiveFailure(conn, ec);
                                     // A read may complete with data although the connection was
                                     // closed meanwhile; those bytes are dropped.
                                     if (conn->IsClosed()) return;
                                     // The next read starts only after these bytes are handled, so
                                     // the framer's buffer never serves two reads at once.
                                     if (self->m_Framer.Received(conn->receive, n, MaxPacketLength))
                                         self->ReceiveAsync(conn);
                                 });
}

void TcpNetworkChannel::OnReceiveFailure(const ConnectionPtr& conn, const boost::system::error_code& ec) {
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
        // The server went away: an ordinary close with its closed notification.
        if (!conn->IsClosed()) CloseIfCurrent(conn);
        return;
    }
    ReceiveFailed(conn, ec);
}

void TcpNetworkChannel::ProcessReceive() {
    if (!m_SyncReceive) return;
    auto conn = Current();
    if (!conn) return;
    // Reads what the socket holds without blocking. After a fault nothing more is read: the
    // stream's framing is lost, as in the asynchronous kind.
    for (;;) {
        boost::system::error_code ec;
        size_t n = 0;
        {
            std::lock_guard lock(conn->mutex);
            if (conn->closed) return;
            auto buffer = m_Framer.ReadBuffer(conn->receive);
            if (buffer.empty()) return;
            n = conn->socket.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        }
        // The socket is drained for now, which is the normal way out of the loop.
        if (ec == asio::error::would_block || ec == asio::error::try_again) return;
        if (ec) {
            OnReceiveFailure(conn, ec);
            return;
        }
        if (!m_Framer.Received(conn->receive, n, MaxPacketLength)) return;
    }
}

}  // namespace Vesk::Framework
