/*
 * Connects a network channel to a KCP session and carries whole packets both ways. Connect turns
 * the user data into a conversation id, looks up a host name if needed, and ends in
 * ConnectAddress, which starts the session. Received messages are queued under RECEIVE_LOCK, and
 * Update later hands them to the framer. Sessions are used for one connection attempt each:
 * createKcp replaces the old one, and m_Generation marks lookups that a newer Connect or a close
 * has overtaken.
 */
#include "net/KcpNetworkChannel.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "framework/Log.h"
#include "framework/NetIo.h"

namespace Vesk {

using namespace Framework;

KcpNetworkChannel::KcpNetworkChannel(std::string name, std::shared_ptr<INetworkChannelHelper> helper)
    : NetworkChannelBase(std::move(name), std::move(helper)) {
    SetHeartBeatInterval(0.0f);
    createKcp();
}

KcpNetworkChannel::~KcpNetworkChannel() { destroyKcp(); }

uint16_t KcpNetworkChannel::LocalPort() const { return kcp ? kcp->LocalPort() : 0; }

void KcpNetworkChannel::createKcp() {
    destroyKcp();
    Log::Info("create kcp");
    kcp = std::make_unique<KcpChannel>(0, m_SharedScheduler ? KcpScheduler::Shared() : nullptr);
    kcp->FlushOnSend(m_FlushOnSend);
    kcp->NoDelay(1, 10, 2, 1);
    kcp->WndSize(64, 64);
    m_ConnectedToken = kcp->OnConnected.Subscribe([this] { OnConnected(); });
    m_ClosedToken = kcp->OnClosed.Subscribe([] {});
    m_ReceiveToken = kcp->OnReceive.Subscribe([this](PoolRef<ByteBuf>& bb) { OnReceive(bb); });
    m_ErrorToken = kcp->OnError.Subscribe(
        [this](int code, int socketErrorCode, const std::string& message) { OnError(code, socketErrorCode, message); });
    m_SessionUsed = false;
}

void KcpNetworkChannel::destroyKcp() {
    // Unsubscribing comes before Stop, so the closing of a session being thrown away is not
    // reported through this channel.
    if (kcp) {
        kcp->OnConnected.Unsubscribe(m_ConnectedToken);
        kcp->OnClosed.Unsubscribe(m_ClosedToken);
        kcp->OnReceive.Unsubscribe(m_ReceiveToken);
        kcp->OnError.Unsubscribe(m_ErrorToken);
        kcp->Stop();
        kcp.reset();  // joins the session thread: no event of it arrives after this
    }
    mKcpConnected = false;
}

// No value means conversation 0. any_cast matches the exact type, so each integer type is tried in
// turn; a type not listed here, such as short, ends in the exception at the bottom.
uint32_t KcpNetworkChannel::ToConv(const std::any& userData) {
    if (!userData.has_value()) return 0;
    auto fromInteger = [](auto v) -> uint32_t {
        using T = decltype(v);
        // Tested before the widening cast, which would turn -1 into 18446744073709551615 and
        // report it as too large instead of negative.
        if constexpr (std::is_signed_v<T>) {
            if (v < 0) throw std::invalid_argument("KCP conversation id must not be negative.");
        }
        if (static_cast<unsigned long long>(v) > std::numeric_limits<uint32_t>::max())
            throw std::invalid_argument("KCP conversation id is too large.");
        return static_cast<uint32_t>(v);
    };
    if (auto* v = std::any_cast<int>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<unsigned>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<long>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<long long>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<unsigned long>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<unsigned long long>(&userData)) return fromInteger(*v);
    if (auto* v = std::any_cast<double>(&userData)) {
        // Checked before the cast, because converting an out-of-range double to an integer is
        // undefined. For example 7.0 gives 7, while 7.5 is refused since its floor is 7.
        if (!std::isfinite(*v) || *v != std::floor(*v) || *v < 0 || *v > std::numeric_limits<uint32_t>::max())
            throw std::invalid_argument("KCP conversation id must be a whole number.");
        return static_cast<uint32_t>(*v);
    }
    const std::string* text = std::any_cast<std::string>(&userData);
    std::string fromChars;
    // A C string is copied so that both text types share the parsing below. A null pointer becomes
    // empty text, which is refused there.
    if (!text) {
        if (auto* c = std::any_cast<const char*>(&userData)) {
            fromChars = *c ? *c : "";
            text = &fromChars;
        }
    }
    if (text) {
        uint32_t conv = 0;
        const char* begin = text->data();
        const char* end = begin + text->size();
        while (begin < end && *begin == ' ') ++begin;
        while (end > begin && end[-1] == ' ') --end;
        // from_chars accepts no sign for an unsigned target and stops at the first non-digit. So "
        // 42 " gives 42 after trimming, "12ab" fails because ptr stops before end, and
        // "4294967296" fails with a range error.
        auto [ptr, ec] = std::from_chars(begin, end, conv);
        if (ec != std::errc() || ptr != end || begin == end)
            throw std::invalid_argument("KCP conversation id '" + *text + "' is not a number.");
        return conv;
    }
    throw std::invalid_argument("KCP user data must be a conversation id.");
}

void KcpNetworkChannel::Connect(const std::string& ipAddress, int port, std::any userData) {
    // Parsed first, so a bad id throws before the generation or the current session is touched.
    uint32_t conv = ToConv(userData);
    // Outdates any lookup still under way: if one began as generation 3 and this call makes it 4,
    // TakeResolved drops the result carrying 3.
    const uint64_t generation = ++m_Generation;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(ipAddress, ec);
    if (!ec) return ConnectAddress(address, ipAddress, port, conv);
    if (!NetIo::IsHostName(ipAddress)) {
        RaiseError(NetworkErrorCode::AddressFamilyError, 0, "Not supported address family 'Unknown'.");
        return;
    }
    // The frame goes on while the name resolves; the update after it connects.
    std::weak_ptr<NetworkChannelBase> weak = weak_from_this();
    // The callback holds a weak reference, so a pending lookup does not keep the channel alive. It
    // just stores the result; TakeResolved acts on it during Update.
    NetIo::ResolveAsync(ipAddress, [weak, generation, ipAddress, port, conv](const boost::asio::ip::address& resolved,
                                                                             const std::string& error) {
        auto self = std::static_pointer_cast<KcpNetworkChannel>(weak.lock());
        if (!self) return;
        std::lock_guard lock(self->m_ResolveMutex);
        self->m_Resolved = Resolved{generation, resolved, ipAddress, error, port, conv};
    });
}

void KcpNetworkChannel::TakeResolved() {
    std::optional<Resolved> r;
    {
        std::lock_guard lock(m_ResolveMutex);
        if (!m_Resolved) return;
        // Taken out under the lock but handled after it, so the lookup callback is not held up
        // while the connection is made.
        r.swap(m_Resolved);
    }
    if (r->generation != m_Generation) return;
    if (!r->error.empty()) return RaiseError(NetworkErrorCode::ConnectError, 0, r->error);
    ConnectAddress(r->address, r->host, r->port, r->conv);
}

void KcpNetworkChannel::ConnectAddress(const boost::asio::ip::address& address, const std::string& ipAddress, int port,
                                       uint32_t conv) {
    // A session is given its scheduler when it is built, so a changed setting takes effect through
    // a new session.
    const bool schedulerChanged = kcp && (kcp->Scheduler() != nullptr) != m_SharedScheduler;
    // A session that has been through a connect attempt is replaced even for the same address and
    // port, since a stopped or failed one cannot be started again. The first Connect can use the
    // session made by the constructor.
    if ((mIpAddr && *mIpAddr != ipAddress) || (mPort != 0 && mPort != port) || m_SessionUsed || !kcp ||
        schedulerChanged)
        createKcp();
    mIpAddr = ipAddress;
    mPort = port;
    m_Conv = conv;
    kcp->SetConv(conv);
    m_SessionUsed = true;
    kcp->ConnectAddres(address, static_cast<uint16_t>(port));
    // The connect step set the no-delay minimum again; ours holds for the whole connection.
    kcp->SetMinRto(MinRto);
    // OnConnected is raised on this thread during the connect step, so the flag already tells the
    // outcome. A failed attempt leaves it false and the session is not started.
    if (mKcpConnected) kcp->Start();
}

void KcpNetworkChannel::SetFlushOnSend(bool on) {
    // Remembered as well as applied, because createKcp passes it to each later session.
    m_FlushOnSend = on;
    if (kcp) kcp->FlushOnSend(on);
}

void KcpNetworkChannel::OnConnected() {
    // Set before listeners are told, so a packet sent from the connected notification passes the
    // check in SendKCP.
    mKcpConnected = true;
    RaiseConnected({});
}

void KcpNetworkChannel::OnError(int code, int socketErrorCode, const std::string& message) {
    try {
        RaiseError(static_cast<NetworkErrorCode>(code), socketErrorCode, message);
    } catch (const NetworkException& e) {
        // The session thread has no caller to take it.
        Log::Error("KCP channel '{0}' error {1}: {2}", Name(), code, e.what());
    }
}

void KcpNetworkChannel::OnReceive(PoolRef<ByteBuf>& bb) {
    if (!bb) return;
    {
        // The session's thread adds here while Update takes messages out, so the queue is touched
        // under this lock. The move keeps the buffer from returning to the pool after the event.
        std::lock_guard lock(RECEIVE_LOCK);
        m_ReceivePool.push_back(std::move(bb));
    }
    ResetHeartBeatOnReceive();
}

void KcpNetworkChannel::SendKCP(PoolRef<Packet> packet) {
    if (!mKcpConnected || !kcp) {
        RaiseError(NetworkErrorCode::SendError, 0, "kcp is not active.");
        return;
    }
    m_SendStream.Reset();
    try {
        if (!m_Helper->Serialize(std::move(packet), m_SendStream)) {
            RaiseError(NetworkErrorCode::SerializeError, 0, "Serialized packet failure.");
            return;
        }
    } catch (const NetworkException&) {
        // RaiseError inside the try may itself throw this type; passing it on keeps one failure
        // from being reported twice.
        throw;
    } catch (const std::exception& e) {
        RaiseError(NetworkErrorCode::SerializeError, 0, e.what());
        return;
    }
    // An empty result is neither sent nor counted; the engine refuses empty messages.
    if (m_SendStream.Length() == 0) return;
    // The bytes are copied into a buffer of their own, because m_SendStream is reset and reused
    // for the next packet.
    auto bb = ByteBuf::Acquire();
    bb->Clear();
    bb->Capacity(static_cast<int32_t>(m_SendStream.Length()));
    bb->WriteBytes(m_SendStream.Bytes());
    kcp->Send(std::move(bb));
    CountSent();
}

void KcpNetworkChannel::Update(float, float realElapseSeconds) {
    // Comes before the connected check: a host name's lookup finishes while the channel is still
    // unconnected, and this call is what connects it.
    TakeResolved();
    if (!mKcpConnected) return;
    ProcessReceive();
    m_ReceivePacketPool.Update();
    UpdateHeartBteat(realElapseSeconds);
}

void KcpNetworkChannel::ProcessReceive() {
    {
        std::lock_guard lock(RECEIVE_LOCK);
        if (m_ReceivePool.empty()) return;
        // The swap keeps the lock short, so the session's thread does not wait while messages are
        // being framed.
        m_Processing.swap(m_ReceivePool);
    }
    while (!m_Processing.empty()) {
        PoolRef<ByteBuf> bb = std::move(m_Processing.front());
        // Removed before framing, so a message whose handling throws is not handled again on the
        // next update.
        m_Processing.pop_front();
        m_Framer.TakeMessage(bb->Readable(), "kcp");
    }
}

void KcpNetworkChannel::DoClose() {
    // Keeps a lookup still under way from reconnecting a channel that has been closed.
    ++m_Generation;
    // Done before taking RECEIVE_LOCK: destroying the old session may wait for its thread, which
    // may itself be waiting for that lock in OnReceive. With that session gone, nothing of it can
    // refill the queue cleared below.
    createKcp();
    std::lock_guard lock(RECEIVE_LOCK);
    m_ReceivePool.clear();
}

void KcpNetworkChannel::Shutdown() {
    NetworkChannelBase::Shutdown();
    // Last, because a close through DoClose leaves a fresh session behind.
    destroyKcp();
}

}  // namespace Vesk
