#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace Vesk {

// The build information shipped with the game (a JSON object with these member names).
class BuildInfo {
public:
    static constexpr const char* TestResourceNameKey = "__TestResourceNameKey__";

    std::string GameVersion;
    int InternalGameVersion = 0;
    std::string CheckVersionUrl;
    std::string GameResourceName;

    // The test resource name kept in the engine's preference store, or "".
    std::string GetTestReourceName() const;
    // true: stores GameResourceName + "_test" and saves; returns whether the stored name changed.
    // false: deletes the stored name; returns whether there was one.
    bool SetTestResourceName(bool isTest) const;
};

void to_json(nlohmann::json& j, const BuildInfo& b);
// Members may be absent (they keep their defaults); a member of the wrong type is an error.
void from_json(const nlohmann::json& j, BuildInfo& b);

}  // namespace Vesk
