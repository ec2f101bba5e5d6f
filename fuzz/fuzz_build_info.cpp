// BuildInfo.json ships with the game: any text must give build information or a JsonException,
// and what it gives must write back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boot/BuildInfo.h"
#include "boot/HostJsonHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk;
    using Framework::Utility::Json;
    static bool installed = (Json::SetJsonHelper(std::make_shared<HostJsonHelper>()), true);
    (void)installed;
    BuildInfo info;
    try {
        info = Json::ToObject<BuildInfo>(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Framework::Utility::JsonException&) {
        return 0;
    }
    auto again = Json::ToObject<BuildInfo>(Json::ToJson(info));
    if (again.GameVersion != info.GameVersion || again.InternalGameVersion != info.InternalGameVersion ||
        again.CheckVersionUrl != info.CheckVersionUrl || again.GameResourceName != info.GameResourceName)
        __builtin_trap();
    return 0;
}
