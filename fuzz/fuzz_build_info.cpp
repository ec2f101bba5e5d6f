// BuildInfo.json ships with the game.
#include "HostJsonRoundTrip.h"
#include "boot/BuildInfo.h"

// Reads the input as a BuildInfo: text refused with JsonException passes, but a record altered by
// writing and rereading traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Vesk::BuildInfo;
    return HostJsonRoundTrip<BuildInfo>(data, size, [](const BuildInfo& a, const BuildInfo& b) {
        // A member not compared here could change in the round trip unnoticed.
        return a.GameVersion == b.GameVersion && a.InternalGameVersion == b.InternalGameVersion &&
               a.CheckVersionUrl == b.CheckVersionUrl && a.GameResourceName == b.GameResourceName;
    });
}
