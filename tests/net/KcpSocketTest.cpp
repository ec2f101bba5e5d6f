// The KCP session on real UDP sockets on 127.0.0.1, against the development server, with a lossy
// relay between the two where the case asks for one.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <tuple>

#include "KcpTestLink.h"
#include "KcpTestRelay.h"
#include "KcpTestSession.h"
#include "app/dev/KcpServer.h"
#include "framework/CaptureLogSink.h"
#include "net/KcpChannel.h"
#include "support/Support.h"

namespace Vesk::Test {
namespace {

using namespace std::chrono_literals;

// One run of the relay test. The two fault sets are independent: `faults` acts in the relay
// between client and server, while `serverLoss` and `serverDup` go into the server's own options.
// Leaving the last two out means the server adds no trouble of its own.
struct RelayCase {
    const char* name;
    LinkFaults faults;
    double serverLoss = 0, serverDup = 0;  // the server's own simulated bad network
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its output,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class KcpRelayTest : public ::testing::TestWithParam<RelayCase> {};

// Sends 120 messages through the relay and compares both ends with what was sent: `echo.received`
// shows what reached the server, `rec.messages` what came back. A mismatch therefore tells which
// direction lost, repeated or reordered something.
TEST_P(KcpRelayTest, EveryMessageArrivesOnceInOrderBothWays) {
    const RelayCase& c = GetParam();
    KcpServerOptions options;
    options.loss = c.serverLoss;
    options.dup = c.serverDup;
    // The server's faults, the relay's faults and the message contents below all start from the
    // case's seed, so a rerun repeats the same random choices, thread timing aside.
    options.seed = c.faults.seed;
    EchoServer echo(options);
    LossyUdpRelay relay(echo.server.Port(), c.faults);
    Recorder rec;
    // Declared after the recorder and so destroyed before it: the channel's callbacks write into
    // `rec`, which has to outlive the session.
    KcpChannel ch;
    rec.Attach(ch);
    ConnectLikeTheGame(ch, 4242, relay.Port());
    EXPECT_EQ(rec.connected.load(), 1) << "connected as soon as the socket is";
    ch.Start();

    std::mt19937 rng(c.faults.seed);
    std::vector<Bytes> sent;
    for (int i = 0; i < 120; ++i) {
        // When `i` is a multiple of 8 the size is 1 to 5000 bytes, so many of those messages need
        // several fragments; the rest are 1 to 400 bytes. The leading 1 keeps a message from being
        // empty.
        sent.push_back(RandomBytes(rng, i % 8 == 0 ? 1 + rng() % 5000 : 1 + rng() % 400));
        // Odd messages take one send path and even ones the other. Both feed the same stream, so
        // mixing them must not disturb the order.
        if (i % 2)
            SendBytes(ch, sent.back());
        else
            SendSpan(ch, sent.back());
    }
    // The wait accepts more messages than were sent, so a duplicate does not hang it; the exact
    // size check further down is what catches one.
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= sent.size(); }, 60s))
        << "echoed " << rec.MessageCount() << "/" << sent.size() << ", server got " << echo.Count(4242);
    // By the time Stop returns the closed event has been raised, which is why the count is read
    // without waiting.
    ch.Stop();
    EXPECT_EQ(rec.closed.load(), 1);
    {
        // This block gives up the recorder's lock before the server's is taken, so the two are not
        // held together. The sizes are asserted first because the loop indexes both vectors.
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.messages.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(rec.messages[i], sent[i]) << "echo " << i;
        EXPECT_TRUE(rec.errors.empty()) << std::get<2>(rec.errors.front());
    }
    std::lock_guard lock(echo.mutex);
    ASSERT_EQ(echo.received[4242].size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(echo.received[4242][i], sent[i]) << "server " << i;
    // Guards against a lossy case that passes without having lost a datagram, which would prove
    // nothing about retransmission.
    if (c.faults.drop > 0) {
        EXPECT_GT(relay.Dropped(), 0u);
    }
}

// The server can run on an io_context its owner runs (the development server's own thread).
TEST(KcpSocketTest, ServerOnACallersIoContext) {
    boost::asio::io_context io;
    std::vector<std::string> lines;
    KcpServerOptions options;
    options.log = [&](const std::string& line) { lines.push_back(line); };  // I/O thread, read after join
    KcpServer server(io, options);
    server.SetMessageHandler([&](const KcpPeer& peer, ByteBuf& m) { server.Send(peer, m.Readable()); });
    // Start comes before the thread that runs `io`: `run()` returns as soon as the context has no
    // work, so the server's first pending operation has to be there already.
    server.Start();
    std::thread ioThread([&] { io.run(); });
    {
        // At the end of this block the lock is released first, then the channel is destroyed, then
        // the recorder, all while the server is still running.
        Recorder rec;
        KcpChannel ch;
        rec.Attach(ch);
        ConnectLikeTheGame(ch, 5, server.Port());
        ch.Start();
        SendBytes(ch, Bytes{4, 5, 6});
        ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 1; }, 10s));
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.messages[0], (Bytes{4, 5, 6}));
    }
    // Stop is posted so that it runs on the I/O thread, in turn with the server's handlers. With
    // the server's work gone, `run()` returns and the join can finish.
    boost::asio::post(io, [&] { server.Stop(); });
    ioThread.join();
    // One line for the start and one for the new peer; echoing a message adds none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kcp: listening on 127.0.0.1:" + std::to_string(server.Port()));
    // `rfind(prefix, 0) == 0` is a starts-with test. The client's port is picked by the kernel, so
    // the text after the prefix is not compared whole.
    EXPECT_EQ(lines[1].rfind("kcp: peer 127.0.0.1:", 0), 0u);
    EXPECT_NE(lines[1].find(" conversation 5"), std::string::npos);
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Relays, KcpRelayTest,
                         ::testing::Values(RelayCase{"direct", {0, 0, 0, 1}},
                                           RelayCase{"lossy10", {0.10, 0.10, 0.10, 2}},
                                           RelayCase{"lossy30", {0.30, 0.20, 0.30, 3}},
                                           RelayCase{"server_simulates_loss", {0, 0, 0.1, 4}, 0.2, 0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest message crosses a real socket whole; one byte more is dropped with a warning and the
// messages around it still arrive.
TEST(KcpSocketTest, OversizedMessageIsDroppedOthersArrive) {
    Framework::ScopedLogCapture log;
    EchoServer echo;
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    ConnectLikeTheGame(ch, 11, echo.server.Port());
    ch.Start();
    std::mt19937 rng(12);
    // The limit is 255 fragments of 1376 bytes, which is a 1400-byte datagram less the 24-byte
    // segment header: 255 * 1376 = 350880. One byte more would need a 256th fragment.
    const Bytes before = RandomBytes(rng, 10), largest = RandomBytes(rng, 350880), tooBig = RandomBytes(rng, 350881),
                after = RandomBytes(rng, 10);
    // Walks over pointers because an initializer list of `Bytes` would copy the two large
    // payloads.
    for (const Bytes* m : {&before, &largest, &tooBig, &after}) SendBytes(ch, *m);
    // Three, not four: the oversized message never reaches the server. Once `after` has arrived,
    // the message sent before it has been dealt with, so the warning can be looked up without
    // another wait.
    ASSERT_TRUE(WaitUntil([&] { return echo.Count(11) >= 3; }, 30s));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "KCP message of 350881 bytes dropped"));
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 3; }, 30s)) << "the echoes come back too";
    {
        std::lock_guard lock(echo.mutex);
        EXPECT_EQ(echo.received[11], (std::vector<Bytes>{before, largest, after}));
    }
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.messages, (std::vector<Bytes>{before, largest, after}));
}

