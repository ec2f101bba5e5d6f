// BuildSettings.json on arbitrary bytes: never crashes, fails only with its own error, and an
// accepted file holds exactly its members' strings.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/Log.h"
#include "util/BuildSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (Vesk::Framework::Log::ClearSinks(), true);
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto s = Vesk::BuildSettings::Parse(text, "BuildSettings.json");
        auto doc = nlohmann::json::parse(text);
        if (!doc.is_object() || s.Size() != doc.size()) std::abort();
        for (auto& [k, v] : doc.items())
            if (s.Get(k) != v.get<std::string>()) std::abort();
    } catch (const Vesk::BuildSettingsError&) {
    }
    return 0;
}
