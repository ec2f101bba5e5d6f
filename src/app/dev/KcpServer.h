#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/ByteBuf.h"
#include "net/Kcp.h"
#include "net/KcpScheduler.h"
#include "net/Output.h"

namespace Vesk {

// One remote end of the server: its address and its conversation id.
struct KcpPeer {
    boost::asio::ip::udp::endpoint endpoint;
    uint32_t conv = 0;
    friend bool operator<(const KcpPeer& a, const KcpPeer& b) {
        return a.conv != b.conv ? a.conv < b.conv : a.endpoint < b.endpoint;
    }
    friend bool operator==(const KcpPeer&, const KcpPeer&) = default;
};

struct KcpPeerHash {
    size_t operator()(const KcpPeer& p) const;
};

struct KcpServerOptions {
    std::string address = "127.0.0.1";  // development server: loopback unless told otherwise
    uint16_t port = 0;                  // 0 = any free port
    // Engine settings; the defaults match the game's KCP channel.
    int32_t nodelay = 1, interval = 10, resend = 2, nc = 1;
    int32_t sndwnd = 64, rcvwnd = 64;
    int32_t mtu = 1400;
    int32_t minRto = 10;
    int64_t idleTimeoutMs = 60000;  // a peer silent this long is forgotten; 0 = never
    // Acknowledge every datagram at once, and send a message handed to Send at once, instead of
    // at the engine's next flush point.
    bool ackNoDelay = true;
    bool flushOnSend = true;
    size_t maxSessions = 1024;  // datagrams that would open more sessions are dropped
    // Simulated bad network: each datagram received or sent is lost with probability `loss` and
    // sent twice with probability `dup`. Seeded, so a run can be repeated.
    double loss = 0.0;
    double dup = 0.0;
    uint32_t seed = 1;
    // Where the lines about peers go (default: the framework log at info level).
    std::function<void(const std::string&)> log;
};

// The server side of KCP for development and tests: one UDP socket, one engine per (peer address,
// conversation id), message mode. A new peer is admitted by its first valid datagram. Everything
// runs on the server's one I/O thread (its own, or the thread running a given io_context); the
// message handler is called there. The engines are driven by a KcpScheduler on that thread: each
// is updated when its own schedule is due, and an idle one not at all.
class KcpServer {
public:
    using MessageHandler = std::function<void(const KcpPeer& peer, ByteBuf& message)>;

    // Binds the socket; throws boost::system::system_error if it cannot. Runs its own I/O thread.
    explicit KcpServer(KcpServerOptions options = {});
    // The same on `io`, which the caller runs; then Stop must be called on the thread running `io`
    // or once `io` has stopped.
    KcpServer(boost::asio::io_context& io, KcpServerOptions options);
    ~KcpServer();
    KcpServer(const KcpServer&) = delete;
    KcpServer& operator=(const KcpServer&) = delete;

    // Set before Start.
    void SetMessageHandler(MessageHandler handler) { m_Handler = std::move(handler); }
    // Starts receiving on the I/O thread; nothing if started before.
    void Start();
    // Closes the socket and ends the I/O thread; idempotent. Not from inside the message handler.
    void Stop();

    uint16_t Port() const { return m_Port; }
    const boost::asio::ip::udp::endpoint& LocalEndpoint() const { return m_Local; }
    // Queues one message to a peer (any thread, also from the handler); false once stopped or if
    // the message needs more than 255 fragments. A peer not seen before gets a session.
    bool Send(const KcpPeer& peer, std::span<const uint8_t> bytes);
    size_t SessionCount() const { return m_SessionCount.load(); }

private:
    struct Session;
    // Opens and binds the socket at the configured address.
    void Bind();
    void StartReceive();
    void OnDatagram(size_t bytes);
    Session* Find(const KcpPeer& peer, bool create);
    void Deliver(Session& session);
    void SendHere(const KcpPeer& peer, ByteBuf& message);
    void Forget(const KcpPeer& peer);
    void SendDatagram(const boost::asio::ip::udp::endpoint& to, const ByteBuf& datagram);
    bool Chance(double p);
    void Note(const std::string& line);
    void Close();

    KcpServerOptions m_Options;
    std::unique_ptr<boost::asio::io_context> m_OwnIo;
    boost::asio::io_context& m_Io;
    boost::asio::ip::udp::socket m_Socket;
    KcpScheduler m_Scheduler;
    boost::asio::ip::udp::endpoint m_Local;
    uint16_t m_Port = 0;
    MessageHandler m_Handler;
    std::unordered_map<KcpPeer, std::unique_ptr<Session>, KcpPeerHash> m_Sessions;  // I/O thread only
    Session* m_Delivering = nullptr;  // whose messages the handler sees now; its answers flush after
    bool m_Answered = false;
    std::vector<uint8_t> m_RecvBuffer;
    boost::asio::ip::udp::endpoint m_RecvFrom;
    std::atomic<size_t> m_SessionCount{0};
    std::mt19937 m_Rng;  // I/O thread only
    std::atomic<bool> m_Stopped{false};
    bool m_Started = false;
    std::thread m_Thread;
};

}  // namespace Vesk
