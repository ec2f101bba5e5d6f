/*
 * Carries a TCP or UDP connection from Connect, through an optional name lookup, to ConnectTo and
 * then OnConnected, which announces it and starts receiving. Socket completions hold their own
 * connection record and check its closed flag, so results from an abandoned connection are
 * dropped. m_ConnMutex guards the current record and the generation, while each record's mutex
 * guards its socket. Sending runs from SendAsync through SendSome and OnSent, repeating until the
 * stream is drained.
 */
#include "framework/SocketNetworkChannel.h"

#include "framework/NetIo.h"

namespace Vesk::Framework {

namespace asio = boost::asio;

template <class Protocol>
SocketNetworkChannel<Protocol>::SocketNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper,
                                                     size_t receiveCapacity)
    : NetworkChannelBase(std::move(name), std::move(helper)), m_ReceiveCapacity(receiveCapacity) {}

template <class Protocol>
SocketNetworkChannel<Protocol>::~SocketNetworkChannel() = default;

// The returned shared pointer keeps the record alive after the lock is released, though
// CloseSocket may close it meanwhile.
template <class Protocol>
auto SocketNetworkChannel<Protocol>::Current() const -> ConnectionPtr {
    std::lock_guard lock(m_ConnMutex);
    return m_Conn;
}

