#pragma once
#include <any>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/NetworkChannelBase.h"

namespace Vesk::Framework {

// What the TCP and UDP channels share: one connection record per connect, whose completions
// find it closed once the channel has moved on; the connect that raises the connected
// notification; the send of the send stream and closing the socket. `Protocol` is Asio's tcp
// or udp.
template <class Protocol>
class SocketNetworkChannel : public NetworkChannelBase {
public:
    bool Connected() const override { return m_SocketConnected.load(); }
    bool HasSocket() const override { return m_HasSocket.load(); }
    bool SetSocketBufferSizes(int receiveBytes, int sendBytes) override;
    void Connect(const std::string& ipAddress, int port, std::any userData = {}) override;

protected:
    using Socket = typename Protocol::socket;
    using Endpoint = typename Protocol::endpoint;
    using SendHandler = std::function<void(const boost::system::error_code&, size_t)>;

    // One connection's socket and receive state.
    struct Connection {
        Connection(boost::asio::io_context& io, size_t receiveCapacity) : socket(io), receive(receiveCapacity) {}
        std::mutex mutex;  // guards socket calls and `closed`
        Socket socket;
        bool closed = false;
        std::string peer;  // "address:port", for error sentences
        PacketFramer::FrameBuffer receive;

        bool IsClosed() {
            std::lock_guard lock(mutex);
            return closed;
        }
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    SocketNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper, size_t receiveCapacity);
    ~SocketNetworkChannel() override;

    // The new connection's socket is open and about to connect to `server`.
    virtual void PrepareConnection(Connection& conn, const Endpoint& server) = 0;
    // Socket options once connected; the connection's lock is held.
    virtual void ConfigureSocket(Socket&) {}
    // After the connected notification.
    virtual void StartReceiving(const ConnectionPtr& conn) = 0;
    // Sends `bytes` on the socket (the connection's lock is held); `done` is the completion.
    virtual void AsyncSend(Socket& socket, boost::asio::const_buffer bytes, SendHandler done) = 0;

    bool Sending() const override { return m_Sending.load(); }
    // A close also abandons a connect still resolving its host name.
    void DoClose() override;
    void SendAsync() override;
    void CloseSocket() override;

    ConnectionPtr Current() const;
    // A receive completion failed: an error unless the connection is already closed.
    void ReceiveFailed(const ConnectionPtr& conn, const boost::system::error_code& ec);
    // Closes the channel, with its closed notification, if `conn` is still its connection.
    void CloseIfCurrent(const ConnectionPtr& conn);
    std::shared_ptr<SocketNetworkChannel> Self() {
        return std::static_pointer_cast<SocketNetworkChannel>(shared_from_this());
    }

private:
    // Opens the socket and starts connecting it (main thread, or the I/O thread once a name is
    // resolved); nothing when `generation` is no longer the channel's latest connect.
    void ConnectTo(const boost::asio::ip::address& address, int port, std::any userData, uint64_t generation);
    void OnConnected(const ConnectionPtr& conn, const boost::system::error_code& ec, const std::any& userData);
    void SendSome(const ConnectionPtr& conn);
    void OnSent(const ConnectionPtr& conn, const boost::system::error_code& ec, size_t sent);

    const size_t m_ReceiveCapacity;
    mutable std::mutex m_ConnMutex;
    ConnectionPtr m_Conn;
    std::atomic<bool> m_HasSocket{false};
    std::atomic<bool> m_SocketConnected{false};
    std::atomic<bool> m_Sending{false};
    uint64_t m_Generation = 0;  // guarded by m_ConnMutex: bumped by every connect and close
};

extern template class SocketNetworkChannel<boost::asio::ip::tcp>;
extern template class SocketNetworkChannel<boost::asio::ip::udp>;

}  // namespace Vesk::Framework
