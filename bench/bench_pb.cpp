// pb.encode / pb.decode of a typical game message (about 20 fields, 10 nested items, a map) between
// Lua tables and bytes, against libprotobuf's generated C++ serialize and parse of the same message.
// Prints each Lua/C++ ratio at the end, in time and, where the machine has a hardware counter for
// them, in instructions executed (which a busy machine does not disturb).

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <linux/perf_event.h>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "game.pb.h"
#include "lua/pb/PbModule.h"
#include "lua/runtime/LuaAlloc.h"

namespace {

// User-space instructions of this thread between Start and Stop, reported per iteration as the
// "instructions" counter. Without a hardware counter (most VMs) nothing is reported.
class Instructions {
public:
    Instructions() {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        m_Fd = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~Instructions() {
        if (m_Fd >= 0) close(m_Fd);
    }
    Instructions(const Instructions&) = delete;
    Instructions& operator=(const Instructions&) = delete;
    void Start() {
        if (m_Fd < 0) return;
        ioctl(m_Fd, PERF_EVENT_IOC_RESET, 0);
        ioctl(m_Fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    void Stop(benchmark::State& state) {
        if (m_Fd < 0) return;
        ioctl(m_Fd, PERF_EVENT_IOC_DISABLE, 0);
        uint64_t n = 0;
        if (read(m_Fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n > 0)
            state.counters["instructions"] =
                benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
    }

private:
    int m_Fd = -1;
};

const char* kMessage = R"(
    msg = {player_id = 123456789012, name = 'Aldebaran', level = 57, exp = 98765432101, hp = 4500,
           max_hp = 5000, mp = 1200, max_mp = 1500, position = {x = 101.5, y = 0.25, z = -33.75},
           rotation = 182.5, faction = 'FACTION_BLUE', guild = 'Night Watch', gold = 3000000000,
           diamonds = 1234, online = true, delta = -17, speed = 6.5, items = {}, stats = {},
           buffs = {101, 102, 205, 307}, title = 'Dragon Slayer', last_login = 1700000000}
    for i = 1, 10 do
        msg.items[i] = {id = 1000 + i, count = i * 3, name = 'item_' .. i, uid = 9000000000 + i, bound = i % 2 == 0}
    end
    for _, k in ipairs{'str', 'agi', 'int', 'vit', 'luck'} do msg.stats[k] = #k * 11 end
)";

// A state made as the host makes the one game scripts run in (its allocator included).
lua_State* NewState() {
    lua_State* L = Vesk::LuaDetail::NewState();
    luaL_openlibs(L);
    Vesk::Pb::RegisterBuiltins(L);
    std::string boot = std::string("pb = require 'pb'; assert(pb.loadfile('") + VESK_PB_DESC + "'))" + kMessage;
    if (luaL_dostring(L, boot.c_str()) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    return L;
}

std::string LuaEncoded(lua_State* L) {
    luaL_dostring(L, "return pb.encode('game.PlayerState', msg)");
    size_t n;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out(s, n);
    lua_pop(L, 1);
    return out;
}

void BM_LuaEncode(benchmark::State& state) {
    lua_State* L = NewState();
    lua_getglobal(L, "pb");
    lua_getfield(L, -1, "encode");
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "msg");
    int msg = luaL_ref(L, LUA_REGISTRYINDEX);
    size_t bytes = LuaEncoded(L).size();  // warm: the field readers are compiled on first use
    Instructions count;
    count.Start();
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_pushliteral(L, "game.PlayerState");
        lua_rawgeti(L, LUA_REGISTRYINDEX, msg);
        lua_call(L, 2, 1);
        bytes = lua_rawlen(L, -1);
        lua_pop(L, 1);
    }
    count.Stop(state);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    Vesk::LuaDetail::CloseState(L);
}

void BM_LuaDecode(benchmark::State& state) {
    lua_State* L = NewState();
    std::string wire = LuaEncoded(L);
    lua_getglobal(L, "pb");
    lua_getfield(L, -1, "decode");
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlstring(L, wire.data(), wire.size());
    int data = luaL_ref(L, LUA_REGISTRYINDEX);
    Instructions count;
    count.Start();
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_pushliteral(L, "game.PlayerState");
        lua_rawgeti(L, LUA_REGISTRYINDEX, data);
        lua_call(L, 2, 1);
        lua_pop(L, 1);
    }
    count.Stop(state);
    state.SetBytesProcessed(static_cast<int64_t>(wire.size() * state.iterations()));
    Vesk::LuaDetail::CloseState(L);
}

std::string Wire() {
    lua_State* L = NewState();
    std::string wire = LuaEncoded(L);
    Vesk::LuaDetail::CloseState(L);
    return wire;
}

void BM_CppSerialize(benchmark::State& state) {
    std::string wire = Wire();
    game::PlayerState m;
    m.ParseFromString(wire);
    std::string out;
    Instructions count;
    count.Start();
    for (auto _ : state) {
        out.clear();
        m.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    count.Stop(state);
    state.SetBytesProcessed(static_cast<int64_t>(wire.size() * state.iterations()));
}

void BM_CppParse(benchmark::State& state) {
    std::string wire = Wire();
    Instructions count;
    count.Start();
    for (auto _ : state) {
        game::PlayerState m;  // a fresh message, as pb.decode builds a fresh table
        m.ParseFromString(wire);
        benchmark::DoNotOptimize(&m);
    }
    count.Stop(state);
    state.SetBytesProcessed(static_cast<int64_t>(wire.size() * state.iterations()));
}

BENCHMARK(BM_LuaEncode);
BENCHMARK(BM_CppSerialize);
BENCHMARK(BM_LuaDecode);
BENCHMARK(BM_CppParse);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            times[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
            cpu[r.benchmark_name()].push_back(r.GetAdjustedCPUTime());
            auto it = r.counters.find("instructions");
            if (it != r.counters.end()) instructions[r.benchmark_name()].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times, cpu, instructions;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// Ratios use the median of the repetitions, which run interleaved so that a slower stretch of a
// busy machine does not land on one side only. Flags given on the command line override these.
int main(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    char reps[] = "--benchmark_repetitions=7";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.2";
    args.insert(args.end(), {reps, interleave, minTime});
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    auto& c = reporter.cpu;
    auto& ins = reporter.instructions;
    auto ratio = [&](const char* a, const char* b, const char* target) {
        if (!t.count(a) || !t.count(b)) return;
        double ta = Median(t[a]), tb = Median(t[b]), ca = Median(c[a]), cb = Median(c[b]);
        if (tb <= 0 || cb <= 0) return;
        std::printf("%-14s vs %-16s %.2fx real, %.2fx cpu", a, b, ta / tb, ca / cb);
        if (ins.count(a) && ins.count(b) && Median(ins[b]) > 0)
            std::printf(", %.2fx instructions (%.0f vs %.0f)", Median(ins[a]) / Median(ins[b]), Median(ins[a]),
                        Median(ins[b]));
        else
            std::printf(", instructions not counted (no hardware counter)");
        std::printf(", medians of %zu (target %s)\n", t[a].size(), target);
    };
    ratio("BM_LuaEncode", "BM_CppSerialize", "< 2.5x");
    ratio("BM_LuaDecode", "BM_CppParse", "<= 3x");
    benchmark::Shutdown();
    return 0;
}
