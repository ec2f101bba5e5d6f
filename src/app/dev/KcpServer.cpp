/*
 * Carries many KCP conversations over one UDP socket. A datagram is matched to a session by sender
 * address and conversation id and fed to that session's engine; the messages it completes go to
 * the handler, and engine output leaves through SendDatagram. Sessions and the delivery flags
 * belong to the I/O thread, so Send posts its work there when called from elsewhere. After input
 * or a send the session gets an immediate scheduler turn, because its next due time may have
 * moved.
 */
#include "app/dev/KcpServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "framework/Log.h"

namespace Vesk {

namespace asio = boost::asio;
using asio::ip::udp;
using Framework::Log;
using clock_type = std::chrono::steady_clock;

// Each step folds the running hash back in, so port and conversation id do not simply cancel out.
// IPv4 addresses hash as integers, others through their text form.
size_t KcpPeerHash::operator()(const KcpPeer& p) const {
    const auto& a = p.endpoint.address();
    size_t h = a.is_v4() ? std::hash<uint32_t>()(a.to_v4().to_uint()) : std::hash<std::string>()(a.to_string());
    h ^= (size_t(p.endpoint.port()) << 1) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= size_t(p.conv) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// One peer's engine and its schedule. The constructor registers it with the scheduler and the
// destructor removes it, so erasing it from m_Sessions also ends its turns. The engine and the
// scheduler are given this object itself, so it must not move; the map therefore holds it by
// unique_ptr.
struct KcpServer::Session : Output, KcpScheduler::Task {
    Session(KcpServer& server, const KcpPeer& peer) : server(server), peer(peer), kcp(peer.conv, this, nullptr) {
        const KcpServerOptions& o = server.m_Options;
        kcp.NoDelay(o.nodelay, o.interval, o.resend, o.nc);
        kcp.WndSize(o.sndwnd, o.rcvwnd);
        kcp.SetMtu(o.mtu);
        kcp.SetMinRto(o.minRto);
        kcp.Update(KcpScheduler::NowMs());
        server.m_Scheduler.Add(*this);
    }
    ~Session() override { server.m_Scheduler.Remove(*this); }
    void output(Framework::PoolRef<ByteBuf> msg, Kcp&, void*) override { server.SendDatagram(peer.endpoint, *msg); }

    Next Turn(uint32_t now) override {
        if (server.m_Stopped.load()) return {true, std::nullopt};
        const int64_t idleLimit = server.m_Options.idleTimeoutMs;
        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - lastSeen);
        // Forget only posts the erase: destroying the session here would free the object whose
        // Turn is still running.
        if (idleLimit > 0 && silent.count() > idleLimit) {
            server.Forget(peer);
            return {true, std::nullopt};
        }
        // The signed difference survives the wrap of the 32-bit millisecond clock: now 5 and next
        // update 4294967291 give 10, so the update is due.
        if (static_cast<int32_t>(now - kcp.GetNextUpdate()) >= 0) kcp.Update(now);
        // Update flushes only at its flush points; a retransmission that is due goes now.
        if (kcp.ResendDue(now)) kcp.Flush(now);
        // Asked after the update and the flush, so that the next time accounts for what they just
        // sent.
        kcp.SetNextUpdate(kcp.Check(now));
        if (!kcp.Idle()) return {false, kcp.GetNextUpdate()};
        // Nothing to send: only the silence limit, or a datagram, needs this engine again.
        if (idleLimit <= 0) return {};
        // The extra millisecond matches the strict comparison above: with a limit of 60000 and
        // 20000 ms of silence, the next turn is 40001 ms away, when the silence first exceeds the
        // limit.
        return {false, now + static_cast<uint32_t>(idleLimit - silent.count() + 1)};
    }

    KcpServer& server;
    KcpPeer peer;
    Kcp kcp;
    // Starts at creation, so a session opened by Send gets the full idle limit. Accepted datagrams
    // renew it; sending does not.
    clock_type::time_point lastSeen = clock_type::now();
};

// m_OwnIo is declared before m_Io, so the context exists when the reference binds to it. The
// receive buffer holds the largest possible UDP payload.
KcpServer::KcpServer(KcpServerOptions options)
    : m_Options(std::move(options)), m_OwnIo(std::make_unique<asio::io_context>(1)), m_Io(*m_OwnIo), m_Socket(m_Io),
      m_Scheduler(m_Io), m_RecvBuffer(65536), m_Rng(m_Options.seed) {
    Bind();
}

// m_OwnIo stays empty here, which is how Start knows not to launch a thread.
KcpServer::KcpServer(asio::io_context& io, KcpServerOptions options)
    : m_Options(std::move(options)), m_Io(io), m_Socket(m_Io), m_Scheduler(m_Io), m_RecvBuffer(65536),
      m_Rng(m_Options.seed) {
    Bind();
}

KcpServer::~KcpServer() { Stop(); }

void KcpServer::Bind() {
    udp::endpoint at(asio::ip::make_address(m_Options.address), m_Options.port);
    m_Socket.open(at.protocol());
    m_Socket.bind(at);
    // Makes send_to report would_block on a full buffer instead of stalling the I/O thread.
    m_Socket.non_blocking(true);
    // Read back from the socket because with port 0 the system picks the port.
    m_Local = m_Socket.local_endpoint();
    m_Port = m_Local.port();
}

void KcpServer::Start() {
    if (m_Started || m_Stopped.load()) return;
    m_Started = true;
    Note("kcp: listening on " + m_Local.address().to_string() + ":" + std::to_string(m_Port));
    // Queued before the thread starts; without pending work run() could return at once.
    StartReceive();
    if (m_OwnIo) m_Thread = std::thread([this] { m_Io.run(); });
}

// Can run twice during one Stop, so it ignores close errors and tolerates an already empty map.
void KcpServer::Close() {
    boost::system::error_code ec;
    m_Socket.close(ec);
    m_Sessions.clear();
    m_SessionCount = 0;
}

void KcpServer::Stop() {
    // The exchange lets exactly one caller start the closing, while later callers may still join
    // the thread.
    const bool first = !m_Stopped.exchange(true);
    if (!m_Thread.joinable()) {
        if (first) Close();  // our io is not running, or the caller is on its thread
        return;
    }
    // A thread cannot join itself, so the join is left to a later Stop or the destructor on
    // another thread. Close is posted so that the session being delivered outlives the handler
    // call.
    if (m_Thread.get_id() == std::this_thread::get_id()) {  // from the handler: finish on the way out
        if (first) asio::post(m_Io, [this] { Close(); });
        return;
    }
    if (first) asio::post(m_Io, [this] { Close(); });
    m_Thread.join();
    // A receive that completes between the exchange and the post can let run() return before the
    // posted Close is handled; this call then does the closing.
    Close();
}

void KcpServer::Note(const std::string& line) {
    if (m_Options.log)
        m_Options.log(line);
    else
        Log::Info("{0}", line);
}

// A probability of 0 draws nothing from the generator, so a disabled fault does not shift the
// random sequence of the other.
bool KcpServer::Chance(double p) { return p > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_Rng) < p; }

