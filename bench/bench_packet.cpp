// Packet framing: Serialize and DeserializePacket for 64-byte and 4 KiB payloads, against a
// hand-written baseline that does the least possible work (write the 10-byte prefix and the
// payload, read them back into a new payload array). Reports allocations per packet, counted
// by a replaced global operator new; the target for a decode is one (its payload).
#include <malloc.h>

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framework/Log.h"
#include "framework/MemoryStream.h"
#include "net/NetworkChannelHelper.h"

namespace {
std::atomic<size_t> g_Allocations{0};
}

// Counting replacements of the global allocation functions (malloc-backed on both sides).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace Vesk;
using namespace Vesk::Framework;

namespace {

std::vector<uint8_t> Payload(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31);
    return p;
}

void Report(benchmark::State& state, size_t allocations) {
    state.counters["allocs_per_packet"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

// The payload array a packet is made with counts: Lua hands one to every send.
void BM_Serialize(benchmark::State& state) {
    NetworkChannelHelper helper;
    const auto payload = Payload(static_cast<size_t>(state.range(0)));
    MemoryStream stream(NetworkChannelHelper::HeaderLength + 65536);
    size_t before = g_Allocations.load();
    for (auto _ : state) {
        stream.Reset();
        auto packet = ReferencePool::Acquire<ProtoPacket>();
        packet->ProtoData = payload;
        packet->CliSyncID = 1;
        packet->SvrSyncID = 2;
        packet->ProtoID = 3;
        helper.Serialize(PoolCast<Packet>(std::move(packet)), stream);
        benchmark::DoNotOptimize(stream.Data());
    }
    Report(state, g_Allocations.load() - before);
}

void BM_DeserializePacket(benchmark::State& state) {
    Log::SetMinLevel(LogLevel::Fatal);
    NetworkChannelHelper helper;
    MemoryStream wire;
    {
        auto packet = ReferencePool::Acquire<ProtoPacket>();
        packet->ProtoData = Payload(static_cast<size_t>(state.range(0)));
        helper.Serialize(PoolCast<Packet>(std::move(packet)), wire);
    }
    MemoryStream body(65536);
    body.Write(std::span<const uint8_t>(wire.Data() + 4, wire.Length() - 4));
    std::any err;
    size_t before = g_Allocations.load();
    for (auto _ : state) {
        body.SetPosition(0);
        auto packet = helper.DeserializePacket(nullptr, body, err);
        benchmark::DoNotOptimize(packet.get());
    }
    Report(state, g_Allocations.load() - before);
}

// Baseline: the same bytes framed and unframed by hand.
void BM_RawFramingBaseline(benchmark::State& state) {
    const auto payload = Payload(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> buffer(10 + payload.size());
    size_t before = g_Allocations.load();
    for (auto _ : state) {
        uint32_t len = static_cast<uint32_t>(6 + payload.size());
        uint8_t prefix[10] = {
            uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len), 0, 1, 0, 2, 0, 3};
        std::memcpy(buffer.data(), prefix, 10);
        std::memcpy(buffer.data() + 10, payload.data(), payload.size());
        benchmark::DoNotOptimize(buffer.data());
        std::vector<uint8_t> decoded(buffer.size() - 10);
        std::memcpy(decoded.data(), buffer.data() + 10, decoded.size());
        uint16_t cli = uint16_t((buffer[4] << 8) | buffer[5]);
        benchmark::DoNotOptimize(cli);
        benchmark::DoNotOptimize(decoded.data());
    }
    Report(state, g_Allocations.load() - before);
}

void BM_RoundTrip(benchmark::State& state) {
    NetworkChannelHelper helper;
    const auto payload = Payload(static_cast<size_t>(state.range(0)));
    MemoryStream stream(65536), body(65536);
    std::any err;
    size_t before = g_Allocations.load();
    for (auto _ : state) {
        stream.Reset();
        auto packet = ReferencePool::Acquire<ProtoPacket>();
        packet->ProtoData = payload;
        helper.Serialize(PoolCast<Packet>(std::move(packet)), stream);
        body.Reset();
        body.Write(std::span<const uint8_t>(stream.Data() + 4, stream.Length() - 4));
        body.SetPosition(0);
        auto decoded = helper.DeserializePacket(nullptr, body, err);
        benchmark::DoNotOptimize(decoded.get());
    }
    Report(state, g_Allocations.load() - before);
}

}  // namespace

BENCHMARK(BM_RawFramingBaseline)->Arg(64)->Arg(4096);
BENCHMARK(BM_Serialize)->Arg(64)->Arg(4096);
BENCHMARK(BM_DeserializePacket)->Arg(64)->Arg(4096);
BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(4096);

int main(int argc, char** argv) {
    // Keep glibc from giving the heap top back after every free: otherwise a 4 KiB payload
    // freed next to the top costs a page fault per packet, in ours and in the baseline alike.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