// The server pushes messages from another thread to a peer it has heard from.
TEST(KcpSocketTest, ServerSendsFromAnyThread) {
    KcpServer server;
    std::mutex mutex;
    std::optional<KcpPeer> peer;
    // Runs on the server's thread and only notes who wrote. It sends no answer, so whatever the
    // client receives comes from the Send calls made on the test's thread.
    server.SetMessageHandler([&](const KcpPeer& p, ByteBuf&) {
        std::lock_guard lock(mutex);
        peer = p;
    });
    server.Start();
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    ConnectLikeTheGame(ch, 31, server.Port());
    ch.Start();
    SendBytes(ch, Bytes{'h', 'i'});
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return peer.has_value();
        },
        10s));
    KcpPeer to;
    {
        std::lock_guard lock(mutex);
        to = *peer;
    }
    EXPECT_EQ(to.conv, 31u);
    // There is no relay here, so the address the server saw is the client's own socket.
    EXPECT_EQ(to.endpoint.port(), ch.LocalPort());
    for (uint8_t i = 0; i < 20; ++i) EXPECT_TRUE(server.Send(to, Bytes{i}));
    // The two refused sends must leave no trace in the stream: the client still gets exactly the
    // bytes 0 to 19 at the first twenty places.
    EXPECT_FALSE(server.Send(to, Bytes{})) << "nothing to send";
    EXPECT_FALSE(server.Send(to, Bytes(350881, 0))) << "more than 255 fragments";
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 20; }, 10s));
    {
        std::lock_guard lock(rec.mutex);
        for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(rec.messages[i], Bytes{i});
    }
    ch.Stop();
    server.Stop();
    EXPECT_FALSE(server.Send(to, Bytes{1})) << "stopped";
}

