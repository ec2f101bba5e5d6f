#include "app/dev/DevServer.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "app/dev/DevServerKcp.h"
#include "app/dev/PacketSplitter.h"
#include "framework/Log.h"

namespace Vesk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr size_t MaxPacketLength = PacketSplitter::MaxPacketLength;
constexpr size_t MaxLoggedPeers = 4096;

std::string ToString(const udp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }
std::string ToString(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

}  // namespace

void SendThroughLink(asio::io_context& io, const DevServerOptions& options, const std::function<bool(double)>& chance,
                     udp::socket& socket, const udp::endpoint& to, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (chance(options.loss)) return;
    int copies = chance(options.dup) ? 2 : 1;
    auto send = [&socket, to, bytes, copies] {
        for (int i = 0; i < copies; ++i) {
            boost::system::error_code ignored;
            socket.send_to(asio::buffer(*bytes), to, 0, ignored);
        }
    };
    if (options.delayMs <= 0) return send();
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(options.delayMs));
    timer->async_wait([timer, send](const boost::system::error_code& ec) {
        if (!ec) send();
    });
}

struct DevServer::Impl {
    explicit Impl(DevServerOptions o) : options(std::move(o)), rng(options.seed) {}

    DevServerOptions options;
    // Receive buffers of the TCP sessions; before `io`, whose destruction ends the sessions.
    std::atomic<int64_t> tcpBuffered{0};
    asio::io_context io{1};
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> echoed{0};
    std::mt19937 rng;  // used on the server thread only
    std::mutex rngMutex;

    std::unique_ptr<udp::socket> udpSocket;
    std::vector<uint8_t> udpBuffer = std::vector<uint8_t>(65536);
    udp::endpoint udpPeer;
    std::set<udp::endpoint> udpPeers;
    std::unique_ptr<tcp::acceptor> tcpAcceptor, wsAcceptor, wssAcceptor;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<DevServerKcp> kcp;
    int udpPort = 0, tcpPort = 0, wsPort = 0, wssPort = 0;

    void Log(const std::string& line) {
        if (options.log)
            options.log(line);
        else
            Framework::Log::Info("{0}", line);
    }

    bool Chance(double p) {
        if (p <= 0.0) return false;
        std::lock_guard lock(rngMutex);
        return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
    }

    // ---- UDP ----
    void UdpReceive() {
        udpSocket->async_receive_from(asio::buffer(udpBuffer), udpPeer,
                                      [this](const boost::system::error_code& ec, size_t n) {
                                          if (ec == asio::error::operation_aborted || !udpSocket) return;
                                          if (!ec) OnUdpDatagram(n);
                                          UdpReceive();
                                      });
    }

    void OnUdpDatagram(size_t n) {
        // Every new peer is logged, up to a bound: a flood of spoofed senders must not grow it.
        if (udpPeers.size() < MaxLoggedPeers && udpPeers.insert(udpPeer).second) Log("udp: peer " + ToString(udpPeer));
        if (Chance(options.loss)) return;
        std::vector<std::span<const uint8_t>> packets;
        if (!SplitPackets(std::span<const uint8_t>(udpBuffer.data(), n), packets))
            Log("udp: " + ToString(udpPeer) + " sent a datagram that is not whole packets; the rest is dropped");
        for (auto p : packets) {
            SendThroughLink(
                io, options, [this](double chance) { return Chance(chance); }, *udpSocket, udpPeer,
                std::make_shared<std::vector<uint8_t>>(p.begin(), p.end()));
            ++echoed;
        }
    }

    // ---- TCP ----
    struct TcpSession : std::enable_shared_from_this<TcpSession> {
        TcpSession(Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)) {}
        Impl& server;
        tcp::socket socket;
        std::string peer;
        PacketSplitter splitter{MaxPacketLength};
        size_t counted = 0;  // of splitter's capacity, in server.tcpBuffered

        ~TcpSession() { server.tcpBuffered -= static_cast<int64_t>(counted); }
        void Account() {
            server.tcpBuffered += static_cast<int64_t>(splitter.Capacity()) - static_cast<int64_t>(counted);
            counted = splitter.Capacity();
        }

