// The version answer comes from the game's server: any text must give a VersionData or a
// JsonException, and what it gives must write back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boot/HostJsonHelper.h"
#include "boot/UpdateProcedures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk;
    using Framework::Utility::Json;
    static bool installed = (Json::SetJsonHelper(std::make_shared<HostJsonHelper>()), true);
    (void)installed;
    VersionData v;
    try {
        v = Json::ToObject<VersionData>(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Framework::Utility::JsonException&) {
        return 0;
    }
    auto again = Json::ToObject<VersionData>(Json::ToJson(v));
    bool same = true;
    VersionData::ForEachField([&](const char*, auto member) { same = same && again.*member == v.*member; });
    if (!same) __builtin_trap();
    return 0;
}
