// The KCP engine carrying 1 KiB messages between two engines wired in memory (no sockets), on a
// virtual clock, with 0 % and 10 % of the datagrams lost.
//
// BM_KcpInMemory: messages per second (CPU time), CPU time per delivered message, heap
// allocations per delivered message. Baseline: the same messages copied through a plain
// in-memory queue (no protocol at all), the floor for any reliable transport in one process.
//
// BM_KcpGoodput: a bulk stream (the sender always has messages waiting) over a link of 2 ms each
// way, 200 virtual seconds, driven two ways: as the session drives its engine (a turn when a
// datagram arrives or Check is due: input, deliver, update when due, flush when acknowledgements
// moved the send window or a retransmission is due) and, the baseline, as kcp-go drives
// its engine (every datagram input and followed by an update, a flush when the send window moved,
// every write flushed at once, a wake at Check). Goodput is delivered bytes per virtual second.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "net/ByteBuf.h"
#include "net/Kcp.h"

// Counts every heap allocation of the program. (g++ sees the malloc/free pair through inlining
// and mistakes it for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<uint64_t> g_Allocations{0};

void* operator new(std::size_t n) {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Vesk::ByteBuf;
using Vesk::Kcp;
using Vesk::Framework::PoolRef;

constexpr int kMessageSize = 1024;
constexpr int kBatch = 64;

// One direction of the link: datagrams sent during one step arrive at the next; some are lost.
class Pipe : public Vesk::Output {
public:
    Pipe(double loss, uint32_t seed) : m_Loss(loss), m_Rng(seed) {}
    void output(PoolRef<ByteBuf> msg, Kcp&, void*) override {
        if (m_Loss > 0 && m_Uniform(m_Rng) < m_Loss) return;  // back to the pool
        m_Next.push_back(std::move(msg));
    }
    void Deliver(Kcp& to) {
        m_Now.swap(m_Next);
        for (auto& d : m_Now) to.Input(*d);
        m_Now.clear();
    }

private:
    double m_Loss;
    std::mt19937 m_Rng;
    std::uniform_real_distribution<double> m_Uniform{0.0, 1.0};
    std::vector<PoolRef<ByteBuf>> m_Now, m_Next;
};

void Configure(Kcp& k) {
    // The game's channel settings.
    k.NoDelay(1, 10, 2, 1);
    k.WndSize(64, 64);
    k.SetMinRto(10);
}

void BM_KcpInMemory(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    Pipe ab(loss, 1), ba(loss, 2);
    Kcp a(1, &ab, nullptr), b(1, &ba, nullptr);
    Configure(a);
    Configure(b);
    ByteBuf message(kMessageSize);
    for (int i = 0; i < kMessageSize; ++i) message.WriteByte(static_cast<uint8_t>(i * 31));
    ByteBuf received(kMessageSize);
    uint32_t now = 0;
    int64_t delivered = 0;

    auto step = [&] {
        now += 1;
        ab.Deliver(b);
        ba.Deliver(a);
        a.Update(now);
        b.Update(now);
        for (;;) {
            received.Clear();
            if (b.Receive(received) < 0) break;
            ++delivered;
        }
    };
    // Warm up pools and queues outside the measurement.
    for (int i = 0; i < kBatch * 4; ++i) {
        message.SetIndex(0, kMessageSize);
        a.Send(message);
    }
    while (a.WaitSnd() > 0) step();
    delivered = 0;

    const uint64_t allocsBefore = g_Allocations.load();
    for (auto _ : state) {
        const int64_t target = delivered + kBatch;
        for (int i = 0; i < kBatch; ++i) {
            message.SetIndex(0, kMessageSize);
            a.Send(message);
        }
        while (delivered < target) step();
    }
    const uint64_t allocs = g_Allocations.load() - allocsBefore;
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * kMessageSize);
    state.counters["cpu_per_msg"] =
        benchmark::Counter(double(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_msg"] = double(allocs) / double(delivered ? delivered : 1);
    state.counters["virtual_ms_per_batch"] = double(now) / double(state.iterations() + 1);
}
BENCHMARK(BM_KcpInMemory)->ArgName("loss_pct")->Arg(0)->Arg(10);

// Baseline: each message copied into a queue and out again.
void BM_BaselinePlainQueue(benchmark::State& state) {
    std::vector<uint8_t> message(kMessageSize);
    for (int i = 0; i < kMessageSize; ++i) message[size_t(i)] = static_cast<uint8_t>(i * 31);
    std::deque<std::vector<uint8_t>> queue;
    std::vector<uint8_t> received;
    int64_t delivered = 0;
    const uint64_t allocsBefore = g_Allocations.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) queue.push_back(message);
        while (!queue.empty()) {
            received.assign(queue.front().begin(), queue.front().end());
            queue.pop_front();
            ++delivered;
        }
        benchmark::DoNotOptimize(received.data());
    }
    const uint64_t allocs = g_Allocations.load() - allocsBefore;
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(delivered * kMessageSize);
    state.counters["cpu_per_msg"] =
        benchmark::Counter(double(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_msg"] = double(allocs) / double(delivered ? delivered : 1);
}
BENCHMARK(BM_BaselinePlainQueue);

// ---- goodput on a link with latency ----

constexpr uint32_t kOneWayMs = 2;

// Datagrams in flight, each due at its arrival time; some are lost.
class DelayPipe : public Vesk::Output {
public:
    DelayPipe(double loss, uint32_t seed, const uint32_t& clock) : m_Loss(loss), m_Rng(seed), m_Clock(clock) {}
    void output(PoolRef<ByteBuf> msg, Kcp&, void*) override {
        if (m_Loss > 0 && m_Uniform(m_Rng) < m_Loss) return;
        m_InFlight.emplace_back(m_Clock + kOneWayMs, std::move(msg));
    }
    // The datagrams that have arrived by `now`, oldest first.
    template <class F>
    bool Arrive(uint32_t now, F&& each) {
        bool any = false;
        while (!m_InFlight.empty() && static_cast<int32_t>(now - m_InFlight.front().first) >= 0) {
            auto d = std::move(m_InFlight.front().second);
            m_InFlight.pop_front();
            each(*d);
            any = true;
        }
        return any;
    }

private:
    double m_Loss;
    std::mt19937 m_Rng;
    std::uniform_real_distribution<double> m_Uniform{0.0, 1.0};
    const uint32_t& m_Clock;
    std::deque<std::pair<uint32_t, PoolRef<ByteBuf>>> m_InFlight;
};

enum class Drive { Session, KcpGo };

// One end: its engine and the policy that drives it. `due` is when its driver next wakes.
struct End {
    End(Drive drive, Vesk::Output* out) : drive(drive), kcp(1, out, nullptr) { Configure(kcp); }
    static bool Reached(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

    void Receive(ByteBuf& d, uint32_t now) {
        const uint32_t una = kcp.GetSndUna();
        kcp.Input(d);
        if (drive == Drive::KcpGo) {
            if (kcp.GetSndUna() != una) kcp.Flush(now);
            kcp.Update(now);
        } else {
            moved = moved || kcp.GetSndUna() != una;
            work = true;
        }
    }
    void Write(ByteBuf& message, uint32_t now) {
        kcp.Send(message);
        if (drive == Drive::KcpGo)
            kcp.Flush(now);
        else
            work = true;
    }
    // The session's turn, or kcp-go's timer; then the next wake.
    void Wake(uint32_t now) {
        if (drive == Drive::KcpGo) {
            if (Reached(now, kcp.Check(now))) kcp.Update(now);
            if (Reached(now, kcp.Check(now))) kcp.Flush(now);
        } else {
            if (work || Reached(now, kcp.GetNextUpdate())) kcp.Update(now);
            if (moved || kcp.ResendDue(now)) kcp.Flush(now);
            kcp.SetNextUpdate(kcp.Check(now));
            work = moved = false;
        }
    }
    Drive drive;
    Kcp kcp;
    bool work = false, moved = false;
};

struct GoodputFigures {
    double bytesPerSecond = 0;
    uint64_t retransmits = 0;
};
std::map<std::string, GoodputFigures> g_Goodput;

GoodputFigures StreamFor(Drive drive, double loss, uint32_t virtualMs) {
    uint32_t now = 1;
    DelayPipe ab(loss, 1, now), ba(loss, 2, now);
    End a(drive, &ab), b(drive, &ba);
    ByteBuf message(kMessageSize);
    for (int i = 0; i < kMessageSize; ++i) message.WriteByte(static_cast<uint8_t>(i * 31));
    ByteBuf received(kMessageSize);
    int64_t delivered = 0;
    a.kcp.Update(now);
    b.kcp.Update(now);
    for (; now < virtualMs; ++now) {
        // The application keeps the sender's queue full.
        while (a.kcp.WaitSnd() < 2 * 64) {
            message.SetIndex(0, kMessageSize);
            a.Write(message, now);
        }
        ab.Arrive(now, [&](ByteBuf& d) { b.Receive(d, now); });
        ba.Arrive(now, [&](ByteBuf& d) { a.Receive(d, now); });
        a.Wake(now);
        b.Wake(now);
        for (;;) {
            received.Clear();
            if (b.kcp.Receive(received) < 0) break;
            ++delivered;
        }
    }
    return {double(delivered) * kMessageSize / (virtualMs / 1000.0), a.kcp.TimeoutRetransmits()};
}

void BM_KcpGoodput(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    const Drive drive = state.range(1) ? Drive::KcpGo : Drive::Session;
    GoodputFigures f;
    for (auto _ : state) f = StreamFor(drive, loss, 200000);
    state.counters["goodput_MBps_virtual"] = f.bytesPerSecond / 1e6;
    state.counters["timeout_retransmits"] = double(f.retransmits);
    g_Goodput[(drive == Drive::KcpGo ? "kcpgo" : "session") + std::to_string(state.range(0))] = f;
}
BENCHMARK(BM_KcpGoodput)
    ->ArgNames({"loss_pct", "kcpgo_driven"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* loss : {"0", "10"}) {
        auto a = g_Goodput.find(std::string("session") + loss), b = g_Goodput.find(std::string("kcpgo") + loss);
        if (a == g_Goodput.end() || b == g_Goodput.end() || b->second.bytesPerSecond <= 0) continue;
        std::printf("goodput at %s%% loss, session-driven vs kcp-go-driven engine: x%.2f (target >= 1.00)\n", loss,
                    a->second.bytesPerSecond / b->second.bytesPerSecond);
    }
    return 0;
}
