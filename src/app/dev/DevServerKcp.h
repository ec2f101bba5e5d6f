#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>

#include "app/dev/DevServer.h"

namespace Vesk {

// The KCP transport of the development server.
class DevServerKcp {
public:
    DevServerKcp(boost::asio::io_context& io, const DevServerOptions& options, std::function<void(const std::string&)> log,
                 std::atomic<uint64_t>& echoed);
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
