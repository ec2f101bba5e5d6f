#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <variant>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The settings store: typed values by key, kept in <persistent data>/settings.json and written
// atomically by Save() (and when the component is destroyed).
class SettingComponent : public FrameworkComponent {
public:
    using Value = std::variant<bool, int, float, std::string>;

    void Awake() override;
    void OnDestroy() override;

    // Opens another file (tests; the program sets the data directory before the scene loads).
    void Load(std::filesystem::path file);
    // False when the file cannot be written; the reason is logged and kept in LastSaveError.
    bool Save();
    std::error_code LastSaveError() const { return m_LastSaveError; }
    const std::filesystem::path& File() const { return m_File; }

    size_t Count() const { return m_Values.size(); }
    bool HasSetting(const std::string& name) const { return m_Values.contains(name); }
    bool RemoveSetting(const std::string& name) { return m_Values.erase(name) > 0; }
    void RemoveAllSettings() { m_Values.clear(); }

    bool GetBool(const std::string& name, bool defaultValue = false) const;
    int GetInt(const std::string& name, int defaultValue = 0) const;
    float GetFloat(const std::string& name, float defaultValue = 0.0f) const;
    std::string GetString(const std::string& name, const std::string& defaultValue = "") const;
    void SetBool(const std::string& name, bool value) { m_Values[name] = value; }
    void SetInt(const std::string& name, int value) { m_Values[name] = value; }
    void SetFloat(const std::string& name, float value) { m_Values[name] = value; }
    void SetString(const std::string& name, const std::string& value) { m_Values[name] = value; }

private:
    std::filesystem::path m_File;
    std::map<std::string, Value> m_Values;
    std::error_code m_LastSaveError;
};

}  // namespace Vesk::Framework
