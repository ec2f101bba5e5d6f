// Idle KCP sessions: the CPU time of the process (getrusage, user + system) over a fixed wall
// interval, as a share of one core.
//
// Client side: sessions with the game channel's settings, connected to a port that never answers
// (connecting exchanges no datagram, so they stay idle), on the shared KcpScheduler (the
// channel's SharedScheduler setting); the baseline is the same sessions on threads of their own,
// the default. Server side: the development server with peers that each sent one message, were
// acknowledged and went quiet (1,000 through `vesk serve`'s server, 10,000 through its KCP server
// with room for them).
// Targets: 1,000 idle sessions under 5 % of one core on either side, 10,000 under 20 %.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dev/DevServer.h"
#include "app/dev/KcpServer.h"
#include "framework/Log.h"
#include "net/KcpChannel.h"
#include "net/KcpScheduler.h"

using namespace Vesk;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::map<std::string, double> g_Share;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The process's CPU time over `wall`, as a share of one core.
double CoreShare(std::chrono::milliseconds wall) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(wall);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return (CpuSeconds() - cpu0) / secs;
}

constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kInterval = std::chrono::milliseconds(2000);

void Record(benchmark::State& state, const std::string& name, double share) {
    state.counters["core_share_pct"] = share * 100;
    g_Share[name] = share;
}

void BM_IdleClientSessions(benchmark::State& state) {
    Framework::Log::SetMinLevel(Framework::LogLevel::Error);
    const auto count = static_cast<size_t>(state.range(0));
    const bool shared = state.range(1) != 0;
    asio::io_context io;
    asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = silent.local_endpoint().port();
    double share = 0;
    for (auto _ : state) {
        std::shared_ptr<KcpScheduler> scheduler = shared ? KcpScheduler::Shared() : nullptr;
        std::vector<std::unique_ptr<KcpChannel>> sessions;
        for (size_t i = 0; i < count; ++i) {
            auto s = std::make_unique<KcpChannel>(0, scheduler);
            s->NoDelay(1, 10, 2, 1);
            s->WndSize(64, 64);
            s->SetConv(static_cast<uint32_t>(i + 1));
            s->ConnectAddres(asio::ip::make_address("127.0.0.1"), port);
            s->SetMinRto(10);
            s->Start();
            sessions.push_back(std::move(s));
        }
        std::this_thread::sleep_for(kSettle);
        share = CoreShare(kInterval);
    }
    Record(state, std::string(shared ? "client_shared" : "client_threads") + std::to_string(count), share);
}
BENCHMARK(BM_IdleClientSessions)
    ->ArgNames({"sessions", "shared"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One message from each of conversations 1..`count` on one socket, sent again to those not yet
// acknowledged (a burst overflows the server's socket buffer), until the server acknowledged all.
bool Populate(const asio::ip::udp::endpoint& server, size_t count, asio::ip::udp::socket& socket) {
    std::vector<bool> acked(count + 1, false);
    size_t left = count;
    socket.non_blocking(true);
    std::vector<uint8_t> buf(2048);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (left > 0 && Clock::now() < end) {
        for (size_t conv = 1, sent = 0; conv <= count; ++conv) {
            if (acked[conv]) continue;
            uint8_t d[32] = {};
            for (int b = 0; b < 4; ++b) d[b] = static_cast<uint8_t>(conv >> (8 * b));
            d[4] = 81;  // push
            d[6] = 64;  // window
            d[20] = 8;  // 8 bytes of data
            boost::system::error_code ec;
            socket.send_to(asio::buffer(d, sizeof d), server, 0, ec);
            if (++sent % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto round = Clock::now() + std::chrono::milliseconds(500);
        while (left > 0 && Clock::now() < round) {
            boost::system::error_code ec;
            size_t n = socket.receive(asio::buffer(buf), 0, ec);
            if (ec) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (n < 24) continue;
            uint32_t conv = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
            if (conv >= 1 && conv <= count && !acked[conv]) {
                acked[conv] = true;
                --left;
            }
        }
    }
    return left == 0;
}

void BM_IdleServerSessions(benchmark::State& state) {
    Framework::Log::SetMinLevel(Framework::LogLevel::Error);
    const auto count = static_cast<size_t>(state.range(0));
    asio::io_context io;
    asio::ip::udp::socket peers(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    double share = 0;
    for (auto _ : state) {
        KcpServerOptions o;
        o.maxSessions = count + 16;
        o.log = [](const std::string&) {};
        KcpServer server(o);
        server.Start();
        if (!Populate(server.LocalEndpoint(), count, peers) || server.SessionCount() != count) {
            state.SkipWithError("the server did not take every peer");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        share = CoreShare(kInterval);
    }
    Record(state, "server" + std::to_string(count), share);
}
BENCHMARK(BM_IdleServerSessions)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// `vesk serve` itself (its KCP transport takes up to 1,024 peers).
void BM_IdleDevServerSessions(benchmark::State& state) {
    Framework::Log::SetMinLevel(Framework::LogLevel::Error);
    const size_t count = 1000;
    asio::io_context io;
    asio::ip::udp::socket peers(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    double share = 0;
    for (auto _ : state) {
        DevServerOptions o;
        o.kcpPort = 0;
        o.log = [](const std::string&) {};
        DevServer server(o);
        if (!server.Start()) {
            state.SkipWithError("server did not start");
            return;
        }
        asio::ip::udp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server.KcpPort()));
        if (!Populate(at, count, peers)) {
            state.SkipWithError("the server did not take every peer");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        share = CoreShare(kInterval);
    }
    Record(state, "devserver1000", share);
}
BENCHMARK(BM_IdleDevServerSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto line = [](const char* what, const char* key, double target) {
        auto it = g_Share.find(key);
        if (it == g_Share.end()) return;
        std::printf("%-44s %7.3f %% of one core", what, it->second * 100);
        if (target > 0) std::printf(" (target < %.0f %%)", target * 100);
        std::printf("\n");
    };
    std::printf("\nidle sessions, CPU over %lld ms of wall time:\n", static_cast<long long>(kInterval.count()));
    line("1,000 client sessions, threads of their own", "client_threads1000", 0);
    line("1,000 client sessions, shared scheduler", "client_shared1000", 0.05);
    line("10,000 client sessions, shared scheduler", "client_shared10000", 0.20);
    line("1,000 server sessions (vesk serve)", "devserver1000", 0.05);
    line("1,000 server sessions (KCP server)", "server1000", 0.05);
    line("10,000 server sessions (KCP server)", "server10000", 0.20);
    if (g_Share.count("client_threads1000") && g_Share.count("client_shared1000") && g_Share["client_threads1000"] > 0)
        std::printf("shared scheduler vs threads of their own, 1,000 sessions: x%.5f\n",
                    g_Share["client_shared1000"] / g_Share["client_threads1000"]);
    return 0;
}
