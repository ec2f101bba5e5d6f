// The updatable resource manager downloading a publication from the in-process dev server
// (version list, check, then every resource: download, verification, inflation, atomic
// install, local list), frames stepped as fast as possible, against libcurl's easy interface
// fetching the same compressed files one after another into files in the same run. Reports
// both throughputs, their ratio, and the main thread's cost per frame. Inflation, verification
// and the install run on the resource manager's install thread, so frame_max_us is the longest
// stall left on the main thread (the last frame, which records the list and opens every
// package), and frame_mean_us mostly counts frames that only wait for that thread.
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/dev/HttpDevServer.h"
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

double CurlEasySeconds(const Set& set) {
    auto& fx = Get();
    auto out = fx.base / "out-curl";
    fs::remove_all(out);
    fs::create_directories(out);
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
    auto start = Clock::now();
    for (auto& r : set.published.list.resources) {
        FILE* f = std::fopen((out / r.RemoteName()).c_str(), "wb");
        auto url = fx.server.BaseUrl() + "/" + set.name + "/" + r.RemoteName();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, f);
        if (curl_easy_perform(easy) != CURLE_OK) std::abort();
        std::fclose(f);
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return secs;
}

struct Run {
    double seconds = 0;
    int64_t frames = 0;
    double frameMeanUs = 0, frameMaxUs = 0;
};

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
        player.Step(1.0f / 60.0f);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - f0).count();
        sumUs += us;
        r.frameMaxUs = std::max(r.frameMaxUs, us);
        ++r.frames;
    };
    while (!listed) step();
    res->CheckResources([&](int, int, int, int64_t, int64_t) { checked = true; });
    while (!checked) step();
    res->UpdateResources([&](const std::string&, bool ok) { updated = ok; });
    while (!updated) step();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!*updated) std::abort();
    r.frameMeanUs = sumUs / static_cast<double>(r.frames);
    player.Quit();
    return r;
}

// Arg: 0 small (1,000 x 10 KiB), 1 large (10 x 10 MiB).
void BM_UpdateResources(benchmark::State& state) {
    auto& fx = Get();
    const Set& set = state.range(0) == 0 ? fx.small : fx.large;
    Run total;
    double curlTotal = 0;
    for (auto _ : state) {
        auto r = UpdateSeconds(set);
        double curl = CurlEasySeconds(set);
        state.SetIterationTime(r.seconds);
        total.seconds += r.seconds;
        total.frames += r.frames;
        total.frameMeanUs += r.frameMeanUs;
        total.frameMaxUs = std::max(total.frameMaxUs, r.frameMaxUs);
        curlTotal += curl;
    }
    double n = static_cast<double>(state.iterations());
    double bytes = static_cast<double>(set.zipBytes) * n;
    state.counters["update_MBps"] = bytes / total.seconds / 1e6;
    state.counters["curl_easy_MBps"] = bytes / curlTotal / 1e6;
    state.counters["ratio_vs_curl"] = curlTotal / total.seconds;  // > 1: the update is faster
    state.counters["frames"] = static_cast<double>(total.frames) / n;
    state.counters["frame_mean_us"] = total.frameMeanUs / n;
    state.counters["frame_max_us"] = total.frameMaxUs;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(set.name);
}
BENCHMARK(BM_UpdateResources)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
