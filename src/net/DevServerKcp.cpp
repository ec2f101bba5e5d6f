/*
 * Refuses to serve KCP: the constructor ignores its arguments, Start sets the error text and
 * returns false, and Stop has nothing to undo.
 */
#include "net/DevServerKcp.h"

namespace Vesk {

struct DevServerKcp::Impl {};

DevServerKcp::DevServerKcp(boost::asio::io_context&, const DevServerOptions&, std::function<void(const std::string&)>,
                           std::atomic<uint64_t>&) {}
DevServerKcp::~DevServerKcp() = default;

bool DevServerKcp::Start(const boost::asio::ip::address&, int, std::string& error) {
    error = "kcp: serving KCP is not available in this build";
    return false;
}

void DevServerKcp::Stop() {}

}  // namespace Vesk
