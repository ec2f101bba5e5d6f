// Loopback round trips of the game's KCP channel (the calls Lua's SendMessage and
// OnReceiveMessage make, through the channel helper), measured in the same run against:
//
// - a reference KCP client and echo written here with the same engine, driven the way kcp-go
//   drives its engine: every datagram is input and followed by an update, acknowledgements that
//   move the send window flush at once, a message written is flushed at once, and the thread
//   sleeps until the earliest Check (a retransmission Check says is due is flushed then). Both
//   use the game channel's engine settings; the echo simulates loss on its own socket. The
//   channel runs against that echo with its default settings and with FlushOnSend; the reference
//   client runs against the same echo.
// - the development server (`vesk serve`), and the plain UDP and TCP channels through it.
//
// Reports round-trip time p50/p99 (64-byte packets, one in flight) and goodput (1 KiB packets,
// at most 16 in flight), then the ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dev/DevServer.h"
#include "boot/Game.h"
#include "engine/Scene.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "framework/NetworkComponent.h"
#include "net/Kcp.h"
#include "net/KcpNetworkChannel.h"
#include "net/KcpScheduler.h"
#include "net/NetworkChannelHelper.h"
#include "net/NetworkChannels.h"

using namespace Vesk;
using namespace Vesk::Framework;
using Clock = std::chrono::steady_clock;

namespace {

// Zero goodput means it was not measured, and Report and the ratio rows leave it out. lost counts
// round trips that timed out, lostPackets the goodput packets written off, so the two are never
// added together.
struct Figures {
    double p50us = 0, p99us = 0, goodputMBps = 0;
    int lost = 0;
    int lostPackets = 0;
};
// Filled by Report under the name each benchmark passes, read by main once the run is over. A
// benchmark that was filtered out or skipped has no entry, and main prints no row for it.
std::map<std::string, Figures> g_Results;

// The scheduler's millisecond clock. It is 32 bits wide and wraps, so times are compared below
// through the sign of their difference, not with a plain less-than.
uint32_t NowMs() { return KcpScheduler::NowMs(); }

// Applied to the reference client and to the engines of the echo alike, so a ratio compares how
// the engines are driven and not how they are tuned.
void Configure(Kcp& k) {
    // The game channel's settings.
    k.NoDelay(1, 10, 2, 1);
    k.WndSize(64, 64);
    k.SetMinRto(10);
}

// Sorts the samples in place and picks by index: 400 samples give p50 at index 200 and p99 at 396,
// 1,000 samples give 500 and 990. Timed-out trips are not among the samples; they show only in the
// lost count.
void Percentiles(std::vector<double>& rtts, Figures& f) {
    std::sort(rtts.begin(), rtts.end());
    // With no sample the figures stay at zero, and the indexing below would read past the end.
    if (rtts.empty()) return;
    f.p50us = rtts[rtts.size() / 2];
    f.p99us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
}

// One engine on a socket, driven as kcp-go drives its engines.
class RefSession : public Output {
public:
    // The engine gets this object as its output, so kcp is the last member: socket, peer address
    // and drop rule are set before it is constructed. An empty drop function means no simulated
    // loss.
    RefSession(int fd, const sockaddr_in& to, uint32_t conv, std::function<bool()> drop, bool writeDelay = false)
        : m_Fd(fd), m_To(to), m_Drop(std::move(drop)), m_WriteDelay(writeDelay), kcp(conv, this, nullptr) {
        Configure(kcp);
        // Gives the engine its clock before a Write or Input can reach it.
        kcp.Update(NowMs());
    }
    // The engine calls this for each datagram it wants sent. A dropped one returns just like a
    // sent one, so the engine learns of the loss only from the missing acknowledgement. With
    // MSG_DONTWAIT a full socket buffer also loses the datagram instead of blocking the loop, and
    // retransmission makes up for it.
    void output(PoolRef<ByteBuf> msg, Kcp&, void*) override {
        if (m_Drop && m_Drop()) return;
        ::sendto(m_Fd, msg->GetRaw() + msg->ReaderIndex(), size_t(msg->ReadableBytes()), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&m_To), sizeof m_To);
    }
    // A datagram: input, flush if the send window moved, update.
    void Input(const uint8_t* p, size_t n, uint32_t now) {
        // Remembered before the input, since Input moves it when an acknowledgement arrives. A
        // changed value means that send window space came free, and the flush lets queued data use
        // it without waiting for the next update. Input the engine rejects causes neither flush
        // nor update.
        const uint32_t una = kcp.GetSndUna();
        if (kcp.Input(std::span<const uint8_t>(p, n)) != 0) return;
        if (kcp.GetSndUna() != una) kcp.Flush(now);
        kcp.Update(now);
    }
    // A write: queued and flushed at once (kcp-go's default), or left to the next flush point
    // (kcp-go's write delay).
    void Write(std::span<const uint8_t> bytes, uint32_t now) {
        // Send only queues the message. With write delay it leaves with a later flush, from Input
        // or Tick; without it the flush here puts it on the wire within this call.
        ByteBuf bb(static_cast<int32_t>(bytes.size()));
        bb.WriteBytes(bytes);
        kcp.Send(bb);
        if (!m_WriteDelay) kcp.Flush(now);
    }
    // The timer: when Check is due.
    void Tick(uint32_t now) {
        // The signed difference holds across the clock's wrap: with now at 5 and Check at
        // 0xFFFFFFF0 it is 21, so the timer is due; with Check 7 ms ahead it is -7 and nothing
        // happens.
        if (static_cast<int32_t>(now - kcp.Check(now)) < 0) return;
        kcp.Update(now);
        // If Check still reports something due after the update, it is flushed here. Otherwise
        // WaitMs would go on returning 0 and the poll loop would spin until an update flushed it.
        if (static_cast<int32_t>(kcp.Check(now) - now) <= 0) kcp.Flush(now);
    }
    // How long the caller may sleep in poll: a deadline 3 ms past gives 0, one 25 ms ahead gives
    // 10. The cap makes the loops wake often enough to notice a stop request or a timeout.
    int WaitMs(uint32_t now) const { return std::clamp(static_cast<int32_t>(kcp.Check(now) - now), 0, 10); }

private:
    int m_Fd;
    sockaddr_in m_To;
    std::function<bool()> m_Drop;
    bool m_WriteDelay;

public:
    // Public because the loops take finished messages straight from the engine with Receive.
    Kcp kcp;
};

