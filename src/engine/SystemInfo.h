#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Vesk::Engine {

// Facts about the device, read once from the Linux system. Every value can be overridden (by
// settings, the command line or a test) so runs on different machines can report the same device.
class SystemInfo {
public:
    static std::string deviceModel();
    static std::string deviceName();
    static std::string operatingSystem();
    // Stable per machine and not the raw machine id: a name-based UUID derived from it.
    static std::string deviceUniqueIdentifier();
    static int systemMemorySize();  // megabytes
    static std::string processorType();
    static int processorCount();

    // Keys: the getter names above ("deviceModel", "systemMemorySize", ...). Returns false for an
    // unknown key or a number that does not parse; the value is then not stored.
    static bool SetOverride(std::string_view key, std::string value);
    static void ClearOverride(std::string_view key);
    static void ClearOverrides();
    static bool IsKnownKey(std::string_view key);
    // The keys SetOverride takes, in the order of the getters.
    static std::span<const std::string_view> Keys();

    // The values the system itself reports (no overrides); read once per process.
    struct Detected {
        std::string deviceModel, deviceName, operatingSystem, deviceUniqueIdentifier, processorType;
        int systemMemorySize = 0;
        int processorCount = 1;
    };
    static const Detected& System();

private:
    static std::optional<std::string> Override(std::string_view key);
};

}  // namespace Vesk::Engine
