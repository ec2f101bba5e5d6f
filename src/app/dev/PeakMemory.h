#pragma once
#include <cstdint>

namespace Vesk::Dev {

// How far the process's resident memory rises above its present use, for tests and benchmarks
// that bound what an operation costs. Construction returns the heap's free memory to the system
// (what it keeps from earlier work would hide growth) and resets the kernel's peak to the present
// use; without that reset (no /proc/self/clear_refs) Growth counts from the process's old peak.
class PeakMemory {
public:
    PeakMemory();
    int64_t GrowthBytes() const;

private:
    int64_t m_Start = 0;
};

}  // namespace Vesk::Dev
