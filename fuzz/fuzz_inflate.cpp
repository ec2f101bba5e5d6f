// Downloads are inflated to the length the server announced: any bytes and any announcement must
// give exactly that many bytes or a VersionListError, and never cost more memory than the data
// inflates to. Input: the announced length (2 bytes, little-endian, times 64), then the data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/VersionList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk::Framework;
    if (size < 2) return 0;
    size_t announced = (size_t(data[0]) | size_t(data[1]) << 8) * 64;
    std::string_view z(reinterpret_cast<const char*>(data + 2), size - 2);
    try {
        if (Inflate(z, announced).size() != announced) __builtin_trap();
    } catch (const VersionListError&) {
    }
    // Whatever was given inflates back from its own deflation, at its own length only.
    auto packed = Deflate(z);
    if (Inflate(packed, z.size()) != z) __builtin_trap();
    try {
        (void)Inflate(packed, z.size() + 1);
        __builtin_trap();
    } catch (const VersionListError&) {
    }
    return 0;
}
