// Timing wheel against the textbook alternative: a binary heap of deadlines (std::priority_queue)
// with lazy cancellation, records in std::unordered_map. Both run the same workloads from the
// same random sequences; the summary at the end prints each figure beside its baseline.
#include <malloc.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "timer/TimerHelper.h"

// ---- counting allocator: live heap bytes of the whole program ---------------------------------
// g++ mistakes the replaced global operators for a new/free mismatch once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// A constant initial value means the counter is ready before any static constructor runs, and
// those may already allocate through the operators below.
size_t g_LiveBytes = 0;  // the benchmarks are single-threaded
}
// A request for zero bytes is raised to one because malloc(0) may return null, which would then be
// taken for a failure.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    // Counts what malloc really reserved, rounding included, so that delete can subtract the same
    // amount without knowing the requested size. Memory taken from malloc directly, not through
    // these operators, is not counted.
    g_LiveBytes += malloc_usable_size(p);
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    // The size has to be read before the block is freed.
    g_LiveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The compiler may call the sized or the unsized form. The size is ignored here because the
// allocator itself reports it, so both keep the counter balanced.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void* operator new(size_t n, std::align_val_t a) {
    size_t align = static_cast<size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100
    // bytes at alignment 64 become 163 / 64 * 64 = 128.
    void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (!p) throw std::bad_alloc();
    g_LiveBytes += malloc_usable_size(p);
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can share the
// ordinary delete.
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;
double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// ---- baseline -----------------------------------------------------------------------------------
class HeapScheduler {
public:
    using Handler = std::function<int32_t(int32_t)>;

    // The handler goes into the map and the heap gets only a deadline and a number, so sifting
    // moves small entries. A negative delay counts as due now and fires at the next tick. The
    // cycle is ignored: repetition comes from the handler's return value.
    int32_t add(int32_t delay, int32_t /*cycle*/, Handler handler) {
        int32_t sn = ++m_NextSn;
        m_Live.emplace(sn, std::move(handler));
        m_Heap.push({now() + (delay < 0 ? 0 : delay), sn});
        return sn;
    }
    // Count drops at once, but the heap entry keeps its memory until its deadline is reached. An
    // unknown number has no effect.
    void del(int32_t sn) { m_Live.erase(sn); }  // the heap entry is skipped when it surfaces
    int32_t Count() const { return static_cast<int32_t>(m_Live.size()); }
    // Time accumulates as a double and is cut to whole milliseconds only here, so the fractions of
    // a frame are not lost: two frames of 1/60 s read as 16 and then 33.
    int32_t now() const { return static_cast<int32_t>(m_NowTime * 1000.0); }