        void Start() {
            boost::system::error_code ec;
            peer = ToString(socket.remote_endpoint(ec));
            socket.set_option(tcp::no_delay(true), ec);
            server.Log("tcp: connection from " + peer);
            Read();
        }
        void Closed(const boost::system::error_code& ec) {
            if (ec != asio::error::operation_aborted) server.Log("tcp: " + peer + " closed");
        }
        void Read() {
            auto self = shared_from_this();
            auto buffer = splitter.ReadBuffer();
            Account();
            socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                   [self](const boost::system::error_code& ec, size_t n) {
                                       if (ec) return self->Closed(ec);
                                       self->OnRead(n);
                                   });
        }
        void OnRead(size_t n) {
            switch (splitter.Received(n)) {
                case PacketSplitter::Result::More: return Read();
                case PacketSplitter::Result::Invalid: {
                    server.Log("tcp: " + peer + " sent an invalid length " + std::to_string(splitter.Length()) +
                               "; closing");
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    return;
                }
                case PacketSplitter::Result::Packet: break;
            }
            auto self = shared_from_this();
            asio::async_write(socket, asio::buffer(splitter.Packet().data(), splitter.Packet().size()),
                              [self](const boost::system::error_code& wec, size_t) {
                                  if (wec) return self->Closed(wec);
                                  ++self->server.echoed;
                                  self->splitter.Next();
                                  self->Read();
                              });
        }
    };

    void TcpAccept() {
        tcpAcceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !tcpAcceptor) return;
            if (!ec) std::make_shared<TcpSession>(*this, std::move(socket))->Start();
            TcpAccept();
        });
    }

    // ---- WebSocket ----
    template <class Stream>
    struct WsSession : std::enable_shared_from_this<WsSession<Stream>> {
        template <class... Args>
        WsSession(Impl& s, std::string kind, Args&&... args)
            : server(s), name(std::move(kind)), ws(std::forward<Args>(args)...) {}
        Impl& server;
        std::string name;
        websocket::stream<Stream> ws;
        std::string peer;
        beast::flat_buffer buffer;
        std::deque<std::shared_ptr<std::vector<uint8_t>>> outbox;
        bool writing = false;

        void Start() {
            boost::system::error_code ec;
            peer = ToString(beast::get_lowest_layer(ws).socket().remote_endpoint(ec));
            server.Log(name + ": connection from " + peer);
            ws.read_message_max(MaxPacketLength);
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            auto self = this->shared_from_this();
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                Accept();
            } else {
                beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
                ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                [self](const boost::system::error_code& e) {
                                                    if (e) return self->Closed(e);
                                                    beast::get_lowest_layer(self->ws).expires_never();
                                                    self->Accept();
                                                });
            }
        }
        void Accept() {
            auto self = this->shared_from_this();
            ws.async_accept([self](const boost::system::error_code& e) {
                if (e) return self->Closed(e);
                self->Read();
            });
        }
        void Closed(const boost::system::error_code& ec) {
            if (ec != asio::error::operation_aborted) server.Log(name + ": " + peer + " closed (" + ec.message() + ")");
        }
        void Read() {
            auto self = this->shared_from_this();
            ws.async_read(buffer, [self](const boost::system::error_code& ec, size_t n) {
                if (ec) return self->Closed(ec);
                auto data = self->buffer.cdata();
                std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.data()), n);
                if (self->ws.got_text()) {
                    self->server.Log(self->name + ": " + self->peer + " sent a text message; ignored");
                } else {
                    std::vector<std::span<const uint8_t>> packets;
                    if (!SplitPackets(bytes, packets))
                        self->server.Log(self->name + ": " + self->peer +
                                         " sent a message that is not whole packets; the rest is dropped");
                    for (auto p : packets) self->Enqueue(std::make_shared<std::vector<uint8_t>>(p.begin(), p.end()));
                }
                self->buffer.consume(n);
                self->Read();
            });
        }
        void Enqueue(std::shared_ptr<std::vector<uint8_t>> message) {
            outbox.push_back(std::move(message));
            if (!writing) WriteNext();
        }
        void WriteNext() {
            writing = true;
            ws.binary(true);
            auto self = this->shared_from_this();
            ws.async_write(asio::buffer(*outbox.front()), [self](const boost::system::error_code& ec, size_t) {
                self->outbox.pop_front();
                if (ec) {
                    self->writing = false;
                    return;
                }
                ++self->server.echoed;
                if (self->outbox.empty())
                    self->writing = false;
                else
                    self->WriteNext();
            });
        }
    };

    void WsAccept() {
        wsAcceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !wsAcceptor) return;
            if (!ec) std::make_shared<WsSession<beast::tcp_stream>>(*this, "ws", std::move(socket))->Start();
            WsAccept();
        });
    }

    void WssAccept() {
        wssAcceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !wssAcceptor) return;
            if (!ec)
                std::make_shared<WsSession<beast::ssl_stream<beast::tcp_stream>>>(*this, "wss", std::move(socket), *tls)
                    ->Start();
            WssAccept();
        });
    }

    std::unique_ptr<tcp::acceptor> Listen(int port, int& bound, std::string& error, const char* what) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(options.host, ec);
        if (ec) {
            error = "invalid host '" + options.host + "'";
            return nullptr;
        }
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        tcp::endpoint ep(address, static_cast<unsigned short>(port));
        acceptor->open(ep.protocol(), ec);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(ep, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = std::string(what) + ": cannot listen on " + options.host + ":" + std::to_string(port) + ": " +
                    ec.message();
            return nullptr;
        }
        bound = acceptor->local_endpoint().port();
        return acceptor;
    }

    bool Setup(std::string& error) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(options.host, ec);
        if (ec) {
            error = "invalid host '" + options.host + "'";
            return false;
        }
        if (options.udpPort) {
            udpSocket = std::make_unique<udp::socket>(io);
            udp::endpoint ep(address, static_cast<unsigned short>(*options.udpPort));
            udpSocket->open(ep.protocol(), ec);
            if (!ec) udpSocket->bind(ep, ec);
            if (ec) {
                error =
                    "udp: cannot bind " + options.host + ":" + std::to_string(*options.udpPort) + ": " + ec.message();
                return false;
            }
            udpPort = udpSocket->local_endpoint().port();
        }
        if (options.tcpPort && !(tcpAcceptor = Listen(*options.tcpPort, tcpPort, error, "tcp"))) return false;
        if (options.wsPort && !(wsAcceptor = Listen(*options.wsPort, wsPort, error, "ws"))) return false;
        if (options.wssPort) {
            if (options.tlsCertFile.empty() || options.tlsKeyFile.empty()) {
                error = "wss: a certificate and a key file are needed";
                return false;
            }
            tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            tls->use_certificate_chain_file(options.tlsCertFile, ec);
            if (!ec) tls->use_private_key_file(options.tlsKeyFile, asio::ssl::context::pem, ec);
            if (ec) {
                error = "wss: cannot load the certificate or key: " + ec.message();
                return false;
            }
            if (!(wssAcceptor = Listen(*options.wssPort, wssPort, error, "wss"))) return false;
        }
        if (options.kcpPort) {
            kcp = std::make_unique<DevServerKcp>(
                io, options, [this](const std::string& l) { Log(l); }, echoed);
            if (!kcp->Start(address, *options.kcpPort, error)) return false;
        }
        return true;
    }

    void Begin() {
        std::string where = options.host;
        if (udpSocket) {
            Log("udp: listening on " + where + ":" + std::to_string(udpPort));
            UdpReceive();
        }
        if (tcpAcceptor) {
            Log("tcp: listening on " + where + ":" + std::to_string(tcpPort));
            TcpAccept();
        }
        if (wsAcceptor) {
            Log("ws: listening on " + where + ":" + std::to_string(wsPort));
            WsAccept();
        }
        if (wssAcceptor) {
            Log("wss: listening on " + where + ":" + std::to_string(wssPort));
            WssAccept();
        }
        if (kcp) Log("kcp: listening on " + where + ":" + std::to_string(kcp->Port()));
    }

    void Teardown() {
        boost::system::error_code ignored;
        if (udpSocket) udpSocket->close(ignored);
        for (auto* a : {&tcpAcceptor, &wsAcceptor, &wssAcceptor})
            if (*a) (*a)->close(ignored);
        if (kcp) kcp->Stop();
    }
};

