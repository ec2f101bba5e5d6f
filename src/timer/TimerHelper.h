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
// Storage is compact on purpose (games keep tens of thousands of timers alive): timer records live
// in a chunked slab that never moves them, lists are intrusive and linked by 32-bit slab indices,
// and the serial-number map is an open-addressing table of (sn, index) pairs.
//
// Main thread only. Handlers may call add, del and Count (and even release/init) on the scheduler
// that is running them.
class TimerHelper {
public:
    // Called with the serial number; returns the next interval in milliseconds (> 0 re-arms).
    using Handler = std::function<int32_t(int32_t)>;
    using OneShotHandler = std::function<void(int32_t)>;

    static constexpr uint32_t kNil = UINT32_MAX;     // no timer (list links, map values)
    static constexpr uint16_t kNoList = UINT16_MAX;  // not in / not placed in any list
    static constexpr uint16_t kRunListId = 4 * 256;  // list id of executeTimers
    static constexpr uint8_t kDetached = 1;
    static constexpr uint8_t kRunning = 2;

    // One cache line per record: a list walk or an unlink touches one line per timer, not two.
    class alignas(64) Timer {
    public:
        Handler handler;
        int32_t sn = 0;
        int32_t cycle = 0;     // last value given or returned; informational only
        int32_t deadline = 0;  // absolute due time on the scheduler's clock (ms)

    private:
        friend class TimerHelper;
        uint32_t prev = kNil;
        uint32_t next = kNil;
        uint32_t self = kNil;  // own slab index
        uint32_t gen = 0;      // generation of `container` when it was appended there

    public:
        // Id of the dial list a wheel last placed this timer in (wheel * 256 + dial), or kNoList.
        // It keeps naming a dial after that dial was emptied into the run list.
        uint16_t container = kNoList;
        bool deleted = false;  // once set, the timer never runs again

    private:
        uint8_t state = kDetached;  // kDetached: in no list; kRunning: its handler is on the stack
    };

    // Intrusive doubly linked list of timers (append at the tail, unlink by identity, O(1) count).
    // A dial emptied into the run list only bumps its generation (O(1)): a timer whose `gen` no
    // longer matches its container's is in the run list.
    struct DialList {
        uint32_t head = kNil;
        uint32_t tail = kNil;
        int32_t count = 0;
        uint32_t gen = 0;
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
    struct Slot {
        int32_t key;
        uint32_t value;  // slab index, kNil when the slot is empty
    };

    Timer& At(uint32_t index) { return m_Chunks[index >> kChunkBits][index & (kChunkSize - 1)]; }
    DialList& ListOf(uint16_t id);
    bool InDial(const Timer& tm);
    DialList* LinkedList(Timer& tm);  // the list the timer is linked into, or nullptr
    void Append(DialList& list, Timer& tm);
    void Unlink(DialList& list, Timer& tm);
    uint32_t PopFront(DialList& list);
    void ClearList(DialList& list);
    uint32_t AllocTimer();
    void FreeTimer(Timer& tm);
    void RequireReady(const char* operation) const;
    void RunJiffy();
    void Cascade();

    // mapSnTimer: open addressing, linear probing, backward-shift deletion.
    uint32_t MapFind(int32_t sn) const;
    void MapInsert(int32_t sn, uint32_t index);
    uint32_t MapErase(int32_t sn);  // returns the erased value or kNil
    // Removes `sn` from the map; recycles a different record that was stored under it if orphaned.
    void EraseSn(int32_t sn, uint32_t current);
    void MapGrow();
    // Serial numbers are handed out in sequence: runs of 16 consecutive ones share one 128-byte
    // block (cache-friendly bulk adds), and the blocks are scattered by Fibonacci hashing so that
    // regular strides of long-lived timers do not pile up in one probe chain.
    size_t MapBucket(int32_t sn) const {
        uint32_t u = static_cast<uint32_t>(sn);
        uint32_t block = m_MapShift >= 32 ? 0u : ((u >> kMapBlockBits) * 0x9E3779B9u) >> m_MapShift;
        return (static_cast<size_t>(block) << kMapBlockBits) | (u & ((1u << kMapBlockBits) - 1));
    }

    std::vector<std::unique_ptr<Timer[]>> m_Chunks;
    std::vector<std::unique_ptr<Timer[]>> m_Graveyard;  // records released while a tick runs
    uint32_t m_SlabUsed = 0;                            // indices handed out so far
    uint32_t m_FreeHead = kNil;                         // free records, linked through `next`
    std::vector<Slot> mapSnTimer;                       // sn -> slab index
    size_t m_MapSize = 0;
    uint32_t m_MapShift = 32;  // 32 - log2(number of blocks)
    uint32_t m_Epoch = 0;      // bumped by init and release, so a running tick sees it was reset
    bool m_Ticking = false;
};

}  // namespace Vesk
