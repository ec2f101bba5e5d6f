/*
 * Turns the session's virtual notifications into event raises. A failure or timeout raises OnError
 * first and then goes to the base class, which marks the session failed and stops it, so a handler
 * hears the cause before OnClosed.
 */
#include "net/KcpChannel.h"

#include <boost/system/system_error.hpp>
#include <system_error>

#include "framework/NetIo.h"

namespace Vesk {

KcpChannel::KcpChannel() : KcpClient() {}
KcpChannel::KcpChannel(uint16_t port) : KcpClient(port) {}
KcpChannel::KcpChannel(uint16_t port, std::shared_ptr<KcpScheduler> scheduler)
    : KcpClient(port, std::move(scheduler)) {}

// The threads end here, while the events and their handlers are still alive.
KcpChannel::~KcpChannel() { Terminate(); }

void KcpChannel::HandleConnected() { OnConnected.Raise(); }

// Handlers share this one reference, so a handler that moves the buffer out takes it from those
// called after it.
void KcpChannel::HandleReceive(Framework::PoolRef<ByteBuf> bb) { OnReceive.Raise(bb); }

void KcpChannel::HandleException(int code, const std::exception& ex) {
    int socketError = 0;
    std::string text = ex.what();
    // An exception of neither system error type keeps socket error 0 and its own what() text, so
    // OnError still has something to report.
    if (auto* boostError = dynamic_cast<const boost::system::system_error*>(&ex)) {
        socketError = boostError->code().value();
        // Its what() carries the library's source location; the game gets a sentence.
        const int port = serverAddr.port();
        text = Framework::NetIo::Describe(boostError->code(), Framework::NetIo::Action::Connect,
                                          port ? Framework::NetIo::PeerText(serverAddr.address(), port) : "");
    } else if (auto* stdError = dynamic_cast<const std::system_error*>(&ex)) {
        socketError = stdError->code().value();
    }
    OnError.Raise(code, socketError, text);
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
