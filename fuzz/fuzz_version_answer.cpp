// The version answer comes from the game's server.
#include "HostJsonRoundTrip.h"
#include "boot/UpdateProcedures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Vesk::VersionData;
    return HostJsonRoundTrip<VersionData>(data, size, [](const VersionData& a, const VersionData& b) {
        bool same = true;
        // ANDing into `same` keeps an early mismatch from being overwritten by a later match; the
        // generic lambda takes member pointers of different types.
        VersionData::ForEachField([&](const char*, auto member) { same = same && a.*member == b.*member; });
        return same;
    });
}
