#include "net/KcpChannel.h"

#include <boost/system/system_error.hpp>
#include <system_error>

namespace Vesk {

KcpChannel::KcpChannel() : KcpClient() {}
KcpChannel::KcpChannel(uint16_t port) : KcpClient(port) {}

// The threads end here, while the events and their handlers are still alive.
KcpChannel::~KcpChannel() { Terminate(); }

void KcpChannel::HandleConnected() { OnConnected.Raise(); }

void KcpChannel::HandleReceive(Framework::PoolRef<ByteBuf> bb) { OnReceive.Raise(bb); }

void KcpChannel::HandleException(int code, const std::exception& ex) {
    int socketError = 0;
    if (auto* boostError = dynamic_cast<const boost::system::system_error*>(&ex))
        socketError = boostError->code().value();
    else if (auto* stdError = dynamic_cast<const std::system_error*>(&ex))
        socketError = stdError->code().value();
    OnError.Raise(code, socketError, std::string(ex.what()));
    KcpClient::HandleException(code, ex);
}

void KcpChannel::HandleTimeout() {
    OnError.Raise(ReceiveError, 0, std::string("time out"));
    KcpClient::HandleTimeout();
}

void KcpChannel::HandleClosed() {
    if (OnClosed.HasSubscribers()) OnClosed.Raise();
}

}  // namespace Vesk
