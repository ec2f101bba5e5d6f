#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vesk {

// A hierarchical timing wheel: four wheels of 256 dials, the finest turning one dial per 20 ms
// jiffy. The clock is seconds in double precision (nowTime), advanced by tick(); deadlines are whole
// milliseconds on that clock. Add and delete are constant time; a tick touches one dial of the
// finest wheel per elapsed jiffy plus one coarser dial whenever a finer wheel completes a turn.
//
// Storage is compact on purpose (games keep tens of thousands of timers alive, and a million
// must stay cache-friendly): timer records live in a chunked slab that never moves them, each dial
// is an array of 32-bit slab indices in append order, and the serial-number map is an
// open-addressing table of (sn, index) pairs. A timer removed from a dial leaves a hole that the
// dial's walk skips, so deleting touches the map, the record and one dial slot, never the
// neighbours; dials are walked as arrays, so the records they name are fetched ahead of use
// instead of one dependent miss per link.
//
// Main thread only. Handlers may call add, del and Count (and even release/init) on the scheduler
// that is running them.
class TimerHelper {
public:
    // Called with the serial number; returns the next interval in milliseconds (> 0 re-arms).
    using Handler = std::function<int32_t(int32_t)>;
    using OneShotHandler = std::function<void(int32_t)>;

    static constexpr uint32_t kNil = UINT32_MAX;     // no timer (dial holes, map values)
    static constexpr uint16_t kNoList = UINT16_MAX;  // not in / not placed in any list
    static constexpr uint16_t kRunListId = 4 * 256;  // list id of executeTimers

    // One cache line per record: a walk or a delete touches one line per timer.
    class alignas(64) Timer {
    public:
        Handler handler;
        int32_t sn = 0;
        int32_t cycle = 0;     // last value given or returned; informational only
        int32_t deadline = 0;  // absolute due time on the scheduler's clock (ms)

    private:
        friend class TimerHelper;
        uint32_t self = kNil;
        uint32_t pos = kNil;      // slot in the array of `list`
        uint16_t list = kNoList;  // the list whose array holds it (a dial or the run list), if any

    public:
        // Id of the dial list a wheel last placed this timer in (wheel * 256 + dial), or kNoList.
        // It keeps naming a dial after that dial was emptied into the run list.
        uint16_t container = kNoList;
        bool deleted = false;  // once set, the timer never runs again

    private:
        uint8_t flags = 0;  // kMapped: the map's entry for `sn` names this record; kRunning
    };

    // A dial, or the run list: slab indices in append order. A timer taken out early leaves kNil
    // in its slot; `count` is the number of timers still in it.
    struct DialList {
        std::vector<uint32_t> items;
        int32_t count = 0;
        uint16_t id = kNoList;
    };

    class Wheel {
    public:
        static constexpr int32_t dial_scale = 256;

        Wheel(TimerHelper& owner, int32_t dialSize, int32_t jiffies_msec, uint16_t firstListId);
        // vecDial[head], then head advances.
        DialList& nextDial();
        // Places `tm` in the dial `delay` ms ahead of head.
        void add(int32_t delay, Timer& tm);

        int32_t head = 0;
        std::array<DialList, dial_scale> vecDial;
        int32_t dialSize;
        int32_t timeRange;  // dialSize * 256 in wrapping 32-bit arithmetic (0 on the last wheel)
        Wheel* nextWheel = nullptr;
        int32_t jiffies_msec;

    private:
        TimerHelper* m_Owner;
        uint32_t m_Shift;  // dialSize == jiffies_msec << m_Shift
    };

    TimerHelper();
    ~TimerHelper();
    TimerHelper(const TimerHelper&) = delete;
    TimerHelper& operator=(const TimerHelper&) = delete;

    void init();
    void tick(float deltaTime);
    int32_t add(int32_t delay, int32_t cycle, Handler handler);
    int32_t add(int32_t delay, OneShotHandler handler);
    void del(int32_t sn);
    int32_t Count() const { return static_cast<int32_t>(m_MapSize); }
    int32_t now() const;
    int32_t fetchSn();
    static int32_t intpow(int32_t n, int32_t m);
    void innerAdd(int32_t deadline, Timer& tm);
    void innerDel(Timer& tm);
    void innerDel(Timer& tm, bool removeFromMap);
    void release();

    // The dial list a timer's `container` names, or nullptr.
    DialList* ContainerOf(const Timer& tm) {
        return tm.container == kNoList || wheels.empty() ? nullptr : &ListOf(tm.container);
    }
    // The live timer with that serial number, or nullptr.
    Timer* Find(int32_t sn);
    // Which wheel (0-3) holds the timer with that serial number, or -1 (unknown, due, or running).
    int WheelOf(int32_t sn);
    bool IsReady() const { return !wheels.empty(); }
    // Bytes held by the scheduler's own structures (slab, map, wheels), not by handler captures.
    size_t MemoryBytes() const;

