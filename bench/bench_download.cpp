// Downloads from the in-process dev server through DownloadComponent, frames stepped as fast as
// possible, against libcurl's easy interface fetching the same files one after another into
// files in the same process (the plain way to download with curl). Reports both throughputs,
// their ratio, and what polling costs the main thread per frame.
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/dev/HttpDevServer.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/Log.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace Vesk;

// The directory name serves twice: as the folder under the server's root and as the path segment
// in the URL.
struct FileSet {
    std::string dir;
    int count;
    size_t size;
};
// 1,000 files of 10,240 bytes are only 10,240,000 bytes in total, so the cost per request weighs
// most here. The large set moves 104,857,600 bytes in 10 requests and shows the transfer rate
// instead.
const FileSet kSmall{"small", 1000, 10 * 1024};
const FileSet kLarge{"large", 10, 10 * 1024 * 1024};

// One server and one set of files for the whole run.
struct Fixture {
    fs::path base;
    Dev::HttpDevServer server;
    Fixture() {
        Framework::Log::SetMinLevel(Framework::LogLevel::Warning);
        // The process id keeps two benchmark processes running at once out of each other's files.
        base = fs::temp_directory_path() / ("vesk-bench-download-" + std::to_string(::getpid()));
        fs::create_directories(base / "www");
        std::mt19937 rng(1);
        for (auto* set : {&kSmall, &kLarge}) {
            fs::create_directories(base / "www" / set->dir);
            std::string data(set->size, '\0');
            for (int i = 0; i < set->count; ++i) {
                for (auto& c : data) c = static_cast<char>(rng());
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement. Each file is complete before the server starts.
                std::ofstream(base / "www" / set->dir / (std::to_string(i) + ".bin"), std::ios::binary)
                    .write(data.data(), static_cast<std::streamsize>(data.size()));
            }
        }
        server.Start(0, base / "www");
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    // The server stops before its files are deleted. The error_code overload reports a failed
    // removal in ec instead of throwing out of the destructor.
    ~Fixture() {
        server.Stop();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::string Url(const FileSet& set, int i) const {
        return server.BaseUrl() + "/" + set.dir + "/" + std::to_string(i) + ".bin";
    }
    fs::path Out(const char* who) const { return base / "out" / who; }
};

// The first call writes the files and starts the server, later calls reuse both, and the
// destructor runs at process exit.
Fixture& Get() {
    static Fixture f;
    return f;
}

// libcurl expects the number of bytes handled and aborts the transfer on any other count. It
// passes s as 1, so fwrite's item count equals the byte count.
size_t WriteToFile(char* p, size_t s, size_t n, void* f) { return std::fwrite(p, s, n, static_cast<FILE*>(f)); }

// The baseline: one easy handle (connection reused), files fetched one after another.
double CurlEasySeconds(const FileSet& set) {
    auto& fx = Get();
    auto out = fx.Out("curl");
    // Emptied before the clock starts, so each run creates new files and the deletion is not
    // timed.
    fs::remove_all(out);
    fs::create_directories(out);
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
    auto start = Clock::now();
    for (int i = 0; i < set.count; ++i) {
        FILE* f = std::fopen((out / (std::to_string(i) + ".bin")).c_str(), "wb");
        // The URL is a temporary string. This works because libcurl copies string options when
        // they are set.
        curl_easy_setopt(easy, CURLOPT_URL, fx.Url(set, i).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, f);
        if (curl_easy_perform(easy) != CURLE_OK) std::abort();
        // Closing inside the timed region charges the flush of stdio's buffer to the baseline.
        std::fclose(f);
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return secs;
}

// Holds one run's figures. BM_Download also uses it to accumulate over iterations, where
// frameMeanUs is a sum of means until it is divided.
struct ComponentRun {
    double seconds = 0;
    int64_t frames = 0;
    double frameMeanUs = 0, frameMaxUs = 0;
};

ComponentRun ComponentSeconds(const FileSet& set, bool sync, int concurrency, size_t budget) {
    auto& fx = Get();
    auto out = fx.Out("component");
    fs::remove_all(out);
    fs::create_directories(out);
    Engine::Scene scene;
    auto go = scene.CreateGameObject("Framework");
    go->AddComponent<Framework::EventComponent>();
    auto* dl = go->AddComponent<Framework::DownloadComponent>();
    dl->syncOnInstall = sync;
    dl->maxConcurrentDownloads = concurrency;
    dl->maxBytesPerFrame = budget;
    // Plain ints that the callbacks change and the loop below reads without locking, so the
    // callbacks have to run on this thread.
    int done = 0, failed = 0;
    Engine::Player player(scene);
    // One step of zero seconds before anything is queued, which keeps the first frame's work out
    // of the timing.
    player.Step(0.0f);
    for (int i = 0; i < set.count; ++i) {
        Framework::DownloadInfo info;
        info.downloadPath = out / (std::to_string(i) + ".bin");
        info.downloadUri = fx.Url(set, i);
        info.onSuccess = [&](const Framework::DownloadSuccessEventArgs&) { ++done; };
        // A failure that will be retried is not an end state and adds 0. A file that fails once
        // and then succeeds adds only 1 to done, so done + failed counts finished files.
        info.onFailure = [&](const Framework::DownloadFailureEventArgs& e) { failed += e.WillRetry ? 0 : 1; };
        dl->AddDownload(std::move(info));
    }
    ComponentRun r;
    double maxUs = 0, sumUs = 0;
    auto start = Clock::now();
    // Final failures count as well, otherwise a single lost file would keep this loop running
    // forever.
    while (done + failed < set.count) {
        auto f0 = Clock::now();
        // The game time per frame is fixed at 1/60 s, but nothing sleeps, so frames follow each
        // other as fast as they complete.
        player.Step(1.0f / 60.0f);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - f0).count();
        sumUs += us;
        maxUs = std::max(maxUs, us);
        ++r.frames;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) std::abort();
    r.frameMeanUs = sumUs / static_cast<double>(r.frames);
    r.frameMaxUs = maxUs;
    player.Quit();
    return r;
}

// Totals over all iterations.
void Report(benchmark::State& state, const FileSet& set, const ComponentRun& c, double curlSecs) {
    // Bytes are multiplied by the iterations because both times passed in are sums. Three
    // iterations of the small set are 30,720,000 bytes; at 0.5 s in total that is 61.44 MB/s, with
    // 1 MB as 1,000,000 bytes.
    double bytes = static_cast<double>(set.size) * set.count * static_cast<double>(state.iterations());
    state.counters["component_MBps"] = bytes / c.seconds / 1e6;
    state.counters["curl_easy_MBps"] = bytes / curlSecs / 1e6;
    // With 0.6 s for curl and 0.5 s for the component this gives 1.2.
    state.counters["ratio_vs_curl"] = curlSecs / c.seconds;  // > 1: the component is faster
    state.counters["frames"] = static_cast<double>(c.frames);
    state.counters["frame_mean_us"] = c.frameMeanUs;
    state.counters["frame_max_us"] = c.frameMaxUs;
}

// Args: {0 small | 1 large, fsync before install, concurrent downloads, MiB per frame (0: no limit)}
void BM_Download(benchmark::State& state) {
    const FileSet& set = state.range(0) == 0 ? kSmall : kLarge;
    bool sync = state.range(1) != 0;
    int concurrency = static_cast<int>(state.range(2));
    // Shifts MiB to bytes: 4 becomes 4,194,304, while 0 stays 0 and is labelled unlimited.
    size_t budget = static_cast<size_t>(state.range(3)) << 20;
    Get();
    ComponentRun total;
    double curlTotal = 0;
    for (auto _ : state) {
        // Both programs run within each iteration, so load from elsewhere tends to hit both sides
        // of the ratio.
        auto c = ComponentSeconds(set, sync, concurrency, budget);
        double curlSecs = CurlEasySeconds(set);
        // Only the component's time becomes the benchmark's time; curl's shows up in the counters
        // alone.
        state.SetIterationTime(c.seconds);
        total.seconds += c.seconds;
        total.frames += c.frames;
        total.frameMeanUs += c.frameMeanUs;
        total.frameMaxUs = std::max(total.frameMaxUs, c.frameMaxUs);
        curlTotal += curlSecs;
    }
    auto n = static_cast<double>(state.iterations());
    Report(state, set, total, curlTotal);
    // Has to follow Report, which stored the sums under the same names. The result is the mean of
    // the runs' means, each run weighing the same however many frames it took. The maximum is left
    // as the worst frame of all runs.
    state.counters["frame_mean_us"] = total.frameMeanUs / n;
    state.counters["frames"] = static_cast<double>(total.frames) / n;
    state.SetBytesProcessed(static_cast<int64_t>(set.size) * set.count * state.iterations());
    std::string label = set.dir;
    label.append(sync ? " fsync" : " no-fsync").append(" x").append(std::to_string(concurrency));
    if (budget)
        label.append(" ").append(std::to_string(state.range(3))).append("MiB/frame");
    else
        label.append(" unlimited/frame");
    state.SetLabel(label);
}
// Each row changes few settings against a neighbour: concurrency 1, 4 and 16 on small files, fsync
// on both sets, and a 4 MiB budget against none on large files. Manual time is required for
// SetIterationTime to count. The iterations are fixed at 3 because each one transfers the whole
// set twice.
BENCHMARK(BM_Download)
    ->ArgNames({"large", "fsync", "conc", "mib"})
    ->Args({0, 0, 1, 4})
    ->Args({0, 0, 4, 4})
    ->Args({0, 1, 4, 4})
    ->Args({0, 0, 16, 4})
    ->Args({1, 0, 4, 4})
    ->Args({1, 0, 4, 0})
    ->Args({1, 1, 4, 4})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What an idle download component costs per frame (nothing queued).
void BM_IdleFrame(benchmark::State& state) {
    Engine::Scene scene;
    auto go = scene.CreateGameObject("Framework");
    go->AddComponent<Framework::EventComponent>();
    go->AddComponent<Framework::DownloadComponent>();
    Engine::Player player(scene);
    // Times the whole step, so the figure includes the player's own frame work and the event
    // component, not the download component alone.
    for (auto _ : state) player.Step(1.0f / 60.0f);
    player.Quit();
}
BENCHMARK(BM_IdleFrame);

}  // namespace

BENCHMARK_MAIN();
