/*
 * Runs the network I/O of the process on one background thread and offers helpers for peer texts,
 * error texts and host names. The first use of the context starts the thread, and asynchronous
 * completions, including those of ResolveAsync, run on it. A slow completion therefore delays the
 * others.
 */
#include "framework/NetIo.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cctype>
#include <memory>
#include <thread>

#include "framework/Log.h"

namespace Vesk::Framework {
namespace {

struct IoThread {
    boost::asio::io_context context{1};
    // Keeps run() from returning while no operation is pending. It is declared after the context
    // because it is built from the context's executor.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;

    IoThread() {
        thread = std::thread([this] {
            for (;;) {
                try {
                    // An exception thrown by a completion leaves run() through here; asio allows
                    // calling it again without a restart, so the loop resumes with the remaining
                    // work. A normal return means the context was stopped.
                    context.run();
                    return;
                } catch (const std::exception& e) {
                    // A completion must not take the I/O thread down with it.
                    Log::Error("Network I/O completion failed: {0}", e.what());
                }
            }
        });
        // Never joined, which fits an instance that lives until the process ends.
        thread.detach();
    }
};

IoThread& Instance() {
    // Never destroyed: completions may still be pending at exit.
    static IoThread* s_Io = new IoThread();
    return *s_Io;
}

}  // namespace

boost::asio::io_context& NetIo::Context() { return Instance().context; }

std::string NetIo::Describe(const boost::system::error_code& ec, Action action, const std::string& peer) {
    // The system's message gets a capital first letter and then the peer: a refused receive ends
    // in " to " and the peer, while other receive errors end in " receiving from " and the peer.
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (peer.empty()) return text;
    // A refusal reads the same whichever operation met it (UDP learns of it on a receive).
    if (ec == boost::asio::error::connection_refused || action == Action::Connect) return text + " to " + peer;
    return text + (action == Action::Send ? " sending to " : " receiving from ") + peer;
}

}  // namespace Vesk::Framework

namespace Vesk::Framework {

std::string NetIo::PeerText(const boost::asio::ip::address& address, int port) {
    // Brackets keep the colons inside an IPv6 address apart from the one before the port.
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(port);
}

bool NetIo::IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(host), ec);
    // Digits and dots pass the character test, so an IPv4 literal gets this far. Failing to parse
    // as an address is what makes the text a host name.
    return static_cast<bool>(ec);
}

void NetIo::ResolveAsync(const std::string& host, ResolveHandler done) {
    using boost::asio::ip::udp;
    auto resolver = std::make_shared<udp::resolver>(Context());
    resolver->async_resolve(
        host, "",
        [resolver, host, done = std::move(done)](const boost::system::error_code& ec, udp::resolver::results_type r) {
            if (ec || r.empty()) {
                std::string why = ec ? ec.message() : std::string("no address");
                done({}, "Cannot resolve '" + host + "': " + why);
                return;
            }
            // The first IPv4 result is preferred; the first entry of the list is used only when
            // there is none.
            auto chosen = r.begin()->endpoint().address();
            for (const auto& entry : r) {
                if (entry.endpoint().address().is_v4()) {
                    chosen = entry.endpoint().address();
                    break;
                }
            }
            done(chosen, {});
        });
}

}  // namespace Vesk::Framework
