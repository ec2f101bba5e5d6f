// The KCP engine carrying 1 KiB messages between two engines wired in memory (no sockets), on a
// virtual clock, with 0 % and 10 % of the datagrams lost. Figures: messages per second (CPU time),
// CPU time per delivered message, heap allocations per delivered message.
// Baseline: the same messages copied through a plain in-memory queue (no protocol at all), which
// is the floor for any reliable transport in the same process.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <deque>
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

}  // namespace

BENCHMARK_MAIN();
