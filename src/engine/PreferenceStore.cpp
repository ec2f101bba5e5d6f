#include "engine/PreferenceStore.h"

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Console.h"

namespace Vesk::Engine {

PreferenceStore::PreferenceStore(std::filesystem::path file) { Open(std::move(file)); }

void PreferenceStore::Open(std::filesystem::path file) {
    std::lock_guard lock(m_Mutex);
    m_File = std::move(file);
    m_Values.clear();
    Load();
}

void PreferenceStore::Load() {
    std::filesystem::path aside;
    auto doc = AtomicFile::ReadJsonObject(m_File, &aside);
    if (!doc) {
        if (!aside.empty())
            Console::LogWarning("Preference file '" + m_File.string() +
                                "' is unreadable; moved aside, starting empty.");
        return;
    }
    for (auto& [key, v] : doc->items()) {
        if (v.is_number_integer())
            m_Values[key] = v.get<int>();
        else if (v.is_number_float())
            m_Values[key] = v.get<float>();
        else if (v.is_string())
            m_Values[key] = v.get<std::string>();
    }
}

bool PreferenceStore::HasKey(const std::string& key) const {
    std::lock_guard lock(m_Mutex);
    return m_Values.contains(key);
}

int PreferenceStore::GetInt(const std::string& key, int defaultValue) const {
    std::lock_guard lock(m_Mutex);
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return defaultValue;
    if (auto* v = std::get_if<int>(&it->second)) return *v;
    return defaultValue;
}

float PreferenceStore::GetFloat(const std::string& key, float defaultValue) const {
    std::lock_guard lock(m_Mutex);
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return defaultValue;
    if (auto* v = std::get_if<float>(&it->second)) return *v;
    return defaultValue;
}

std::string PreferenceStore::GetString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard lock(m_Mutex);
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return defaultValue;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return defaultValue;
}

void PreferenceStore::SetInt(const std::string& key, int value) {
    std::lock_guard lock(m_Mutex);
    m_Values[key] = value;
}

void PreferenceStore::SetFloat(const std::string& key, float value) {
    std::lock_guard lock(m_Mutex);
    m_Values[key] = value;
}

void PreferenceStore::SetString(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_Mutex);
    m_Values[key] = value;
}

void PreferenceStore::DeleteKey(const std::string& key) {
    std::lock_guard lock(m_Mutex);
    m_Values.erase(key);
}

void PreferenceStore::DeleteAll() {
    std::lock_guard lock(m_Mutex);
    m_Values.clear();
}

bool PreferenceStore::Save() {
    std::lock_guard lock(m_Mutex);
    if (m_File.empty()) return false;
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [key, v] : m_Values) {
        std::visit([&doc, &k = key](auto& x) { doc[k] = x; }, v);
    }
    return AtomicFile::Write(m_File, doc.dump(2));
}

PreferenceStore& PlayerPrefs::Store() {
    static PreferenceStore s_Store;
    return s_Store;
}

void PlayerPrefs::Reload() {
    if (Application::persistentDataPath.empty()) return;
    Store().Open(Application::persistentDataPath / "prefs.json");
}

}  // namespace Vesk::Engine
