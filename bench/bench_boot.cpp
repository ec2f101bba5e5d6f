// Boot time of `vesk run` on a product whose main script requires 1,000 scripts, from a cold
// page cache (the product's files are evicted before every run), for the loose files of editor
// mode and for a packed blob, plain and AES-encrypted. Baseline in the same run: the stock
// `lua5.4` interpreter loading the same plain scripts with `require`. The summary also gives
// the fixed start (a product whose main script only quits) and the boot of 100 scripts against
// the same baseline, counts the writes of settings.json in a first and in a later launch, and
// splits the large boot into its reading, decrypting and compiling shares, measured in-process
// on the same files.
//
// Figures on the 15-core development machine while other builds ran (two back-to-back pairs
// of runs, VESK_BENCH_BINARY naming the earlier build; the load moves every figure by several
// milliseconds; callgrind's instruction counts are the steadier measure):
//   fixed start, cold                   before 18.7 / 18.2 ms   after 10.9 / 15.7 ms   (lua5.4: 1.8-3.1 ms)
//   100 scripts, editor                 before 1.45x / 1.39x    after 1.59x / 1.23x lua5.4
//   100 scripts, packed plain           before 1.55x / 1.23x    after 1.36x / 1.19x lua5.4
//   1,001 scripts, editor               before 1.07x / 0.95x    after 1.48x / 1.11x lua5.4 (cold reads: noise-bound)
//   1,001 scripts, packed plain         before 0.60x / 0.59x    after 0.80x / 0.66x lua5.4
//   fixed start, perf stat -r 30, warm  before 15.7 ms wall, 12.6 ms CPU, 896 page faults
//                                       after  13.0 ms wall,  9.9 ms CPU, 835 page faults
//   user-space instructions (callgrind) fixed start 29.9 M -> 21.0 M; 100 scripts 89.0 M -> 80.9 M
//                                       (lua5.4: 64.6 M); 1,001 scripts 614 M (lua5.4: 636 M)
//   settings.json writes                1 in a first launch, 0 in a later one
#include <fcntl.h>
#include <lauxlib.h>
#include <lua.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ResourcePackage.h"
#include "lua/ScriptPack.h"
#include "util/Crypt.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScripts = 1000;
constexpr int kSmallScripts = 100;
constexpr char kKey[] = "bench-boot-key16";

std::string ModuleSource(int i) {
    // About 1.5 KB of ordinary game code per module.
    std::ostringstream s;
    s << "local M = { id = " << i << ", name = 'module" << i << "' }\n";
    for (int f = 0; f < 12; ++f) {
        s << "function M.f" << f << "(a, b)\n"
          << "    local t = {}\n"
          << "    for k = 1, (a or 3) do t[#t + 1] = k * " << f + 1 << " + (b or 0) end\n"
          << "    if #t > 10 then return table.concat(t, ',') end\n"
          << "    return #t, M.name\n"
          << "end\n";
    }
    s << "return M\n";
    return s.str();
}

