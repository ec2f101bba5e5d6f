#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <variant>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The settings store: typed values by key, kept in <persistent data>/settings.json and written
// atomically by Save() (and when the component is destroyed, if anything changed since).
class SettingComponent : public FrameworkComponent {
public:
    using Value = std::variant<bool, int, float, std::string>;

    // Groups the saves of a sequence of changes into one write: Save() calls while a batch is
    // open are deferred, and the end of the outermost batch writes once if a save was asked for
    // and a value changed since the last write. Each write costs two fsyncs.
    class Batch {
    public:
        explicit Batch(SettingComponent* settings);
        ~Batch();  // ends the batch if End was not called; a failure is logged
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        bool End();  // the outcome of the deferred write (true when none was due)

    private:
        SettingComponent* m_Settings;
    };

    void Awake() override;
    void OnDestroy() override;

    // Opens another file (tests; the program sets the data directory before the scene loads).
    void Load(std::filesystem::path file);
    // False when the file cannot be written; the reason is logged and kept in LastSaveError.
    bool Save();
    std::error_code LastSaveError() const { return m_LastSaveError; }
    const std::filesystem::path& File() const { return m_File; }

    // Writes of the file made by this component (successful ones), since it was created.
    size_t WriteCount() const { return m_Writes; }

    size_t Count() const { return m_Values.size(); }
    bool HasSetting(const std::string& name) const { return m_Values.contains(name); }
    bool RemoveSetting(const std::string& name) {
        bool removed = m_Values.erase(name) > 0;
        m_Dirty |= removed;
        return removed;
    }
    void RemoveAllSettings() {
        m_Dirty |= !m_Values.empty();
        m_Values.clear();
    }

    bool GetBool(const std::string& name, bool defaultValue = false) const;
    int GetInt(const std::string& name, int defaultValue = 0) const;
    float GetFloat(const std::string& name, float defaultValue = 0.0f) const;
    std::string GetString(const std::string& name, const std::string& defaultValue = "") const;
    void SetBool(const std::string& name, bool value) { Put(name, value); }
    void SetInt(const std::string& name, int value) { Put(name, value); }
    void SetFloat(const std::string& name, float value) { Put(name, value); }
    void SetString(const std::string& name, const std::string& value) { Put(name, value); }

private:
    void Put(const std::string& name, Value value);

    std::filesystem::path m_File;
    std::map<std::string, Value> m_Values;
    std::error_code m_LastSaveError;
    bool m_Dirty = false;         // a value changed since the file was read or written
    int m_BatchDepth = 0;         // open batches
    bool m_SaveDeferred = false;  // Save() was called inside the open batch
    size_t m_Writes = 0;
};

}  // namespace Vesk::Framework