// Several clients, each with its own conversation, share one server.
TEST(KcpSocketTest, ServerKeepsOneEnginePerPeer) {
    EchoServer echo;
    // Held by pointer because a `Recorder` contains a mutex and cannot be moved when the vector
    // grows; its address also stays fixed for the attached channel.
    std::vector<std::unique_ptr<Recorder>> recs;
    std::vector<std::unique_ptr<KcpChannel>> channels;
    for (uint32_t conv : {1u, 2u, 3u}) {
        recs.push_back(std::make_unique<Recorder>());
        channels.push_back(std::make_unique<KcpChannel>());
        recs.back()->Attach(*channels.back());
        ConnectLikeTheGame(*channels.back(), conv, echo.server.Port());
        channels.back()->Start();
    }
    // The length gives the round and the fill byte the client: round `i` = 4 for client `k` = 2 is
    // five bytes of value 2. A message delivered to the wrong client or out of order therefore
    // differs from the expected one.
    for (int i = 0; i < 30; ++i)
        for (size_t k = 0; k < channels.size(); ++k) SendBytes(*channels[k], Bytes(1 + i, static_cast<uint8_t>(k)));
    for (size_t k = 0; k < channels.size(); ++k) {
        ASSERT_TRUE(WaitUntil([&] { return recs[k]->MessageCount() >= 30; }, 30s)) << "client " << k;
        std::lock_guard lock(recs[k]->mutex);
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(recs[k]->messages[size_t(i)], Bytes(size_t(1 + i), static_cast<uint8_t>(k)));
    }
    EXPECT_EQ(echo.server.SessionCount(), 3u);
    channels.clear();
}

