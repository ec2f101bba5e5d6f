#include "timer/TimerHelper.h"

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
    : dialSize(dialSize_), timeRange(WrapMul(dialSize_, dial_scale)), jiffies_msec(jiffiesMsec), m_Owner(&owner) {
    for (int i = 0; i < dial_scale; ++i) vecDial[i].id = static_cast<uint16_t>(firstListId + i);
}

TimerHelper::DialList& TimerHelper::Wheel::nextDial() { return vecDial[head++]; }

void TimerHelper::Wheel::add(int32_t delay, Timer& tm) {
    int64_t x = int64_t{delay} + jiffies_msec - dialSize;
    size_t slot;
    if (x >= 0 && x <= INT32_MAX) {
        slot = static_cast<size_t>(head + static_cast<int32_t>(x) / dialSize) % dial_scale;
    } else {
        // 64-bit so a delay near INT32_MAX cannot wrap into a negative offset; same result otherwise.
        int64_t s = (head + x / dialSize) % dial_scale;
        slot = static_cast<size_t>(s < 0 ? s + dial_scale : s);
    }
    DialList& dial = vecDial[slot];
    if (DialList* linked = m_Owner->LinkedList(tm)) m_Owner->Unlink(*linked, tm);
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
    m_MapShift = 32;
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
    m_FreeHead = kNil;
    mapSnTimer.clear();
    mapSnTimer.shrink_to_fit();
    m_MapSize = 0;
    m_MapShift = 32;
    executeTimers = DialList{};
    executeTimers.id = kRunListId;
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
    tm.deleted = true;
    if (tm.container != kNoList) {
        if (InDial(tm)) Unlink(ListOf(tm.container), tm);
        tm.container = kNoList;
    }
    if (tm.state == kDetached) FreeTimer(tm);
}

void TimerHelper::innerDel(Timer& tm) { innerDel(tm, true); }

void TimerHelper::innerDel(Timer& tm, bool removeFromMap) {
    tm.deleted = true;
    if (tm.container != kNoList) {
        // The dial it was placed in may have been emptied into the run list since; then it is not
        // there and the run loop skips it by its flag.
        if (InDial(tm)) Unlink(ListOf(tm.container), tm);
        tm.container = kNoList;
    }
    if (removeFromMap) EraseSn(tm.sn, tm.self);
    // Nothing refers to the record any more: recycle it now.
    if (tm.state == kDetached && (removeFromMap || MapFind(tm.sn) != tm.self)) FreeTimer(tm);
}

TimerHelper::Timer* TimerHelper::Find(int32_t sn) {
    uint32_t index = MapFind(sn);
    return index == kNil ? nullptr : &At(index);
}

int TimerHelper::WheelOf(int32_t sn) {
    Timer* tm = Find(sn);
    if (!tm || !InDial(*tm)) return -1;
    return tm->container / Wheel::dial_scale;
}

size_t TimerHelper::MemoryBytes() const {
    return sizeof(*this) + m_Chunks.capacity() * sizeof(m_Chunks[0]) + m_Chunks.size() * kChunkSize * sizeof(Timer) +
           mapSnTimer.capacity() * sizeof(Slot) + wheels.capacity() * sizeof(Wheel);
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

    const uint32_t epoch = m_Epoch;
    while (executeTimers.head != kNil) {
        uint32_t index = PopFront(executeTimers);
        Timer& tm = At(index);
        // The list is walked by pointer chasing: start loading the next record and this one's map
        // slot now, so those misses overlap with the handler call.
        if (tm.next != kNil) __builtin_prefetch(&At(tm.next));
        __builtin_prefetch(&mapSnTimer[MapBucket(tm.sn)]);
        if (tm.deleted) {
            EraseSn(tm.sn, index);
            FreeTimer(tm);
            continue;
        }
        tm.state = kDetached | kRunning;
        int32_t result;
        try {
            result = tm.handler(tm.sn);
        } catch (...) {
            // Not re-armed; it stays counted until deleted (unless it deleted itself).
            if (m_Epoch == epoch) {
                tm.state &= static_cast<uint8_t>(~kRunning);
                if (tm.state == kDetached && MapFind(tm.sn) != index) FreeTimer(tm);
            }
            throw;
        }
        if (m_Epoch != epoch) return;  // the handler released or re-initialised this scheduler
        tm.state &= static_cast<uint8_t>(~kRunning);
        tm.cycle = result;
        if (result <= 0) {
            EraseSn(tm.sn, index);
            FreeTimer(tm);
        } else {
            innerAdd(WrapAdd(result, now()), tm);
        }
    }
}

