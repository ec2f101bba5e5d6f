/*
 * Runs one KCP conversation over one connected UDP socket. A receive completion copies each
 * datagram into `received` through Queue; Update swaps that list out, feeds the engine, hands
 * whole messages to HandleReceive, then gives the engine the messages waiting in sendList, and the
 * engine's own datagrams leave through output. Whoever fills a list calls NotifyWork, so the next
 * turn need not wait for its deadline. With a scheduler, receiving and turns share its thread;
 * without one, a private io_context thread receives while another thread calls Update. Settings
 * have to be stored before ConnectAddres, which an object completes only once.
 */
#include "net/KcpOnUdp.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <stdexcept>

#include "framework/Log.h"

namespace Vesk {

namespace asio = boost::asio;
using asio::ip::udp;
using Framework::Log;

namespace {

// A peer that floods us faster than the session thread drains is cut off here rather than
// growing memory without bound; KCP retransmits what is lost.
constexpr size_t kMaxQueuedDatagrams = 8192;
constexpr size_t kReceiveBufferSize = 65536;

}  // namespace

KcpOnUdp::KcpOnUdp() : KcpOnUdp(0) {}

KcpOnUdp::KcpOnUdp(uint16_t port) : KcpOnUdp(port, nullptr) {}

// The socket is built on m_Io, and m_Io refers to either the scheduler's context or m_OwnIo, so
// those members must stay declared in this order.
KcpOnUdp::KcpOnUdp(uint16_t port, std::shared_ptr<KcpScheduler> scheduler)
    : m_Scheduler(std::move(scheduler)), m_OwnIo(m_Scheduler ? nullptr : std::make_unique<asio::io_context>(1)),
      m_Io(m_Scheduler ? m_Scheduler->Io() : *m_OwnIo), client(m_Io), kcp(DefaultConv, this, nullptr),
      m_RecvBuffer(m_Scheduler ? 0 : kReceiveBufferSize) {
    Bind(udp::v4(), port);
}

KcpOnUdp::~KcpOnUdp() { CloseSocket(); }

// A failure does not throw: the error is kept in m_BindError and the socket is left closed, which
// ConnectAddres later notices and reports. Port 0 lets the system choose a free port.
void KcpOnUdp::Bind(const udp& protocol, uint16_t port) {
    boost::system::error_code ec, ignored;
    m_Port = port;
    client.open(protocol, ec);
    if (!ec) client.bind(udp::endpoint(protocol, port), ec);
    if (ec) {
        m_BindError = ec;
        client.close(ignored);
        Log::Error("KCP session cannot bind UDP port {0}: {1}", port, ec.message());
    }
}

uint16_t KcpOnUdp::LocalPort() const {
    boost::system::error_code ec;
    auto ep = client.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

uint32_t KcpOnUdp::NowMs() { return KcpScheduler::NowMs(); }

void KcpOnUdp::NoDelay(int32_t nodelay_, int32_t interval_, int32_t resend_, int32_t nc_) {
    nodelay = nodelay_;
    interval = interval_;
    resend = resend_;
    nc = nc_;
}

void KcpOnUdp::WndSize(int32_t sndwnd_, int32_t rcvwnd_) {
    sndwnd = sndwnd_;
    rcvwnd = rcvwnd_;
}

void KcpOnUdp::SetMtu(int32_t mtu_) { mtu = mtu_; }
void KcpOnUdp::SetMinRto(int32_t minrto) { kcp.SetMinRto(minrto); }
void KcpOnUdp::SetConv(uint32_t conv) { kcp.SetConv(conv); }
void KcpOnUdp::SetStream(bool stream) { kcp.SetStream(stream); }
bool KcpOnUdp::IsStream() const { return kcp.IsStream(); }
void KcpOnUdp::Timeout(int64_t ms) { timeout = ms; }

void KcpOnUdp::Connect(const std::string& host, int port) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
        HandleException(ReceiveError, boost::system::system_error(ec, "'" + host + "' is not a numeric address"));
        return;
    }
    // Checked before the cast to 16 bits, which would quietly turn 65537 into port 1.
    if (port < 1 || port > 65535) {
        HandleException(ReceiveError, std::invalid_argument("port " + std::to_string(port) + " is out of range"));
        return;
    }
    ConnectAddres(address, static_cast<uint16_t>(port));
}

