// The shared KCP scheduler: its own rules with plain tasks, then KCP sessions on it over real
// UDP sockets on 127.0.0.1.
#include <poll.h>

#include <gtest/gtest.h>
#include <thread>

#include "KcpTestRelay.h"
#include "KcpTestSession.h"
#include "net/KcpScheduler.h"
#include "support/Support.h"

namespace Vesk::Test {
namespace {

using namespace std::chrono_literals;

// Asks for `busyTurns` turns a millisecond apart, then waits to be woken.
struct CountingTask : KcpScheduler::Task {
    explicit CountingTask(int busyTurns) : busyTurns(busyTurns) {}
    Next Turn(uint32_t now) override {
        const int n = ++turns;
        if (onTurn) onTurn(n);
        if (n == finishAt) return {true, std::nullopt};
        if (n < busyTurns) return {false, now + 1};
        return {};
    }
    int busyTurns;
    int finishAt = -1;
    std::function<void(int)> onTurn;
    std::atomic<int> turns{0};
};

TEST(KcpSchedulerTest, TurnsUntilParkedThenOnEveryWake) {
    KcpScheduler scheduler;
    CountingTask task(3);
    scheduler.Add(task);
    EXPECT_EQ(scheduler.TaskCount(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return task.turns.load() == 3; }));
    scheduler.Wake(task);
    ASSERT_TRUE(WaitUntil([&] { return task.turns.load() == 4; }));
    scheduler.Remove(task);
    EXPECT_EQ(scheduler.TaskCount(), 0u);
    scheduler.Wake(task);  // a removed task is not driven again
    scheduler.RunAndWait([] {});
    EXPECT_EQ(task.turns.load(), 4);
}

TEST(KcpSchedulerTest, ATaskEndsByItsTurnOrByRemovingItselfThere) {
    KcpScheduler scheduler;
    CountingTask finishing(10);
    finishing.finishAt = 2;
    CountingTask removing(10);
    removing.onTurn = [&](int n) {
        if (n == 2) scheduler.Remove(removing);
    };
    scheduler.Add(finishing);
    scheduler.Add(removing);
    ASSERT_TRUE(WaitUntil([&] { return scheduler.TaskCount() == 0; }));
    scheduler.RunAndWait([] {});
    EXPECT_EQ(finishing.turns.load(), 2);
    EXPECT_EQ(removing.turns.load(), 2);
}

// Remove from another thread returns only once a turn under way has ended.
TEST(KcpSchedulerTest, RemoveWaitsForTheTurnUnderWay) {
    KcpScheduler scheduler;
    std::atomic<bool> entered{false}, release{false}, inTurn{false}, removed{false};
    CountingTask task(1);
    task.onTurn = [&](int) {
        inTurn = true;
        entered = true;
        while (!release.load()) std::this_thread::yield();
        inTurn = false;
    };
    scheduler.Add(task);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    std::thread remover([&] {
        scheduler.Remove(task);
        removed = !inTurn.load();
    });
    std::this_thread::sleep_for(20ms);
    release = true;
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(scheduler.TaskCount(), 0u);
}

std::unique_ptr<KcpChannel> SharedSession(const std::shared_ptr<KcpScheduler>& scheduler, Recorder& rec, uint32_t conv,
                                          uint16_t port) {
    auto ch = std::make_unique<KcpChannel>(0, scheduler);
    rec.Attach(*ch);
    ConnectLikeTheGame(*ch, conv, port);
    return ch;
}

// Many sessions on one thread, through a lossy link: every message comes back once, in order.
TEST(KcpSchedulerTest, ManySessionsOnOneThreadEchoEveryMessage) {
    KcpServerOptions options;
    options.loss = 0.1;
    options.seed = 5;
    EchoServer echo(options);
    auto scheduler = std::make_shared<KcpScheduler>();
    constexpr int kSessions = 40, kMessages = 8;
    std::vector<Recorder> recs(kSessions);
    std::vector<std::unique_ptr<KcpChannel>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(SharedSession(scheduler, recs[i], 100 + i, echo.server.Port()));
        sessions.back()->Start();
    }
    EXPECT_EQ(scheduler->TaskCount(), size_t(kSessions));
    std::mt19937 rng(9);
    std::vector<std::vector<Bytes>> sent(kSessions);
    for (int m = 0; m < kMessages; ++m)
        for (int i = 0; i < kSessions; ++i) {
            sent[i].push_back(RandomBytes(rng, m == 3 ? 3000 : 1 + rng() % 200));
            SendBytes(*sessions[i], sent[i].back());
        }
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return recs[i].MessageCount() >= kMessages; }, 30s)) << "session " << i;
        std::lock_guard lock(recs[i].mutex);
        EXPECT_EQ(recs[i].messages, sent[i]) << "session " << i;
        EXPECT_TRUE(recs[i].errors.empty());
    }
    sessions.clear();
    EXPECT_EQ(scheduler->TaskCount(), 0u);
}