// The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
// reports it through bound. The caller owns the descriptor and closes it.
int OpenUdp(sockaddr_in& bound) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return fd;
}

// The reference echo: one engine per (peer, conversation), every message written back. Loss is
// simulated on its socket, both ways.
class RefEcho {
public:
    // The socket is opened before the thread starts, so Port is valid as soon as the constructor
    // returns and Run finds its descriptor ready.
    explicit RefEcho(double loss, uint32_t seed) : m_Loss(loss), m_Rng(seed) {
        m_Fd = OpenUdp(m_Addr);
        m_Thread = std::thread([this] { Run(); });
    }
    // The thread is joined before the socket is closed, because Run and its sessions use the
    // descriptor up to their last pass. Poll waits at most 10 ms, which bounds how long the stop
    // flag goes unseen.
    ~RefEcho() {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Fd);
    }
    int Port() const { return ntohs(m_Addr.sin_port); }

private:
    // Called on the echo's thread only, for arriving datagrams and from the sessions' output, so
    // the generator needs no lock. At a loss of 0.1 a datagram and the reply to it both get
    // through with a chance of 0.9 * 0.9 = 0.81. Without loss no random number is drawn.
    bool Drop() { return m_Loss > 0 && std::uniform_real_distribution<double>(0, 1)(m_Rng) < m_Loss; }
    void Run() {
        std::vector<uint8_t> buf(65536);
        ByteBuf message;
        while (!m_Stop.load()) {
            uint32_t now = NowMs();
            int wait = 10;
            // Sleeps until the earliest deadline among the sessions: waits of 7 and 3 ms give 3,
            // and with no session yet it stays at 10.
            for (auto& [key, s] : m_Sessions) wait = std::min(wait, s->WaitMs(now));
            pollfd pfd{m_Fd, POLLIN, 0};
            ::poll(&pfd, 1, wait);
            // Read again because poll may have slept; the old value would give the engines a time
            // that is up to 10 ms late.
            now = NowMs();
            // Empties the socket before the timers run, so that acknowledgements already received
            // count before Tick decides what to send again.
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n =
                    ::recvfrom(m_Fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) break;
                // 24 bytes is the size of a KCP segment header, so anything shorter holds no
                // segment. The loss on the way in is drawn here, before a session sees the
                // datagram.
                if (n < 24 || Drop()) continue;
                uint32_t conv =
                    uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
                // The conversation fills the low 32 bits and the sender's port the bits above, so
                // two clients using the same conversation number get separate engines. The port
                // stays in network byte order, as it serves only for identity.
                auto key = (uint64_t(from.sin_port) << 32) | conv;
                // A new key yields an empty pointer, and the session is then built with the
                // conversation number taken from the datagram, since both ends must use the same
                // one. Sessions live as long as the echo.
                auto& s = m_Sessions[key];
                if (!s) s = std::make_unique<RefSession>(m_Fd, from, conv, [this] { return Drop(); });
                s->Input(buf.data(), size_t(n), now);
                // One datagram can complete several messages, so Receive is called until it
                // returns a negative value. The buffer is reused and has to be cleared each time.
                for (;;) {
                    message.Clear();
                    if (s->kcp.Receive(message) < 0) break;
                    s->Write(message.Readable(), now);
                }
            }
            // Every session is ticked on each pass, also those that received nothing, since their
            // retransmissions depend on time alone.
            for (auto& [key, s] : m_Sessions) s->Tick(now);
        }
    }

    double m_Loss;
    std::mt19937 m_Rng;
    int m_Fd = -1;
    sockaddr_in m_Addr{};
    std::atomic<bool> m_Stop{false};
    // Touched by the echo's thread alone while it runs, so it has no lock.
    std::map<uint64_t, std::unique_ptr<RefSession>> m_Sessions;
    std::thread m_Thread;
};