void KcpOnUdp::ConnectAddres(const asio::ip::address& address, uint16_t port) {
    try {
        // Thrown only to reach the catch below, so the caller hears of it through HandleException
        // and sees no exception.
        if (m_Connected) throw std::logic_error("KCP session is already connected; make a new one");
        kcp.NoDelay(nodelay, interval, resend, nc);
        kcp.WndSize(sndwnd, rcvwnd);
        if (kcp.SetMtu(mtu) < 0) Log::Warning("KCP mtu {0} is below 50; keeping {1}", mtu, kcp.GetMtu());

        udp::endpoint server(address, port);
        // The socket was bound for IPv4; an IPv6 server needs a socket of its family.
        if (client.is_open() && client.local_endpoint().protocol() != server.protocol()) {
            boost::system::error_code ignored;
            client.close(ignored);
            // Bind writes m_BindError only when it fails, so an error left from the IPv4 attempt
            // would otherwise outlive a successful rebind.
            m_BindError.clear();
            Bind(server.protocol(), m_Port);
        }
        if (!client.is_open())
            throw boost::system::system_error(m_BindError ? m_BindError : asio::error::bad_descriptor, "bind");
        serverAddr = server;
        // Connecting a UDP socket fixes its peer: output can send without an address, and the
        // kernel passes on only datagrams that come from the server.
        client.connect(server);
        // OnReadable reads until the socket would block, so a blocking socket would stall every
        // session on the shared thread.
        if (m_Scheduler) client.non_blocking(true);
        // m_Fd is a plain int, so it must be written before m_Connected is set; output reads the
        // flag first and the descriptor after it.
        m_Fd = client.native_handle();
        m_Connected = true;
        // Called before receiving starts, so the subclass learns of the connection before a
        // datagram can be queued.
        HandleConnected();
        if (m_Scheduler) {
            // The socket now belongs to the scheduler's thread.
            asio::post(m_Io, [this, alive = m_ReceiveAlive] {
                if (*alive && !m_Closing.load()) StartReceive();
            });
        } else {
            // The receive has to be pending before the thread starts, because run returns as soon
            // as its context has no work. Each completion starts the next receive, which keeps the
            // thread alive until receiving ends.
            StartReceive();
            m_IoThread = std::thread([this] { m_Io.run(); });
        }
    } catch (const std::exception& e) {
        HandleException(ReceiveError, e);
    }
}

void KcpOnUdp::StartReceive() {
    if (m_Scheduler) {
        // Many sessions share the thread: wait for readiness and read into the scheduler's
        // buffer rather than keep a buffer per session.
        client.async_wait(udp::socket::wait_read, [this, alive = m_ReceiveAlive](const boost::system::error_code& ec) {
            if (*alive) OnReadable(ec);
        });
        return;
    }
    client.async_receive_from(asio::buffer(m_RecvBuffer), m_RecvFrom,
                              [this, alive = m_ReceiveAlive](const boost::system::error_code& ec, size_t n) {
                                  if (*alive) OnReceived(ec, n);
                              });
}

// The closing flag is tested first, so errors caused by our own close are not reported. Other
// failures except a cancelled wait go to HandleException, and the callers then return without
// starting another receive.
bool KcpOnUdp::ReceiveEnded(const boost::system::error_code& ec) {
    if (m_Closing.load()) return true;
    if (!ec) return false;
    if (ec != asio::error::operation_aborted) HandleException(SendError, boost::system::system_error(ec, "receive"));
    return true;
}

void KcpOnUdp::OnReceived(const boost::system::error_code& ec, size_t bytes) {
    if (ReceiveEnded(ec)) return;
    try {
        Queue(std::span<const uint8_t>(m_RecvBuffer.data(), bytes));
        NotifyWork();
        // Only after Queue has copied the bytes and the sender, since the next receive writes into
        // the same m_RecvBuffer and m_RecvFrom.
        StartReceive();
    } catch (const std::exception& e) {
        HandleException(SendError, e);
    }
}

void KcpOnUdp::OnReadable(const boost::system::error_code& ec) {
    if (ReceiveEnded(ec)) return;
    try {
        std::vector<uint8_t>& buffer = m_Scheduler->ReceiveBuffer();
        bool any = false;
        // With 100 datagrams waiting, 64 are read now; the socket is still readable, so the next
        // wait completes at once and takes the other 36.
        for (int i = 0; i < 64; ++i) {  // then the other sessions get their turn
            boost::system::error_code rec;
            size_t n = client.receive_from(asio::buffer(buffer), m_RecvFrom, 0, rec);
            if (rec == asio::error::would_block || rec == asio::error::try_again) break;
            if (rec) throw boost::system::system_error(rec, "receive");
            Queue(std::span<const uint8_t>(buffer.data(), n));
            any = true;
        }
        // One wake-up covers the whole batch.
        if (any) NotifyWork();
        StartReceive();
    } catch (const std::exception& e) {
        HandleException(SendError, e);
    }
}

