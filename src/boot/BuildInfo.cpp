/*
 * Converts the build information to and from JSON and keeps a test resource name in the player
 * preferences. The stored name is derived from GameResourceName, so that member must be filled,
 * usually through from_json, before the test name is set.
 */
#include "boot/BuildInfo.h"

#include <fmt/format.h>

#include "engine/JsonInput.h"
#include "engine/PreferenceStore.h"

namespace Vesk {

std::string BuildInfo::GetTestReourceName() const { return Engine::PlayerPrefs::GetString(TestResourceNameKey, ""); }

bool BuildInfo::SetTestResourceName(bool isTest) const {
    if (isTest) {
        // Read before the overwrite, to tell a change from a repeat: with GameResourceName "res",
        // the first call stores "res_test" and returns true, a second returns false.
        const std::string current = GetTestReourceName();
        const std::string name = fmt::format("{0}_test", GameResourceName);
        Engine::PlayerPrefs::SetString(TestResourceNameKey, name);
        Engine::PlayerPrefs::Save();
        return current != name;
    }
    const bool existed = Engine::PlayerPrefs::HasKey(TestResourceNameKey);
    Engine::PlayerPrefs::DeleteKey(TestResourceNameKey);
    return existed;
}

void to_json(nlohmann::json& j, const BuildInfo& b) {
    j = nlohmann::json{{"GameVersion", b.GameVersion},
                       {"InternalGameVersion", b.InternalGameVersion},
                       {"CheckVersionUrl", b.CheckVersionUrl},
                       {"GameResourceName", b.GameResourceName}};
}

void from_json(const nlohmann::json& j, BuildInfo& b) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "build information must be a JSON object", &j);
    auto read = [&j](const char* key, auto& out) {
        // A null member counts as absent and leaves the default.
        if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
    };
    read("GameVersion", b.GameVersion);
    // Not read through the helper above, because get_to would silently convert a number such as
    // 1.5 to 1.
    if (auto it = j.find("InternalGameVersion"); it != j.end() && !it->is_null()) {
        auto n = Engine::ExactInteger<int>(*it);
        if (!n)
            throw nlohmann::json::type_error::create(
                302, "\"InternalGameVersion\" must be " + Engine::IntegerRangeText<int>(), &j);
        b.InternalGameVersion = *n;
    }
    read("CheckVersionUrl", b.CheckVersionUrl);
    read("GameResourceName", b.GameResourceName);
}

}  // namespace Vesk
