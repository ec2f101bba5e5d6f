// Loopback round trips through the development server: the KCP channel at 0 % and 10 %
// simulated loss, against the plain UDP channel and the TCP channel measured in the same run.
// Reports round-trip time p50/p99 (64-byte packets, one in flight) and goodput (1 KiB packets,
// at most 16 in flight).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dev/DevServer.h"
#include "boot/Game.h"
#include "engine/Scene.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "framework/NetworkComponent.h"
#include "net/NetworkChannelHelper.h"
#include "net/NetworkChannels.h"

using namespace Vesk;
using namespace Vesk::Framework;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double p50us = 0, p99us = 0, goodputMBps = 0;
    int lost = 0;
    int lostPackets = 0;
};
std::map<std::string, Figures> g_Results;

class Link {
public:
    Link(ServiceType type, int port) {
        RegisterNetworkChannelKinds();
        auto go = scene.CreateGameObject("Game");
        events = go->AddComponent<EventComponent>();
        network = go->AddComponent<NetworkComponent>();
        Game::SetEvent(events);
        helper = std::make_shared<NetworkChannelHelper>();
        helper->OnReceiveMessage = [this](uint16_t, uint16_t, int16_t, const std::vector<uint8_t>& d) {
            ++received;
            receivedBytes += d.size();
        };
        helper->OnNetConnected = [this](NetworkConnectedEventArgs&) { connected = true; };
        channel = network->CreateNetworkChannel("bench", type, helper);
        channel->Connect("127.0.0.1", port, 1);
        ok = PumpUntil([&] { return connected; }, std::chrono::seconds(5));
    }
    ~Link() {
        scene.Clear();
        Game::SetEvent(nullptr);
    }
    void Step() {
        network->UpdateChannels(0.0f, 0.0f);
        events->Update();
    }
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
    EventComponent* events = nullptr;
    NetworkComponent* network = nullptr;
    std::shared_ptr<NetworkChannelHelper> helper;
    std::shared_ptr<NetworkChannelBase> channel;
    size_t received = 0, receivedBytes = 0;
    bool connected = false, ok = false;
};

void Measure(benchmark::State& state, ServiceType type, double loss, const std::string& name) {
    Log::SetMinLevel(LogLevel::Error);
    DevServerOptions o;
    o.log = [](const std::string&) {};
    o.loss = loss;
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
        const std::vector<uint8_t> small(64, 1);
        std::vector<double> rtts;
        for (int i = 0; i < 400; ++i) {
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
        std::sort(rtts.begin(), rtts.end());
        if (!rtts.empty()) {
            f.p50us = rtts[rtts.size() / 2];
            f.p99us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
        }
        // Goodput with at most 16 packets in flight, as a game paces its traffic (an unpaced
        // flood only measures how fast the receiver's socket buffer overflows). A window that
        // makes no progress for 200 ms counts its packets as lost.
        const std::vector<uint8_t> big(1024, 2);
        const size_t count = 2000, window = 16;
        size_t start = link.received, startBytes = link.receivedBytes, sent = 0, lost = 0;
        auto t0 = Clock::now();
        auto progressAt = t0;
        size_t progressCount = start;
        while (link.received - start + lost < count) {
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
                lost += sent - (link.received - start + lost);
                progressAt = now;
            }
        }
        f.lostPackets = static_cast<int>(lost);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        f.goodputMBps = double(link.receivedBytes - startBytes) / secs / 1e6;
    }
    state.counters["rtt_p50_us"] = f.p50us;
    state.counters["rtt_p99_us"] = f.p99us;
    state.counters["goodput_MBps"] = f.goodputMBps;
    state.counters["rtt_timeouts"] = f.lost;
    state.counters["goodput_lost"] = f.lostPackets;
    g_Results[name] = f;
}

void BM_TcpBaseline(benchmark::State& s) { Measure(s, ServiceType::Tcp, 0.0, "tcp"); }
void BM_UdpBaseline(benchmark::State& s) { Measure(s, ServiceType::UDP, 0.0, "udp"); }
void BM_Kcp(benchmark::State& s) { Measure(s, ServiceType::KCP, 0.0, "kcp"); }
void BM_KcpLoss10(benchmark::State& s) { Measure(s, ServiceType::KCP, 0.10, "kcp10"); }

}  // namespace

BENCHMARK(BM_TcpBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KcpLoss10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto row = [](const char* name, const char* key, const char* base) {
        if (!g_Results.count(key) || !g_Results.count(base)) return;
        auto& a = g_Results[key];
        auto& b = g_Results[base];
        std::printf("%-14s vs %-4s  p50 x%.2f  p99 x%.2f  goodput x%.2f\n", name, base, a.p50us / b.p50us,
                    a.p99us / b.p99us, a.goodputMBps / b.goodputMBps);
    };
    std::printf("\nratios (lower RTT and higher goodput are better):\n");
    for (const char* base : {"udp", "tcp"}) {
        row("kcp 0% loss", "kcp", base);
        row("kcp 10% loss", "kcp10", base);
    }
    return 0;
}
