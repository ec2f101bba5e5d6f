#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace Vesk::Framework {

// The one I/O thread of the process: UDP, TCP, DNS and WebSocket completions run on it. It is
// started on first use and lives until the process ends, so completions still pending when a
// channel goes away always have a context to finish on.
class NetIo {
public:
    static boost::asio::io_context& Context();

    // What a socket operation was doing when it failed, for the error's sentence.
    enum class Action { Connect, Send, Receive };
    // A socket failure as a sentence naming the peer, "Connection refused to 127.0.0.1:7001",
    // without the library's source location that its exceptions carry.
    static std::string Describe(const boost::system::error_code& ec, Action action, const std::string& peer);
    // "127.0.0.1:7001", "[::1]:7001".
    static std::string PeerText(const boost::asio::ip::address& address, int port);

    // Whether `host` is worth resolving: a name of letters, digits, '-' and '.', not an address.
    static bool IsHostName(std::string_view host);
    // Resolves `host` without blocking the caller; `done` runs on the I/O thread with the first
    // IPv4 address (servers on loopback names mostly listen on IPv4), else the first one, and an
    // empty error; or with the failure as a sentence.
    using ResolveHandler = std::function<void(const boost::asio::ip::address&, const std::string& error)>;
    static void ResolveAsync(const std::string& host, ResolveHandler done);
};

}  // namespace Vesk::Framework