void KcpOnUdp::Queue(std::span<const uint8_t> datagram) {
    auto bb = ByteBuf::Acquire(static_cast<int32_t>(datagram.size()));
    bb->WriteBytes(datagram);
    std::lock_guard lock(LOCK);
    // When the queue is full the new datagram is dropped, but the time below still advances, so a
    // peer that overfills the queue does not count as silent.
    if (received.size() < kMaxQueuedDatagrams) received.push_back(std::move(bb));
    lastTime = std::chrono::steady_clock::now();
    curAddr = m_RecvFrom;
}

// The flag is set before the wake-up so that the woken turn sees it. Without a scheduler it is set
// under m_WakeMutex; otherwise a waiter that had just found it false could go to sleep after the
// notification and miss it.
void KcpOnUdp::NotifyWork() {
    if (m_Scheduler) {
        needUpdate = true;
        m_Scheduler->Wake(*this);
        return;
    }
    {
        std::lock_guard lock(m_WakeMutex);
        needUpdate = true;
    }
    m_Wake.notify_all();
}

void KcpOnUdp::Send(Framework::PoolRef<ByteBuf> content) {
    if (!content || m_Closing.load()) return;  // a closed session would only hoard them
    {
        std::lock_guard lock(SEND_LOCK);
        sendList.push_back(std::move(content));
    }
    NotifyWork();
}

void KcpOnUdp::Send(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    auto bb = ByteBuf::Acquire(static_cast<int32_t>(bytes.size()));
    bb->WriteBytes(bytes);
    Send(std::move(bb));
}

void KcpOnUdp::Update() {
    // Cleared before the lists are taken. Work that arrives after the swaps sets it again and
    // brings another turn, whereas clearing it at the end could lose that signal.
    const bool work = needUpdate.exchange(false);

    {
        std::lock_guard lock(LOCK);
        // The swap keeps the lock short and gives the producers back an empty vector that has kept
        // its capacity.
        m_Incoming.swap(received);
    }
    // Remembered before the input is fed, so the flush test further down can tell whether
    // acknowledgements moved the send window.
    const uint32_t una = kcp.GetSndUna();
    // A datagram of another conversation or a damaged one is simply dropped.
    for (auto& bb : m_Incoming) kcp.Input(*bb);
    m_Incoming.clear();

    for (;;) {
        int32_t size = kcp.PeekSize();
        if (size < 0) break;
        try {
            auto bb = ByteBuf::Acquire(size);
            int32_t n = kcp.Receive(*bb);
            if (n < 0) break;
            if (n > 0) HandleReceive(std::move(bb));  // an empty message carries nothing to hand on
        } catch (const std::exception& e) {
            // A handler that throws costs only its own message; the loop goes on with the next
            // one.
            HandleException(ReceiveError, e);
        }
    }

    {
        std::lock_guard lock(SEND_LOCK);
        m_Outgoing.swap(sendList);
    }
    bool queued = false;
    for (auto& bb : m_Outgoing) {
        int32_t size = bb->ReadableBytes();
        if (kcp.Send(*bb) == -2)
            Log::Warning("KCP message of {0} bytes dropped: more than 255 fragments of {1} bytes", size, kcp.GetMss());
        else
            queued = true;
    }
    m_Outgoing.clear();

    const uint32_t cur = NowMs();
    // The signed difference survives the wrap of the 32-bit clock: with cur 5 and a next update at
    // 4294967290 it is 11, so the update is due; with cur 100 and next 110 it is -10, so it is
    // not.
    if (work || !m_EverUpdated || static_cast<int32_t>(cur - kcp.GetNextUpdate()) >= 0) {
        m_EverUpdated = true;
        kcp.Update(cur);
    }
    // The engine's own update flushes only at its flush points. Segments the acknowledgements let
    // into the window, retransmissions that are due (by timeout or by skipped acknowledgements),
    // and (if asked) new messages go now.
    if (kcp.GetSndUna() != una || (queued && flushOnSend.load()) || kcp.ResendDue(cur)) kcp.Flush(cur);
    // Computed last, since a flush changes what is due next. NextTurnTime and NextTurnAt both read
    // this stored value.
    kcp.SetNextUpdate(kcp.Check(cur));

    const int64_t limit = timeout.load();
    if (limit > 0) {
        std::optional<std::chrono::steady_clock::time_point> last;
        {
            std::lock_guard lock(LOCK);
            last = lastTime;
        }
        // HandleTimeout runs outside LOCK, and again on each turn for as long as the silence
        // lasts, so it has to tolerate repeated calls.
        if (last && std::chrono::steady_clock::now() - *last > std::chrono::milliseconds(limit)) HandleTimeout();
    }
}