void TimerHelper::RunJiffy() {
    DialList& dial = wheels[0].nextDial();
    if (dial.head == kNil) return;
    // Splice the whole dial onto the run list; its timers keep `container` and are recognised as
    // run-list members by their now stale generation.
    if (executeTimers.tail != kNil) {
        At(executeTimers.tail).next = dial.head;
        At(dial.head).prev = executeTimers.tail;
    } else {
        executeTimers.head = dial.head;
    }
    executeTimers.tail = dial.tail;
    executeTimers.count += dial.count;
    ClearList(dial);
    ++dial.gen;
}

void TimerHelper::Cascade() {
    for (auto& wheel : wheels) {
        if (wheel.head != Wheel::dial_scale) return;
        wheel.head = 0;
        if (!wheel.nextWheel) return;
        DialList& dial = wheel.nextWheel->nextDial();
        // Detach the whole chain first so a timer placed back into this very dial is kept.
        uint32_t i = dial.head;
        ClearList(dial);
        ++dial.gen;
        while (i != kNil) {
            Timer& tm = At(i);
            i = tm.next;
            if (i != kNil) __builtin_prefetch(&At(i));
            tm.prev = tm.next = kNil;
            tm.state = kDetached;
            if (tm.deleted) {
                EraseSn(tm.sn, tm.self);
                FreeTimer(tm);
            } else {
                innerAdd(tm.deadline, tm);
            }
        }
    }
}

// ---- lists and records ------------------------------------------------------------------------

TimerHelper::DialList& TimerHelper::ListOf(uint16_t id) {
    if (id == kRunListId) return executeTimers;
    return wheels[id / Wheel::dial_scale].vecDial[id % Wheel::dial_scale];
}

bool TimerHelper::InDial(const Timer& tm) {
    return !(tm.state & kDetached) && tm.container != kNoList && tm.gen == ListOf(tm.container).gen;
}

TimerHelper::DialList* TimerHelper::LinkedList(Timer& tm) {
    if (tm.state & kDetached) return nullptr;
    return InDial(tm) ? &ListOf(tm.container) : &executeTimers;
}

void TimerHelper::Append(DialList& list, Timer& tm) {
    tm.prev = list.tail;
    tm.next = kNil;
    if (list.tail != kNil)
        At(list.tail).next = tm.self;
    else
        list.head = tm.self;
    list.tail = tm.self;
    ++list.count;
    tm.gen = list.gen;
    tm.state &= static_cast<uint8_t>(~kDetached);
}

// A list's head may carry a stale `prev` (PopFront does not touch the next record), so the ends are
// recognised by the list's own head and tail.
void TimerHelper::Unlink(DialList& list, Timer& tm) {
    if (list.head == tm.self)
        list.head = tm.next;
    else
        At(tm.prev).next = tm.next;
    if (list.tail == tm.self)
        list.tail = list.head == kNil ? kNil : tm.prev;
    else
        At(tm.next).prev = tm.prev;
    --list.count;
    tm.prev = tm.next = kNil;
    tm.state |= kDetached;
}

uint32_t TimerHelper::PopFront(DialList& list) {
    uint32_t index = list.head;
    Timer& tm = At(index);
    list.head = tm.next;
    if (list.head == kNil) list.tail = kNil;
    --list.count;
    tm.prev = kNil;
    tm.state |= kDetached;
    return index;  // tm.next is left for the caller's prefetch; it is reset on the next link
}

void TimerHelper::ClearList(DialList& list) {
    list.head = list.tail = kNil;
    list.count = 0;
}

