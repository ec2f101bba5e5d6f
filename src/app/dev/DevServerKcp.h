#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/dev/DevServer.h"
#include "app/dev/PacketSplitter.h"

namespace Vesk {

// Shared by the development server's transports (defined beside the server).

// Sends one datagram through the simulated link of `options`: lost, duplicated or delayed, as
// `chance` (the transport's seeded draw) decides.
void SendThroughLink(boost::asio::io_context& io, const DevServerOptions& options,
                     const std::function<bool(double)>& chance, boost::asio::ip::udp::socket& socket,
                     const boost::asio::ip::udp::endpoint& to, std::shared_ptr<const std::vector<uint8_t>> bytes);

// The KCP transport of the development server.
class DevServerKcp {
public:
    DevServerKcp(boost::asio::io_context& io, const DevServerOptions& options,
                 std::function<void(const std::string&)> log, std::atomic<uint64_t>& echoed);
    ~DevServerKcp();
    bool Start(const boost::asio::ip::address& address, int port, std::string& error);
    void Stop();
    int Port() const { return m_Port; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
    int m_Port = 0;
};

}  // namespace Vesk