std::chrono::steady_clock::time_point KcpOnUdp::NextTurnTime(std::chrono::steady_clock::time_point start) const {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto nowMs = duration_cast<milliseconds>(now.time_since_epoch());
    // The engine's clock is the steady clock in milliseconds, cut to 32 bits.
    const int32_t wait = static_cast<int32_t>(kcp.GetNextUpdate() - static_cast<uint32_t>(nowMs.count()));
    const auto due = steady_clock::time_point(nowMs + milliseconds(std::max(wait, 0)));
    // If the turn started at 1000 ms and the engine is due at 1025, the wait ends at 1010; if it
    // is due at 1004, it ends there. An overdue update gives a time already reached, so there is
    // no wait.
    return std::min(due, start + milliseconds(10));
}

std::optional<uint32_t> KcpOnUdp::NextTurnAt(uint32_t now) {
    if (!kcp.Idle()) return kcp.GetNextUpdate();
    const int64_t limit = timeout.load();
    if (limit <= 0) return std::nullopt;
    std::optional<std::chrono::steady_clock::time_point> last;
    {
        std::lock_guard lock(LOCK);
        last = lastTime;
    }
    if (!last) return std::nullopt;  // the silence limit counts from the first datagram
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *last);
    // With a limit of 5000 ms and the last datagram 1200 ms ago this gives 3801; the extra
    // millisecond is there because Update fires only when the silence exceeds the limit. The upper
    // bound keeps the result within reach of signed 32-bit clock comparisons.
    const int64_t left = std::clamp<int64_t>(limit - since.count() + 1, 1, 1 << 30);
    return now + static_cast<uint32_t>(left);
}

void KcpOnUdp::output(Framework::PoolRef<ByteBuf> msg, Kcp&, void*) {
    if (m_Closing.load() || !m_Connected) return;
    // Sent straight on the descriptor from the session thread: the I/O thread owns the socket
    // object for receiving, and a UDP send does not block.
    const int fd = m_Fd;
    // Only an interrupted call is tried again, and only once; every other outcome returns.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = ::send(fd, msg->GetRaw() + msg->ReaderIndex(), static_cast<size_t>(msg->ReadableBytes()),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return;
        int err = errno;
        if (err == EINTR) continue;
        // A full send buffer loses the datagram like the network would; KCP sends it again.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) return;
        HandleException(SendError, boost::system::system_error(
                                       boost::system::error_code(err, boost::system::system_category()), "send"));
        return;
    }
}

// The flag falls before the close, because the close cancels the pending wait and its completion
// may run after the session is gone.
void KcpOnUdp::CloseSocketHere() {
    *m_ReceiveAlive = false;
    boost::system::error_code ec;
    client.close(ec);
}

void KcpOnUdp::CloseSocket() {
    // Set first, so Send, output and the receive completions stop working before the descriptor
    // goes away.
    m_Closing = true;
    if (m_Scheduler) {
        // The socket is used on the scheduler's thread: close it there.
        m_Scheduler->RunAndWait([this] { CloseSocketHere(); });
        return;
    }
    if (m_IoThread.joinable()) {
        if (m_IoThread.get_id() == std::this_thread::get_id()) {
            Log::Error("KCP session closed from its own receive thread; the socket stays open");
            return;
        }
        // An asio socket must not be used from two threads at once, so the I/O thread closes it.
        // That cancels the pending receive, run is left without work, and the join returns.
        asio::post(m_Io, [this] {
            boost::system::error_code ec;
            client.close(ec);
        });
        m_IoThread.join();
    }
    boost::system::error_code ec;
    // Covers a session that never connected, and one whose I/O thread had already ended after a
    // receive error, where the posted close does not run.
    client.close(ec);
}

}  // namespace Vesk
