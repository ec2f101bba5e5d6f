/*
 * Bound to two loopback sockets, one facing the client and one connected to the server, it copies
 * datagrams both ways on a private thread and injects faults on the way. Pass makes the random
 * draws, Release lets out a datagram held for reordering, and Forward does the sending. The
 * client's address is learned from its own traffic, so server replies are discarded until the
 * client has spoken. The test thread shares only atomics with the relay thread: the stop and
 * silence flags and the two counters.
 */
#pragma once
// A UDP relay on 127.0.0.1 that sits between a client and a server and loses, duplicates and
// reorders datagrams with a seeded random draw per datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KcpTestLink.h"

namespace Vesk::Test {

// Port 0 lets the kernel choose a free port, which LocalPortOf can read back afterwards. The
// caller owns the returned descriptor; a failed bind closes it before throwing.
inline int BindLoopbackUdp(uint16_t port = 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

inline uint16_t LocalPortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

class LossyUdpRelay {
public:
    LossyUdpRelay(uint16_t serverPort, LinkFaults faults)
        : m_Faults(faults), m_Rng(faults.seed), m_Front(BindLoopbackUdp()), m_Back(BindLoopbackUdp()) {
        // Connecting the UDP socket sets the destination for plain send and makes the kernel
        // accept only datagrams that come from the server's address.
        sockaddr_in server = LoopbackAddress(serverPort);
        ::connect(m_Back, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // The thread starts last, once both sockets exist and the server side has been connected.
        m_Thread = std::thread([this] { Run(); });
    }
    ~LossyUdpRelay() {
        // The loop sees the flag after at most one poll timeout of 5 ms plus the work in hand.
        // Joining comes before the closes so that the thread cannot use a descriptor that has been
        // closed or reused.
        m_Stop = true;
        m_Thread.join();
        ::close(m_Front);
        ::close(m_Back);
    }
    uint16_t Port() const { return LocalPortOf(m_Front); }
    // Drops everything from now on (the server falls silent).
    void Blackhole(bool on) { m_Blackhole = on; }
    uint64_t Forwarded() const { return m_Forwarded.load(); }
    uint64_t Dropped() const { return m_Dropped.load(); }

private:
    struct Direction {
        std::optional<Bytes> held;  // a datagram waiting to be overtaken by the next one
    };

    void Run() {
        // 65536 bytes exceeds the largest UDP payload over IPv4, so nothing is truncated.
        std::vector<uint8_t> buf(65536);
        Direction toServer, toClient;
        while (!m_Stop.load()) {
            pollfd fds[2] = {{m_Front, POLLIN, 0}, {m_Back, POLLIN, 0}};
            int n = ::poll(fds, 2, 5);
            if (n <= 0) {  // quiet: release what was held back
                Release(toServer, true);
                Release(toClient, false);
                continue;
            }
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t r = ::recvfrom(m_Front, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (r >= 0) {
                    // The latest sender becomes the reply address, so a client that reconnects
                    // from another port is followed.
                    m_Client = from;
                    m_HaveClient = true;
                    Pass(toServer, Bytes(buf.begin(), buf.begin() + r), true);
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t r = ::recv(m_Back, buf.data(), buf.size(), 0);
                if (r >= 0 && m_HaveClient) Pass(toClient, Bytes(buf.begin(), buf.begin() + r), false);
            }
        }
    }

    void Pass(Direction& dir, Bytes datagram, bool toServer) {
        std::uniform_real_distribution<double> u(0, 1);
        // Silence is tested first, so a silenced datagram uses up no random draw but still counts
        // as dropped.
        if (m_Blackhole.load() || u(m_Rng) < m_Faults.drop) {
            ++m_Dropped;
            return;
        }
        bool duplicate = u(m_Rng) < m_Faults.duplicate;
        // At most one datagram is held per direction. With A held, B goes out first and then
        // releases A, so the receiver sees B, A.
        if (!dir.held && u(m_Rng) < m_Faults.reorder) {
            dir.held = std::move(datagram);
            return;
        }
        Forward(datagram, toServer);
        if (duplicate) Forward(datagram, toServer);
        Release(dir, toServer);
    }
    void Release(Direction& dir, bool toServer) {
        if (!dir.held) return;
        Bytes d = std::move(*dir.held);
        dir.held.reset();
        if (!m_Blackhole.load()) Forward(d, toServer);
    }
    void Forward(const Bytes& d, bool toServer) {
        // Counts send attempts, so a duplicated datagram adds two. MSG_DONTWAIT loses a datagram
        // when the socket buffer is full rather than stalling the relay.
        ++m_Forwarded;
        if (toServer)
            ::send(m_Back, d.data(), d.size(), MSG_DONTWAIT);
        else
            ::sendto(m_Front, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&m_Client),
                     sizeof m_Client);
    }

    LinkFaults m_Faults;
    std::mt19937 m_Rng;
    int m_Front, m_Back;
    sockaddr_in m_Client{};
    bool m_HaveClient = false;
    std::atomic<bool> m_Stop{false}, m_Blackhole{false};
    std::atomic<uint64_t> m_Forwarded{0}, m_Dropped{0};
    std::thread m_Thread;
};

}  // namespace Vesk::Test
