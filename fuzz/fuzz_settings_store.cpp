// The settings store's and the preference store's loaders on arbitrary file contents: never
// crash, and whatever they take in saves and loads back as the very same values.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/Console.h"
#include "engine/PreferenceStore.h"
#include "framework/Log.h"
#include "framework/SettingComponent.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Dir() {
    static const fs::path dir = [] {
        std::string tmpl =
            (fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()) + "/vesk-fuzz-settings-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::atexit([] { fs::remove_all(Dir()); });
        Vesk::Framework::Log::ClearSinks();
        Vesk::Engine::Console::SetSink([](Vesk::Engine::Console::Kind, std::string_view) {});
        return fs::path(tmpl);
    }();
    return dir;
}

void Put(const fs::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

template <class Store>
void SameValues(const Store& a, const Store& b, const std::string& key) {
    if (a.GetString(key, "\x01") != b.GetString(key, "\x01")) std::abort();
    if (a.GetInt(key, -17) != b.GetInt(key, -17)) std::abort();
    if (a.GetFloat(key, -17.5f) != b.GetFloat(key, -17.5f)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto settingsFile = Dir() / "settings.json";
    const auto prefsFile = Dir() / "prefs.json";
    Put(settingsFile, data, size);
    Put(prefsFile, data, size);
    // The keys the input may hold, to compare by (the stores do not list their keys).
    std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> keys;
    if (doc.is_object())
        for (auto& [k, v] : doc.items()) keys.push_back(k);

    Vesk::Framework::SettingComponent settings;
    settings.Load(settingsFile);
    if (settings.Count() > keys.size()) std::abort();
    if (!settings.Save()) std::abort();
    Vesk::Framework::SettingComponent again;
    again.Load(settingsFile);
    if (again.Count() != settings.Count()) std::abort();
    for (auto& k : keys) {
        if (settings.HasSetting(k) != again.HasSetting(k)) std::abort();
        if (settings.GetBool(k, true) != again.GetBool(k, true)) std::abort();
        SameValues(settings, again, k);
    }

    Vesk::Engine::PreferenceStore prefs(prefsFile);
    if (!prefs.Save()) std::abort();
    Vesk::Engine::PreferenceStore reread(prefsFile);
    for (auto& k : keys) {
        if (prefs.HasKey(k) != reread.HasKey(k)) std::abort();
        SameValues(prefs, reread, k);
    }
    std::error_code ec;
    fs::remove(Dir() / "settings.json.corrupt", ec);
    fs::remove(Dir() / "prefs.json.corrupt", ec);
    return 0;
}