// A datagram of another conversation is ignored even when it is well formed.
TEST(KcpSocketTest, DatagramOfAnotherConversationIsIgnored) {
    // A bare UDP socket plays the server, so the test decides each segment the client receives.
    int fakeServer = BindLoopbackUdp();
    Recorder rec;
    {
        KcpChannel ch;
        rec.Attach(ch);
        ConnectLikeTheGame(ch, 77, LocalPortOf(fakeServer));
        ch.Start();
        SendBytes(ch, Bytes{1});
        // Learn the client's address from its first datagram.
        uint8_t buf[2048];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        pollfd pfd{fakeServer, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
        ssize_t n = ::recvfrom(fakeServer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        // 24 bytes is the size of a KCP segment header, the least a datagram must hold to be
        // parsed.
        ASSERT_GE(n, 24);
        EXPECT_EQ(ParseDatagram(Bytes(buf, buf + n)).front().conv, 77u);

        auto sendTo = [&](const Bytes& d) {
            ::sendto(fakeServer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        };
        const Bytes wrong = {'w'}, good = {'g'}, good2 = {'h'};
        // Command 81 is a push and 82 an acknowledgement. This push has the number the client
        // expects next, 0, but conversation 78 instead of 77.
        sendTo(Segment(78, 81, 0, 64, 0, 0, 0, wrong));
        // The foreign segment comes first and the one behind it belongs to conversation 77, so the
        // whole datagram has to be ignored. If its second half were taken, 'w' would use up number
        // 0 and the real 'g' below would be discarded as a repeat.
        sendTo(Concat(Segment(78, 82, 0, 64, 0, 0, 0, {}), Segment(77, 81, 0, 64, 0, 0, 0, wrong)));
        sendTo(Segment(77, 81, 0, 64, 0, 0, 0, good));
        sendTo(Segment(77, 81, 0, 64, 0, 1, 0, good2));
        ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 2; }, 10s));
        ch.Stop();
    }
    ::close(fakeServer);
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.messages, (std::vector<Bytes>{{'g'}, {'h'}}));
    // Ignoring is silent: foreign datagrams are not reported as errors either.
    EXPECT_TRUE(rec.errors.empty());
}

// The server falls silent after answering once: the session reports "time out" and stops.
TEST(KcpSocketTest, ReceiveSilenceTimeoutStopsTheSession) {
    EchoServer echo;
    // No faults are configured; the relay is here for its Blackhole switch, which silences the
    // server without closing a socket.
    LossyUdpRelay relay(echo.server.Port(), {});
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    ch.Timeout(300);
    ConnectLikeTheGame(ch, 9, relay.Port());
    ch.Start();
    SendBytes(ch, Bytes{1, 2, 3});
    // The echo proves the link worked, so what follows is silence after traffic and not a server
    // that was never reached.
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 1; }, 10s));
    relay.Blackhole(true);
    // The closed event is raised on the session thread after it stops running: wait for both.
    ASSERT_TRUE(WaitUntil([&] { return !ch.IsRunning() && rec.closed.load() >= 1; }, 20s));
    EXPECT_EQ(rec.closed.load(), 1);
    std::lock_guard lock(rec.mutex);
    ASSERT_EQ(rec.errors.size(), 1u);
    // The fields are the error code, the socket error and the text. The socket error is 0 because
    // no system call failed.
    EXPECT_EQ(rec.errors[0], std::make_tuple(5, 0, std::string("time out")));
}

// Nothing listens on the server's port: the kernel's refusal surfaces as a receive failure, on the
// session's own threads and on a shared scheduler alike.
TEST(KcpSocketTest, RefusedServerReportsASocketError) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared scheduler" : "own threads");
        // Binding and closing yields a port number with no listener. A datagram sent there is
        // refused by the kernel, and a connected UDP socket learns of it as ECONNREFUSED.
        int closedPortFd = BindLoopbackUdp();
        uint16_t port = LocalPortOf(closedPortFd);
        ::close(closedPortFd);
        Recorder rec;
        // Local port 0 lets the kernel choose. A null scheduler gives the session its own threads.
        KcpChannel ch(0, shared ? std::make_shared<KcpScheduler>() : nullptr);
        rec.Attach(ch);
        ConnectLikeTheGame(ch, 1, port);
        ch.Start();
        SendBytes(ch, Bytes{1});
        ASSERT_TRUE(WaitUntil([&] { return !ch.IsRunning() && rec.closed.load() >= 1; }, 10s));
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.errors.size(), 1u);
        auto [code, socketError, text] = rec.errors[0];
        // A failure of the socket itself has code 4 and carries the errno, unlike the silence
        // timeout's code 5 with 0.
        EXPECT_EQ(code, 4);
        EXPECT_EQ(socketError, ECONNREFUSED);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(rec.closed.load(), 1);
    }
}