    int32_t nextSn = 0;
    int32_t jiffies_msec;
    float jiffies_sec = 0.0f;
    std::vector<Wheel> wheels;  // finest first; empty until init
    float pileSecs = 0.0f;
    // Seconds since init. Double: a float sum of frame times drifts by about 30 s in three hours
    // at 60 fps, as each addition rounds to the sum's coarsening precision.
    double nowTime = 0.0;
    DialList executeTimers;

private:
    static constexpr uint32_t kChunkBits = 10;
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kMapBlockBits = 4;
    static constexpr uint8_t kMapped = 1;
    static constexpr uint8_t kRunning = 2;
    // How far ahead of its use a walk starts fetching a record.
    static constexpr size_t kLookahead = 8;
    static constexpr uint32_t kTomb = UINT32_MAX - 1;  // map value of an erased entry
    struct Slot {
        int32_t key;
        uint32_t value;  // slab index, kNil when the slot is empty, kTomb when erased
    };

    Timer& At(uint32_t index) { return m_Chunks[index >> kChunkBits][index & (kChunkSize - 1)]; }
    void Prefetch(uint32_t index) {
        if (index != kNil) __builtin_prefetch(&At(index), 1);
    }
    DialList& ListOf(uint16_t id);
    void Append(DialList& list, Timer& tm);
    void Remove(Timer& tm);  // takes it out of the list that holds it, leaving a hole
    void Compact(DialList& list);
    uint32_t AllocTimer();
    void FreeTimer(Timer& tm);
    // A timer that left its list, deleted and not running: erase its entry if it still has one.
    void Drop(Timer& tm);
    void RequireReady(const char* operation) const;
    void RunJiffy();
    void Cascade();
    void RunDue();

    // mapSnTimer: open addressing, linear probing. An erased entry becomes a tombstone (unless it
    // ends its chain), so an erase is one probe and one store; tombstones go when the table is
    // rebuilt, which happens when entries and tombstones together fill three quarters of it.
    uint32_t MapFind(int32_t sn) const;
    void MapInsert(int32_t sn, uint32_t index);
    uint32_t MapErase(int32_t sn);  // returns the erased value or kNil
    // Takes `sn` out of the map on behalf of `tm`; a different record that was stored under it
    // (a wrapped-around serial number) loses its entry and is recycled if nothing else holds it.
    void EraseSn(int32_t sn, Timer& tm);
    void MapRebuild();
    // Serial numbers are handed out in sequence: runs of 16 consecutive ones share one 128-byte
    // block (cache-friendly bulk adds), and the blocks are scattered by Fibonacci hashing so that
    // regular strides of long-lived timers do not pile up in one probe chain. The number of blocks
    // is any whole number (the hash is scaled to it), so the table is sized to what it holds.
    size_t MapBucket(int32_t sn) const {
        uint32_t u = static_cast<uint32_t>(sn);
        uint64_t hash = static_cast<uint32_t>((u >> kMapBlockBits) * 0x9E3779B9u);
        size_t block = static_cast<size_t>((hash * m_MapBlocks) >> 32);
        return (block << kMapBlockBits) | (u & ((1u << kMapBlockBits) - 1));
    }
    size_t MapNext(size_t i) const { return ++i == mapSnTimer.size() ? 0 : i; }

    std::vector<std::unique_ptr<Timer[]>> m_Chunks;
    std::vector<std::unique_ptr<Timer[]>> m_Graveyard;  // records released while a tick runs
    uint32_t m_SlabUsed = 0;                            // indices handed out so far
    // Free records as a two-level bitmap: the lowest free index is reused first, found without
    // touching any record (a free list linked through the records would make every add wait for
    // the previous one's miss), and records are reused in slab order after a burst.
    std::vector<uint64_t> m_FreeBits;     // bit i: record i is free
    std::vector<uint64_t> m_FreeSummary;  // bit w: m_FreeBits[w] has a free record
    size_t m_FreeLow = 0;                 // no summary word below this one has a bit set
    uint32_t m_FreeCount = 0;
    std::vector<Slot> mapSnTimer;  // sn -> slab index
    size_t m_MapSize = 0;
    size_t m_MapTombs = 0;
    uint64_t m_MapBlocks = 1;           // mapSnTimer.size() / 16
    size_t m_RunPos = 0;                // executeTimers.items before this have run
    std::vector<uint32_t> m_Cascading;  // the dial a cascade is emptying
    uint32_t m_Epoch = 0;               // bumped by init and release, so a running tick sees it was reset
    bool m_Ticking = false;
};

}  // namespace Vesk
