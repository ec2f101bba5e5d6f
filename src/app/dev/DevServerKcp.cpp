#include "app/dev/DevServerKcp.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "app/dev/KcpServer.h"

namespace Vesk {

namespace asio = boost::asio;
using asio::ip::udp;

// The KCP server runs on its own thread. With a simulated bad network, peers talk to a relay
// socket on the development server's thread instead, which forwards each datagram to the KCP
// server through a socket of its own per peer, dropping, duplicating or delaying as told.
struct DevServerKcp::Impl {
    Impl(asio::io_context& io, const DevServerOptions& o, std::function<void(const std::string&)> log,
         std::atomic<uint64_t>& echoed)
        : io(io), options(o), log(std::move(log)), echoed(echoed), rng(o.seed ^ 0x6b6370u) {}

    asio::io_context& io;
    DevServerOptions options;
    std::function<void(const std::string&)> log;
    std::atomic<uint64_t>& echoed;
    std::unique_ptr<KcpServer> server;
    std::mutex peersMutex;
    std::set<KcpPeer> peers;

    // Relay (server thread only).
    std::mt19937 rng;
    std::unique_ptr<udp::socket> front;
    std::vector<uint8_t> frontBuffer = std::vector<uint8_t>(65536);
    udp::endpoint frontFrom;
    struct Back {
        explicit Back(asio::io_context& io) : socket(io) {}
        udp::socket socket;
        udp::endpoint client;
        std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
    };
    std::map<udp::endpoint, std::shared_ptr<Back>> backs;
    bool stopped = false;

    bool Simulated() const { return options.loss > 0 || options.dup > 0 || options.delayMs > 0; }

    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

    void OnMessage(const KcpPeer& peer, ByteBuf& message) {
        {
            std::lock_guard lock(peersMutex);
            // Logged once each, up to a bound a flood of senders cannot pass.
            if (peers.size() < 4096 && peers.insert(peer).second)
                log("kcp: peer " + peer.endpoint.address().to_string() + ":" + std::to_string(peer.endpoint.port()) +
                    " conv " + std::to_string(peer.conv));
        }
        std::vector<std::span<const uint8_t>> packets;
        if (!SplitPackets(message.Readable(), packets))
            log("kcp: a message that is not whole packets; the rest is dropped");
        for (auto p : packets)
            if (server->Send(peer, p)) ++echoed;
    }

    void Forward(udp::socket& socket, const udp::endpoint& to, std::span<const uint8_t> bytes) {
        SendThroughLink(
            io, options, [this](double p) { return Chance(p); }, socket, to,
            std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end()));
    }

    void FrontReceive() {
        front->async_receive_from(
            asio::buffer(frontBuffer), frontFrom, [this](const boost::system::error_code& ec, size_t n) {
                if (ec || stopped) return;
                auto& back = backs[frontFrom];
                if (!back) {
                    if (backs.size() > 1024) {
                        backs.erase(frontFrom);
                        return FrontReceive();
                    }
                    back = std::make_shared<Back>(io);
                    back->client = frontFrom;
                    boost::system::error_code e;
                    back->socket.open(server->LocalEndpoint().protocol(), e);
                    if (!e) back->socket.connect(server->LocalEndpoint(), e);
                    if (e) {
                        backs.erase(frontFrom);
                        return FrontReceive();
                    }
                    BackReceive(back);
                }
                Forward(back->socket, server->LocalEndpoint(), std::span<const uint8_t>(frontBuffer.data(), n));
                FrontReceive();
            });
    }

    void BackReceive(const std::shared_ptr<Back>& back) {
        back->socket.async_receive(asio::buffer(back->buffer),
                                   [this, back](const boost::system::error_code& ec, size_t n) {
                                       if (ec || stopped) return;
                                       Forward(*front, back->client, std::span<const uint8_t>(back->buffer.data(), n));
                                       BackReceive(back);
                                   });
    }
};

DevServerKcp::DevServerKcp(asio::io_context& io, const DevServerOptions& options,
                           std::function<void(const std::string&)> log, std::atomic<uint64_t>& echoed)
    : m_Impl(std::make_unique<Impl>(io, options, std::move(log), echoed)) {}

DevServerKcp::~DevServerKcp() { Stop(); }

bool DevServerKcp::Start(const asio::ip::address& address, int port, std::string& error) {
    auto& impl = *m_Impl;
    try {
        KcpServerOptions o;
        o.address = impl.Simulated() ? address.to_string() : address.to_string();
        o.port = impl.Simulated() ? 0 : static_cast<uint16_t>(port);
        impl.server = std::make_unique<KcpServer>(o);
        impl.server->SetMessageHandler(
            [&impl](const KcpPeer& peer, ByteBuf& message) { impl.OnMessage(peer, message); });
        m_Port = impl.server->Port();
        if (impl.Simulated()) {
            impl.front = std::make_unique<udp::socket>(impl.io);
            udp::endpoint ep(address, static_cast<unsigned short>(port));
            impl.front->open(ep.protocol());
            impl.front->bind(ep);
            m_Port = impl.front->local_endpoint().port();
            impl.FrontReceive();
        }
        impl.server->Start();
    } catch (const std::exception& e) {
        error = "kcp: cannot bind " + address.to_string() + ":" + std::to_string(port) + ": " + e.what();
        impl.server.reset();
        impl.front.reset();
        return false;
    }
    return true;
}

void DevServerKcp::Stop() {
    auto& impl = *m_Impl;
    impl.stopped = true;
    if (impl.server) impl.server->Stop();
    boost::system::error_code ignored;
    if (impl.front) impl.front->close(ignored);
    for (auto& [ep, back] : impl.backs) back->socket.close(ignored);
}

}  // namespace Vesk