// Walks one session through its states: never started, running, stopped. Stopped is final, so the
// closed count goes from 0 to 1 and stays there whatever is called afterwards.
TEST(KcpSocketTest, StopIsIdempotentAndSilentOnAStoppedSession) {
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    ch.Stop();
    EXPECT_EQ(rec.closed.load(), 0) << "never started: no closed notification";
    EXPECT_FALSE(ch.IsRunning());
    // Starting does not need a connection: the session counts as running before any connect.
    ch.Start();
    EXPECT_TRUE(ch.IsRunning());
    ch.Stop();
    ch.Stop();
    EXPECT_EQ(rec.closed.load(), 1);
    EXPECT_FALSE(ch.IsRunning());
    ch.Start();
    EXPECT_FALSE(ch.IsRunning()) << "a stopped session is not started again";
    ch.Stop();
    EXPECT_EQ(rec.closed.load(), 1);
}

TEST(KcpSocketTest, ClosedEventIsNotHeardAfterUnsubscribing) {
    KcpChannel ch;
    int closed = 0;
    auto token = ch.OnClosed.Subscribe([&] { ++closed; });
    // The session has to be started, since stopping one that never ran raises no closed event and
    // the test would pass without checking anything.
    ch.Start();
    EXPECT_TRUE(ch.OnClosed.Unsubscribe(token));
    ch.Stop();
    EXPECT_EQ(closed, 0);
}

// Settings stored on the session reach the engine at connect; the connect step resets the
// minimum RTO, so a smaller one is set afterwards.
TEST(KcpSocketTest, ConnectAppliesTheStoredSettings) {
    int fakeServer = BindLoopbackUdp();
    KcpChannel ch;
    // The interval of 5 is below the engine's minimum and is raised to 10, as checked after the
    // connect.
    ch.NoDelay(1, 5, 2, 1);
    ch.WndSize(64, 128);
    ch.SetMtu(1200);
    ch.SetMinRto(10);
    EXPECT_EQ(ch.GetKcp().GetSndWnd(), 32u) << "stored only";
    EXPECT_EQ(ch.GetKcp().GetConv(), 121106u);
    ch.ConnectAddres(kLoopback, LocalPortOf(fakeServer));
    // A reference to the engine, not a copy, so the SetMinRto call further down shows through it.
    const Kcp& k = ch.GetKcp();
    EXPECT_TRUE(k.GetNoDelay());
    EXPECT_EQ(k.GetInterval(), 10u);
    EXPECT_EQ(k.GetFastResend(), 2u);
    EXPECT_TRUE(k.GetNoCwnd());
    EXPECT_EQ(k.GetSndWnd(), 64u);
    EXPECT_EQ(k.GetRcvWnd(), 128u);
    EXPECT_EQ(k.GetMtu(), 1200u);
    // 30 is KCP's minimum RTO in no-delay mode. Switching that mode on at connect overwrites the
    // 10 stored earlier.
    EXPECT_EQ(k.GetMinRto(), 30u) << "the connect step set it again";
    ch.SetMinRto(10);
    EXPECT_EQ(k.GetMinRto(), 10u);
    ::close(fakeServer);
}

struct ConnectErrorCase {
    const char* name;
    std::string host;
    // An int, so that an out-of-range port can be passed as it is; in 16 bits 70000 would wrap to
    // 4464, a valid port.
    int port;
};
void PrintTo(const ConnectErrorCase& c, std::ostream* os) { *os << c.name; }
class KcpConnectErrorTest : public ::testing::TestWithParam<ConnectErrorCase> {};

