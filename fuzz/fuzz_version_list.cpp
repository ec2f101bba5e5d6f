// Version lists come from the update server: any text must give a list or a VersionListError,
// and a list must write back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/VersionList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk::Framework;
    VersionList list;
    try {
        list = VersionList::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const VersionListError&) {
        return 0;
    }
    auto again = VersionList::Parse(list.ToJson(), "again");
    if (again.internalResourceVersion != list.internalResourceVersion || again.resources != list.resources)
        __builtin_trap();
    return 0;
}
