#pragma once
// Shared pieces of the KCP session tests on real sockets: what a session reports, an echo server,
// the game channel's settings.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "KcpTestLink.h"
#include "app/dev/KcpServer.h"
#include "net/KcpChannel.h"

namespace Vesk::Test {

inline const auto kLoopback = boost::asio::ip::make_address("127.0.0.1");

// Everything a channel reports, safe to read from the test thread.
struct Recorder {
    void Attach(KcpChannel& ch) {
        ch.OnConnected.Subscribe([this] { ++connected; });
        ch.OnClosed.Subscribe([this] { ++closed; });
        ch.OnReceive.Subscribe([this](Framework::PoolRef<ByteBuf>& bb) {
            std::lock_guard lock(mutex);
            messages.push_back(ToBytes(*bb));
        });
        ch.OnError.Subscribe([this](int code, int socketError, const std::string& text) {
            std::lock_guard lock(mutex);
            errors.emplace_back(code, socketError, text);
        });
    }
    size_t MessageCount() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    size_t ErrorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<std::tuple<int, int, std::string>> errors;
    std::atomic<int> connected{0}, closed{0};
};

// Records what the server receives and echoes it back.
struct EchoServer {
    explicit EchoServer(KcpServerOptions options = {}) : server(options) {
        server.SetMessageHandler([this](const KcpPeer& peer, ByteBuf& message) {
            {
                std::lock_guard lock(mutex);
                received[peer.conv].push_back(ToBytes(message));
            }
            server.Send(peer, message.Readable());
        });
        server.Start();
    }
    size_t Count(uint32_t conv) {
        std::lock_guard lock(mutex);
        return received[conv].size();
    }
    KcpServer server;
    std::mutex mutex;
    std::map<uint32_t, std::vector<Bytes>> received;
};

inline void SendBytes(KcpChannel& ch, const Bytes& bytes) {
    auto bb = ByteBuf::Acquire(static_cast<int32_t>(bytes.size()));
    bb->WriteBytes(bytes);
    ch.Send(std::move(bb));
}
inline void SendSpan(KcpChannel& ch, const Bytes& bytes) { ch.Send(std::span<const uint8_t>(bytes)); }

// The settings of the game's KCP channel.
inline void ConnectLikeTheGame(KcpChannel& ch, uint32_t conv, uint16_t port) {
    ch.SetConv(conv);
    ch.NoDelay(1, 10, 2, 1);
    ch.WndSize(64, 64);
    ch.ConnectAddres(kLoopback, port);
    ch.SetMinRto(10);
}

}  // namespace Vesk::Test
