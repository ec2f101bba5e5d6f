/*
 * Measures memory growth as the kernel's peak resident size minus the resident size at
 * construction, both read from /proc/self/status.
 */
#include "app/dev/PeakMemory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace Vesk::Dev {

namespace {

// A line of /proc/self/status ("VmRSS:   1234 kB"), in bytes.
int64_t StatusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    // A missing line counts as 0.
    return 0;
}

}  // namespace

PeakMemory::PeakMemory() {
    malloc_trim(0);
    // Comes after the trim, so that the peak restarts from the reduced use.
    std::ofstream("/proc/self/clear_refs") << "5";
    m_Start = StatusBytes("VmRSS:");
}

int64_t PeakMemory::GrowthBytes() const { return StatusBytes("VmHWM:") - m_Start; }

}  // namespace Vesk::Dev
