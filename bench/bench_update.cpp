// The updatable resource manager downloading a publication from the in-process dev server
// (version list, check, then every resource: download, inflation and verification while the
// bytes arrive, atomic install, local list), frames stepped as fast as possible, against two
// baselines fetching the same compressed files one after another into files in the same run:
// libcurl's easy interface (ratio_vs_curl) and the curl command-line tool (ratio_vs_curl_cli,
// one process for all files, when /usr/bin/curl exists). frame_max_us is the longest frame on
// the main thread from the version list to the end of the update (target: under 16 ms, printed
// as frame_max_vs_16ms), frame_p99_us the 99th percentile frame (frame_p99_vs_16ms), and
// frame_max_cpu_us the most CPU time the main thread spent in one frame (the same without the
// stalls a loaded machine's scheduler adds).
//
// BM_UpdateHugePackage updates one generated package of VESK_BENCH_HUGE_MIB MiB (default 1024)
// and reports the growth of the process's peak resident memory during the update
// (peak_rss_growth_MiB; target: under 32 MiB for 1 GiB) beside its throughput.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dev/GeneratedPublication.h"
#include "app/dev/HttpDevServer.h"
#include "app/dev/PeakMemory.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"
#include "framework/ResourcePackage.h"
#include "framework/ResourcePublisher.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace Vesk;

struct Set {
    const char* name;
    int count;
    size_t size;
    Framework::ResourcePublisher::Result published;
    int64_t zipBytes = 0;
};