// An idle session on the scheduler is still woken for its receive-silence limit.
TEST(KcpSchedulerTest, ReceiveSilenceTimeoutOnTheScheduler) {
    EchoServer echo;
    LossyUdpRelay relay(echo.server.Port(), {});
    auto scheduler = std::make_shared<KcpScheduler>();
    Recorder rec;
    auto ch = SharedSession(scheduler, rec, 9, relay.Port());
    ch->Timeout(300);
    ch->Start();
    SendBytes(*ch, Bytes{1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return rec.MessageCount() >= 1; }, 10s));
    relay.Blackhole(true);
    ASSERT_TRUE(WaitUntil([&] { return !ch->IsRunning() && rec.closed.load() >= 1; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return scheduler->TaskCount() == 0; })) << "a stopped session leaves the scheduler";
    std::lock_guard lock(rec.mutex);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], std::make_tuple(5, 0, std::string("time out")));
}

// A session whose turns the test runs by hand.
class ManualSession : public KcpOnUdp {
protected:
    void HandleConnected() override {}
    void HandleReceive(Framework::PoolRef<ByteBuf>) override {}
    void HandleException(int, const std::exception&) override {}
    void HandleTimeout() override {}
    void HandleClosed() override {}
    Next Turn(uint32_t) override { return {}; }
};

// Whether a datagram reaches `fd` within `wait`.
bool DatagramArrives(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    uint8_t buf[2048];
    return ::recv(fd, buf, sizeof buf, 0) > 0;
}

// With FlushOnSend, the turn that takes a message sends it; without, it waits for the engine's
// next flush point, 10 ms after the last.
TEST(KcpSchedulerTest, FlushOnSendSendsInTheTurnThatTakesTheMessage) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "FlushOnSend" : "default");
        int server = BindLoopbackUdp();
        ManualSession s;
        s.NoDelay(1, 10, 2, 1);
        s.ConnectAddres(kLoopback, LocalPortOf(server));
        s.FlushOnSend(flush);
        EXPECT_EQ(s.FlushOnSend(), flush);
        const auto t0 = std::chrono::steady_clock::now();
        s.Update();  // the first flush point: nothing to send yet
        s.Send(std::span<const uint8_t>(Bytes{1, 2}));
        s.Update();
        const bool sameFlushPeriod = std::chrono::steady_clock::now() - t0 < 9ms;
        if (flush) {
            EXPECT_TRUE(DatagramArrives(server, 5000));
        } else if (sameFlushPeriod) {
            EXPECT_FALSE(DatagramArrives(server, 0));
        }
        ::close(server);
    }
}

// The development server acknowledges at once, and the answer its handler gives travels with the
// acknowledgement in one datagram.
TEST(KcpSchedulerTest, ServerAnswersTogetherWithTheAcknowledgement) {
    EchoServer echo;
    int peer = BindLoopbackUdp();
    const sockaddr_in to = LoopbackAddress(echo.server.Port());
    const Bytes push = Segment(33, Kcp::IKCP_CMD_PUSH, 0, 64, 1234, 0, 0, Bytes{7, 8, 9});
    ASSERT_EQ(::sendto(peer, push.data(), push.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              ssize_t(push.size()));
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    Bytes d(2048);
    ssize_t n = ::recv(peer, d.data(), d.size(), 0);
    ASSERT_GT(n, 0);
    d.resize(size_t(n));
    auto segs = ParseDatagram(d);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].cmd, Kcp::IKCP_CMD_ACK);
    EXPECT_EQ(segs[0].sn, 0u);
    EXPECT_EQ(segs[0].ts, 1234u);
    EXPECT_EQ(segs[1].cmd, Kcp::IKCP_CMD_PUSH);
    EXPECT_EQ(segs[1].data, (Bytes{7, 8, 9}));
    ::close(peer);
}

}  // namespace
}  // namespace Vesk::Test