TEST_P(KcpConnectErrorTest, ReportedAsReceiveError) {
    // Both orders must end alike: a failed connect stops a running session, and one that fails
    // first makes the later Start do nothing. Nothing waits here, so the result has to be in place
    // when the two calls return.
    for (bool startFirst : {true, false}) {
        SCOPED_TRACE(startFirst ? "started, then connected" : "connected, then started");
        Recorder rec;
        KcpChannel ch;
        rec.Attach(ch);
        if (startFirst) ch.Start();
        ch.Connect(GetParam().host, GetParam().port);
        if (!startFirst) ch.Start();
        EXPECT_EQ(rec.connected.load(), 0);
        EXPECT_FALSE(ch.IsRunning()) << "a failed connect stops the client, or keeps it from starting";
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(std::get<0>(rec.errors[0]), 5);
    }
}

// The host must be a full numeric address: names are not looked up, and the short form "1.2.3" is
// refused. The ports lie just outside or well beyond the range 1 to 65535.
INSTANTIATE_TEST_SUITE_P(Connect, KcpConnectErrorTest,
                         ::testing::Values(ConnectErrorCase{"host_name_not_numeric", "localhost", 4000},
                                           ConnectErrorCase{"garbage", "1.2.3", 4000},
                                           ConnectErrorCase{"port_zero", "127.0.0.1", 0},
                                           ConnectErrorCase{"port_too_big", "127.0.0.1", 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A local port that is taken is reported when connecting, with the socket's error code.
TEST(KcpSocketTest, TakenLocalPortIsReportedAtConnect) {
    // Stays open until the end of the test, so the channel's bind to the same port has to fail.
    int taken = BindLoopbackUdp();
    int server = BindLoopbackUdp();
    {
        Framework::ScopedLogCapture log;
        Recorder rec;
        // The constructor merely takes the port number; the bind, and with it the error, comes
        // with the connect.
        KcpChannel ch(LocalPortOf(taken));
        rec.Attach(ch);
        ch.ConnectAddres(kLoopback, LocalPortOf(server));
        ch.Start();
        EXPECT_FALSE(ch.IsRunning());
        EXPECT_EQ(rec.connected.load(), 0);
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(std::get<0>(rec.errors[0]), 5);
        EXPECT_EQ(std::get<1>(rec.errors[0]), EADDRINUSE);
        EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "cannot bind UDP port"));
    }
    ::close(taken);
    ::close(server);
}

// The session's socket takes the server's address family.
TEST(KcpSocketTest, ConnectsToAnIpv6Server) {
    // A pointer, so the server can be built inside the try block and still be alive after it.
    std::unique_ptr<EchoServer> echo;
    try {
        KcpServerOptions options;
        options.address = "::1";
        echo = std::make_unique<EchoServer>(options);
    } catch (const std::exception& e) {
        // The skip also returns from the test, so `echo` is never null below.
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    // ConnectLikeTheGame takes no address, so the conversation and the IPv6 host are set directly.
    ch.SetConv(6);
    ch.Connect("::1", echo->server.Port());
    ch.Start();
    SendBytes(ch, Bytes{6, 6});
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 1; }, 10s));
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.messages[0], (Bytes{6, 6}));
    EXPECT_TRUE(rec.errors.empty());
}

TEST(KcpSocketTest, SecondConnectIsRefused) {
    int fakeServer = BindLoopbackUdp();
    Recorder rec;
    KcpChannel ch;
    rec.Attach(ch);
    ch.ConnectAddres(kLoopback, LocalPortOf(fakeServer));
    ch.ConnectAddres(kLoopback, LocalPortOf(fakeServer));
    // The refused call adds one error and raises no second connected event, even though the
    // address is the same.
    EXPECT_EQ(rec.connected.load(), 1);
    EXPECT_EQ(rec.ErrorCount(), 1u);
    ::close(fakeServer);
}

}  // namespace
}  // namespace Vesk::Test
