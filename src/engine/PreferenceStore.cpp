/*
 * Keeps typed preferences in memory and writes them to a JSON file on request. Opening replaces
 * the memory contents with the file's; setters and deletions touch memory only, and nothing
 * reaches the disk until a save. A copy of what the file holds lets a save skip writing when
 * nothing differs. One mutex guards values, copy and error state, and is held during file access
 * too. The process-wide store starts without a file and gets one when it is reloaded with a data
 * path set.
 */
#include "engine/PreferenceStore.h"

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Console.h"
#include "engine/StoredValue.h"

namespace Vesk::Engine {

PreferenceStore::PreferenceStore(std::filesystem::path file) { Open(std::move(file)); }

void PreferenceStore::Open(std::filesystem::path file) {
    std::lock_guard lock(m_Mutex);
    m_File = std::move(file);
    m_Values.clear();
    // Stays false unless Load reads the file in full, so the first save after a missing or corrupt
    // file writes even an empty store.
    m_FileMatches = false;
    Load();
}

// Expects m_Mutex to be held by the caller; it is not recursive, so locking again here would
// deadlock.
void PreferenceStore::Load() {
    std::filesystem::path aside;
    auto doc = AtomicFile::ReadJsonObject(m_File, &aside);
    if (!doc) {
        // An empty `aside` means no file was moved away, and the store starts empty without a
        // warning.
        if (!aside.empty())
            Console::LogWarning("Preference file '" + m_File.string() +
                                "' is unreadable; moved aside, starting empty.");
        return;
    }
    bool everyEntryKept = true;
    for (auto& [key, v] : doc->items()) {
        if (v.is_string())
            m_Values[key] = v.get<std::string>();
        else if (auto i = StoredInt(v))
            m_Values[key] = *i;
        else if (auto f = StoredFloat(v))
            m_Values[key] = *f;
        else {
            everyEntryKept = false;
            Console::LogWarning("Preference '" + key + "' in '" + m_File.string() +
                                "' is not an int, a float or a string; ignored.");
        }
    }
    // A file with entries this store dropped is rewritten by the next save, as before.
    m_FileMatches = everyEntryKept;
    if (m_FileMatches) m_OnDisk = m_Values;
}

bool PreferenceStore::HasKey(const std::string& key) const {
    std::lock_guard lock(m_Mutex);
    return m_Values.contains(key);
}

// The stored type must match, as nothing is converted: after SetFloat("volume", 1),
// GetInt("volume", 5) returns 5. The float and string getters follow the same rule.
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
    // Returned as a copy, since another thread may change the entry once the lock is released.
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return defaultValue;
}

// Replaces the value together with its type, so a key that held a string becomes an int.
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

// An absent key is no error.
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
    // A store that was never given a path cannot save; this is reported through LastSaveError
    // without a log line.
    if (m_File.empty()) {
        m_LastSaveError = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    // Compares contents rather than tracking changes: setting 3 to 4 and back to 3 needs no write.
    if (m_FileMatches && m_Values == m_OnDisk) {
        m_LastSaveError.clear();
        return true;
    }
    // Made an object explicitly, because a default json value is null and an empty store would
    // then be written as "null" instead of "{}".
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [key, v] : m_Values) {
        // The active alternative decides the JSON type, which Load uses to restore the value's
        // type.
        std::visit([&doc, &k = key](auto& x) { doc[k] = x; }, v);
    }
    if (AtomicFile::Write(m_File, doc.dump(2), m_LastSaveError)) {
        m_OnDisk = m_Values;
        m_FileMatches = true;
        return true;
    }
    // After a failed write the file's state is no longer assumed, so the next save writes even if
    // the values return to m_OnDisk.
    m_FileMatches = false;
    Console::LogError("Cannot save preferences to '" + m_File.string() + "': " + m_LastSaveError.message() + ".");
    return false;
}

std::error_code PreferenceStore::LastSaveError() const {
    std::lock_guard lock(m_Mutex);
    return m_LastSaveError;
}

PreferenceStore& PlayerPrefs::Store() {
    // Created on first use, which C++ makes thread-safe, and with no file: saving fails until
    // Reload opens one.
    static PreferenceStore s_Store;
    return s_Store;
}

void PlayerPrefs::Reload() {
    // With no data path the store keeps its current file and values.
    if (Application::persistentDataPath.empty()) return;
    // A new data directory is adopted here, before anything writes to it: the place to sweep
    // what writers killed mid-save left behind.
    auto removed = AtomicFile::RemoveStaleTemporaries(Application::persistentDataPath);
    if (!removed.empty())
        Console::Log("Removed " + std::to_string(removed.size()) + " unfinished temporary file(s) from '" +
                     Application::persistentDataPath.string() + "'.");
    // Open discards values that were set but not saved, so save first if they matter.
    Store().Open(Application::persistentDataPath / "prefs.json");
}

}  // namespace Vesk::Engine