uint32_t TimerHelper::AllocTimer() {
    uint32_t index;
    if (m_FreeHead != kNil) {
        index = m_FreeHead;
        m_FreeHead = At(index).next;
    } else {
        if (m_SlabUsed == m_Chunks.size() * kChunkSize) m_Chunks.push_back(std::make_unique<Timer[]>(kChunkSize));
        index = m_SlabUsed++;
    }
    Timer& tm = At(index);
    tm.self = index;
    tm.prev = tm.next = kNil;
    tm.container = kNoList;
    tm.deleted = false;
    tm.state = kDetached;
    tm.gen = 0;
    tm.cycle = tm.deadline = 0;
    return index;
}

void TimerHelper::FreeTimer(Timer& tm) {
    if (DialList* linked = LinkedList(tm)) Unlink(*linked, tm);
    // Destroy the handler's captures last, once the record is consistent again.
    Handler dying = std::move(tm.handler);
    tm.handler = nullptr;
    tm.deleted = true;
    tm.container = kNoList;
    tm.state = kDetached;
    tm.next = m_FreeHead;
    m_FreeHead = tm.self;
}

void TimerHelper::EraseSn(int32_t sn, uint32_t current) {
    uint32_t erased = MapErase(sn);
    // A wrapped-around serial number can have replaced an older record under the same key; one that
    // nothing else refers to is recycled here.
    if (erased != kNil && erased != current) {
        Timer& other = At(erased);
        if (other.state == kDetached) FreeTimer(other);
    }
}

// ---- mapSnTimer -------------------------------------------------------------------------------

uint32_t TimerHelper::MapFind(int32_t sn) const {
    if (mapSnTimer.empty()) return kNil;
    const size_t mask = mapSnTimer.size() - 1;
    for (size_t i = MapBucket(sn);; i = (i + 1) & mask) {
        const Slot& s = mapSnTimer[i];
        if (s.value == kNil) return kNil;
        if (s.key == sn) return s.value;
    }
}

void TimerHelper::MapInsert(int32_t sn, uint32_t index) {
    if ((m_MapSize + 1) * 4 > mapSnTimer.size() * 3) MapGrow();
    const size_t mask = mapSnTimer.size() - 1;
    for (size_t i = MapBucket(sn);; i = (i + 1) & mask) {
        Slot& s = mapSnTimer[i];
        if (s.value == kNil) {
            s = Slot{sn, index};
            ++m_MapSize;
            return;
        }
        if (s.key == sn) {
            uint32_t old = s.value;
            s.value = index;
            if (old != index) {
                Timer& other = At(old);
                if (other.state == kDetached) FreeTimer(other);
            }
            return;
        }
    }
}

uint32_t TimerHelper::MapErase(int32_t sn) {
    if (mapSnTimer.empty()) return kNil;
    const size_t mask = mapSnTimer.size() - 1;
    size_t i = MapBucket(sn);
    for (;; i = (i + 1) & mask) {
        if (mapSnTimer[i].value == kNil) return kNil;
        if (mapSnTimer[i].key == sn) break;
    }
    uint32_t erased = mapSnTimer[i].value;
    // Backward-shift deletion keeps probe chains intact without tombstones.
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (mapSnTimer[j].value == kNil) break;
        size_t k = MapBucket(mapSnTimer[j].key);
        bool movable = (i <= j) ? (k <= i || k > j) : (k <= i && k > j);
        if (movable) {
            mapSnTimer[i] = mapSnTimer[j];
            i = j;
        }
    }
    mapSnTimer[i].value = kNil;
    --m_MapSize;
    return erased;
}

void TimerHelper::MapGrow() {
    std::vector<Slot> old = std::move(mapSnTimer);
    size_t capacity = old.empty() ? size_t{1} << kMapBlockBits : old.size() * 2;
    mapSnTimer.assign(capacity, Slot{0, kNil});
    m_MapShift = 32;
    for (size_t c = capacity >> kMapBlockBits; c > 1; c >>= 1) --m_MapShift;
    m_MapSize = 0;
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (s.value == kNil) continue;
        size_t i = MapBucket(s.key);
        while (mapSnTimer[i].value != kNil) i = (i + 1) & mask;
        mapSnTimer[i] = s;
        ++m_MapSize;
    }
}

}  // namespace Vesk