// The reference client: round trips of 64-byte messages, one in flight, on this thread.
Figures RefPingPong(int port, int count, bool writeDelay = false) {
    sockaddr_in local{}, server{};
    int fd = OpenUdp(local);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    // No drop function here: the echo already simulates the loss in both directions, and dropping
    // here as well would count it twice.
    RefSession s(fd, server, writeDelay ? 8 : 7, nullptr, writeDelay);
    std::vector<uint8_t> buf(65536), small(64, 1);
    ByteBuf message;
    Figures f;
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        s.Write(small, NowMs());
        bool got = false;
        while (!got) {
            if (Clock::now() - t0 > std::chrono::seconds(2)) break;
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, s.WaitMs(NowMs()));
            const uint32_t now = NowMs();
            for (;;) {
                ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) break;
                s.Input(buf.data(), size_t(n), now);
            }
            message.Clear();
            if (s.kcp.Receive(message) >= 0) got = true;
            // Runs on the pass that delivered the message too, so what is due then, such as an
            // acknowledgement, can still go out.
            s.Tick(now);
        }
        if (!got) {
            ++f.lost;
            continue;
        }
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
    Percentiles(rtts, f);
    return f;
}

// A small game client around one channel: a scene with the event and network components, and a
// helper whose callbacks count what arrives. Nothing advances by itself; the owner has to keep
// calling Step or PumpUntil. The callbacks hold this object's address, so a Link must stay where
// it was built.
class Link {
public:
    Link(ServiceType type, int port, bool flushOnSend = false, bool shared = false) {
        RegisterNetworkChannelKinds();
        auto go = scene.CreateGameObject("Game");
        events = go->AddComponent<EventComponent>();
        network = go->AddComponent<NetworkComponent>();
        Game::SetEvent(events);
        helper = std::make_shared<NetworkChannelHelper>();
        // Set before the channel is created and connected, so no early message or connect event
        // goes uncounted.
        helper->OnReceiveMessage = [this](uint16_t, uint16_t, int16_t, const std::vector<uint8_t>& d) {
            ++received;
            receivedBytes += d.size();
        };
        helper->OnNetConnected = [this](NetworkConnectedEventArgs&) { connected = true; };
        channel = network->CreateNetworkChannel("bench", type, helper);
        // The two options exist on the KCP channel only; for the other service types the cast
        // gives null and the arguments have no effect. They are set before Connect so that they
        // hold from the first datagram.
        if (auto* k = dynamic_cast<KcpNetworkChannel*>(channel.get())) {
            k->SetFlushOnSend(flushOnSend);
            k->SetSharedScheduler(shared);
        }
        channel->Connect("127.0.0.1", port, 1);
        // Pumps for up to five seconds. The constructor reports failure through ok alone, so
        // callers test it before they send.
        ok = PumpUntil([&] { return connected; }, std::chrono::seconds(5));
    }
    ~Link() {
        // The scene is cleared while Game still has the event component, so components can use it
        // as they go. Game's pointer is reset afterwards, as the scene owned its target.
        scene.Clear();
        Game::SetEvent(nullptr);
    }
    // One frame by hand, channels before events, so that an event a channel queues can be handled
    // in the same pass.
    void Step() {
        network->UpdateChannels(0.0f, 0.0f);
        events->Update();
    }
    // The condition is tested before the deadline, so a result from the last step still counts as
    // success. Between steps the loop yields instead of sleeping, since a sleep would add its own
    // delay to the round trips measured here; the price is a busy core while waiting.
    template <class Cond>
    bool PumpUntil(Cond cond, Clock::duration timeout) {
        auto end = Clock::now() + timeout;
        while (!cond()) {
            if (Clock::now() > end) return false;
            Step();
            std::this_thread::yield();
        }
        return true;
    }