// True means accepted for queueing, not delivered: SendHere still drops the message if a new
// session would exceed maxSessions.
bool KcpServer::Send(const KcpPeer& peer, std::span<const uint8_t> bytes) {
    if (m_Stopped.load() || bytes.empty()) return false;
    // With an mtu of 1400 and KCP's 24-byte segment header this is 255 * 1376 = 350880 bytes.
    const size_t limit = size_t(Kcp::IKCP_FRAGMENTS_MAX) * size_t(m_Options.mtu - int32_t(Kcp::IKCP_OVERHEAD));
    if (bytes.size() > limit) {
        Log::Warning("KCP message of {0} bytes not sent: more than 255 fragments", bytes.size());
        return false;
    }
    // Copied because the caller's bytes need not outlive this call, while a posted send runs
    // later.
    auto bb = ByteBuf::Acquire(static_cast<int32_t>(bytes.size()));
    bb->WriteBytes(bytes);
    if (m_Io.get_executor().running_in_this_thread()) {
        SendHere(peer, *bb);
        return true;
    }
    asio::post(m_Io, [this, peer, message = std::shared_ptr<ByteBuf>(bb.release(), Framework::ReferenceReleaser{})] {
        if (!m_Stopped.load()) SendHere(peer, *message);
    });
    return true;
}

void KcpServer::SendHere(const KcpPeer& peer, ByteBuf& message) {
    Session* session = Find(peer, true);
    if (!session) return;
    session->kcp.Send(message);
    // An answer to what is being delivered goes out with its acknowledgements, after the delivery.
    if (session == m_Delivering) {
        m_Answered = true;
        return;
    }
    if (m_Options.flushOnSend) session->kcp.Flush(KcpScheduler::NowMs());
    m_Scheduler.TurnNow(*session);
}

void KcpServer::Forget(const KcpPeer& peer) {
    asio::post(m_Io, [this, peer] {
        if (m_Stopped.load()) return;
        // Looked up again by key, since the session may have gone before this task runs.
        auto it = m_Sessions.find(peer);
        if (it == m_Sessions.end()) return;
        Note("kcp: peer " + peer.endpoint.address().to_string() + ":" + std::to_string(peer.endpoint.port()) +
             " conversation " + std::to_string(peer.conv) + " forgotten after silence");
        m_Sessions.erase(it);
        m_SessionCount = m_Sessions.size();
    });
}

