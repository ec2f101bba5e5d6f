#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Vesk {

// Everything `vesk serve` can be asked for, in one place so further servers can join it.
struct DevServerOptions {
    std::string host = "127.0.0.1";
    // A transport is served when its port is given; 0 lets the system choose.
    std::optional<int> kcpPort, udpPort, wsPort, wssPort, tcpPort;
    // Certificate chain and private key (PEM files) for the wss server.
    std::string tlsCertFile, tlsKeyFile;
    // Simulated bad network on the datagram transports: every datagram the server receives or
    // sends is dropped with probability `loss`, sent twice with probability `dup`, and sent
    // `delayMs` late. Seeded, so a run can be repeated.
    double loss = 0.0;
    double dup = 0.0;
    int delayMs = 0;
    uint32_t seed = 1;
    // KCP conversation id the server expects when a peer has not spoken yet is taken from the
    // peer's first datagram, so any id works.
    // Where the listening lines and the line per connection go (default: the framework log).
    std::function<void(const std::string&)> log;
};

// A development game server on one I/O thread of its own: speaks the packet layout on each
// configured transport and echoes every packet unchanged (same sync ids, protocol id and
// payload), one packet per datagram or WebSocket message. Tests start it in-process. A TCP peer
// that announces a length outside 6..16 MiB is disconnected.
class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds every configured transport and starts serving; false (with `error`) when one
    // cannot be set up, in which case nothing is left running.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool Running() const;

    // Bound ports (0 when the transport is not served).
    int KcpPort() const;
    int UdpPort() const;
    int WsPort() const;
    int WssPort() const;
    int TcpPort() const;
    // Packets echoed so far over all transports.
    uint64_t EchoedPackets() const;
    // Bytes the TCP connections hold for packets still arriving: they grow with the bytes that
    // come, not with the lengths the headers announce.
    uint64_t TcpReceiveBufferBytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace Vesk