DevServer::DevServer(DevServerOptions options) : m_Impl(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() { Stop(); }

bool DevServer::Start(std::string* error) {
    if (m_Impl->running) return true;
    std::string err;
    if (!m_Impl->Setup(err)) {
        m_Impl->Teardown();
        if (error) *error = err;
        return false;
    }
    m_Impl->Begin();
    m_Impl->running = true;
    m_Impl->thread = std::thread([impl = m_Impl.get()] {
        for (;;) {
            try {
                impl->io.run();
                return;
            } catch (const std::exception& e) {
                impl->Log(std::string("server: ") + e.what());
            }
        }
    });
    return true;
}

void DevServer::Stop() {
    if (!m_Impl || !m_Impl->running.exchange(false)) return;
    asio::post(m_Impl->io, [impl = m_Impl.get()] { impl->Teardown(); });
    // Sessions end with their sockets; stop() then drops whatever is still queued.
    m_Impl->io.stop();
    if (m_Impl->thread.joinable()) m_Impl->thread.join();
    m_Impl->Teardown();
}

bool DevServer::Running() const { return m_Impl->running; }
int DevServer::KcpPort() const { return m_Impl->kcp ? m_Impl->kcp->Port() : 0; }
int DevServer::UdpPort() const { return m_Impl->udpPort; }
int DevServer::WsPort() const { return m_Impl->wsPort; }
int DevServer::WssPort() const { return m_Impl->wssPort; }
int DevServer::TcpPort() const { return m_Impl->tcpPort; }
uint64_t DevServer::EchoedPackets() const { return m_Impl->echoed.load(); }
uint64_t DevServer::TcpReceiveBufferBytes() const {
    return static_cast<uint64_t>(std::max<int64_t>(0, m_Impl->tcpBuffered.load()));
}

}  // namespace Vesk
