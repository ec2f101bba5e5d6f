// The settings store's and the preference store's loaders on arbitrary file contents: never
// crash, and whatever they take in saves and loads back as the very same values.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// One scratch directory per process, named by its pid: libFuzzer ends without running exit
// handlers, so each start removes the directories of runs that are gone.
const fs::path& Dir() {
    static const fs::path dir = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const std::string prefix = "vesk-fuzz-settings-";
        std::error_code ec;
        for (auto& e : fs::directory_iterator(base, ec)) {
            auto name = e.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
        }
        auto own = base / (prefix + std::to_string(::getpid()));
        fs::create_directories(own);
        Vesk::Framework::Log::ClearSinks();
        Vesk::Engine::Console::SetSink([](Vesk::Engine::Console::Kind, std::string_view) {});
        return own;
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