    Engine::Scene scene;
    // Both components belong to the scene; these pointers are valid until it is cleared.
    EventComponent* events = nullptr;
    NetworkComponent* network = nullptr;
    std::shared_ptr<NetworkChannelHelper> helper;
    std::shared_ptr<NetworkChannelBase> channel;
    size_t received = 0, receivedBytes = 0;
    bool connected = false, ok = false;
};

// The channel's counterpart of RefPingPong: the same 64-byte payload, one message in flight and
// the same two-second limit, so their figures can be divided by each other.
void RoundTrips(Link& link, int count, Figures& f) {
    const std::vector<uint8_t> small(64, 1);
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        size_t want = link.received + 1;
        auto t0 = Clock::now();
        link.helper->SendMessage(static_cast<uint16_t>(i), 0, 1, small);
        if (!link.PumpUntil([&] { return link.received >= want; }, std::chrono::seconds(2))) {
            ++f.lost;
            link.received = want;
            continue;
        }
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Percentiles(rtts, f);
}

// Goodput with at most 16 packets in flight, as a game paces its traffic (an unpaced flood only
// measures how fast the receiver's socket buffer overflows). A window that makes no progress for
// 200 ms counts its packets as lost.
void Goodput(Link& link, Figures& f) {
    // Each pass refills the window, pumps one step and checks for progress. It ends once the
    // packets received and those written off add up to 2,000, so lost packets cannot keep it
    // running.
    const std::vector<uint8_t> big(1024, 2);
    const size_t count = 2000, window = 16;
    size_t start = link.received, startBytes = link.receivedBytes, sent = 0, lost = 0;
    auto t0 = Clock::now();
    auto progressAt = t0;
    size_t progressCount = start;
    while (link.received - start + lost < count) {
        // Packets no longer in flight. With 16 sent and 10 back, 6 are in flight and the loop
        // below sends 10 more.
        size_t credited = link.received - start + lost;
        while (sent - credited < window && sent < count) {
            link.helper->SendMessage(1, 1, 2, big);
            ++sent;
        }
        link.Step();
        std::this_thread::yield();
        auto now = Clock::now();
        if (link.received != progressCount) {
            progressCount = link.received;
            progressAt = now;
        } else if (now - progressAt > std::chrono::milliseconds(200)) {
            // Writes off whatever is still in flight: with 16 sent, 10 back and none lost before,
            // 6 are added. That empties the window, so sending resumes on the next pass.
            lost += sent - (link.received - start + lost);
            progressAt = now;
        }
    }
    f.lostPackets = static_cast<int>(lost);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Counts only payload that came back, over the whole time including stalls. All 2,000 packets
    // of 1,024 bytes in 0.5 s would be 2,048,000 / 0.5 / 1e6, about 4.1 MB/s.
    f.goodputMBps = double(link.receivedBytes - startBytes) / secs / 1e6;
}

// Reached only after a successful measurement, since the failure paths return earlier; a failed
// benchmark therefore adds nothing to the ratios.
void Report(benchmark::State& state, const std::string& name, const Figures& f) {
    state.counters["rtt_p50_us"] = f.p50us;
    state.counters["rtt_p99_us"] = f.p99us;
    if (f.goodputMBps > 0) state.counters["goodput_MBps"] = f.goodputMBps;
    state.counters["rtt_timeouts"] = f.lost;
    g_Results[name] = f;
}

// Loss makes the tail rare and long, so more samples are taken: p99 of 1,000 leaves 9 samples
// above it, p99 of 400 only 3.
int RoundTripCount(double loss) { return loss > 0 ? 1000 : 400; }