void KcpServer::StartReceive() {
    // Only one receive is outstanding at a time. It is renewed after OnDatagram returns, so
    // m_RecvBuffer and m_RecvFrom stay unchanged while a datagram is processed.
    m_Socket.async_receive_from(asio::buffer(m_RecvBuffer), m_RecvFrom,
                                [this](const boost::system::error_code& ec, size_t n) {
                                    if (m_Stopped.load() || ec == asio::error::operation_aborted) return;
                                    if (!ec) OnDatagram(n);
                                    // A failed receive (e.g. an ICMP error of an earlier send) does
                                    // not end the server.
                                    else
                                        Log::Debug("KCP server receive: {0}", ec.message());
                                    StartReceive();
                                });
}

// Returns null for an unknown peer when create is false or the session limit is reached. The
// pointer stays valid across rehashing, until the session is erased.
KcpServer::Session* KcpServer::Find(const KcpPeer& peer, bool create) {
    auto it = m_Sessions.find(peer);
    if (it != m_Sessions.end()) return it->second.get();
    if (!create || m_Sessions.size() >= m_Options.maxSessions) return nullptr;
    auto session = std::make_unique<Session>(*this, peer);
    Session* raw = session.get();
    m_Sessions.emplace(peer, std::move(session));
    m_SessionCount = m_Sessions.size();
    return raw;
}

void KcpServer::OnDatagram(size_t bytes) {
    // The length check also guarantees the four bytes read below.
    if (bytes < Kcp::IKCP_OVERHEAD || Chance(m_Options.loss)) return;
    const uint8_t* p = m_RecvBuffer.data();
    // The conversation id leads the datagram in little-endian order: bytes 01 02 00 00 give 513.
    KcpPeer peer{m_RecvFrom, uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)};
    std::span<const uint8_t> datagram(p, bytes);

    auto it = m_Sessions.find(peer);
    Session* session = nullptr;
    uint32_t una = 0;
    if (it != m_Sessions.end()) {
        session = it->second.get();
        // Taken before Input, so that the comparison after delivery shows whether the peer
        // acknowledged anything.
        una = session->kcp.GetSndUna();
        if (session->kcp.Input(datagram) != 0) return;
    } else {
        // Admit a new peer only with a datagram its engine accepts.
        if (m_Sessions.size() >= m_Options.maxSessions) return;
        // Not in the map until Input succeeds; on rejection its destructor takes it off the
        // scheduler again.
        auto fresh = std::make_unique<Session>(*this, peer);
        una = fresh->kcp.GetSndUna();
        if (fresh->kcp.Input(datagram) != 0) return;
        session = fresh.get();
        m_Sessions.emplace(peer, std::move(fresh));
        m_SessionCount = m_Sessions.size();
        Note("kcp: peer " + peer.endpoint.address().to_string() + ":" + std::to_string(peer.endpoint.port()) +
             " conversation " + std::to_string(peer.conv));
    }
    session->lastSeen = clock_type::now();
    // While this is set, SendHere only queues answers to this session and sets m_Answered, so one
    // flush below carries them all.
    m_Delivering = session;
    m_Answered = false;
    Deliver(*session);
    m_Delivering = nullptr;
    // Acknowledgements (and the answers the handler queued) go now, not at the next flush point;
    // otherwise only what the acknowledgements let into the window does.
    if (m_Options.ackNoDelay || (m_Answered && m_Options.flushOnSend) || session->kcp.GetSndUna() != una)
        session->kcp.Flush(KcpScheduler::NowMs());
    m_Scheduler.TurnNow(*session);
}

// Hands over every message that is complete, as one datagram can finish several. Empty messages do
// not reach the handler.
void KcpServer::Deliver(Session& session) {
    for (;;) {
        int32_t size = session.kcp.PeekSize();
        if (size < 0) return;
        auto bb = ByteBuf::Acquire(size);
        int32_t n;
        try {
            n = session.kcp.Receive(*bb);
        } catch (const std::exception& e) {
            Log::Error("KCP server: message from {0}:{1} lost: {2}", session.peer.endpoint.address().to_string(),
                       session.peer.endpoint.port(), e.what());
            continue;
        }
        if (n < 0) return;
        if (n == 0) continue;
        if (m_Handler) {
            // A std::exception from the handler costs only this message; the loop goes on and the
            // I/O thread survives.
            try {
                m_Handler(session.peer, *bb);
            } catch (const std::exception& e) {
                Log::Error("KCP server message handler failed: {0}", e.what());
            }
        }
    }
}

void KcpServer::SendDatagram(const udp::endpoint& to, const ByteBuf& datagram) {
    // Loss is drawn once, before duplication, so both copies share one fate.
    if (Chance(m_Options.loss)) return;
    const int copies = Chance(m_Options.dup) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        boost::system::error_code ec;
        m_Socket.send_to(asio::buffer(datagram.Readable().data(), datagram.Readable().size()), to, 0, ec);
        // A full buffer loses the datagram as the network would; KCP sends it again.
        if (ec && ec != asio::error::would_block) Log::Debug("KCP server send: {0}", ec.message());
    }
}

}  // namespace Vesk
