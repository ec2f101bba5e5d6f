#include "timer/TimerHelper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "framework/Log.h"

namespace Vesk {
namespace {

// Deadlines and intervals are 32-bit and wrap like the clock's own integer type would; doing the
// arithmetic unsigned keeps that wrap defined.
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// More jiffies than this in one tick bring every possible deadline (at most 2^31 ms ahead, plus
// one dial of the last wheel) due; counting further would only spin empty wheels.
constexpr int64_t kMaxJiffiesPerTick = int64_t{1} << 27;

}  // namespace

// ---- Wheel ----------------------------------------------------------------------------------

TimerHelper::Wheel::Wheel(TimerHelper& owner, int32_t dialSize_, int32_t jiffiesMsec, uint16_t firstListId)
    : dialSize(dialSize_), timeRange(WrapMul(dialSize_, dial_scale)), jiffies_msec(jiffiesMsec), m_Owner(&owner),
      m_Shift(UINT32_MAX) {
    for (int i = 0; i < dial_scale; ++i) vecDial[i].id = static_cast<uint16_t>(firstListId + i);
    for (uint32_t s = 0; s < 32 && jiffiesMsec > 0; s += 8)
        if ((int64_t{jiffiesMsec} << s) == dialSize_) m_Shift = s;
}

TimerHelper::DialList& TimerHelper::Wheel::nextDial() { return vecDial[head++]; }

void TimerHelper::Wheel::add(int32_t delay, Timer& tm) {
    int64_t x = int64_t{delay} + jiffies_msec - dialSize;
    size_t slot;
    if (x >= 0 && x <= INT32_MAX && m_Shift != UINT32_MAX) {
        // dialSize is the jiffy times 256^k: divide by the (usually constant) jiffy, then shift.
        auto v = static_cast<uint32_t>(x);
        uint32_t jiffies = jiffies_msec == 20 ? v / 20u : v / static_cast<uint32_t>(jiffies_msec);
        slot = (static_cast<uint32_t>(head) + (jiffies >> m_Shift)) % dial_scale;
    } else {
        // 64-bit so a delay near INT32_MAX cannot wrap into a negative offset; same result otherwise.
        int64_t s = (head + x / dialSize) % dial_scale;
        slot = static_cast<size_t>(s < 0 ? s + dial_scale : s);
    }
    DialList& dial = vecDial[slot];
    if (tm.list != kNoList) m_Owner->Remove(tm);
    m_Owner->Append(dial, tm);
    tm.container = dial.id;
}

// ---- TimerHelper: life cycle ------------------------------------------------------------------

TimerHelper::TimerHelper() : jiffies_msec(20) { executeTimers.id = kRunListId; }

TimerHelper::~TimerHelper() = default;

void TimerHelper::init() {
    release();
    jiffies_sec = static_cast<float>(jiffies_msec * 0.001);
    wheels.reserve(4);
    for (int i = 0; i < 4; ++i)
        wheels.emplace_back(*this, WrapMul(jiffies_msec, intpow(Wheel::dial_scale, i)), jiffies_msec,
                            static_cast<uint16_t>(i * Wheel::dial_scale));
    for (int i = 0; i + 1 < 4; ++i) wheels[i].nextWheel = &wheels[i + 1];
    mapSnTimer.assign(size_t{1} << kMapBlockBits, Slot{0, kNil});
    m_MapBlocks = 1;
}

void TimerHelper::release() {
    ++m_Epoch;
    // A handler may release the scheduler that is running it: its record (and the handler object
    // on the stack) must outlive the call, so records are parked until the tick unwinds.
    if (m_Ticking) {
        for (auto& c : m_Chunks) m_Graveyard.push_back(std::move(c));
    }
    m_Chunks.clear();
    m_SlabUsed = 0;
    m_FreeBits.clear();
    m_FreeSummary.clear();
    m_FreeLow = 0;
    m_FreeCount = 0;
    mapSnTimer.clear();
    mapSnTimer.shrink_to_fit();
    m_MapSize = 0;
    m_MapTombs = 0;
    m_MapBlocks = 1;
    executeTimers = DialList{};
    executeTimers.id = kRunListId;
    m_RunPos = 0;
    m_Cascading = {};
    wheels.clear();
}

void TimerHelper::RequireReady(const char* operation) const {
    if (wheels.empty())
        throw std::logic_error(std::string("TimerHelper::") + operation + " called before init (or after release)");
}

// ---- adding and deleting ----------------------------------------------------------------------

int32_t TimerHelper::fetchSn() {
    nextSn = WrapAdd(nextSn, 1);
    return nextSn;
}

int32_t TimerHelper::intpow(int32_t n, int32_t m) {
    int32_t r = 1;
    for (int32_t i = 0; i < m; ++i) r = WrapMul(r, n);
    return r;
}

int32_t TimerHelper::now() const {
    double ms = nowTime * 1000.0;
    // Saturate instead of the undefined out-of-range conversion (the clock passes 2^31 ms after
    // about 24.8 days of uninterrupted time).
    if (!(ms == ms)) return 0;
    if (ms >= 2147483648.0) return INT32_MAX;
    if (ms <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

int32_t TimerHelper::add(int32_t delay, int32_t cycle, Handler handler) {
    RequireReady("add");
    if (!handler) throw std::invalid_argument("TimerHelper::add: the handler is empty");
    int32_t sn = fetchSn();
    uint32_t index = AllocTimer();
    Timer& tm = At(index);
    tm.handler = std::move(handler);
    tm.sn = sn;
    tm.cycle = cycle;
    MapInsert(sn, index);
    innerAdd(WrapAdd(delay, now()), tm);
    return sn;
}

int32_t TimerHelper::add(int32_t delay, OneShotHandler handler) {
    if (!handler) throw std::invalid_argument("TimerHelper::add: the handler is empty");
    return add(delay, 0, [h = std::move(handler)](int32_t sn) {
        h(sn);
        return 0;
    });
}

void TimerHelper::innerAdd(int32_t deadline, Timer& tm) {
    RequireReady("innerAdd");
    tm.deadline = deadline;
    int32_t delay = WrapSub(deadline, now());
    if (delay < 0) delay = 0;
    Wheel* wheel = &wheels.back();
    for (auto& w : wheels) {
        if (w.timeRange > delay) {
            wheel = &w;
            break;
        }
    }
    wheel->add(delay, tm);
}

void TimerHelper::del(int32_t sn) {
    // innerDel(tm, true) with the map lookup and the removal folded into one probe.
    uint32_t index = MapErase(sn);
    if (index == kNil) return;
    Timer& tm = At(index);
    tm.flags &= static_cast<uint8_t>(~kMapped);
    tm.deleted = true;
    tm.container = kNoList;
    if (tm.list != kNoList) Remove(tm);
    if (!(tm.flags & kRunning)) FreeTimer(tm);
}

void TimerHelper::innerDel(Timer& tm) { innerDel(tm, true); }

void TimerHelper::innerDel(Timer& tm, bool removeFromMap) {
    tm.deleted = true;
    tm.container = kNoList;
    // A timer already moved to the run list is taken out of it too; the run loop would skip it.
    if (tm.list != kNoList) Remove(tm);
    if (removeFromMap) EraseSn(tm.sn, tm);
    // Nothing refers to the record any more: recycle it now.
    if (!(tm.flags & (kRunning | kMapped))) FreeTimer(tm);
}

TimerHelper::Timer* TimerHelper::Find(int32_t sn) {
    uint32_t index = MapFind(sn);
    return index == kNil ? nullptr : &At(index);
}

int TimerHelper::WheelOf(int32_t sn) {
    Timer* tm = Find(sn);
    if (!tm || tm->list == kNoList || tm->list == kRunListId) return -1;
    return tm->list / Wheel::dial_scale;
}

size_t TimerHelper::MemoryBytes() const {
    size_t lists = executeTimers.items.capacity() + m_Cascading.capacity();
    for (auto& w : wheels)
        for (auto& d : w.vecDial) lists += d.items.capacity();
    return sizeof(*this) + m_Chunks.capacity() * sizeof(m_Chunks[0]) + m_Chunks.size() * kChunkSize * sizeof(Timer) +
           (m_FreeBits.capacity() + m_FreeSummary.capacity()) * sizeof(uint64_t) +
           mapSnTimer.capacity() * sizeof(Slot) + wheels.capacity() * sizeof(Wheel) + lists * sizeof(uint32_t);
}

// ---- ticking ----------------------------------------------------------------------------------

void TimerHelper::tick(float deltaTime) {
    RequireReady("tick");
    if (m_Ticking) throw std::logic_error("TimerHelper::tick called from one of its own handlers");
    if (!std::isfinite(deltaTime)) {
        Framework::Log::Warning("TimerHelper ignores a non-finite frame time ({0}).", deltaTime);
        deltaTime = 0.0f;
    }
    struct TickScope {
        TimerHelper& h;
        explicit TickScope(TimerHelper& helper) : h(helper) { h.m_Ticking = true; }
        ~TickScope() {
            h.m_Ticking = false;
            if (!h.m_Graveyard.empty()) {
                auto parked = std::move(h.m_Graveyard);
                h.m_Graveyard.clear();
            }
        }
    } scope(*this);

    pileSecs += deltaTime;
    nowTime += deltaTime;

    int64_t jiffies = 0;
    while (pileSecs >= jiffies_sec) {
        float rest = pileSecs - jiffies_sec;
        if (rest == pileSecs) {
            // The pile is so large that one jiffy is below its precision: count the rest at once.
            double whole = std::floor(static_cast<double>(pileSecs) / jiffies_sec);
            jiffies += static_cast<int64_t>(std::min(whole, static_cast<double>(kMaxJiffiesPerTick)));
            rest = static_cast<float>(static_cast<double>(pileSecs) - whole * jiffies_sec);
        } else {
            ++jiffies;
        }
        pileSecs = rest;
    }
    if (jiffies > kMaxJiffiesPerTick) jiffies = kMaxJiffiesPerTick;
    for (int64_t i = 0; i < jiffies; ++i) {
        RunJiffy();
        Cascade();
    }
    if (m_RunPos < executeTimers.items.size()) RunDue();
}

void TimerHelper::RunDue() {
    const uint32_t epoch = m_Epoch;
    // Handlers never append to the run list (adds go to a wheel), they only leave holes in it.
    auto& run = executeTimers;
    while (m_RunPos < run.items.size()) {
        uint32_t index = run.items[m_RunPos++];
        if (index == kNil) continue;
        Timer& tm = At(index);
        --run.count;
        tm.list = kNoList;
        if (tm.deleted) {
            Drop(tm);
            continue;
        }
        tm.flags |= kRunning;
        int32_t result;
        try {
            result = tm.handler(tm.sn);
        } catch (...) {
            // Not re-armed; it stays counted until deleted (unless it deleted itself).
            if (m_Epoch == epoch) {
                tm.flags &= static_cast<uint8_t>(~kRunning);
                if (!(tm.flags & kMapped) && (tm.deleted || tm.list == kNoList)) FreeTimer(tm);
            }
            throw;
        }
        if (m_Epoch != epoch) return;  // the handler released or re-initialised this scheduler
        tm.flags &= static_cast<uint8_t>(~kRunning);
        tm.cycle = result;
        if (result <= 0 || (tm.deleted && !(tm.flags & kMapped))) {
            // Ended, or deleted by its own handler: nothing can reach it again.
            if (tm.flags & kMapped) EraseSn(tm.sn, tm);
            FreeTimer(tm);
        } else {
            innerAdd(WrapAdd(result, now()), tm);
        }
    }
    run.items.clear();
    run.count = 0;
    m_RunPos = 0;
}

void TimerHelper::RunJiffy() {
    DialList& dial = wheels[0].nextDial();
    if (dial.items.empty()) return;
    auto& run = executeTimers;
    if (m_RunPos == run.items.size()) {
        run.items.clear();
        m_RunPos = 0;
    }
    // The dial's timers keep `container` naming it; their slots move to the run list.
    size_t base = run.items.size();
    if (base == 0)
        run.items.swap(dial.items);
    else
        run.items.insert(run.items.end(), dial.items.begin(), dial.items.end());
    run.count += dial.count;
    dial.items.clear();
    dial.count = 0;
    const size_t end = run.items.size();
    for (size_t i = base; i < std::min(end, base + kLookahead); ++i) Prefetch(run.items[i]);
    for (size_t i = base; i < end; ++i) {
        if (i + kLookahead < end) Prefetch(run.items[i + kLookahead]);
        uint32_t index = run.items[i];
        if (index == kNil) continue;
        Timer& tm = At(index);
        tm.list = kRunListId;
        tm.pos = static_cast<uint32_t>(i);
        // Most due timers end and leave the map: start loading their entries now.
        __builtin_prefetch(&mapSnTimer[MapBucket(tm.sn)], 1);
    }
}

void TimerHelper::Cascade() {
    for (auto& wheel : wheels) {
        if (wheel.head != Wheel::dial_scale) return;
        wheel.head = 0;
        if (!wheel.nextWheel) return;
        DialList& dial = wheel.nextWheel->nextDial();
        if (dial.items.empty()) continue;
        // Take the whole dial first so a timer placed back into this very dial is kept. The dial
        // starts again without storage: it fills only when the wheel comes round again, and the
        // previous cascade's buffer handed to it would sit there unused until then.
        m_Cascading.swap(dial.items);
        std::vector<uint32_t>().swap(dial.items);
        dial.count = 0;
        const size_t end = m_Cascading.size();
        for (size_t i = 0; i < std::min(end, kLookahead); ++i) Prefetch(m_Cascading[i]);
        for (size_t i = 0; i < end; ++i) {
            if (i + kLookahead < end) Prefetch(m_Cascading[i + kLookahead]);
            uint32_t index = m_Cascading[i];
            if (index == kNil) continue;
            Timer& tm = At(index);
            tm.list = kNoList;
            if (tm.deleted)
                Drop(tm);
            else
                innerAdd(tm.deadline, tm);
        }
        m_Cascading.clear();
    }
}

// ---- lists and records ------------------------------------------------------------------------

TimerHelper::DialList& TimerHelper::ListOf(uint16_t id) {
    if (id == kRunListId) return executeTimers;
    return wheels[id / Wheel::dial_scale].vecDial[id % Wheel::dial_scale];
}

void TimerHelper::Append(DialList& list, Timer& tm) {
    auto& items = list.items;
    // A dial that is mostly holes is packed instead of grown (the run list is never packed: its
    // positions are what the run loop walks).
    if (items.size() == items.capacity() && items.size() >= 64 && size_t(list.count) * 2 <= items.size() &&
        list.id != kRunListId)
        Compact(list);
    tm.list = list.id;
    tm.pos = static_cast<uint32_t>(items.size());
    items.push_back(tm.self);
    ++list.count;
}

void TimerHelper::Remove(Timer& tm) {
    DialList& list = ListOf(tm.list);
    list.items[tm.pos] = kNil;
    --list.count;
    tm.list = kNoList;
    tm.pos = kNil;
}

void TimerHelper::Compact(DialList& list) {
    size_t kept = 0;
    for (uint32_t index : list.items) {
        if (index == kNil) continue;
        At(index).pos = static_cast<uint32_t>(kept);
        list.items[kept++] = index;
    }
    list.items.resize(kept);
}

uint32_t TimerHelper::AllocTimer() {
    uint32_t index;
    if (m_FreeCount > 0) {
        size_t s = m_FreeLow;
        while (m_FreeSummary[s] == 0) ++s;
        m_FreeLow = s;
        size_t w = s * 64 + static_cast<size_t>(__builtin_ctzll(m_FreeSummary[s]));
        uint64_t& bits = m_FreeBits[w];
        index = static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        bits &= bits - 1;
        if (bits == 0) m_FreeSummary[s] &= ~(uint64_t{1} << (w % 64));
        --m_FreeCount;
    } else {
        if (m_SlabUsed == m_Chunks.size() * kChunkSize) {
            m_Chunks.push_back(std::make_unique<Timer[]>(kChunkSize));
            m_FreeBits.resize(m_Chunks.size() * kChunkSize / 64, 0);
            m_FreeSummary.resize((m_FreeBits.size() + 63) / 64, 0);
        }
        index = m_SlabUsed++;
    }
    Timer& tm = At(index);
    tm.self = index;
    tm.pos = kNil;
    tm.list = kNoList;
    tm.container = kNoList;
    tm.deleted = false;
    tm.flags = 0;
    tm.cycle = tm.deadline = 0;
    return index;
}

void TimerHelper::FreeTimer(Timer& tm) {
    if (tm.list != kNoList) Remove(tm);
    // Destroy the handler's captures last, once the record is consistent again.
    Handler dying = std::move(tm.handler);
    tm.handler = nullptr;
    tm.deleted = true;
    tm.container = kNoList;
    tm.flags = 0;
    const size_t w = tm.self / 64;
    m_FreeBits[w] |= uint64_t{1} << (tm.self % 64);
    m_FreeSummary[w / 64] |= uint64_t{1} << (w % 64);
    m_FreeLow = std::min(m_FreeLow, w / 64);
    ++m_FreeCount;
}

void TimerHelper::Drop(Timer& tm) {
    if (tm.flags & kMapped) EraseSn(tm.sn, tm);
    FreeTimer(tm);
}

void TimerHelper::EraseSn(int32_t sn, Timer& tm) {
    uint32_t erased = MapErase(sn);
    if (erased == tm.self) {
        tm.flags &= static_cast<uint8_t>(~kMapped);
    } else if (erased != kNil) {
        Timer& other = At(erased);
        other.flags &= static_cast<uint8_t>(~kMapped);
        if (other.list == kNoList && !(other.flags & kRunning)) FreeTimer(other);
    }
}

// ---- mapSnTimer -------------------------------------------------------------------------------

uint32_t TimerHelper::MapFind(int32_t sn) const {
    if (mapSnTimer.empty()) return kNil;
    for (size_t i = MapBucket(sn);; i = MapNext(i)) {
        const Slot& s = mapSnTimer[i];
        if (s.value == kNil) return kNil;
        if (s.key == sn && s.value != kTomb) return s.value;
    }
}

void TimerHelper::MapInsert(int32_t sn, uint32_t index) {
    if ((m_MapSize + m_MapTombs + 1) * 4 > mapSnTimer.size() * 3) MapRebuild();
    At(index).flags |= kMapped;
    size_t reuse = SIZE_MAX;
    for (size_t i = MapBucket(sn);; i = MapNext(i)) {
        Slot& s = mapSnTimer[i];
        if (s.value == kNil) {
            if (reuse != SIZE_MAX) {
                i = reuse;
                --m_MapTombs;
            }
            mapSnTimer[i] = Slot{sn, index};
            ++m_MapSize;
            return;
        }
        if (s.value == kTomb) {
            if (reuse == SIZE_MAX) reuse = i;
            continue;
        }
        if (s.key == sn) {
            uint32_t old = s.value;
            s.value = index;
            if (old != index) {
                // A wrapped-around serial number: the older timer keeps running but has no entry.
                Timer& other = At(old);
                other.flags &= static_cast<uint8_t>(~kMapped);
                if (other.list == kNoList && !(other.flags & kRunning)) FreeTimer(other);
            }
            return;
        }
    }
}

uint32_t TimerHelper::MapErase(int32_t sn) {
    if (mapSnTimer.empty()) return kNil;
    for (size_t i = MapBucket(sn);; i = MapNext(i)) {
        Slot& s = mapSnTimer[i];
        if (s.value == kNil) return kNil;
        if (s.key != sn || s.value == kTomb) continue;
        uint32_t erased = s.value;
        // The caller goes on to the record: have it on its way.
        Prefetch(erased);
        if (mapSnTimer[MapNext(i)].value == kNil) {
            s.value = kNil;  // the end of its chain: no tombstone needed
        } else {
            s.value = kTomb;
            ++m_MapTombs;
        }
        --m_MapSize;
        return erased;
    }
}

void TimerHelper::MapRebuild() {
    std::vector<Slot> old = std::move(mapSnTimer);
    // A growing map doubles (live entries fill three eighths of the new table); one that filled
    // up with tombstones is rebuilt with live entries at half, so the next rebuild is at least a
    // quarter of the table's size in inserts or erases away.
    const bool growing = m_MapTombs * 4 < m_MapSize;
    const size_t slots = growing ? (m_MapSize + 1) * 8 / 3 : (m_MapSize + 1) * 2;
    size_t blocks = std::max<size_t>(1, (slots + 15) >> kMapBlockBits);
    mapSnTimer.assign(blocks << kMapBlockBits, Slot{0, kNil});
    m_MapBlocks = blocks;
    m_MapSize = 0;
    m_MapTombs = 0;
    for (const Slot& s : old) {
        if (s.value == kNil || s.value == kTomb) continue;
        size_t i = MapBucket(s.key);
        while (mapSnTimer[i].value != kNil) i = MapNext(i);
        mapSnTimer[i] = s;
        ++m_MapSize;
    }
}

}  // namespace Vesk