// Starts a development server with just the transport under test, then runs the round trips and
// the goodput over one connection. The Link lives inside the loop and so is gone before the server
// is.
void Measure(benchmark::State& state, ServiceType type, double loss, const std::string& name) {
    Log::SetMinLevel(LogLevel::Error);
    DevServerOptions o;
    o.log = [](const std::string&) {};
    o.loss = loss;
    // A fixed seed, the same number the reference echo gets, keeps the simulated loss from being
    // seeded differently on each run.
    o.seed = 11;
    if (type == ServiceType::KCP)
        o.kcpPort = 0;
    else if (type == ServiceType::UDP)
        o.udpPort = 0;
    else
        o.tcpPort = 0;
    DevServer server(o);
    if (!server.Start()) {
        state.SkipWithError("server did not start");
        return;
    }
    // The options asked for port 0, so the port actually bound is read back after the start.
    int port = type == ServiceType::KCP   ? server.KcpPort()
               : type == ServiceType::UDP ? server.UdpPort()
                                          : server.TcpPort();
    Figures f;
    for (auto _ : state) {
        Link link(type, port);
        if (!link.ok) {
            state.SkipWithError("not connected");
            return;
        }
        RoundTrips(link, RoundTripCount(loss), f);
        Goodput(link, f);
    }
    state.counters["goodput_lost"] = f.lostPackets;
    Report(state, name, f);
}

// The game's channel against the reference echo.
void MeasureAgainstReference(benchmark::State& state, double loss, bool flushOnSend, const std::string& name,
                             bool shared = false) {
    Log::SetMinLevel(LogLevel::Error);
    // Declared before the Link, so the echo is still answering while the client shuts down. Only
    // round trips are taken here, which leaves the goodput at zero.
    RefEcho echo(loss, 11);
    Figures f;
    for (auto _ : state) {
        Link link(ServiceType::KCP, echo.Port(), flushOnSend, shared);
        if (!link.ok) {
            state.SkipWithError("not connected");
            return;
        }
        RoundTrips(link, RoundTripCount(loss), f);
    }
    Report(state, name, f);
}

// The reference client against the same echo.
void MeasureReference(benchmark::State& state, double loss, const std::string& name, bool writeDelay = false) {
    RefEcho echo(loss, 11);
    Figures f;
    for (auto _ : state) f = RefPingPong(echo.Port(), RoundTripCount(loss), writeDelay);
    Report(state, name, f);
}

// The last string of each wrapper is the key that main looks up, so the two must change together.
// A key ending in 10 is a run with 10 % loss.
void BM_TcpBaseline(benchmark::State& s) { Measure(s, ServiceType::Tcp, 0.0, "tcp"); }
void BM_UdpBaseline(benchmark::State& s) { Measure(s, ServiceType::UDP, 0.0, "udp"); }
void BM_Kcp(benchmark::State& s) { Measure(s, ServiceType::KCP, 0.0, "kcp"); }
void BM_KcpLoss10(benchmark::State& s) { Measure(s, ServiceType::KCP, 0.10, "kcp10"); }
void BM_RefClientVsRefEcho(benchmark::State& s) { MeasureReference(s, 0.0, "ref"); }
void BM_KcpVsRefEcho(benchmark::State& s) { MeasureAgainstReference(s, 0.0, false, "chan"); }
void BM_KcpFlushOnSendVsRefEcho(benchmark::State& s) { MeasureAgainstReference(s, 0.0, true, "chan_flush"); }
void BM_RefClientWriteDelayVsRefEcho(benchmark::State& s) { MeasureReference(s, 0.0, "ref_wd", true); }
void BM_KcpFlushOnSendSharedVsRefEcho(benchmark::State& s) {
    MeasureAgainstReference(s, 0.0, true, "chan_flush_shared", true);
}
void BM_RefClientVsRefEchoLoss10(benchmark::State& s) { MeasureReference(s, 0.10, "ref10"); }
void BM_KcpVsRefEchoLoss10(benchmark::State& s) { MeasureAgainstReference(s, 0.10, false, "chan10"); }
void BM_KcpFlushOnSendVsRefEchoLoss10(benchmark::State& s) { MeasureAgainstReference(s, 0.10, true, "chan_flush10"); }
void BM_RefClientWriteDelayVsRefEchoLoss10(benchmark::State& s) { MeasureReference(s, 0.10, "ref_wd10", true); }

}  // namespace

