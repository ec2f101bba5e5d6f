/*
 * Answers questions about the machine, with overrides that replace single values. A getter asks
 * for an override first and otherwise uses the values detected on the first need and kept for the
 * rest of the run. Overrides are stored as text under a mutex, and the two numeric ones are
 * checked when set and parsed again when read.
 */
#include "engine/SystemInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace Vesk::Engine {
namespace {

// SetOverride refuses a key that is not listed here, and the getters use the same spellings.
constexpr std::array<std::string_view, 7> kKeys = {
    "deviceModel",      "deviceName",    "operatingSystem", "deviceUniqueIdentifier",
    "systemMemorySize", "processorType", "processorCount"};

std::mutex& OverrideMutex() {
    static std::mutex m;
    return m;
}
// Hold OverrideMutex() for as long as the map or an iterator into it is in use.
std::map<std::string, std::string, std::less<>>& Overrides() {
    static std::map<std::string, std::string, std::less<>> m;
    return m;
}

std::string Trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // Needed for empty or blank text, where substr would throw on a start of npos.
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    // A file that can not be opened gives an empty string, which Detect() treats as "not known".
    return Trim(line);
}

// First value of `key` in a "key : value" file such as /proc/cpuinfo.
std::string ColonValue(const char* path, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Only the first colon splits the line, so a value may contain more of them.
        if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
    }
    return {};
}

std::string OsReleasePrettyName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=". The quotes go next: "Foo" in quotes has 5
        // characters, and substr(1, 3) leaves Foo.
        auto v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

SystemInfo::Detected Detect() {
    SystemInfo::Detected d;
    utsname u{};
    bool haveUname = ::uname(&u) == 0;

    auto product = ReadFirstLine("/sys/devices/virtual/dmi/id/product_name");
    auto vendor = ReadFirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
    if (!product.empty() && !vendor.empty())
        d.deviceModel = product + " (" + vendor + ")";
    else if (!product.empty())
        d.deviceModel = product;
    else
        d.deviceModel = haveUname ? std::string(u.machine) : "PC";

    // Zero-filled and offered one byte short, so the name is terminated even if it is cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0])
        d.deviceName = host;
    else
        d.deviceName = "localhost";

    std::ostringstream os;
    os << "Linux";
    if (haveUname) os << ' ' << u.release;
    if (auto pretty = OsReleasePrettyName(); !pretty.empty()) os << ' ' << pretty;
    // The pointer size is that of this program, which may be 32-bit on a 64-bit kernel.
    os << (sizeof(void*) == 8 ? " 64bit" : " 32bit");
    d.operatingSystem = os.str();

    // The machine id is meant to stay private; report a UUID derived from it instead.
    auto machineId = ReadFirstLine("/etc/machine-id");
    if (machineId.empty()) machineId = ReadFirstLine("/var/lib/dbus/machine-id");
    // With no machine id the identifier depends on the host name and changes with it.
    if (machineId.empty()) machineId = "host:" + d.deviceName;
    boost::uuids::name_generator_sha1 gen(boost::uuids::ns::oid());
    // The generator hashes its input, so the same machine id gives the same UUID in every run.
    boost::uuids::uuid id = gen("vesk-device-id:" + machineId);
    static constexpr char kHex[] = "0123456789abcdef";
    // Two digits for each of the 16 bytes make 32 characters without dashes; a byte of 0xaf adds
    // 'a' and 'f'.
    for (auto b : id) {
        d.deviceUniqueIdentifier.push_back(kHex[b >> 4]);
        d.deviceUniqueIdentifier.push_back(kHex[b & 15]);
    }

    struct sysinfo si {};
    // totalram counts units of mem_unit bytes. It is widened before multiplying so that a 32-bit
    // long can not overflow, and the shift turns bytes into MiB: 8589934592 becomes 8192.
    if (::sysinfo(&si) == 0)
        d.systemMemorySize = static_cast<int>((static_cast<unsigned long long>(si.totalram) * si.mem_unit) >> 20);

    d.processorType = ColonValue("/proc/cpuinfo", "model name");
    // Some processors, many ARM ones among them, have no "model name" line.
    if (d.processorType.empty()) d.processorType = haveUname ? std::string(u.machine) : "unknown";
    // hardware_concurrency() may return 0 when the count is not known.
    d.processorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return d;
}

std::optional<int> ParseInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number in int's range: "8" passes, while "8 GB", "+8" and an empty
    // string do not.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

const SystemInfo::Detected& SystemInfo::System() {
    static const Detected s_Detected = Detect();
    return s_Detected;
}

std::span<const std::string_view> SystemInfo::Keys() { return kKeys; }

bool SystemInfo::IsKnownKey(std::string_view key) {
    for (auto k : kKeys)
        if (k == key) return true;
    return false;
}

bool SystemInfo::SetOverride(std::string_view key, std::string value) {
    if (!IsKnownKey(key)) return false;
    if (key == "systemMemorySize" || key == "processorCount") {
        auto n = ParseInt(value);
        // Refused before the map is touched, so an earlier override stays. "0" is accepted and
        // "-1" is not.
        if (!n || *n < 0) return false;
    }
    std::lock_guard lock(OverrideMutex());
    Overrides()[std::string(key)] = std::move(value);
    return true;
}

void SystemInfo::ClearOverride(std::string_view key) {
    std::lock_guard lock(OverrideMutex());
    // Erased through the iterator because the lookup takes a string_view, while erasing by key
    // would need a std::string.
    if (auto it = Overrides().find(key); it != Overrides().end()) Overrides().erase(it);
}

void SystemInfo::ClearOverrides() {
    std::lock_guard lock(OverrideMutex());
    Overrides().clear();
}

std::optional<std::string> SystemInfo::Override(std::string_view key) {
    std::lock_guard lock(OverrideMutex());
    auto it = Overrides().find(key);
    if (it == Overrides().end()) return std::nullopt;
    // Returned as a copy, which stays valid after the lock is released.
    return it->second;
}

// The argument of value_or is evaluated either way, so detection runs on the first call even when
// an override is set.
std::string SystemInfo::deviceModel() { return Override("deviceModel").value_or(System().deviceModel); }
std::string SystemInfo::deviceName() { return Override("deviceName").value_or(System().deviceName); }
std::string SystemInfo::operatingSystem() { return Override("operatingSystem").value_or(System().operatingSystem); }
std::string SystemInfo::deviceUniqueIdentifier() {
    return Override("deviceUniqueIdentifier").value_or(System().deviceUniqueIdentifier);
}
std::string SystemInfo::processorType() { return Override("processorType").value_or(System().processorType); }
int SystemInfo::systemMemorySize() {
    if (auto v = Override("systemMemorySize")) return ParseInt(*v).value_or(System().systemMemorySize);
    return System().systemMemorySize;
}
int SystemInfo::processorCount() {
    if (auto v = Override("processorCount")) return ParseInt(*v).value_or(System().processorCount);
    return System().processorCount;
}

}  // namespace Vesk::Engine
