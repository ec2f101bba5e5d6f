// The HTTP dev server's request target and Range parsing on arbitrary text: a target it accepts
// names a relative path without dot segments, and a range it accepts lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/dev/HttpDevServer.h"

using Vesk::Dev::HttpDevServer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    auto target = HttpDevServer::ParseTarget(text);
    if (target.status == 200) {
        if (target.file.empty() || target.file.is_absolute()) std::abort();
        for (const auto& part : target.file) {
            if (part == ".." || part == "." || part.empty()) std::abort();
            if (part.string().find_first_of(std::string_view("\\\0", 2)) != std::string::npos) std::abort();
        }
    } else if (target.status != 400 && target.status != 403 && target.status != 404) {
        std::abort();
    }

    const uint64_t sizes[] = {0, 1, data[0], uint64_t{1} << 40};
    for (uint64_t fileSize : sizes) {
        auto range = HttpDevServer::ParseRange(text, fileSize);
        if (!range || range->first > range->last) continue;  // ignored or not satisfiable
        if (range->last >= fileSize) std::abort();
    }
    return 0;
}