// One iteration, because each body already makes hundreds of round trips and works out its own
// percentiles. Real time is reported because most of a trip is spent waiting on another thread,
// which CPU time would not show.
BENCHMARK(BM_TcpBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefClientVsRefEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpVsRefEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpFlushOnSendVsRefEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefClientWriteDelayVsRefEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpFlushOnSendSharedVsRefEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefClientVsRefEchoLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpVsRefEchoLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpFlushOnSendVsRefEchoLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefClientWriteDelayVsRefEchoLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Uses count, since indexing the map would insert an empty entry and make a benchmark that
    // never ran look present.
    auto has = [](const char* k) { return g_Results.count(k) > 0; };
    // Prints the first result divided by the base, or nothing if either is missing. A p50 of 300
    // us against 200 us prints x1.50, so below 1 is better for times and above 1 for goodput.
    // Goodput appears only when both sides measured it.
    auto row = [&](const char* name, const char* key, const char* base) {
        if (!has(key) || !has(base)) return;
        auto& a = g_Results[key];
        auto& b = g_Results[base];
        std::printf("%-42s vs %-7s p50 x%.2f  p99 x%.2f", name, base, a.p50us / b.p50us, a.p99us / b.p99us);
        if (a.goodputMBps > 0 && b.goodputMBps > 0) std::printf("  goodput x%.2f", a.goodputMBps / b.goodputMBps);
        std::printf("\n");
    };
    std::printf(
        "\nreference (ref): our engine driven as kcp-go drives its engine - input and update on every\n"
        "datagram, flush when acknowledgements move the send window, flush on every write, sleep until\n"
        "Check - as client and echo, with the game channel's engine settings; the echo drops 10 %% of\n"
        "datagrams each way in the *10 rows. ref_wd, ref_wd10: the same reference client with kcp-go's\n"
        "write delay (a write waits for the next flush point, as the channel's default does).\n");
    std::printf("ratios (lower RTT and higher goodput are better):\n");
    row("channel, default settings, 0% loss", "chan", "ref");
    row("channel, FlushOnSend, 0% loss", "chan_flush", "ref");
    row("channel, FlushOnSend+SharedScheduler, 0%", "chan_flush_shared", "ref");
    row("channel, default settings, 0% loss", "chan", "ref_wd");
    row("channel, default settings, 10% loss", "chan10", "ref10");
    row("channel, FlushOnSend, 10% loss", "chan_flush10", "ref10");
    row("channel, default settings, 10% loss", "chan10", "ref_wd10");
    // The plain channels were measured without loss only, so the 10 % row shows what loss costs
    // KCP against a lossless baseline.
    for (const char* base : {"udp", "tcp"}) {
        row("channel vs vesk serve, 0% loss", "kcp", base);
        row("channel vs vesk serve, 10% loss", "kcp10", base);
    }
    // Each channel mode against the reference client that writes the same way: the default
    // (a write waits for the next flush point) against ref_wd, FlushOnSend against ref.
    std::printf("\nagainst the reference client in the matching mode (target: p99 at 10%% loss <= x1.00):\n");
    std::printf("%-12s %-5s %-9s %10s %10s %10s %10s\n", "channel", "loss", "reference", "p50 ms", "p50 ratio",
                "p99 ms", "p99 ratio");
    // key and base are names in g_Results; mode and loss are only printed.
    struct Match {
        const char *mode, *loss, *key, *base;
    };
    for (const Match& m :
         {Match{"default", "0%", "chan", "ref_wd"}, Match{"default", "10%", "chan10", "ref_wd10"},
          Match{"FlushOnSend", "0%", "chan_flush", "ref"}, Match{"FlushOnSend", "10%", "chan_flush10", "ref10"}}) {
        if (!has(m.key) || !has(m.base)) continue;
        auto& a = g_Results[m.key];
        auto& b = g_Results[m.base];
        std::printf("%-12s %-5s %-9s %10.3f %9.2fx %10.3f %9.2fx\n", m.mode, m.loss, m.base, a.p50us / 1000,
                    a.p50us / b.p50us, a.p99us / 1000, a.p99us / b.p99us);
    }
    if (has("chan_flush"))
        std::printf("channel, FlushOnSend, 0%% loss: p50 %.3f ms (target <= 1 ms)\n",
                    g_Results["chan_flush"].p50us / 1000);
    return 0;
}