struct Fixture {
    fs::path base;
    Dev::HttpDevServer server;
    Set small{"small", 1000, 10 * 1024, {}}, large{"large", 10, 10 * 1024 * 1024, {}};
    Fixture() {
        Framework::Log::SetMinLevel(Framework::LogLevel::Error);
        base = fs::temp_directory_path() / ("vesk-bench-update-" + std::to_string(::getpid()));
        std::mt19937 rng(7);
        for (auto* set : {&small, &large}) {
            std::vector<Framework::ResourcePublisher::Input> inputs;
            std::string data(set->size, '\0');
            for (int i = 0; i < set->count; ++i) {
                for (auto& c : data) c = static_cast<char>(rng());  // incompressible, like media
                Framework::ResourcePackageBuilder b;
                b.Add("r/" + std::to_string(i) + ".bin", data);
                auto file = base / "tmp.vpk";
                fs::create_directories(base);
                b.Write(file);
                std::ifstream in(file, std::ios::binary);
                inputs.push_back(
                    {"res" + std::to_string(i), "", {}, std::string(std::istreambuf_iterator<char>(in), {})});
            }
            set->published = Framework::ResourcePublisher::Publish(inputs, 1, base / "www" / set->name);
            for (auto& r : set->published.list.resources) set->zipBytes += r.compressedLength;
        }
        server.Start(0, base / "www");
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    ~Fixture() {
        server.Stop();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Fixture& Get() {
    static Fixture f;
    return f;
}

size_t WriteToFile(char* p, size_t s, size_t n, void* f) { return std::fwrite(p, s, n, static_cast<FILE*>(f)); }

std::string RemoteUrl(const Set& set, const Framework::VersionResource& r) {
    return Get().server.BaseUrl() + "/" + set.name + "/" + r.RemoteName();
}

fs::path CleanOut(const char* who) {
    auto out = Get().base / who;
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
}

double CurlEasySeconds(const Set& set) {
    auto out = CleanOut("out-curl");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
    auto start = Clock::now();
    for (auto& r : set.published.list.resources) {
        FILE* f = std::fopen((out / r.RemoteName()).c_str(), "wb");
        auto url = RemoteUrl(set, r);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, f);
        if (curl_easy_perform(easy) != CURLE_OK) std::abort();
        std::fclose(f);
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return secs;
}

// One curl process fetching every file in turn over one connection; 0 without the tool.
double CurlCliSeconds(const Set& set) {
    static const bool s_Have = ::access("/usr/bin/curl", X_OK) == 0;
    if (!s_Have) return 0;
    auto out = CleanOut("out-curl-cli");
    auto config = Get().base / "curl.cfg";
    {
        std::ofstream cfg(config);
        for (auto& r : set.published.list.resources)
            cfg << "url = \"" << RemoteUrl(set, r) << "\"\noutput = \"" << (out / r.RemoteName()).string() << "\"\n";
    }
    auto command = "/usr/bin/curl -sS --fail -K '" + config.string() + "'";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Run {
    double seconds = 0;
    int64_t frames = 0;
    double frameMeanUs = 0, frameMaxUs = 0;
    double frameMaxCpuUs = 0;    // the main thread's own time: a busy machine's preemption left out
    std::vector<float> frameUs;  // every frame, for the percentile

    void Add(const Run& r) {
        seconds += r.seconds;
        frames += r.frames;
        frameMeanUs += r.frameMeanUs;
        frameMaxUs = std::max(frameMaxUs, r.frameMaxUs);
        frameMaxCpuUs = std::max(frameMaxCpuUs, r.frameMaxCpuUs);
        frameUs.insert(frameUs.end(), r.frameUs.begin(), r.frameUs.end());
    }
    double FrameP99Us() {
        if (frameUs.empty()) return 0;
        auto at = frameUs.begin() + static_cast<std::ptrdiff_t>(frameUs.size() * 99 / 100);
        std::nth_element(frameUs.begin(), at, frameUs.end());
        return *at;
    }
};

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

Run UpdateSeconds(const Set& set) {
    auto& fx = Get();
    auto data = fx.base / "data";
    fs::remove_all(data);
    Engine::Time::Reset();
    Engine::Scene scene;
    auto go = scene.CreateGameObject("Framework");
    go->AddComponent<Framework::EventComponent>();
    go->AddComponent<Framework::DownloadComponent>();
    auto* res = go->AddComponent<Framework::ResourceComponent>();
    res->EditorResourceMode = false;
    res->SetReadOnlyPath(fx.base / "none");
    res->SetReadWritePath(data);
    res->SetUpdatePrefixUri(fx.server.BaseUrl() + "/" + set.name);
    Engine::Player player(scene);
    player.Step(0.0f);
    auto& p = set.published;
    bool listed = false, checked = false;
    std::optional<bool> updated;
    res->UpdateVersionList(int(p.listLength), int(p.listHash), int(p.listZipLength), int(p.listZipHash),
                           {[&](auto&, auto&) { listed = true; }, [](auto&, auto&) { std::abort(); }});
    Run r;
    double sumUs = 0;
    auto start = Clock::now();
    auto step = [&] {
        auto f0 = Clock::now();
        double cpu0 = ThreadCpuUs();
        player.Step(1.0f / 60.0f);
        r.frameMaxCpuUs = std::max(r.frameMaxCpuUs, ThreadCpuUs() - cpu0);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - f0).count();
        sumUs += us;
        r.frameMaxUs = std::max(r.frameMaxUs, us);
        r.frameUs.push_back(static_cast<float>(us));
        ++r.frames;
        // Back to back, but the other threads (install, server) get the core when they need it,
        // as they would between a real game's frames.
        std::this_thread::yield();
    };
    while (!listed) step();
    // Asked from the check's callback, as the update procedure does: its start is a frame's work.
    res->CheckResources([&](int, int, int, int64_t, int64_t) {
        checked = true;
        res->UpdateResources([&](const std::string&, bool ok) { updated = ok; });
    });
    while (!checked || !updated) step();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!*updated) std::abort();
    r.frameMeanUs = sumUs / static_cast<double>(r.frames);
    player.Quit();
    fs::remove_all(data);
    return r;
}

void ReportRun(benchmark::State& state, Run& total, double bytes) {
    double n = static_cast<double>(state.iterations());
    state.counters["update_MBps"] = bytes / total.seconds / 1e6;
    state.counters["frames"] = static_cast<double>(total.frames) / n;
    state.counters["frame_mean_us"] = total.frameMeanUs / n;
    state.counters["frame_max_us"] = total.frameMaxUs;
    state.counters["frame_max_cpu_us"] = total.frameMaxCpuUs;
    const double p99 = total.FrameP99Us();
    state.counters["frame_p99_us"] = p99;
    // The frame target, 16 ms: below 1 it is met.
    state.counters["frame_max_vs_16ms"] = total.frameMaxUs / 16000.0;
    state.counters["frame_p99_vs_16ms"] = p99 / 16000.0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Arg: 0 small (1,000 x 10 KiB), 1 large (10 x 10 MiB).
void BM_UpdateResources(benchmark::State& state) {
    auto& fx = Get();
    const Set& set = state.range(0) == 0 ? fx.small : fx.large;
    Run total;
    double curlTotal = 0, cliTotal = 0;
    for (auto _ : state) {
        auto r = UpdateSeconds(set);
        double curl = CurlEasySeconds(set);
        cliTotal += CurlCliSeconds(set);
        state.SetIterationTime(r.seconds);
        total.Add(r);
        curlTotal += curl;
    }
    double bytes = static_cast<double>(set.zipBytes) * static_cast<double>(state.iterations());
    ReportRun(state, total, bytes);
    state.counters["curl_easy_MBps"] = bytes / curlTotal / 1e6;
    state.counters["ratio_vs_curl"] = curlTotal / total.seconds;  // > 1: the update is faster
    if (cliTotal > 0) {
        state.counters["curl_cli_MBps"] = bytes / cliTotal / 1e6;
        state.counters["ratio_vs_curl_cli"] = cliTotal / total.seconds;
    }
    state.SetLabel(set.name);
}
BENCHMARK(BM_UpdateResources)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One package of VESK_BENCH_HUGE_MIB MiB (256 MiB entries), generated on first use.
const Set& Huge() {
    static Set s_Set = [] {
        const char* env = std::getenv("VESK_BENCH_HUGE_MIB");
        uint32_t mib = env ? static_cast<uint32_t>(std::max(1, std::atoi(env))) : 1024;
        uint32_t entry = std::min<uint32_t>(mib, 256);
        Set set{"huge", 1, size_t(mib) << 20, {}};
        set.published =
            Dev::PublishGeneratedPackage(Get().base / "www" / "huge", "huge", std::max(1u, mib / entry), entry << 20);
        set.zipBytes = set.published.list.resources[0].compressedLength;
        return set;
    }();
    return s_Set;
}

void BM_UpdateHugePackage(benchmark::State& state) {
    const Set& set = Huge();
    Run total;
    double peak = 0;
    for (auto _ : state) {
        Dev::PeakMemory rss;
        auto r = UpdateSeconds(set);
        peak = std::max(peak, static_cast<double>(rss.GrowthBytes()) / (1 << 20));
        state.SetIterationTime(r.seconds);
        total.Add(r);
    }
    ReportRun(state, total, static_cast<double>(set.zipBytes) * static_cast<double>(state.iterations()));
    state.counters["package_MiB"] = static_cast<double>(set.size >> 20);
    state.counters["peak_rss_growth_MiB"] = peak;
    state.SetLabel("huge");
}
BENCHMARK(BM_UpdateHugePackage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
