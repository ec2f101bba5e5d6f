#pragma once
#include <boost/asio/io_context.hpp>

namespace Vesk::Framework {

// The one I/O thread of the process: UDP, TCP, DNS and WebSocket completions run on it. It is
// started on first use and lives until the process ends, so completions still pending when a
// channel goes away always have a context to finish on.
class NetIo {
public:
    static boost::asio::io_context& Context();
};

}  // namespace Vesk::Framework
