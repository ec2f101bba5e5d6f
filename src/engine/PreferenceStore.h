#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <variant>

namespace Vesk::Engine {

// Typed key/value store persisted as one JSON file. Save() is atomic; a missing or corrupt
// file starts an empty store (the corrupt file is kept aside, never overwritten blindly).
class PreferenceStore {
public:
    using Value = std::variant<int, float, std::string>;

    PreferenceStore() = default;
    explicit PreferenceStore(std::filesystem::path file);

    void Open(std::filesystem::path file);
    const std::filesystem::path& File() const { return m_File; }

    bool HasKey(const std::string& key) const;
    int GetInt(const std::string& key, int defaultValue = 0) const;
    float GetFloat(const std::string& key, float defaultValue = 0.0f) const;
    std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
    void SetInt(const std::string& key, int value);
    void SetFloat(const std::string& key, float value);
    void SetString(const std::string& key, const std::string& value);
    void DeleteKey(const std::string& key);
    void DeleteAll();
    // False when the file cannot be written; the reason is logged and kept in LastSaveError.
    // Writes nothing when the file already holds exactly these values (read or written by this
    // store, and nothing set or deleted since), so an unchanged store costs no disk flush.
    bool Save();
    std::error_code LastSaveError() const;

private:
    void Load();

    mutable std::mutex m_Mutex;
    std::filesystem::path m_File;
    std::map<std::string, Value> m_Values;
    std::map<std::string, Value> m_OnDisk;  // what the file holds, when m_FileMatches
    bool m_FileMatches = false;
    std::error_code m_LastSaveError;
};

// The engine's process-wide preference store, rooted in Application::persistentDataPath.
class PlayerPrefs {
public:
    static PreferenceStore& Store();
    // Re-opens the store from <persistentDataPath>/prefs.json (after the path changed), first
    // removing the temporaries of writers that died there mid-save.
    static void Reload();

    static bool HasKey(const std::string& key) { return Store().HasKey(key); }
    static int GetInt(const std::string& key, int d = 0) { return Store().GetInt(key, d); }
    static float GetFloat(const std::string& key, float d = 0.0f) { return Store().GetFloat(key, d); }
    static std::string GetString(const std::string& key, const std::string& d = "") {
        return Store().GetString(key, d);
    }
    static void SetInt(const std::string& key, int v) { Store().SetInt(key, v); }
    static void SetFloat(const std::string& key, float v) { Store().SetFloat(key, v); }
    static void SetString(const std::string& key, const std::string& v) { Store().SetString(key, v); }
    static void DeleteKey(const std::string& key) { Store().DeleteKey(key); }
    static void DeleteAll() { Store().DeleteAll(); }
    static bool Save() { return Store().Save(); }
};

}  // namespace Vesk::Engine
