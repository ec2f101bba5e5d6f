// sdk.json configures the desktop SDK stand-in: any text must give a configuration or a
// std::runtime_error naming the file, and every message it holds must be text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sdk/DesktopSdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto c = Vesk::DesktopSdk::Parse(std::string(reinterpret_cast<const char*>(data), size), "sdk.json");
        for (auto& [after, message] : c.messages)
            if (after < 0) __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
