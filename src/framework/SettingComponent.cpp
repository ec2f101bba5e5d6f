/*
 * Keeps settings in a map of typed values, filled from a JSON object in Awake and written back
 * whole by Save. Setters go through Put, which marks the store dirty only when a value really
 * changes, and that mark decides whether OnDestroy or the end of a batch writes the file. The
 * typed getters share one lookup that falls back to the caller's default.
 */
#include "framework/SettingComponent.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/StoredValue.h"
#include "framework/Log.h"

namespace Vesk::Framework {

void SettingComponent::Awake() {
    FrameworkComponent::Awake();
    if (!Engine::Application::persistentDataPath.empty())
        Load(Engine::Application::persistentDataPath / "settings.json");
}

void SettingComponent::OnDestroy() {
    if (!m_File.empty() && m_Dirty) Save();
    FrameworkComponent::OnDestroy();
}

void SettingComponent::Load(std::filesystem::path file) {
    m_File = std::move(file);
    // Values of a previously opened file go too, unsaved changes included, even when the new file
    // cannot be read.
    m_Values.clear();
    m_Dirty = false;
    std::filesystem::path aside;
    auto doc = Engine::AtomicFile::ReadJsonObject(m_File, &aside);
    if (!doc) {
        if (!aside.empty())
            Log::Warning("Settings file '{0}' is unreadable; moved aside to '{1}'.", m_File.string(), aside.string());
        return;
    }
    // Int is tried before float, so a number StoredInt accepts is held as an int; GetFloat still
    // reads it through the conversion in Get.
    for (auto& [key, v] : doc->items()) {
        if (v.is_boolean())
            m_Values[key] = v.get<bool>();
        else if (v.is_string())
            m_Values[key] = v.get<std::string>();
        else if (auto i = Engine::StoredInt(v))
            m_Values[key] = *i;
        else if (auto f = Engine::StoredFloat(v))
            m_Values[key] = *f;
        else
            Log::Warning("Setting '{0}' in '{1}' is not a bool, an int, a float or a string; ignored.", key,
                         m_File.string());
    }
}

bool SettingComponent::Save() {
    if (m_File.empty()) {
        m_LastSaveError = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    // True here means deferred, not written; the real outcome comes from the End of the outermost
    // batch.
    if (m_BatchDepth > 0) {
        m_SaveDeferred = true;
        return true;
    }
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [key, v] : m_Values) std::visit([&doc, &k = key](auto& x) { doc[k] = x; }, v);
    if (!Engine::AtomicFile::Write(m_File, doc.dump(2), m_LastSaveError)) {
        Log::Error("Can not save settings to '{0}': {1}.", m_File.string(), m_LastSaveError.message());
        return false;
    }
    // Reached only after a successful write, so a failed one leaves the store dirty and OnDestroy
    // tries again.
    m_Dirty = false;
    ++m_Writes;
    return true;
}

void SettingComponent::Put(const std::string& name, Value value) {
    // The value is passed as a copy, leaving it intact for the comparison below. Variants of
    // different types are unequal, so int 1 over float 1.0 counts as a change.
    auto [it, added] = m_Values.try_emplace(name, value);
    if (!added) {
        if (it->second == value) return;
        it->second = std::move(value);
    }
    m_Dirty = true;
}

SettingComponent::Batch::Batch(SettingComponent* settings) : m_Settings(settings) {
    if (m_Settings) ++m_Settings->m_BatchDepth;
}

SettingComponent::Batch::~Batch() {
    // Kept because End clears m_Settings before it can throw. With a null batch End returns at
    // once, so the handler never sees a null pointer.
    SettingComponent* s = m_Settings;
    try {
        End();
    } catch (const std::exception& e) {
        Log::Error("Can not save settings to '{0}': {1}", s->m_File.string(), e.what());
    }
}

// A second call finds null and returns true. With two nested batches the inner End lowers the
// depth from 2 to 1 and leaves the request standing; the outer one reaches 0, where Save writes
// instead of deferring.
bool SettingComponent::Batch::End() {
    SettingComponent* s = std::exchange(m_Settings, nullptr);
    if (!s || --s->m_BatchDepth > 0) return true;
    if (!std::exchange(s->m_SaveDeferred, false) || !s->m_Dirty) return true;
    return s->Save();
}

namespace {
// The stored type is tried first, then int and float convert to each other. Other mismatches, such
// as a bool read as an int, give the default.
template <class T>
T Get(const std::map<std::string, SettingComponent::Value>& values, const std::string& name, T d) {
    auto it = values.find(name);
    if (it == values.end()) return d;
    if (auto* v = std::get_if<T>(&it->second)) return *v;
    // Numbers read across int/float like a text-backed settings store would.
    if constexpr (std::is_same_v<T, float>)
        if (auto* i = std::get_if<int>(&it->second)) return static_cast<float>(*i);
    if constexpr (std::is_same_v<T, int>)
        if (auto* f = std::get_if<float>(&it->second)) {
            // Only a float an int can hold converts; anything else is as good as absent.
            if (!(*f >= -2147483648.0f && *f < 2147483648.0f)) return d;
            // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. NaN fails the range test above
            // and has already returned the default.
            return static_cast<int>(*f);
        }
    return d;
}
}  // namespace

bool SettingComponent::GetBool(const std::string& name, bool d) const { return Get(m_Values, name, d); }
int SettingComponent::GetInt(const std::string& name, int d) const { return Get(m_Values, name, d); }
float SettingComponent::GetFloat(const std::string& name, float d) const { return Get(m_Values, name, d); }
std::string SettingComponent::GetString(const std::string& name, const std::string& d) const {
    return Get(m_Values, name, d);
}

}  // namespace Vesk::Framework