std::string Name(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "game_lua/mods/mod_%04d", i);
    return buf;
}

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Evicts a tree's files from the page cache (our files only, never the machine's whole cache).
void Evict(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Runs a program to completion with its output discarded; returns the exit status. Spawned
// without copying this process's page tables (posix_spawn is vfork-like), so the time measured
// is the program's, not the fork of a benchmark that holds every script in memory.
int Spawn(const std::vector<std::string>& args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 127;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host under test: this tree's, or VESK_BENCH_BINARY (another build, to compare two trees on
// the same files in the same conditions).
std::string Binary() {
    const char* other = std::getenv("VESK_BENCH_BINARY");
    return other && *other ? other : VESK_BINARY;
}

// A product whose main script requires `count` modules, as loose editor files, as a packed blob
// (plain and AES), and the same modules for lua5.4's own file searcher.
struct Products {
    fs::path editor, plain, aes, baseline;

    Products(const fs::path& root, int count, Vesk::ScriptPack::Bytes* blobPlainOut = nullptr,
             std::vector<std::string>* sources = nullptr, std::vector<std::vector<uint8_t>>* encrypted = nullptr) {
        editor = root / "editor";
        plain = root / "package-plain";
        aes = root / "package-aes";
        baseline = root / "lua54";
        std::string main = "local mods = {}\n";
        for (int i = 0; i < count; ++i) main += "mods[#mods + 1] = require '" + Name(i) + "'\n";
        const std::string game = main + "function ClientInit() Vesk.Game.Quit() end\n";
        Vesk::ScriptPack::Bytes blobPlain, blobAes;
        Vesk::Crypt::SetABPassWord(kKey);
        for (int i = 0; i <= count; ++i) {
            const bool isMain = i == count;
            const std::string name = isMain ? "game_lua/vesk_lua/main" : Name(i);
            const std::string text = isMain ? game : ModuleSource(i);
            if (sources) sources->push_back(text);
            WriteFile(editor / "Product/Lua" / (name + ".lua"), text);
            std::vector<uint8_t> bytes(text.begin(), text.end());
            Vesk::ScriptPack::Append(blobPlain, "Lua/" + name + ".lua", bytes);
            auto sealed = Vesk::Crypt::EncryptLuaScripts(bytes);
            Vesk::ScriptPack::Append(blobAes, "Lua/" + name + ".lua", sealed);
            if (encrypted) encrypted->push_back(std::move(sealed));
            // The baseline: the same modules for lua5.4's own file searcher.
            WriteFile(baseline / (name + ".lua"), isMain ? main : text);
        }
        for (auto [dir, blob] : {std::pair{plain, &blobPlain}, std::pair{aes, &blobAes}}) {
            WriteFile(dir / "product.json", R"({"resourceMode": "package"})");
            WriteFile(dir / "BuildSettings.json", std::string(R"({"ABPassWord": ")") + kKey + "\"}");
            Vesk::Framework::ResourcePackageBuilder b;
            b.Add("Lua/game_lua/vesk_lua/main.lua", std::string(blob->begin(), blob->end()));
            fs::create_directories(dir / "StreamingAssets");
            b.Write(dir / "StreamingAssets/scripts.vpk");
        }
        if (blobPlainOut) *blobPlainOut = std::move(blobPlain);
    }
};

struct Fixture {
    fs::path root;
    std::vector<std::string> sources;  // plain text of every module of the large product, main last
    std::vector<std::vector<uint8_t>> encrypted;
    Products large, small, empty;

    Fixture()
        : root(fs::temp_directory_path() / ("vesk-bench-boot-" + std::to_string(::getpid()))),
          large(root / "large", kScripts, nullptr, &sources, &encrypted), small(root / "small", kSmallScripts),
          empty(root / "empty", 0) {}
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

double BootOnce(const fs::path& product) {
    Evict(product);
    auto t0 = Clock::now();
    int rc = Spawn({Binary(), "run", product.string(), "--frames", "50", "--fixed-dt", "0.02", "--data-dir",
                    (F().root / "data").string()},
                   product);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (rc != 0) std::fprintf(stderr, "vesk run %s failed (%d)\n", product.c_str(), rc);
    return ms;
}

double BaselineOnce(const fs::path& dir) {
    Evict(dir);
    auto t0 = Clock::now();
    int rc = Spawn({"lua5.4", "-e", "package.path='./?.lua'", "game_lua/vesk_lua/main.lua"}, dir);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (rc != 0) std::fprintf(stderr, "lua5.4 baseline failed (%d); is lua5.4 installed?\n", rc);
    return ms;
}

// The writes of settings.json during one launch on `dataDir`: every save renames a finished
// temporary over it, which inotify reports as a move into the directory.
int SettingsWrites(const fs::path& product, const fs::path& dataDir) {
    fs::create_directories(dataDir);
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, dataDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) return -1;
    Spawn({Binary(), "run", product.string(), "--frames", "50", "--fixed-dt", "0.02", "--data-dir", dataDir.string()},
          product);
    int writes = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;  // the child has exited: every event is queued already
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* at = buf; at < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(at);
            if ((e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == "settings.json") ++writes;
            at += sizeof(inotify_event) + e->len;
        }
    }
    ::close(fd);
    return writes;
}

void Report(benchmark::State& state, double (*once)()) {
    for (auto _ : state) state.SetIterationTime(once() / 1000.0);
    state.counters["scripts"] = kScripts + 1;
}

void BM_Boot_Editor(benchmark::State& s) {
    Report(s, [] { return BootOnce(F().large.editor); });
}
void BM_Boot_PackagePlain(benchmark::State& s) {
    Report(s, [] { return BootOnce(F().large.plain); });
}
void BM_Boot_PackageAES(benchmark::State& s) {
    Report(s, [] { return BootOnce(F().large.aes); });
}
void BM_Baseline_Lua54Require(benchmark::State& s) {
    Report(s, [] { return BaselineOnce(F().large.baseline); });
}

BENCHMARK(BM_Baseline_Lua54Require)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Boot_Editor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Boot_PackagePlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Boot_PackageAES)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The phases of the same work in-process: reading the loose files cold, decrypting the AES
// scripts, compiling the plain ones.
struct Phases {
    double read = 0, readPackage = 0, decrypt = 0, compile = 0;
};