    void tick(float deltaTime) {
        m_NowTime += deltaTime;
        // The time is fixed for the whole pass. A timer that returns a positive period gets a
        // deadline later than t, so it cannot fire twice in one tick.
        const int32_t t = now();
        while (!m_Heap.empty() && m_Heap.top().deadline <= t) {
            // Copied because pop invalidates the reference that top returns.
            Entry e = m_Heap.top();
            m_Heap.pop();
            auto it = m_Live.find(e.sn);
            if (it == m_Live.end()) continue;
            int32_t next = it->second(e.sn);
            // The next deadline counts from the current time and not from the missed one. A timer
            // due at 990 with period 1000 that fires at 1000 is next due at 2000.
            if (next > 0)
                m_Heap.push({now() + next, e.sn});
            else
                m_Live.erase(e.sn);
        }
    }

private:
    // std::greater turns the queue into a min-heap on this comparison, so the earliest deadline is
    // on top. Entries with equal deadlines come out in no defined order.
    struct Entry {
        int32_t deadline;
        int32_t sn;
        bool operator>(const Entry& o) const { return deadline > o.deadline; }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_Heap;
    std::unordered_map<int32_t, Handler> m_Live;
    double m_NowTime = 0.0;
    int32_t m_NextSn = 0;
};

// Wheel and Heap give both schedulers the same interface, so one template runs either. The wheel's
// init call is done here, before any timer can be added.
struct Wheel {
    Vesk::TimerHelper h;
    Wheel() { h.init(); }
    int32_t add(int32_t d, int32_t c, Vesk::TimerHelper::Handler f) { return h.add(d, c, std::move(f)); }
    void del(int32_t sn) { h.del(sn); }
    void tick(float dt) { h.tick(dt); }
    int32_t Count() const { return h.Count(); }
};
struct Heap {
    HeapScheduler h;
    int32_t add(int32_t d, int32_t c, HeapScheduler::Handler f) { return h.add(d, c, std::move(f)); }
    void del(int32_t sn) { h.del(sn); }
    void tick(float dt) { h.tick(dt); }
    int32_t Count() const { return h.Count(); }
};

// PrintSummary splits the keys at the last " / " and pairs the parts "wheel" and "heap", so each
// writer has to keep that form. The leading digit of a workload sets its place in the sorted
// output.
std::map<std::string, std::map<std::string, double>> g_Summary;  // workload/scheduler -> figure

constexpr float kFrame = 1.0f / 60.0f;

// ---- 1: a million timers, delete half, run the rest -----------------------------------------
// Cold: a fresh scheduler (every byte is new memory, so page faults weigh in). Warm: the same
// scheduler ran the workload once before, as in a game that has been running for a while.
struct BulkWork {
    static constexpr int kTimers = 1'000'000;
    std::vector<int32_t> delays, victims;
    BulkWork() : delays(kTimers), victims(kTimers / 2) {
        // The fixed seed gives the same delays and victims in each run of the program.
        std::mt19937 rng(42);
        std::uniform_int_distribution<int32_t> delayDist(0, 60'000);
        for (auto& d : delays) d = delayDist(rng);
        std::vector<int32_t> order(kTimers);
        // These are timer numbers, not indexes: the workload relies on a fresh scheduler numbering
        // its timers 1, 2, 3 and so on. Taking the first half of a shuffled list makes the victims
        // distinct, so 500,000 timers are left to fire.
        for (int i = 0; i < kTimers; ++i) order[i] = i + 1;
        std::shuffle(order.begin(), order.end(), rng);
        std::copy(order.begin(), order.begin() + kTimers / 2, victims.begin());
    }
};

struct BulkRound {
    double addNs = 0, delNs = 0, tickNs = 0, bytes = 0;
    int64_t fired = 0, ticks = 0;
};

template <class S>
BulkRound RunBulk(const BulkWork& w, bool warm) {
    constexpr int kTimers = BulkWork::kTimers;
    // Hand the memory freed by earlier rounds (of either scheduler) back to the system, so that
    // cold is cold for both and not only for whichever ran first.
    if (!warm) malloc_trim(0);
    BulkRound r;
    // Read before the scheduler is created, so its own object and fixed tables count towards the
    // bytes. In a warm round, so does any capacity kept from the first pass.
    size_t before = g_LiveBytes;
    auto s = std::make_unique<S>();
    if (warm) {
        // The warm-up counts into its own variable, so r.fired covers only the measured pass.
        int64_t scratch = 0;
        int64_t* sc = &scratch;
        for (int i = 0; i < kTimers; ++i)
            s->add(w.delays[i], 0, [sc](int32_t) {
                ++*sc;
                return 0;
            });
        for (int32_t sn : w.victims) s->del(sn);
        while (s->Count() > 0) s->tick(kFrame);
    }
    // The warm-up has used up numbers 1 to 1,000,000, so the measured timers start at 1,000,001.
    // Victim 7 then becomes 7 + 1,000,001 - 1 = 1,000,007, while in a cold round it stays 7.
    const int32_t firstSn = warm ? kTimers + 1 : 1;
    // The handler captures a single pointer, which keeps the closure small, so the byte figure
    // reflects the scheduler more than its callbacks.
    int64_t* counter = &r.fired;
    auto t0 = Clock::now();
    for (int i = 0; i < kTimers; ++i)
        s->add(w.delays[i], 0, [counter](int32_t) {
            ++*counter;
            return 0;
        });
    auto t1 = Clock::now();
    // Taken before the deletes, while all the timers are live, hence the division by the full
    // count.
    r.bytes = static_cast<double>(g_LiveBytes - before) / kTimers;
    for (int32_t sn : w.victims) s->del(sn + firstSn - 1);
    auto t2 = Clock::now();
    // With delays of up to 60 seconds and 60 ticks a second, this takes about 3,600 ticks.
    while (s->Count() > 0) {
        s->tick(kFrame);
        ++r.ticks;
    }
    auto t3 = Clock::now();
    r.addNs = Ns(t1 - t0);
    r.delNs = Ns(t2 - t1);
    r.tickNs = Ns(t3 - t2);
    return r;
}

template <class Fn>
double MedianOf(const std::vector<BulkRound>& rounds, Fn figure) {
    std::vector<double> v;
    for (auto& r : rounds) v.push_back(figure(r));
    std::sort(v.begin(), v.end());
    // Five rounds give index 2, the middle value. An even number of rounds would give the upper of
    // the two middle ones.
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Each figure takes its own median, so the figures of one line may come from different rounds and
// need not add up to the total.
void StoreBulk(const std::string& key, const std::vector<BulkRound>& rounds) {
    constexpr double kTimers = BulkWork::kTimers;
    auto& out = g_Summary[key];
    out["ns/add"] = MedianOf(rounds, [&](auto& r) { return r.addNs / kTimers; });
    out["ns/delete"] = MedianOf(rounds, [&](auto& r) { return r.delNs / (kTimers / 2); });
    out["ns/fired"] = MedianOf(rounds, [](auto& r) { return r.tickNs / double(r.fired); });
    out["ns/tick"] = MedianOf(rounds, [](auto& r) { return r.tickNs / double(r.ticks); });
    out["bytes/live timer"] = MedianOf(rounds, [](auto& r) { return r.bytes; });
    out["total ms"] = MedianOf(rounds, [](auto& r) { return (r.addNs + r.delNs + r.tickNs) / 1e6; });
}

// Wheel and heap rounds alternate, and each figure is the median over the rounds, so that load
// from elsewhere on a shared machine weighs on both alike.
void BM_Bulk(benchmark::State& state) {
    // Built once, on the first call, and shared by the cold and warm runs, outside the measured
    // loop.
    static const BulkWork work;
    const bool warm = state.range(0) != 0;
    std::vector<BulkRound> wheel, heap;
    for (auto _ : state) {
        wheel.push_back(RunBulk<Wheel>(work, warm));
        heap.push_back(RunBulk<Heap>(work, warm));
    }
    const std::string name = warm ? "1 bulk 1M warm / " : "1 bulk 1M cold / ";
    StoreBulk(name + "wheel", wheel);
    StoreBulk(name + "heap", heap);
    state.counters["wheel ms"] = g_Summary[name + "wheel"]["total ms"];
    state.counters["heap ms"] = g_Summary[name + "heap"]["total ms"];
}

// ---- 2: steady churn --------------------------------------------------------------------------
template <class S>
void Churn(benchmark::State& state, const char* name) {
    // Each frame replaces 1,000 of 100,000 timers, so a timer survives about 100 frames on average
    // and most are deleted before they fire.
    constexpr int kLive = 100'000, kPerFrame = 1'000;
    const int frames = static_cast<int>(state.range(0));
    // The draws depend on counts alone and not on what the scheduler returns, so wheel and heap
    // get the same periods and the same victims.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> periodDist(1'000, 60'000);
    double addNs = 0, delNs = 0, tickNs = 0, bytes = 0;
    int64_t fired = 0, adds = 0, dels = 0, rounds = 0;
    for (auto _ : state) {
        auto s = std::make_unique<S>();
        std::vector<int32_t> live;
        // The list peaks at this size, after the adds of a frame, so it does not reallocate inside
        // the timed section.
        live.reserve(kLive + kPerFrame);
        int64_t* counter = &fired;
        auto make = [&] {
            // A period is at least 1,000. A handler returning 0 would end its timer, and the live
            // list would then hold dead numbers.
            int32_t period = periodDist(rng);
            return s->add(period, period, [counter, period](int32_t) {
                ++*counter;
                return period;  // periodic: the live count stays steady
            });
        };
        size_t before = g_LiveBytes;
        for (int i = 0; i < kLive; ++i) live.push_back(make());
        for (int f = 0; f < frames; ++f) {
            auto t0 = Clock::now();
            for (int i = 0; i < kPerFrame; ++i) live.push_back(make());
            auto t1 = Clock::now();
            for (int i = 0; i < kPerFrame; ++i) {
                size_t k = rng() % live.size();
                s->del(live[k]);
                // Filling the gap with the last element removes an entry in constant time. The
                // order of the list does not matter because victims are picked at random.
                live[k] = live.back();
                live.pop_back();
            }
            auto t2 = Clock::now();
            s->tick(kFrame);
            auto t3 = Clock::now();
            addNs += Ns(t1 - t0);
            delNs += Ns(t2 - t1);
            tickNs += Ns(t3 - t2);
        }
        bytes += static_cast<double>(g_LiveBytes - before - live.capacity() * sizeof(int32_t)) / kLive;
        adds += int64_t{frames} * kPerFrame;
        dels += int64_t{frames} * kPerFrame;
        ++rounds;
        state.PauseTiming();
        // Destroyed by hand so that the teardown falls into the paused stretch. At the end of the
        // scope it would be timed.
        s.reset();
        state.ResumeTiming();
    }
    auto& out = g_Summary[std::string("2 churn 100k / ") + name];
    out["ns/add"] = addNs / double(adds);
    out["ns/delete"] = delNs / double(dels);
    out["ns/fired"] = tickNs / double(fired);
    out["ns/frame"] = (addNs + delNs + tickNs) / (double(rounds) * frames);
    out["bytes/live timer"] = bytes / rounds;
    for (auto& [k, v] : out) state.counters[k] = v;
}

// ---- 3: idle tick ---------------------------------------------------------------------------
template <class S>
void Idle(benchmark::State& state, const char* name) {
    S s;
    // Some far-away timers so "idle" means nothing is due, not an empty scheduler.
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) s.add(2'000'000'000 - i, 0, [](int32_t) { return 0; });
    for (auto _ : state) s.tick(0.02f);  // each call crosses exactly one jiffy
    // The rate flag divides by the elapsed time and the invert flag flips the result, leaving
    // seconds per tick: 50 million ticks in 0.5 s give 1e-8, which Collector turns into 10 ns.
    state.counters["s/idle tick"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Collector uses the label as the scheduler part of its summary key.
    state.SetLabel(name);
}

void BM_Churn_Wheel(benchmark::State& s) { Churn<Wheel>(s, "wheel"); }
void BM_Churn_Heap(benchmark::State& s) { Churn<Heap>(s, "heap"); }
void BM_Idle_Wheel(benchmark::State& s) { Idle<Wheel>(s, "wheel"); }
void BM_Idle_Heap(benchmark::State& s) { Idle<Heap>(s, "heap"); }

// Arg 0 is cold and 1 is warm. The five iterations are the rounds over which the medians are
// taken.
BENCHMARK(BM_Bulk)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Iterations(5);
// The argument is the number of frames, so a single iteration already averages over 10,000 of
// them.
BENCHMARK(BM_Churn_Wheel)->Unit(benchmark::kMillisecond)->Arg(10'000)->Iterations(1);
BENCHMARK(BM_Churn_Heap)->Unit(benchmark::kMillisecond)->Arg(10'000)->Iterations(1);
BENCHMARK(BM_Idle_Wheel)->Arg(0)->Arg(100'000);
BENCHMARK(BM_Idle_Heap)->Arg(0)->Arg(100'000);

// Idle ticks are read back from the reporter (they run many iterations).
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            auto it = r.counters.find("s/idle tick");
            if (it == r.counters.end()) continue;
            std::string name = r.benchmark_name();
            // The part after the slash is the argument: "BM_Idle_Wheel/100000" gives "100000".
            std::string arg = name.substr(name.find('/') + 1);
            g_Summary["3 idle, " + arg + " far timers / " + r.report_label]["ns/idle tick"] = it->second.value * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintSummary() {
    std::printf("\nSummary (baseline: binary heap with lazy cancellation)\n");
    // Holds pointers into g_Summary, which must not change while the table is printed.
    std::map<std::string, std::pair<const std::map<std::string, double>*, const std::map<std::string, double>*>> pairs;
    for (auto& [key, figures] : g_Summary) {
        auto slash = key.rfind(" / ");
        std::string workload = key.substr(0, slash);
        if (key.substr(slash + 3) == "wheel")
            pairs[workload].first = &figures;
        else
            pairs[workload].second = &figures;
    }
    std::printf("%-36s %-18s %12s %12s %10s\n", "workload", "figure", "wheel", "heap", "heap/wheel");
    for (auto& [workload, p] : pairs) {
        // A workload that ran for one scheduler only, for example under a benchmark filter, has
        // nothing to compare with and is left out.
        if (!p.first || !p.second) continue;
        for (auto& [figure, w] : *p.first) {
            auto hb = p.second->find(figure);
            if (hb == p.second->end()) continue;
            // The last column is heap over wheel, so a value above 1 means the wheel is cheaper.
            std::printf("%-36s %-18s %12.2f %12.2f %9.2fx\n", workload.c_str(), figure.c_str(), w, hb->second,
                        w > 0 ? hb->second / w : 0.0);
        }
    }
    std::printf("sizeof(TimerHelper::Timer) = %zu bytes\n", sizeof(Vesk::TimerHelper::Timer));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Has to follow the run, which fills g_Summary through the benchmarks and the reporter.
    PrintSummary();
    return 0;
}