template <class Protocol>
bool SocketNetworkChannel<Protocol>::SetSocketBufferSizes(int receiveBytes, int sendBytes) {
    auto conn = Current();
    if (!conn) return false;
    std::lock_guard lock(conn->mutex);
    // The error_code overloads keep a refused option from throwing. A true result means there was
    // a connection, not that the sizes were accepted.
    boost::system::error_code ec;
    conn->socket.set_option(asio::socket_base::receive_buffer_size(receiveBytes), ec);
    conn->socket.set_option(asio::socket_base::send_buffer_size(sendBytes), ec);
    return true;
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::Connect(const std::string& ipAddress, int port, std::any userData) {
    asio::ip::address address;
    bool isName = false;
    if (!BeginSocketConnect(ipAddress, address, &isName)) return;
    uint64_t generation;
    {
        std::lock_guard lock(m_ConnMutex);
        // Numbers this attempt. If it holds 5 and a close or another connect moves the counter to
        // 6, the later checks make it give up silently.
        generation = ++m_Generation;
    }
    if (!isName) return ConnectTo(address, port, std::move(userData), generation);
    // The frame goes on while the name resolves; a close or another connect meanwhile wins.
    std::weak_ptr<NetworkChannelBase> weak = weak_from_this();
    // Only a weak pointer is captured, so a slow lookup does not keep a discarded channel alive.
    NetIo::ResolveAsync(ipAddress, [weak, port, userData = std::move(userData), generation](
                                       const asio::ip::address& resolved, const std::string& error) {
        auto self = std::static_pointer_cast<SocketNetworkChannel>(weak.lock());
        if (!self || self->IsShutDown()) return;
        {
            // Checked before the error is looked at, so a superseded lookup reports nothing.
            // ConnectTo checks again because the lock is released in between.
            std::lock_guard lock(self->m_ConnMutex);
            if (self->m_Generation != generation) return;
        }
        if (!error.empty()) return self->RaiseError(NetworkErrorCode::ConnectError, 0, error);
        self->ConnectTo(resolved, port, userData, generation);
    });
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::ConnectTo(const asio::ip::address& address, int port, std::any userData,
                                               uint64_t generation) {
    auto conn = std::make_shared<Connection>(NetIo::Context(), m_ReceiveCapacity);
    conn->peer = NetIo::PeerText(address, port);
    boost::system::error_code ec;
    // Opened explicitly, in the address's family, so that PrepareConnection gets an open socket
    // before the connect starts.
    conn->socket.open(address.is_v4() ? Protocol::v4() : Protocol::v6(), ec);
    if (ec) {
        RaiseError(NetworkErrorCode::SocketError, ec.value(), "Initialize network channel failure.");
        return;
    }
    {
        // Checking the generation and publishing the record under one lock leaves no gap for a
        // close. An outdated attempt drops the last reference to its record, which closes the
        // socket.
        std::lock_guard lock(m_ConnMutex);
        if (m_Generation != generation) return;
        m_Conn = conn;
        m_HasSocket = true;
    }
    m_Active = true;
    // A send cut off by a close returns from OnSent without clearing this flag, so a new
    // connection must start with it down.
    m_Sending = false;
    const Endpoint server(address, static_cast<unsigned short>(port));
    m_Helper->PrepareForConnecting();
    PrepareConnection(*conn, server);
    auto self = Self();
    // Asio never runs the handler inside the initiating call, so OnConnected can take this same
    // mutex without deadlock.
    std::lock_guard lock(conn->mutex);
    conn->socket.async_connect(server,
                               [self, conn, userData = std::move(userData)](const boost::system::error_code& e) {
                                   self->OnConnected(conn, e, userData);
                               });
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::OnConnected(const ConnectionPtr& conn, const boost::system::error_code& ec,
                                                 const std::any& userData) {
    if (conn->IsClosed()) return;
    if (ec) {
        m_Active = false;
        RaiseError(NetworkErrorCode::ConnectError, ec.value(), NetIo::Describe(ec, NetIo::Action::Connect, conn->peer));
        return;
    }
    {
        std::lock_guard lock(conn->mutex);
        ConfigureSocket(conn->socket);
    }
    ResetForNewConnection();
    m_SocketConnected = true;
    // Announced before StartReceiving, so no receive started here can complete ahead of the
    // connected notification.
    RaiseConnected(userData);
    m_Active = true;
    StartReceiving(conn);
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::ReceiveFailed(const ConnectionPtr& conn, const boost::system::error_code& ec) {
    // Closing a socket ends its pending operations with operation_aborted, which is not a receive
    // failure.
    if (conn->IsClosed() || ec == asio::error::operation_aborted) return;
    m_Active = false;
    RaiseError(NetworkErrorCode::ReceiveError, ec.value(), NetIo::Describe(ec, NetIo::Action::Receive, conn->peer));
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::SendAsync() {
    auto conn = Current();
    if (!conn) return;
    // Raised before the send starts; set afterwards, it could overwrite the false stored by a
    // quick completion.
    m_Sending = true;
    SendSome(conn);
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::SendSome(const ConnectionPtr& conn) {
    auto self = Self();
    std::lock_guard lock(conn->mutex);
    if (conn->closed) return;
    // asio::buffer does not copy, so these bytes must stay in place until OnSent runs.
    auto unread = m_SendStream.Unread();
    AsyncSend(conn->socket, asio::buffer(unread.data(), unread.size()),
              [self, conn](const boost::system::error_code& ec, size_t sent) { self->OnSent(conn, ec, sent); });
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::OnSent(const ConnectionPtr& conn, const boost::system::error_code& ec,
                                            size_t sent) {
    std::unique_lock lock(conn->mutex);
    // A late completion must not touch m_SendStream, which may by now hold data for the next
    // connection.
    if (conn->closed) return;
    if (ec) {
        m_SendStream.Reset();
        m_Sending = false;
        // Released before the error is raised, because CloseSocket takes this same non-recursive
        // mutex.
        lock.unlock();
        m_Active = false;
        RaiseError(NetworkErrorCode::SendError, ec.value(), NetIo::Describe(ec, NetIo::Action::Send, conn->peer));
        return;
    }
    // Advances past what the socket took: of 3000 bytes with 1200 sent, the next SendSome offers
    // the remaining 1800.
    m_SendStream.SetPosition(m_SendStream.Position() + sent);
    // A datagram socket may take part of the stream; a stream write completes with all of it.
    if (m_SendStream.Remaining() > 0) {
        lock.unlock();
        SendSome(conn);
        return;
    }
    // Counted once per drained stream, not per partial send. The flag falls last, so whoever sees
    // it down finds the stream already reset.
    CountSent();
    m_SendStream.Reset();
    m_Sending = false;
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::DoClose() {
    std::lock_guard lock(m_ConnMutex);
    ++m_Generation;
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::CloseSocket() {
    ConnectionPtr conn;
    {
        std::lock_guard lock(m_ConnMutex);
        // The swap hands the record to one caller; a second close finds null and stops below.
        // m_ConnMutex is released before the record's mutex is taken, so the two are not nested
        // here.
        conn.swap(m_Conn);
        ++m_Generation;
    }
    m_SocketConnected = false;
    m_HasSocket = false;
    if (!conn) return;
    std::lock_guard lock(conn->mutex);
    // Set before the socket closes and under the lock, so the completions that the close aborts
    // find it true. Errors are ignored because the socket may not be connected yet.
    conn->closed = true;
    boost::system::error_code ignored;
    conn->socket.shutdown(Socket::shutdown_both, ignored);
    conn->socket.close(ignored);
}

template <class Protocol>
void SocketNetworkChannel<Protocol>::CloseIfCurrent(const ConnectionPtr& conn) {
    // Held across both the comparison and Close, so code that takes this lock cannot swap the
    // connection in between.
    std::lock_guard lock(m_ChannelMutex);
    if (Current() != conn) return;
    Close();
}

// The member bodies are visible only here and the header declares these instances extern, so
// another protocol needs a line in both places.
template class SocketNetworkChannel<asio::ip::tcp>;
template class SocketNetworkChannel<asio::ip::udp>;

}  // namespace Vesk::Framework