Phases MeasurePhases() {
    Phases p;
    auto& f = F().large;
    Evict(f.editor);
    auto t0 = Clock::now();
    size_t bytes = 0;
    for (int i = 0; i <= kScripts; ++i)
        bytes += ReadAll(f.editor / "Product/Lua" /
                         ((i == kScripts ? std::string("game_lua/vesk_lua/main") : Name(i)) + ".lua"))
                     .size();
    p.read = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(bytes);
    Evict(f.aes);
    t0 = Clock::now();
    benchmark::DoNotOptimize(ReadAll(f.aes / "StreamingAssets/scripts.vpk").size());
    p.readPackage = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t0 = Clock::now();
    for (auto& e : F().encrypted) benchmark::DoNotOptimize(Vesk::Crypt::DecryptLuaScripts(e));
    p.decrypt = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    lua_State* L = luaL_newstate();
    t0 = Clock::now();
    for (auto& s : F().sources) {
        if (luaL_loadbuffer(L, s.data(), s.size(), "bench") != LUA_OK) std::fprintf(stderr, "compile failed\n");
        lua_pop(L, 1);
    }
    p.compile = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    lua_close(L);
    return p;
}

template <class Fn>
double Median(Fn fn, int n = 5) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(fn());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The fixed start: a product whose main script only quits, against lua5.4 running an empty
    // script; then the boots of 100 and of 1,000 required scripts. Runs alternate between the
    // two programs so that load from elsewhere weighs on both alike.
    auto& f = F();
    auto pair = [](const Products& p, const fs::path& product) {
        std::vector<double> host, lua;
        for (int i = 0; i < 7; ++i) {
            host.push_back(BootOnce(product));
            lua.push_back(BaselineOnce(p.baseline));
        }
        std::sort(host.begin(), host.end());
        std::sort(lua.begin(), lua.end());
        return std::pair{host[host.size() / 2], lua[lua.size() / 2]};
    };
    const auto [fixedStart, luaStart] = pair(f.empty, f.empty.editor);
    const auto [small, smallBaseline] = pair(f.small, f.small.editor);
    const auto [smallPlain, smallBaseline2] = pair(f.small, f.small.plain);
    std::printf("\nFixed start and a small product, cold page cache, median of 7 (ms):\n");
    std::printf("  %-36s %8.1f   (lua5.4 on an empty script: %.1f)   target under 10 ms\n",
                "vesk run, main script only", fixedStart, luaStart);
    std::printf("  %-36s %8.1f   %.2fx lua5.4 require (%.1f)   target 1.00x or less\n", "vesk run, 100 scripts, editor",
                small, small / smallBaseline, smallBaseline);
    std::printf("  %-36s %8.1f   %.2fx lua5.4 require (%.1f)   target 1.00x or less\n",
                "vesk run, 100 scripts, packed plain", smallPlain, smallPlain / smallBaseline2, smallBaseline2);
    const fs::path settingsData = f.root / "settings-data";
    const int firstWrites = SettingsWrites(f.empty.editor, settingsData);
    const int laterWrites = SettingsWrites(f.empty.editor, settingsData);
    std::printf("  %-36s %8d   (a later launch: %d)   target 1 or less per launch\n",
                "settings.json writes, first launch", firstWrites, laterWrites);

    const double baseline = Median([] { return BaselineOnce(F().large.baseline); });
    const double editor = Median([] { return BootOnce(F().large.editor); });
    const double plain = Median([] { return BootOnce(F().large.plain); });
    const double aes = Median([] { return BootOnce(F().large.aes); });
    Phases ph;
    for (int i = 0; i < 5; ++i) {
        auto p = MeasurePhases();
        ph.read += p.read / 5;
        ph.readPackage += p.readPackage / 5;
        ph.decrypt += p.decrypt / 5;
        ph.compile += p.compile / 5;
    }
    std::printf("\nBoot of %d required scripts, cold page cache, median of 5 (ms):\n", kScripts + 1);
    std::printf("  %-28s %8.1f   (baseline)\n", "lua5.4 require (plain)", baseline);
    std::printf("  %-28s %8.1f   %.2fx baseline\n", "vesk run, editor files", editor, editor / baseline);
    std::printf("  %-28s %8.1f   %.2fx baseline\n", "vesk run, packed plain", plain, plain / baseline);
    std::printf("  %-28s %8.1f   %.2fx baseline\n", "vesk run, packed AES", aes, aes / baseline);
    std::printf("Phases measured in-process on the same scripts (ms, and share of the boot they belong to):\n");
    std::printf("  read 1001 loose files, cold   %8.2f   %5.1f%% of the editor-files boot\n", ph.read,
                100 * ph.read / editor);
    std::printf("  read the package, cold        %8.2f   %5.1f%% of the packed AES boot\n", ph.readPackage,
                100 * ph.readPackage / aes);
    std::printf("  decrypt (AES)                 %8.2f   %5.1f%% of the packed AES boot\n", ph.decrypt,
                100 * ph.decrypt / aes);
    std::printf("  compile (luaL_loadbuffer)     %8.2f   %5.1f%% of the editor boot, %.1f%% of the packed AES boot\n",
                ph.compile, 100 * ph.compile / editor, 100 * ph.compile / aes);
    return 0;
}
